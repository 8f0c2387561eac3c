#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "execution/HeldKeys.h"
#include "platform/Timers.h"

namespace quindle {

class KeyboardLayout;

/// @brief The held keys of the running program: the registry on a thread of its own, where
/// its key calls block and its expiry timers run, awaited by the connections' threads.
///
/// One thread keeps the downs and ups of every hold in the order they were asked for.
/// Destroying it lets every held key up (the program quits).
class HeldKeysService {
  public:
    HeldKeysService(KeyInjector& keys, HeldKeyCodes codes,
                    std::chrono::milliseconds releaseAfter = HeldKeys::kReleaseAfter,
                    std::chrono::milliseconds maxHold = HeldKeys::kMaxHold);
    ~HeldKeysService();
    HeldKeysService(const HeldKeysService&) = delete;
    HeldKeysService& operator=(const HeldKeysService&) = delete;

    /// HeldKeys::press, on the keys' thread. Throws what it throws.
    boost::asio::awaitable<HeldKeys::Pressed> press(std::string owner, std::string actionId,
                                                    HeldChord chord,
                                                    std::shared_ptr<void> token = {});
    /// HeldKeys::release, on the keys' thread.
    boost::asio::awaitable<bool> release(std::string owner, std::string actionId);
    /// Lets every key of @p owner up soon, without waiting; failures are logged.
    void releaseOwner(std::string owner);
    /// Lets every held key up now, waiting for it (before a keymap changes, on quit).
    std::size_t releaseAll();

    HeldKeys& registry() { return held_; }

  private:
    boost::asio::thread_pool thread_{1};
    std::unique_ptr<Timers> timers_;
    HeldKeys held_;
};

/// The evdev codes of a chord on the layout @p makeLayout gives, built on first use (it may
/// block for a moment): the modifiers, Shift or AltGr where the layout needs them, then the key.
HeldKeyCodes layoutHeldKeyCodes(std::function<KeyboardLayout()> makeLayout);

}  // namespace quindle
