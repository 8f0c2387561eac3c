#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "model/ConfigManager.h"
#include "server/MessageContext.h"

namespace quindle::messages {

/// @brief What an editing message's change did to the deck held in memory.
struct EditOutcome {
    /// The request is refused: nothing changes, @p reply (an error reply) answers at once and
    /// @p logLine, when not empty, is traced first.
    [[nodiscard]] static EditOutcome refused(std::string reply, std::string logLine = {});
    /// The change stands: once it is on disk @p logLine is traced and @p reply answers.
    [[nodiscard]] static EditOutcome applied(std::string logLine, std::string reply);

    bool isRefused = false;
    std::string reply;
    std::string logLine;
};

/// Changes the deck in memory and says how: called under the store's lock, so it must not
/// call back into the store or the connection.
using DeckChange = std::function<EditOutcome(ConfigManager::ProfileList&)>;

/// @brief Runs one editing message as a store transaction: @p change edits the deck in
/// memory; a refusal is answered at once. A change that stands is written; @p afterChange
/// (when given) runs as soon as it is in memory; once the write is done the sender gets the
/// success reply, or an error reply naming why the file could not be saved (the change stays
/// in memory), and every client gets the new snapshot.
///
/// Called on the connection's thread. The wait for the write holds no thread, and the
/// connection's later messages wait behind it so their replies keep their order.
void runEdit(MessageContext& ctx, const DeckChange& change,
             const std::function<void()>& afterChange = {});

/// Answers a request whose members are missing or malformed with @p reply, tracing
/// @p logLine first when it is not empty. Nothing is changed.
void refuseEdit(MessageContext& ctx, std::string reply, std::string_view logLine = {});

}  // namespace quindle::messages
