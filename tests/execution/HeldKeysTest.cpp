// The held-key registry against a recording key injector and hand-moved timers: every way a
// hold can end leaves no key down.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "ExecutionTestSupport.h"
#include "ManualTimers.h"
#include "execution/HeldKeys.h"
#include "platform/DesktopError.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using test::ManualTimers;

constexpr std::uint32_t kCtrl = 29;
constexpr std::uint32_t kShift = 42;

/// Modifiers on their usual evdev keys; the key itself at 100 + its keysym's low byte.
std::vector<std::uint32_t> codesFor(const HeldChord& chord) {
    std::vector<std::uint32_t> codes;
    if (chord.modifiers.control) {
        codes.push_back(kCtrl);
    }
    if (chord.modifiers.shift) {
        codes.push_back(kShift);
    }
    codes.push_back(100 + (chord.keysym & 0xff));
    return codes;
}

/// The evdev codes the recorded events leave down; fails the test on an up without a down.
std::set<std::uint32_t> keysDown(const std::vector<std::string>& events) {
    std::set<std::uint32_t> down;
    for (const std::string& event : events) {
        if (event.starts_with("down ")) {
            EXPECT_TRUE(down.insert(static_cast<std::uint32_t>(std::stoul(event.substr(5)))).second)
                << "pressed twice";
        } else if (event.starts_with("up ")) {
            EXPECT_EQ(down.erase(static_cast<std::uint32_t>(std::stoul(event.substr(3)))), 1u)
                << "up without down";
        }
    }
    return down;
}

class HeldKeysTest : public ::testing::Test {
  protected:
    test::FakeKeyInjector keys;
    ManualTimers timers;
    HeldKeys held{keys, codesFor, timers, 200ms, 1000ms};
    const HeldChord ctrlShiftM{'m', {.shift = true, .control = true}};
    const HeldChord ctrlA{'a', {.control = true}};
};

TEST_F(HeldKeysTest, PressPutsModifiersThenKeyDownAndReleaseLetsThemUpInReverse) {
    EXPECT_EQ(held.press("conn", "ptt", ctrlShiftM), HeldKeys::Pressed::down);
    EXPECT_EQ(keysDown(keys.events()), (std::set<std::uint32_t>{kCtrl, kShift, 209}));
    EXPECT_TRUE(held.release("conn", "ptt"));
    EXPECT_EQ(keys.events(), (std::vector<std::string>{"down 29", "down 42", "down 209", "up 209",
                                                       "up 42", "up 29"}));
    EXPECT_FALSE(held.release("conn", "ptt"));
    EXPECT_EQ(held.heldCount(), 0u);
}

TEST_F(HeldKeysTest, RepeatedPressesKeepTheKeysDownAndTheLastOneStartsTheRelease) {
    ASSERT_EQ(held.press("conn", "ptt", ctrlA), HeldKeys::Pressed::down);
    for (int i = 0; i < 4; ++i) {
        timers.advance(150ms);
        EXPECT_EQ(held.press("conn", "ptt", ctrlA), HeldKeys::Pressed::stillDown);
    }
    // 600 ms after the first press, three times the repeat window: still down, sent once.
    EXPECT_EQ(keysDown(keys.events()), (std::set<std::uint32_t>{kCtrl, 197}));
    EXPECT_EQ(keys.events().size(), 2u);
    timers.advance(199ms);
    EXPECT_TRUE(held.isHeld("conn", "ptt"));
    timers.advance(1ms);
    EXPECT_FALSE(held.isHeld("conn", "ptt"));
    EXPECT_TRUE(keysDown(keys.events()).empty());
}

TEST_F(HeldKeysTest, RepeatingCannotKeepKeysDownPastTheCap) {
    std::vector<std::string> endings;
    held.setOnExpired(
        [&](const std::string& owner, const std::string& action, std::string_view reason) {
            endings.push_back(owner + " " + action + " " + std::string(reason));
        });
    ASSERT_EQ(held.press("conn", "ptt", ctrlA), HeldKeys::Pressed::down);
    for (int i = 0; i < 9; ++i) {
        timers.advance(100ms);
        held.press("conn", "ptt", ctrlA);
    }
    timers.advance(99ms);
    EXPECT_TRUE(held.isHeld("conn", "ptt"));
    timers.advance(1ms);
    EXPECT_FALSE(held.isHeld("conn", "ptt"));
    EXPECT_TRUE(keysDown(keys.events()).empty());
    EXPECT_EQ(endings, std::vector<std::string>{"conn ptt held too long"});
    // The phone goes on repeating: nothing goes down again until it releases.
    const auto sent = keys.events().size();
    EXPECT_EQ(held.press("conn", "ptt", ctrlA), HeldKeys::Pressed::capped);
    EXPECT_EQ(keys.events().size(), sent);
    EXPECT_FALSE(held.release("conn", "ptt"));
    // The timers of the ended hold are gone: a new hold is not ended by them early.
    timers.advance(50ms);
    ASSERT_EQ(held.press("conn", "ptt", ctrlA), HeldKeys::Pressed::down);
    timers.advance(150ms);
    EXPECT_TRUE(held.isHeld("conn", "ptt"));
}

