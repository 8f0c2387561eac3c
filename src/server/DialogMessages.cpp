/*
 * Handles listing every stored action for the marketplace and test-running an action described in
 * the request. The test path builds an action under a throwaway "test-" id, takes an action slot
 * and writes an audit line. It then runs the action in a coroutine that replies and releases the
 * slot.
 */
#include <boost/json/serialize.hpp>
#include <unordered_set>

#include "model/Uuid.h"
#include "platform/Log.h"
#include "server/ActionRequest.h"
#include "server/Graphemes.h"
#include "server/Messages.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {

void getMarketplace(MessageContext& ctx, const boost::json::object&) {
    ctx.log("Processing getMarketplace message");
    const auto profiles = ctx.config().profilesSnapshot();
    boost::json::array items;
    std::unordered_set<std::string> seen;
    for (const auto& profile : *profiles) {
        for (const auto& action : profile.actions) {
            // Actions are deduplicated by id across profiles; when two profiles share an id, only
            // the first one's copy is listed.
            if (!seen.insert(action.id).second) {
                continue;
            }
            boost::json::object item;
            item["id"] = action.id;
            item["name"] = action.name;
            item["icon"] = action.icon;
            item["color"] = action.color;
            item["type"] = rawValue(action.type);
            // customIcon is set on an item only when the action has one.
            if (action.customIcon) {
                item["customIcon"] = *action.customIcon;
            }
            items.push_back(std::move(item));
        }
    }
    // The count is taken before the items are moved into the reply.
    const std::size_t count = items.size();
    boost::json::object reply;
    reply["type"] = "marketplace";
    reply["items"] = std::move(items);
    ctx.reply(boost::json::serialize(reply));
    ctx.log("getMarketplace: Sent " + std::to_string(count) + " actions");
}

void testAction(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing testAction message");
    const auto* request = objectMember(message, "action");
    // Both name and type must be strings; anything else is rejected before a slot is taken.
    if (request == nullptr || !stringMember(*request, "name") || !stringMember(*request, "type")) {
        ctx.reply(errorReply("Missing action data"));
        return;
    }
    // Each test gets a fresh "test-<uuid>" id and leaves out the custom icon.
    Action action =
        actionFromRequest(*request, "test-" + newUuidString(), /*withCustomIcon=*/false);
    ctx.log("testAction: Testing '" + action.name + "' type=" + *stringMember(*request, "type") +
            " actionIds=" + std::to_string(action.actions ? action.actions->size() : 0));

    auto taken = ctx.services().actionSlots->tryTake(ctx.actionSlotOwner());
    if (!taken.slot) {
        ctx.log("testAction: " + taken.refusal);
        // A refused slot is answered with a failed testResult carrying the refusal, and the action
        // is not run.
        ctx.reply(R"({"type":"testResult","success":false,"message":")" +
                  jsonEscape(taken.refusal) + "\"}");
        return;
    }
    logLine("Audit: " + ctx.auditLabel() + " tests action '" + action.name + "' (" +
            std::string(caseName(action.type)) + ")");
    ctx.spawn([&ctx, action = std::move(action),
               slot = std::make_shared<ActionSlots::Slot>(
                   std::move(*taken.slot))]() -> boost::asio::awaitable<void> {
        std::string reply;
        try {
            const std::string result = sanitizeUtf8(co_await ctx.services().testAction(action));
            ctx.log("testAction: Success - " + prefixGraphemes(result, 100));
            // On success the action's output is only logged; the reply carries a fixed message.
            reply =
                R"({"type":"testResult","success":true,"message":"Action executed successfully"})";
        } catch (const std::exception& e) {
            const std::string description = sanitizeUtf8(e.what());
            ctx.log("testAction: Error - " + description);
            reply = R"({"type":"testResult","success":false,"message":")" +
                    jsonEscape(quotesToApostrophes(description)) + "\"}";
        }
        ctx.reply(std::move(reply));
        // The slot is released after the reply is queued, on both the success and the failure
        // path.
        slot->release();
    });
}

}  // namespace quindle::messages
