#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Stats.h"

namespace quindle::bench {

/// @brief One message a client received about a change that carries the time it was made.
struct Receipt {
    std::uint64_t key = 0;        ///< which button (or stream) changed
    std::int64_t madeNs = 0;      ///< CLOCK_REALTIME when the change was made
    std::int64_t receivedNs = 0;  ///< CLOCK_REALTIME when this client had it
};

/// @brief How changes fanned out to a set of clients.
struct FanOut {
    std::size_t complete = 0;  ///< changes every client received
    std::size_t partial = 0;   ///< changes only some clients received (the rest got a later one)
    /// From the change to the last client having it, over the complete changes (microseconds).
    Percentiles lastClient;
};

/// Joins the receipts of @p clients clients (one vector each): a change is one (key, madeNs).
FanOut fanOut(const std::vector<std::vector<Receipt>>& perClient, std::size_t clients);

}  // namespace quindle::bench
