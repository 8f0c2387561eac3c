#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>

#include "model/StoreWriter.h"
#include "platform/FocusWatch.h"
#include "platform/input/KeyboardLayout.h"

namespace quindle {

class Clock;
class DnsSdPublisher;
class HttpClient;
class InputManager;
class MainQueue;
class MediaPlayers;
class MediaWatch;
class ProcessLauncher;
class SecretStore;
class SecureRandom;
class SessionInputCapture;
class VolumeWatch;
class WindowActivator;

/// @brief Every part of this computer the core uses, built in one place and handed to each
/// subsystem: LinuxSystem builds this desktop's, a test builds fakes. Subsystems see only the
/// platform interfaces, never how they are made.
///
/// Holds references: whoever built the parts keeps them alive longer than everything they
/// were handed to. The parts may be used from any thread unless their interface says not.
struct SystemServices {
    /// The pool for blocking calls and background timers (never a network thread).
    boost::asio::any_io_executor tasks;
    const Clock& clock;
    SecureRandom& random;
    HttpClient& http;
    ProcessLauncher& processes;
    /// Keys and clicks through the backend chosen at start-up.
    InputManager& input;
    WindowActivator& windows;
    /// The session's media players; null when there is no session bus.
    MediaPlayers* mediaPlayers = nullptr;
    /// The recorder of macros (main queue, like every capture).
    SessionInputCapture& recorder;
    /// Make the watches behind the volume and media live states (their events reach the
    /// main queue they are given).
    std::function<std::unique_ptr<VolumeWatch>(MainQueue&)> volumeWatch;
    std::function<std::unique_ptr<MediaWatch>(MainQueue&)> mediaWatch;
    /// Makes the publisher that announces the server on the local network.
    std::function<std::unique_ptr<DnsSdPublisher>()> publishers;
    /// The name the server is announced under.
    std::string serviceName;
    /// Where the settings' secrets are kept; null: nowhere but memory.
    std::shared_ptr<SecretStore> secrets;
    /// How the store writes its files (empty: atomically, through the file system).
    StoreWriter::WriteFile files;
    /// How the application in front is followed (chosen at start-up, with why not when it
    /// cannot be), and the watch that follows it on a main queue (empty: none).
    FocusChoice focus;
    std::function<std::unique_ptr<FocusWatch>(MainQueue&)> focusWatch;
    /// The desktop's keyboard layout, read when a held key first needs it (empty: the
    /// system's default layout).
    std::function<KeyboardLayout()> keyboardLayout;
};

}  // namespace quindle
