#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quindle {

struct Admission;

/// @brief How many actions ("execute", "testAction") may run at once: across all clients, and
/// from any one device, so that one device cannot keep every other one waiting.
///
/// A slot is taken when the message arrives and given back when its reply has been queued:
/// an action that starts a program and returns at once (a browser, a launcher) frees it at
/// once, a shell command that never ends keeps it for good. Thread-safe; always held by a
/// shared_ptr, which every taken slot shares.
class ActionSlots : public std::enable_shared_from_this<ActionSlots> {
  public:
    static constexpr std::size_t kMaxRunningActions = 16;
    /// One device's share of kMaxRunningActions: half, so another device always finds one.
    static constexpr std::size_t kMaxRunningActionsPerDevice = 8;
    /// The reply text when every slot is taken.
    static constexpr const char* kTooManyMessage = "Too many actions are running";

    /// One taken slot; given back when released or destroyed. Move-only.
    class Slot {
      public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot() { release(); }
        void release();

      private:
        friend class ActionSlots;
        Slot(std::shared_ptr<ActionSlots> owner, std::string device);
        std::shared_ptr<ActionSlots> owner_;
        std::string device_;
    };

    /// What tryTake() gives: a slot, or the reply text that refuses the action.
    struct Taken {
        std::optional<Slot> slot;
        std::string refusal;  ///< empty when a slot was taken
    };

    explicit ActionSlots(std::size_t capacity = kMaxRunningActions,
                         std::size_t perDevice = kMaxRunningActionsPerDevice);

    /// A slot for an action from @p device (see deviceKey()), unless that device already
    /// holds its share ("This device already has 8 actions running") or every slot is taken
    /// (kTooManyMessage).
    [[nodiscard]] Taken tryTake(const std::string& device);

    /// The reply text when a device holds its whole share, with this instance's share in it.
    const std::string& deviceFullMessage() const { return deviceFullMessage_; }

    std::size_t running() const;
    std::size_t running(std::string_view device) const;

  private:
    void giveBack(const std::string& device);

    const std::size_t capacity_;
    const std::size_t perDevice_;
    const std::string deviceFullMessage_;
    mutable std::mutex mutex_;  // guards running_ and byDevice_
    std::size_t running_ = 0;
    // Devices with at least one slot; an entry goes when its count reaches zero.
    std::map<std::string, std::size_t, std::less<>> byDevice_;
};

/// @brief The device whose share an action counts against: a paired device by its id; a
/// connection let in otherwise (the remote token, the local network with pairing off) by the
/// address it came from, without its port, so that opening more connections gains nothing.
/// @p address is the peer as the connection logs it ("192.168.1.20:53114").
std::string deviceKey(const Admission& admission, std::string_view address);

}  // namespace quindle
