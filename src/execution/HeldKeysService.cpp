#include "execution/HeldKeysService.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <optional>

#include "platform/DesktopError.h"
#include "platform/Log.h"
#include "platform/input/KeyboardLayout.h"

namespace quindle {

namespace asio = boost::asio;

HeldKeysService::HeldKeysService(KeyInjector& keys, HeldKeyCodes codes,
                                 std::chrono::milliseconds releaseAfter,
                                 std::chrono::milliseconds maxHold)
    : timers_(std::make_unique<AsioTimers>(thread_.get_executor())),
      held_(keys, std::move(codes), *timers_, releaseAfter, maxHold) {}

HeldKeysService::~HeldKeysService() {
    // Nothing runs on the thread any more when the registry lets the keys up in its destructor.
    thread_.stop();
    thread_.join();
}

namespace {

// Coroutines with their state as parameters rather than lambdas with captures: the captures of
// a coroutine lambda handed to co_spawn are destroyed twice by this compiler (g++ 12).
asio::awaitable<HeldKeys::Pressed> pressOn(HeldKeys& held, std::string owner, std::string actionId,
                                           HeldChord chord, std::shared_ptr<void> token) {
    co_return held.press(owner, actionId, chord, std::move(token));
}

asio::awaitable<bool> releaseOn(HeldKeys& held, std::string owner, std::string actionId) {
    co_return held.release(owner, actionId);
}

}  // namespace

asio::awaitable<HeldKeys::Pressed> HeldKeysService::press(std::string owner, std::string actionId,
                                                          HeldChord chord,
                                                          std::shared_ptr<void> token) {
    co_return co_await asio::co_spawn(
        thread_.get_executor(),
        pressOn(held_, std::move(owner), std::move(actionId), chord, std::move(token)),
        asio::use_awaitable);
}

asio::awaitable<bool> HeldKeysService::release(std::string owner, std::string actionId) {
    co_return co_await asio::co_spawn(thread_.get_executor(),
                                      releaseOn(held_, std::move(owner), std::move(actionId)),
                                      asio::use_awaitable);
}

void HeldKeysService::releaseOwner(std::string owner) {
    asio::post(thread_, [this, owner = std::move(owner)] {
        try {
            held_.releaseOwner(owner);
        } catch (const DesktopError& e) {
            logLine(std::string("Held keys: letting keys up failed: ") + e.what());
        }
    });
}

std::size_t HeldKeysService::releaseAll() {
    try {
        return held_.releaseAll();
    } catch (const DesktopError& e) {
        logLine(std::string("Held keys: letting keys up failed: ") + e.what());
        return 0;
    }
}

HeldKeyCodes layoutHeldKeyCodes(std::function<KeyboardLayout()> makeLayout) {
    struct Lazy {
        std::once_flag once;
        std::function<KeyboardLayout()> make;
        std::optional<KeyboardLayout> layout;
    };
    auto lazy = std::make_shared<Lazy>();
    lazy->make = std::move(makeLayout);
    return [lazy](const HeldChord& chord) {
        std::call_once(lazy->once, [&] { lazy->layout.emplace(lazy->make()); });
        std::vector<std::uint32_t> codes;
        // The downs of pressing the chord once are what holding it keeps down.
        for (const KeyEvent& event : lazy->layout->eventsForKeysym(chord.keysym, chord.modifiers)) {
            if (!event.pressed) {
                break;
            }
            codes.push_back(event.evdevCode);
        }
        return codes;
    };
}

}  // namespace quindle
