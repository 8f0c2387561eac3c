#include "server/LiveStateMessages.h"

#include <boost/json/serialize.hpp>

#include "server/Messages.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"
#include "state/StateHub.h"
#include "state/StateSpec.h"

namespace quindle::messages {
namespace {}  // namespace

void viewProfile(MessageContext& ctx, const boost::json::object& message) {
    StateHub* hub = ctx.services().liveStates;
    const auto* member = message.if_contains("profileId");
    if (member == nullptr || !(member->is_null() || member->is_string())) {
        ctx.reply(errorReply("Missing profileId"));
        return;
    }
    if (hub == nullptr) {
        return;  // no live states here: nothing to send
    }
    std::optional<std::string> profileId;
    if (member->is_string()) {
        profileId = std::string(member->get_string());
    }
    hub->view(ctx.clientId(), std::move(profileId), ctx.pushChannel());
}

void allowState(MessageContext& ctx, const boost::json::object& message) {
    const auto actionId = stringMember(message, "actionId");
    if (!actionId) {
        ctx.reply(errorReply("Missing actionId"));
        return;
    }
    const auto* access = ctx.services().access;
    if (ctx.deviceId().empty() && (access == nullptr || access->requirePairing())) {
        ctx.reply(errorReply("Only a paired device can allow a live state command"));
        return;
    }
    bool found = false;
    const auto commit = ctx.config().commitProfiles([&](ConfigManager::ProfileList& profiles) {
        for (auto& profile : profiles) {
            for (auto& action : profile.actions) {
                if (action.id == *actionId && action.state) {
                    found = true;
                    action.state = allowedState(std::move(*action.state));
                }
            }
        }
        return found;
    });
    if (!commit) {
        ctx.reply(errorReply("Action not found"));
        return;
    }
    ctx.log("allowState: the live state of action " + *actionId + " was allowed");
    ctx.spawnInOrder([&ctx, ticket = commit->ticket]() -> boost::asio::awaitable<void> {
        const auto saved = co_await ctx.config().saved(ticket);
        if (saved.error) {
            ctx.reply(errorReply("Could not save " + ticket.path.filename().string() + ": " +
                                 saved.error.message()));
        } else {
            ctx.reply(R"({"type":"stateAllowed","success":true})");
        }
        ctx.broadcastSnapshot();
    });
}

}  // namespace quindle::messages

namespace quindle {

void liveStateViewerLeft(const ServerServices& services, const std::string& clientId) {
    if (services.liveStates != nullptr) {
        services.liveStates->leave(clientId);
    }
}

void liveStateDeckSent(const ServerServices& services) {
    if (services.liveStates != nullptr) {
        services.liveStates->deckChanged();
    }
}

void liveStateSnapshotSent(const ServerServices& services, const std::string& clientId) {
    if (services.liveStates != nullptr) {
        services.liveStates->resend(clientId);
    }
}

void liveStateActionRan(const ServerServices& services, const std::string& actionId) {
    if (services.liveStates != nullptr) {
        services.liveStates->actionRan(actionId);
    }
}

}  // namespace quindle
