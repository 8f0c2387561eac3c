#pragma once

#include <boost/json/object.hpp>

#include "server/MessageContext.h"

namespace quindle::messages {

/// {"type":"followApps","on":bool}: this connection is sent "focusedApp" on every change of
/// the application in front (at once when it starts following), or no longer.
void followApps(MessageContext& ctx, const boost::json::object& message);
/// {"type":"recentApps"}: answers with the app ids seen lately, the latest first.
void recentApps(MessageContext& ctx, const boost::json::object& message);
/// {"type":"setProfileApps","profileId","apps":[...]}: the applications a profile belongs to,
/// an editing message like the others (written, answered, then the snapshot to everyone).
void setProfileApps(MessageContext& ctx, const boost::json::object& message);

}  // namespace quindle::messages
