#include "server/HoldMessages.h"

#include <boost/json/serialize.hpp>
#include <cmath>

#include "execution/HeldKeysService.h"
#include "model/ActionError.h"
#include "model/ChainPause.h"
#include "model/Uuid.h"
#include "platform/Log.h"
#include "server/EditTransaction.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {
namespace {

constexpr double kMinPauseSeconds = 0.1;
constexpr double kMaxPauseSeconds = 60;

constexpr const char* kCappedMessage =
    "The keys were let up because they were held too long. Lift your finger and press again.";

std::string failedResult(const std::string& actionId, std::string_view message) {
    return boost::json::serialize(boost::json::object{
        {"type", "result"}, {"actionId", actionId}, {"success", false}, {"message", message}});
}

std::string heldReply(std::string_view type, const std::string& actionId) {
    return boost::json::serialize(
        boost::json::object{{"type", type}, {"actionId", actionId}, {"success", true}});
}

// The tasks take their state as parameters, not as lambda captures: a coroutine lambda's
// captures are destroyed twice by this compiler (g++ 12).
boost::asio::awaitable<void> pressTask(MessageContext& ctx, HeldKeysService* held, std::string id,
                                       std::string name, HeldChord chord,
                                       std::shared_ptr<ActionSlots::Slot> slot) {
    try {
        const auto pressed = co_await held->press(ctx.clientId(), id, chord, std::move(slot));
        if (pressed == HeldKeys::Pressed::down) {
            logLine("Audit: " + ctx.auditLabel() + " holds the keys of action '" + name + "'");
            ctx.reply(heldReply("held", id));
        } else if (pressed == HeldKeys::Pressed::capped) {
            ctx.reply(failedResult(id, kCappedMessage));
        }
    } catch (const std::exception& e) {
        ctx.log(std::string("press: Error - ") + e.what());
        ctx.reply(failedResult(id, e.what()));
    }
}

boost::asio::awaitable<void> releaseTask(MessageContext& ctx, HeldKeysService* held,
                                         std::string id) {
    try {
        if (co_await held->release(ctx.clientId(), id)) {
            ctx.reply(heldReply("released", id));
        }
    } catch (const std::exception& e) {
        ctx.log(std::string("release: Error - ") + e.what());
        ctx.reply(failedResult(id, e.what()));
    }
}

}  // namespace

void press(MessageContext& ctx, const boost::json::object& message) {
    const auto actionId = stringMember(message, "actionId");
    if (!actionId) {
        ctx.reply(errorReply("Missing actionId"));
        return;
    }
    HeldKeysService* held = ctx.services().heldKeys;
    const auto action = ctx.config().findActionById(*actionId);
    if (!action) {
        ctx.reply(failedResult(*actionId, "Action not found: " + echoed(*actionId)));
        return;
    }
    if (action->type != ActionType::keyboardShortcut || !action->holdKeys || !action->keyCombo) {
        ctx.reply(failedResult(*actionId, "This action does not hold keys down"));
        return;
    }
    const auto chord = heldChordForKeyCombo(*action->keyCombo);
    if (!chord) {
        ctx.reply(failedResult(*actionId, "The keys \"" + echoed(*action->keyCombo) +
                                              "\" cannot be held down: hold one key with "
                                              "modifiers, such as ctrl+shift+m"));
        return;
    }
    if (held == nullptr) {
        ctx.reply(failedResult(*actionId, "Keys cannot be held down on this computer"));
        return;
    }
    // A hold takes an action slot of its device for as long as it lasts, as a running
    // action does; a repeated press of a hold already on takes none.
    std::shared_ptr<ActionSlots::Slot> slot;
    if (!held->registry().isHeld(ctx.clientId(), *actionId)) {
        auto taken = ctx.services().actionSlots->tryTake(ctx.actionSlotOwner());
        if (!taken.slot) {
            ctx.reply(failedResult(*actionId, taken.refusal));
            return;
        }
        slot = std::make_shared<ActionSlots::Slot>(std::move(*taken.slot));
    }
    // In order: a release right behind its press never overtakes it.
    ctx.spawnInOrder([&ctx, held, id = *actionId, name = action->name, chord = *chord, slot] {
        return pressTask(ctx, held, id, name, chord, slot);
    });
}

void release(MessageContext& ctx, const boost::json::object& message) {
    const auto actionId = stringMember(message, "actionId");
    if (!actionId) {
        ctx.reply(errorReply("Missing actionId"));
        return;
    }
    HeldKeysService* held = ctx.services().heldKeys;
    if (held == nullptr) {
        return;
    }
    ctx.spawnInOrder([&ctx, held, id = *actionId] { return releaseTask(ctx, held, id); });
}

void addPause(MessageContext& ctx, const boost::json::object& message) {
    const auto profileId = stringMember(message, "profileId");
    const auto* seconds = message.if_contains("seconds");
    if (!profileId || seconds == nullptr || !seconds->is_number()) {
        refuseEdit(ctx, errorReply("Missing data"), "addPause: Missing data");
        return;
    }
    const double asked = seconds->to_number<double>();
    if (!std::isfinite(asked) || asked < kMinPauseSeconds - 1e-9 || asked > kMaxPauseSeconds) {
        refuseEdit(ctx, errorReply("A pause lasts from 0.1 to 60 seconds"));
        return;
    }
    const long tenths = std::lround(asked * 10);
    const std::string id = newUuidString();
    runEdit(ctx, [&](ConfigManager::ProfileList& profiles) {
        for (auto& profile : profiles) {
            if (profile.id != *profileId) {
                continue;
            }
            Action pause = makeChainPause(id, tenths);
            const std::string note =
                "addPause: Added a pause of " + pause.script->substr(sizeof "delay " - 1) + " s";
            profile.actions.push_back(std::move(pause));
            return EditOutcome::applied(
                note, boost::json::serialize(
                          boost::json::object{{"type", "pauseAdded"},
                                              {"success", true},
                                              {"actionId", id},
                                              {"seconds", static_cast<double>(tenths) / 10.0}}));
        }
        return EditOutcome::refused(errorReply("Profile not found"),
                                    "addPause: Profile not found: " + *profileId);
    });
}

void heldKeysOwnerLeft(const ServerServices& services, const std::string& connectionId) {
    if (services.heldKeys != nullptr) {
        services.heldKeys->releaseOwner(connectionId);
    }
}

}  // namespace quindle::messages
