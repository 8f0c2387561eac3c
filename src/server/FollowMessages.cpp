#include "server/FollowMessages.h"

#include <algorithm>
#include <boost/json/serialize.hpp>

#include "model/ProfileApps.h"
#include "server/EditTransaction.h"
#include "server/FocusFollow.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {

void followApps(MessageContext& ctx, const boost::json::object& message) {
    const auto on = boolMember(message, "on");
    if (!on) {
        ctx.reply(errorReply("Missing on"));
        return;
    }
    FocusFollow* focus = ctx.services().focus;
    if (focus == nullptr) {
        if (*on) {
            ctx.reply(R"({"type":"focusedApp","appId":"","profileId":null,)"
                      R"("unavailable":"This computer does not follow the app in front."})");
        }
        return;
    }
    if (*on) {
        auto push = ctx.pushChannel();
        if (push) {
            focus->follow(ctx.clientId(), std::move(push));
        }
    } else {
        focus->unfollow(ctx.clientId());
    }
}

void recentApps(MessageContext& ctx, const boost::json::object&) {
    boost::json::array ids;
    if (const FocusFollow* focus = ctx.services().focus) {
        for (auto& id : focus->recentApps()) {
            ids.emplace_back(id);
        }
    }
    boost::json::object reply;
    reply["type"] = "recentApps";
    reply["appIds"] = std::move(ids);
    ctx.reply(boost::json::serialize(reply));
}

void setProfileApps(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing setProfileApps message");
    const auto profileId = stringMember(message, "profileId");
    const auto apps = stringArrayMember(message, "apps");
    if (!profileId || !apps) {
        refuseEdit(ctx, errorReply("Missing data"), "setProfileApps: Missing profileId or apps");
        return;
    }
    auto cleaned = cleanAppIds(*apps);
    if (!cleaned) {
        refuseEdit(ctx,
                   errorReply("An app id may hold no control character and at most " +
                              std::to_string(kMaxAppIdLength) + " characters"),
                   "setProfileApps: an app id was refused");
        return;
    }
    runEdit(
        ctx,
        [&](ConfigManager::ProfileList& profiles) {
            auto it = std::find_if(profiles.begin(), profiles.end(),
                                   [&](const Profile& p) { return p.id == *profileId; });
            if (it == profiles.end()) {
                return EditOutcome::refused(errorReply("Profile not found"),
                                            "setProfileApps: Profile not found");
            }
            it->apps = *cleaned;
            return EditOutcome::applied("setProfileApps: the profile now follows " +
                                            std::to_string(cleaned->size()) + " app(s)",
                                        R"({"type":"profileAppsSaved","success":true})");
        },
        [&ctx] {
            if (FocusFollow* focus = ctx.services().focus) {
                focus->deckChanged();
            }
        });
}

}  // namespace quindle::messages
