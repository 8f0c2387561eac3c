#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quindle {

/// @brief The outgoing bytes that all connections together may hold queued: one budget for
/// the whole server, so that many clients that stop reading cannot each fill their own
/// allowance until memory runs out.
///
/// Each connection opens an Account, charges every text it queues and releases texts as they
/// are written, in the same order. A text queued to several connections (a broadcast) is one
/// piece of memory and counts once. When a charge takes the total past the cap, connections
/// are dropped until it is back under: the one that has been behind longest first (the
/// oldest unsent text), preferring one whose drop frees memory, each with a log line. A
/// dropped account forgets its texts at once and refuses further charges; its connection is
/// closed through the callback it gave. Thread-safe.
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

        /// Counts @p text (of @p bytes, identified by its address) as queued. False when this
        /// connection has been dropped: then nothing is counted and the text must not be
        /// queued.
        [[nodiscard]] bool charge(const void* text, std::size_t bytes);
        /// The oldest charged text has been written.
        void releaseOldest();
        /// Every charged text has been discarded.
        void releaseAll();

      private:
        friend class SendBudget;
        Account(std::shared_ptr<State> state, std::string peer, std::function<void()> drop);
        /// Bytes that would be freed if this account went (texts no one else holds).
        std::size_t ownBytes() const;
        void forget(const void* text);

        std::shared_ptr<State> state_;
        std::string peer_;
        std::function<void()> drop_;
        // Guarded by the state's mutex.
        std::deque<const void*> texts_;
        std::uint64_t behindSince_ = 0;  ///< when the queue last went from empty to not empty
        bool dropped_ = false;
    };

    explicit SendBudget(std::size_t maxTotalBytes = kMaxTotalQueuedBytes);

    /// An account for one connection: @p peer names it in the log line, @p drop closes it
    /// (called from whichever thread's charge went over the cap, so it must hop threads).
    std::unique_ptr<Account> open(std::string peer, std::function<void()> drop);

    std::size_t totalBytes() const;

  private:
    struct Text {
        std::size_t bytes = 0;
        std::size_t holders = 0;
    };
    struct State {
        explicit State(std::size_t max) : maxTotal(max) {}
        const std::size_t maxTotal;
        std::mutex mutex;
        std::size_t total = 0;
        std::uint64_t clock = 0;
        std::unordered_set<Account*> accounts;
        std::unordered_map<const void*, Text> texts;
    };

    std::shared_ptr<State> state_;
};

}  // namespace quindle
