/*
 * Handles ping, configuration snapshots and running a stored action. execute finds the action by
 * id, takes an action slot for the caller and writes an audit line. It then runs the action in a
 * coroutine, which replies with the result and afterwards releases the log hold and the slot and
 * notes the run in the live state.
 */
#include <boost/json/serialize.hpp>

#include "model/ActionError.h"
#include "platform/BackgroundWriter.h"
#include "platform/Log.h"
#include "server/Graphemes.h"
#include "server/LiveStateMessages.h"
#include "server/Messages.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {
namespace {

// Renders an absent string as "nil" for the trace.
std::string orNil(const std::optional<std::string>& value) {
    return value ? *value : "nil";
}

}  // namespace

void ping(MessageContext& ctx, const boost::json::object&) {
    // Built once and shared by every ping reply.
    static const auto pong =
        std::make_shared<const std::string>(R"({"type":"pong","success":true,"message":"pong"})");
    ctx.reply(pong);
}

void getConfig(MessageContext& ctx, const boost::json::object&) {
    ctx.sendSnapshot();
}

void execute(MessageContext& ctx, const boost::json::object& message) {
    const auto actionId = stringMember(message, "actionId");
    if (!actionId) {
        ctx.log("execute: Missing actionId");
        ctx.reply(errorReply("Missing actionId"));
        return;
    }
    ctx.log("execute: Looking for action " + *actionId);
    auto action = ctx.config().findActionById(*actionId);
    if (!action) {
        ctx.log("execute: Action not found: " + *actionId);
        // The unknown id is passed through echoed() before it goes into the error text.
        ctx.reply(errorReply("Action not found: " + echoed(*actionId)));
        return;
    }
    ctx.log("execute: Found action '" + action->name +
            "' type=" + std::string(caseName(action->type)) +
            " script=" + (action->script ? prefixGraphemes(*action->script, 50) : "nil") +
            " command=" + orNil(action->command) + " keyCombo=" + orNil(action->keyCombo));

    // A refused slot is answered with a "result" reply carrying the refusal reason, and the action
    // is not run.
    auto taken = ctx.services().actionSlots->tryTake(ctx.actionSlotOwner());
    if (!taken.slot) {
        ctx.log("execute: " + taken.refusal);
        const boost::json::object refused{{"type", "result"},
                                          {"actionId", *actionId},
                                          {"success", false},
                                          {"message", taken.refusal}};
        ctx.reply(boost::json::serialize(refused));
        return;
    }
    // The audit line and the trace lines of the run are written once the action has run and
    // its result is on its way: until then only the thread that sends the keys is woken.
    auto logWakes = std::make_shared<BackgroundWriter::WakeHold>();
    logLine("Audit: " + ctx.auditLabel() + " runs action '" + action->name + "' (" +
            std::string(caseName(action->type)) + ")");
    // The action and the slot are moved into the coroutine; the slot stays held until the result
    // has been sent.
    ctx.spawn([&ctx, id = *actionId, action = std::move(*action),
               slot = std::make_shared<ActionSlots::Slot>(std::move(*taken.slot)),
               logWakes]() -> boost::asio::awaitable<void> {
        boost::json::object reply;
        reply["type"] = "result";
        reply["actionId"] = id;
        try {
            // Output of child processes is not guaranteed to be UTF-8.
            const std::string result = sanitizeUtf8(co_await ctx.services().executeAction(action));
            ctx.log("execute: Success - " + prefixGraphemes(result, 100));
            reply["success"] = true;
            // The reply carries at most a 500-long preview of the output, while the trace keeps
            // its first 100 graphemes.
            reply["message"] = resultPreview(result, 500);
        } catch (const std::exception& e) {
            const std::string description = sanitizeUtf8(e.what());
            ctx.log("execute: Error - " + description);
            reply["success"] = false;
            reply["message"] = description;
        }
        ctx.reply(boost::json::serialize(reply));
        // The log hold and the slot are released only after the reply is queued, on both the
        // success and the failure path.
        logWakes->release();
        slot->release();
        liveStateActionRan(ctx.services(), id);
    });
}

}  // namespace quindle::messages
