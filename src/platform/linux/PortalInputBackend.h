#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/input/InputBackend.h"

namespace quindle {

/// The version of org.freedesktop.portal.RemoteDesktop on the session bus, read as a property
/// (no session is made); nothing when there is no session bus or no such interface.
std::optional<unsigned> probeRemoteDesktopPortal();

/// Input through the RemoteDesktop portal (GNOME, KDE) on the session bus. open() asks for a
/// keyboard and pointer session (the desktop shows its consent dialog); with portal version 2
/// or later the session is persistent and the restore token of the last run, kept in
/// @p tokenFile (0600), spares the dialog. A session the desktop closes is opened again on the
/// next call. Absolute pointer positions need a screen-cast stream, which this backend does not
/// set up: moveTo and click fail with a message saying so.
std::unique_ptr<InputBackend> makePortalInputBackend(std::filesystem::path tokenFile);

}  // namespace quindle