TEST_F(HeldKeysTest, ASharedModifierStaysDownUntilTheLastHoldEnds) {
    held.press("conn", "a", ctrlA);
    held.press("other", "m", ctrlShiftM);
    EXPECT_EQ(keysDown(keys.events()), (std::set<std::uint32_t>{kCtrl, kShift, 197, 209}));
    held.release("conn", "a");
    EXPECT_EQ(keysDown(keys.events()), (std::set<std::uint32_t>{kCtrl, kShift, 209}));
    held.release("other", "m");
    EXPECT_TRUE(keysDown(keys.events()).empty());
}

TEST_F(HeldKeysTest, EveryWayOfEndingManyHoldsLeavesNothingDown) {
    struct Case {
        const char* name;
        std::function<void(HeldKeys&, ManualTimers&)> end;
    };
    const std::vector<Case> cases{
        {"connection closed",
         [](HeldKeys& h, ManualTimers&) {
             EXPECT_EQ(h.releaseOwner("conn"), 2u);
             EXPECT_EQ(h.releaseOwner("other"), 1u);
         }},
        {"quit", [](HeldKeys& h, ManualTimers&) { EXPECT_EQ(h.releaseAll(), 3u); }},
        {"no repeat", [](HeldKeys&, ManualTimers& t) { t.advance(200ms); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeKeyInjector caseKeys;
        ManualTimers caseTimers;
        HeldKeys registry(caseKeys, codesFor, caseTimers, 200ms, 1000ms);
        registry.press("conn", "a", ctrlA);
        registry.press("conn", "m", ctrlShiftM);
        registry.press("other", "a", ctrlA);
        ASSERT_EQ(registry.heldCount(), 3u);
        c.end(registry, caseTimers);
        EXPECT_EQ(registry.heldCount(), 0u);
        EXPECT_TRUE(keysDown(caseKeys.events()).empty());
        EXPECT_EQ(caseTimers.scheduledCount(), 0u);
    }
}

TEST_F(HeldKeysTest, DestroyingTheRegistryLetsKeysUpAndItsTimersDoNothingAfterwards) {
    test::FakeKeyInjector ownKeys;
    {
        HeldKeys registry(ownKeys, codesFor, timers, 200ms, 1000ms);
        registry.press("conn", "m", ctrlShiftM);
    }
    EXPECT_TRUE(keysDown(ownKeys.events()).empty());
    const auto sent = ownKeys.events().size();
    timers.advance(2000ms);
    EXPECT_EQ(ownKeys.events().size(), sent);
}

/// Fails the key events whose number (from 0) @p fails says, records the others.
class FailingKeys final : public KeyInjector {
  public:
    explicit FailingKeys(std::function<bool(int)> fails) : fails_(std::move(fails)) {}
    void pressKey(std::uint32_t, KeyModifiers) override {}
    void typeText(std::string_view, KeyModifiers) override {}
    void keyEvent(std::uint32_t code, bool pressed) override {
        if (fails_(count_++)) {
            throw DesktopError("the display went away");
        }
        log.push_back((pressed ? "down " : "up ") + std::to_string(code));
    }
    void moveTo(int, int) override {}
    void moveBy(int, int) override {}
    void button(PointerButton, bool) override {}
    void scroll(int, int) override {}
    std::vector<std::string> log;

  private:
    std::function<bool(int)> fails_;
    int count_ = 0;
};

TEST_F(HeldKeysTest, APressThatFailsHalfwayLetsUpWhatWentDownAndHoldsNothing) {
    // The key itself fails after its modifiers went down: they come up again.
    FailingKeys keyFails([](int n) { return n == 2; });
    HeldKeys registry(keyFails, codesFor, timers, 200ms, 1000ms);
    EXPECT_THROW(registry.press("conn", "m", ctrlShiftM), DesktopError);
    EXPECT_EQ(registry.heldCount(), 0u);
    EXPECT_EQ(keyFails.log, (std::vector<std::string>{"down 29", "down 42", "up 42", "up 29"}));
    EXPECT_EQ(timers.scheduledCount(), 0u);

    // The display is gone for good: the press fails and leaves nothing recorded as held.
    FailingKeys gone([](int n) { return n >= 1; });
    HeldKeys second(gone, codesFor, timers, 200ms, 1000ms);
    EXPECT_THROW(second.press("conn", "m", ctrlShiftM), DesktopError);
    EXPECT_EQ(second.heldCount(), 0u);
    EXPECT_EQ(timers.scheduledCount(), 0u);
}

TEST(HeldChordTest, KeyCombinationsGiveTheirKeyAndModifiers) {
    struct Case {
        const char* combo;
        std::optional<HeldChord> chord;
    };
    const std::vector<Case> cases{
        {"cmd+shift+m", HeldChord{'m', {.shift = true, .control = true}}},
        {"ctrl+alt+T", HeldChord{'t', {.control = true, .alt = true}}},
        {"f5", HeldChord{0xffc2, {}}},
        {"super+space", HeldChord{' ', {.super = true}}},
        {"option+=", HeldChord{'=', {.alt = true}}},
        {"cmd+hello", std::nullopt},
        {"", std::nullopt},
        {"ctrl+\xc3\xa9", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo);
        EXPECT_EQ(heldChordForKeyCombo(c.combo), c.chord);
    }
}

}  // namespace
}  // namespace quindle
