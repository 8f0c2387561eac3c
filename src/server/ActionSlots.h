#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace quindle {

/// @brief How many actions ("execute", "testAction") may run at once across all clients.
///
/// A slot is taken when the message arrives and given back when its reply has been queued:
/// an action that starts a program and returns at once (a browser, a launcher) frees it at
/// once, a shell command that never ends keeps it for good. Thread-safe; always held by a
/// shared_ptr, which every taken slot shares.
class ActionSlots : public std::enable_shared_from_this<ActionSlots> {
public:
    static constexpr std::size_t kMaxRunningActions = 16;
    /// The reply text when every slot is taken.
    static constexpr const char* kTooManyMessage = "Too many actions are running";

    /// One taken slot; given back when released or destroyed. Move-only.
    class Slot {
    public:
        Slot(Slot&& other) noexcept : owner_(std::move(other.owner_)) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot() { release(); }
        void release() {
            if (owner_) {
                owner_->running_.fetch_sub(1);
                owner_.reset();
            }
        }

    private:
        friend class ActionSlots;
        explicit Slot(std::shared_ptr<ActionSlots> owner) : owner_(std::move(owner)) {}
        std::shared_ptr<ActionSlots> owner_;
    };

    explicit ActionSlots(std::size_t capacity = kMaxRunningActions) : capacity_(capacity) {}

    /// A slot, or nothing when all are taken.
    std::optional<Slot> tryTake() {
        std::size_t running = running_.load();
        do {
            if (running >= capacity_) {
                return std::nullopt;
            }
        } while (!running_.compare_exchange_weak(running, running + 1));
        return Slot(shared_from_this());
    }

    std::size_t running() const { return running_.load(); }

private:
    const std::size_t capacity_;
    std::atomic<std::size_t> running_{0};
};

}  // namespace quindle
