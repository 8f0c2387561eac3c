#pragma once

#include <boost/json/object.hpp>
#include <string>

#include "server/MessageContext.h"

namespace quindle::messages {

/// "press" and "release" of a keyboard action that holds its keys: the keys go down on the
/// first press, stay down while presses repeat and go up on release (see HeldKeys). Replies
/// {"type":"held"} when the keys went down, {"type":"released"} when they went up, and a
/// failed "result" when the action cannot be held.
void press(MessageContext& ctx, const boost::json::object& message);
void release(MessageContext& ctx, const boost::json::object& message);

/// {"type":"addPause","profileId","seconds"}: a new wait for the chain editor, stored as an
/// AppleScript action whose script is exactly "delay N" (N from 0.1 to 60, in tenths). Replies
/// {"type":"pauseAdded","success":true,"actionId","seconds"}; a chain that lists it waits there.
void addPause(MessageContext& ctx, const boost::json::object& message);

/// A connection has closed: every key it held goes up.
void heldKeysOwnerLeft(const ServerServices& services, const std::string& connectionId);

}  // namespace quindle::messages
