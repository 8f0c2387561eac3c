#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "model/Action.h"
#include "model/CloudPositionSync.h"
#include "model/ConfigManager.h"
#include "server/AccessControl.h"
#include "server/ActionSlots.h"
#include "server/Admission.h"
#include "server/ConnectionBudget.h"
#include "server/DebugLog.h"
#include "server/ServerTls.h"

namespace quindle {

class FocusFollow;
class HeldKeysService;
class HttpClient;
class RecordingService;
class RecordingPreferences;
class StateHub;

/// Runs an action and yields its result text, or throws (ActionError or any std::exception,
/// whose what() is the description clients see). Called from a connection's thread; must not
/// block it.
using ActionRunner = std::function<boost::asio::awaitable<std::string>(Action)>;

/// @brief Everything the server and its message handlers use from the rest of the program.
/// The server keeps a copy; the referenced objects must outlive it.
struct ServerServices {
    ConfigManager* config = nullptr;
    /// The HTTPS client for requests to the AI provider; generation is refused without one.
    HttpClient* http = nullptr;
    /// The task pool, where that client's blocking requests run.
    boost::asio::any_io_executor tasks;
    /// Network threads (event loops); 0 means one per processor core.
    unsigned networkThreads = 0;
    DebugLog* debugLog = nullptr;
    TokenValidator validateToken;
    /// Who may connect: paired devices, the token, the local exemption when pairing is off.
    /// Without it only the access token (validateToken) admits.
    AccessControl* access = nullptr;
    /// Admissions of open connections are checked again this often, so that an expiry ends
    /// them without an event.
    std::chrono::milliseconds admissionCheckPeriod = std::chrono::seconds(1);
    /// The server's execution routine for "execute".
    ActionRunner executeAction;
    /// The test path for "testAction" (a fresh executor per request).
    ActionRunner testAction;
    /// Optional: position pushes after "updatePositions", and whether a cloud user is signed in.
    CloudPositionSync* positionSync = nullptr;
    std::function<bool()> cloudSignedIn;
    /// Optional: told the registry's size after every change (any thread).
    std::function<void(std::size_t)> onClientCountChanged;
    /// Macro recording (lives on the main queue) and the remembered application name.
    RecordingService* recording = nullptr;
    RecordingPreferences* recordingPreferences = nullptr;
    /// Live button states (viewProfile, buttonState); none without it.
    StateHub* liveStates = nullptr;
    /// The application in front, for connections that follow it; none without it.
    FocusFollow* focus = nullptr;
    /// Keys held down by keyboard actions ("press", "release"); refused without it.
    HeldKeysService* heldKeys = nullptr;
    /// The AI provider's Messages endpoint.
    std::string claudeMessagesUrl;
    /// A WebSocket client silent for this long is pinged, and dropped when it stays silent
    /// for another period (a phone that vanished without closing).
    std::chrono::milliseconds idleCheckPeriod = std::chrono::seconds(40);
    /// Shared by every client: how many actions may run at once.
    std::shared_ptr<ActionSlots> actionSlots = std::make_shared<ActionSlots>();
    /// Open connections one address may hold; loopback (the tunnel, the desktop's own
    /// browser) is not held to it.
    std::size_t maxConnectionsPerPeer = ConnectionBudget::kMaxPerPeer;
    /// Connections not yet admitted to a WebSocket, all peers together (lowered further when
    /// the descriptor limit is small); past it, the one waiting longest is dropped.
    std::size_t maxUnadmittedConnections = ConnectionBudget::kMaxUnadmitted;
    /// Refused and dropped connections are reported in one log line per this period.
    std::chrono::milliseconds connectionReportPeriod = std::chrono::minutes(1);
    /// A connection that has not finished its TLS handshake, or the next request's headers,
    /// within this long is closed.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);

    /// TLS on the same port as plain HTTP (told apart by the first bytes); null: plain only.
    std::shared_ptr<ServerTls> tls;
    /// The authority that signs the TLS certificate, served to anyone as /ca.crt (DER) and as
    /// the iPhone profile /ca.mobileconfig; not served while empty.
    std::function<std::string()> authorityCertificate;
    std::function<std::string()> authorityProfile;
    /// True while plain HTTP from other computers may fetch only the authority and the
    /// instructions, and is sent to https for everything else (loopback is served in full).
    std::function<bool()> httpsRequired;
};

}  // namespace quindle
