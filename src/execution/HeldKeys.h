#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/KeyInjector.h"
#include "platform/Timers.h"

namespace quindle {

/// @brief What holding a key combination puts down: one key and its modifiers.
struct HeldChord {
    std::uint32_t keysym = 0;
    KeyModifiers modifiers;
    bool operator==(const HeldChord&) const = default;
};

/// The chord of a keyboard action's combination ("cmd+shift+m", "f13", "space"): a key of the
/// key table or one printable ASCII character, with its modifiers. Nothing when the
/// combination names no such key (typed text cannot be held).
[[nodiscard]] std::optional<HeldChord> heldChordForKeyCombo(std::string_view combo);

/// Turns a chord into the evdev codes to put down, in order (modifiers first). Throws
/// DesktopError when the keyboard has no key for it.
using HeldKeyCodes = std::function<std::vector<std::uint32_t>(const HeldChord& chord)>;

/// @brief The keys that phones hold down ("press" ... "release") and the rules that let them
/// up again, so that no key stays down whatever happens to the phone or its connection.
///
/// A hold belongs to an owner (one connection) and an action. It ends on release, when its
/// owner goes (releaseOwner), on releaseAll (quit), when no press has repeated it for
/// releaseAfter (a phone that vanished without closing), and after maxHold whatever the phone
/// says. A key shared by two holds (a modifier) goes up when the last of them ends.
///
/// Key calls block for round trips to the display server: call press and the release methods
/// through runBlocking. Thread-safe; the expiry runs on @p timers. Destroying it lets every
/// held key up.
class HeldKeys {
  public:
    /// A press that is not repeated within this long is taken as lost and its keys let up.
    static constexpr std::chrono::milliseconds kReleaseAfter{2500};
    /// No hold lasts longer than this, however often it is repeated.
    static constexpr std::chrono::milliseconds kMaxHold{30000};

    HeldKeys(KeyInjector& keys, HeldKeyCodes codes, Timers& timers,
             std::chrono::milliseconds releaseAfter = kReleaseAfter,
             std::chrono::milliseconds maxHold = kMaxHold);
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    /// What press() did.
    enum class Pressed {
        down,       ///< the keys went down now
        stillDown,  ///< the hold was already on: it lasts another releaseAfter (up to maxHold)
        capped,     ///< the hold reached maxHold: nothing goes down again until a release
    };

    /// Puts @p chord down for @p owner's hold of @p actionId, or repeats that hold. @p token
    /// is kept for as long as the hold lasts (a taken action slot). Throws DesktopError when a
    /// key cannot be sent; keys that went down before the failure are let up again.
    Pressed press(const std::string& owner, const std::string& actionId, const HeldChord& chord,
                  std::shared_ptr<void> token = {});

    /// Ends one hold (and the refusal after a capped one); false when there was none.
    bool release(const std::string& owner, const std::string& actionId);
    /// Ends every hold of @p owner; how many there were.
    std::size_t releaseOwner(const std::string& owner);
    /// Ends every hold.
    std::size_t releaseAll();

    std::size_t heldCount() const;
    bool isHeld(const std::string& owner, const std::string& actionId) const;

    /// Told after every hold that ends by itself (expiry or cap), with the owner, the action
    /// and why ("not repeated" or "held too long"). Set before the first press.
    void setOnExpired(std::function<void(const std::string& owner, const std::string& actionId,
                                         std::string_view reason)>
                          listener);

  private:
    struct Hold {
        std::vector<std::uint32_t> codes;
        std::shared_ptr<void> token;
        Timers::Id repeatTimer = 0;
        Timers::Id capTimer = 0;
        std::uint64_t serial = 0;
    };
    using Key = std::pair<std::string, std::string>;
    struct Shared;

    /// Lets the hold's keys up that no other hold keeps down; caller holds mutex_.
    void lift(const Hold& hold);
    void send(std::uint32_t code, bool pressed);
    std::size_t releaseWhere(const std::function<bool(const Key&)>& matches);
    void cancelTimers(const Hold& hold);
    void expire(const Key& key, std::uint64_t serial, std::string_view reason);
    Timers::Id scheduleExpiry(const Key& key, std::uint64_t serial, std::chrono::milliseconds delay,
                              std::string_view reason);

    KeyInjector& keys_;
    HeldKeyCodes codes_;
    Timers& timers_;
    const std::chrono::milliseconds releaseAfter_;
    const std::chrono::milliseconds maxHold_;
    // Timer callbacks reach this object through it, and find it gone after destruction.
    std::shared_ptr<Shared> shared_;
    mutable std::recursive_mutex mutex_;  // guards everything below and serialises key calls
    std::map<Key, Hold> holds_;
    std::map<std::uint32_t, std::size_t> downCount_;  // evdev code -> holds keeping it down
    // Holds ended by the cap: their repeats put nothing down until they are released.
    std::set<Key> capped_;
    std::uint64_t nextSerial_ = 0;
    std::function<void(const std::string&, const std::string&, std::string_view)> onExpired_;
};

}  // namespace quindle
