#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace quindle {

/// @brief The outgoing bytes that all connections together may hold queued: one budget for
/// the whole server, so that many clients that stop reading cannot each fill their own
/// allowance until memory runs out.
///
/// Each connection opens an Account and charges what it queues and releases what has been
/// written. When a charge takes the total past the cap, connections are dropped until it is
/// back under: the one that has been behind longest first (the oldest unsent text), each
/// with a log line. A dropped account forgets its bytes at once and refuses further charges;
/// its connection is closed through the callback it gave. Thread-safe.
class SendBudget {
    struct State;

public:
    /// All clients together; one client alone is held to WebSocketSession::kMaxQueuedBytes.
    static constexpr std::size_t kMaxTotalQueuedBytes = 128 * 1024 * 1024;

    class Account {
    public:
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        /// Counts @p bytes as queued. False when this connection has been dropped (then
        /// nothing is counted and the text must not be queued).
        [[nodiscard]] bool charge(std::size_t bytes);
        /// Counts @p bytes as written (or discarded).
        void release(std::size_t bytes);

    private:
        friend class SendBudget;
        Account(std::shared_ptr<State> state, std::string peer, std::function<void()> drop);

        std::shared_ptr<State> state_;
        std::string peer_;
        std::function<void()> drop_;
        // Guarded by the state's mutex.
        std::size_t bytes_ = 0;
        std::uint64_t behindSince_ = 0;  ///< when the queue last went from empty to not empty
        bool dropped_ = false;
    };

    explicit SendBudget(std::size_t maxTotalBytes = kMaxTotalQueuedBytes);

    /// An account for one connection: @p peer names it in the log line, @p drop closes it
    /// (called from whichever thread's charge went over the cap, so it must hop threads).
    std::unique_ptr<Account> open(std::string peer, std::function<void()> drop);

    std::size_t totalBytes() const;

private:
    struct State {
        explicit State(std::size_t max) : maxTotal(max) {}
        const std::size_t maxTotal;
        std::mutex mutex;
        std::size_t total = 0;
        std::uint64_t clock = 0;
        std::unordered_set<Account*> accounts;
    };

    std::shared_ptr<State> state_;
};

}  // namespace quindle
