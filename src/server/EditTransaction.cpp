/*
 * Runs each editing message as a store transaction. The change runs inside commitProfiles, and the
 * outcome it returns decides whether the edit is kept. A refusal is answered at once through
 * refuseEdit. A kept change first runs the after-change hook; then a coroutine queued with
 * spawnInOrder waits on the save ticket, logs and replies with success or the save error, and
 * broadcasts the snapshot either way.
 */
#include "server/EditTransaction.h"

#include <boost/asio/awaitable.hpp>

#include "server/Replies.h"

namespace quindle::messages {

EditOutcome EditOutcome::refused(std::string reply, std::string logLine) {
    return EditOutcome{true, std::move(reply), std::move(logLine)};
}

EditOutcome EditOutcome::applied(std::string logLine, std::string reply) {
    return EditOutcome{false, std::move(reply), std::move(logLine)};
}

void refuseEdit(MessageContext& ctx, std::string reply, std::string_view logLine) {
    if (!logLine.empty()) {
        ctx.log(logLine);
    }
    ctx.reply(std::move(reply));
}

void runEdit(MessageContext& ctx, const DeckChange& change,
             const std::function<void()>& afterChange) {
    EditOutcome outcome;
    // The callback fills outcome by reference and returns whether the store keeps the change, so
    // outcome is read only after this call.
    auto committed = ctx.config().commitProfiles([&](ConfigManager::ProfileList& profiles) {
        outcome = change(profiles);
        return !outcome.isRefused;
    });
    if (!committed) {
        refuseEdit(ctx, std::move(outcome.reply), outcome.logLine);
        return;
    }
    if (afterChange) {
        afterChange();
    }
    ctx.spawnInOrder([&ctx, ticket = std::move(committed->ticket),
                      outcome = std::move(outcome)]() -> boost::asio::awaitable<void> {
        const SaveResult result = co_await ctx.config().saved(ticket);
        if (result.error) {
            const std::string cause = ctx.config().saveError().value_or(
                "Could not save " + ticket.path.filename().string() + ": " +
                result.error.message());
            ctx.log(cause);
            ctx.reply(errorReply(cause));
        } else {
            ctx.log(outcome.logLine);
            ctx.reply(outcome.reply);
        }
        ctx.broadcastSnapshot();
    });
}

}  // namespace quindle::messages
