#pragma once

#include <string>

#include "server/ServerServices.h"

namespace quindle {

// What the connections tell the live states besides their messages; each does nothing when
// the server runs without live states (ServerServices::liveStates is null). Any thread.

/// The connection @p clientId has closed: it views nothing any more.
void liveStateViewerLeft(const ServerServices& services, const std::string& clientId);
/// A snapshot of a changed deck went to every client: the sources follow the deck and every
/// viewer gets its current states again.
void liveStateDeckSent(const ServerServices& services);
/// A snapshot went to @p clientId alone: it gets its current states again.
void liveStateSnapshotSent(const ServerServices& services, const std::string& clientId);
/// The action ran from a tap: its state is read again at once.
void liveStateActionRan(const ServerServices& services, const std::string& actionId);

}  // namespace quindle
