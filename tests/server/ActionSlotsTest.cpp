// The action slots: the limit across all devices, each device's share of it, and which device
// an action counts against.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "server/AccessControl.h"
#include "server/ActionSlots.h"

namespace quindle {
namespace {

// Each case starts from a fresh pool with four slots in total and two per device. held keeps every
// taken slot alive per device, because destroying a Slot gives it back.
TEST(ActionSlotsTest, EachDeviceGetsAtMostItsShareAndTheRestStaysForOthers) {
    // Four slots, two per device. A step takes a slot for its device and expects the refusal
    // given (empty: taken), or (release) gives back the device's latest slot.
    struct Step {
        std::string device;
        std::string refusal;
        bool release = false;
    };
    // The per-device message includes the share, here 2.
    const std::string full = "This device already has 2 actions running";
    const std::string tooMany = ActionSlots::kTooManyMessage;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The expected total of running actions after every step.
        std::size_t running;
    };
    // The third case shows that the per-device refusal wins over the total one: with a, a, b and b
    // all four slots are taken, yet a third request from a still gets the share message.
    const std::vector<Case> cases{
        {"a device past its share is refused, another still gets a slot",
         {{"a", ""}, {"a", ""}, {"a", full}, {"b", ""}},
         3},
        {"past the total every device is refused",
         {{"a", ""}, {"a", ""}, {"b", ""}, {"b", ""}, {"c", tooMany}},
         4},
        {"a device at its share hears about its share even when all are taken",
         {{"a", ""}, {"a", ""}, {"b", ""}, {"b", ""}, {"a", full}},
         4},
        {"a slot given back is the device's again",
         {{"a", ""}, {"a", ""}, {"a", "", true}, {"a", ""}, {"a", full}},
         2},
        {"a slot given back frees the total for any device",
         {{"a", ""}, {"a", ""}, {"b", ""}, {"b", ""}, {"b", "", true}, {"c", ""}, {"c", tooMany}},
         4},
        {"the empty key is a device like any other",
         {{"", ""}, {"", ""}, {"", full}, {"a", ""}},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slots = std::make_shared<ActionSlots>(4, 2);
        std::map<std::string, std::vector<ActionSlots::Slot>> held;
        for (const auto& step : c.steps) {
            if (step.release) {
                // Popping destroys the device's latest Slot, which gives its slot back.
                held[step.device].pop_back();
                continue;
            }
            auto taken = slots->tryTake(step.device);
            EXPECT_EQ(taken.refusal, step.refusal) << "device '" << step.device << "'";
            // A slot comes back exactly when no refusal does.
            EXPECT_EQ(taken.slot.has_value(), step.refusal.empty());
            if (taken.slot) {
                held[step.device].push_back(std::move(*taken.slot));
            }
        }
        EXPECT_EQ(slots->running(), c.running);
        // Each device's count must equal the slots still held for it.
        for (const auto& [device, list] : held) {
            EXPECT_EQ(slots->running(device), list.size()) << device;
        }
        // Clearing held destroys every remaining Slot, so the total must drop back to zero.
        held.clear();
        EXPECT_EQ(slots->running(), 0U);
    }
}

// With the defaults, the phone fills its share of 8. The tablet then takes the other 8 of the 16,
// and a third device is refused with the total message.
TEST(ActionSlotsTest, TheDefaultsAreEightOfSixteenWithTheirOwnMessage) {
    auto slots = std::make_shared<ActionSlots>();
    std::vector<ActionSlots::Slot> held;
    for (std::size_t i = 0; i < ActionSlots::kMaxRunningActionsPerDevice; ++i) {
        auto taken = slots->tryTake("phone");
        ASSERT_TRUE(taken.slot);
        held.push_back(std::move(*taken.slot));
    }
    const auto refused = slots->tryTake("phone");
    EXPECT_FALSE(refused.slot);
    EXPECT_EQ(refused.refusal, "This device already has 8 actions running");
    for (std::size_t i = 0; i < ActionSlots::kMaxRunningActions - 8; ++i) {
        auto taken = slots->tryTake("tablet");
        ASSERT_TRUE(taken.slot) << i;
        held.push_back(std::move(*taken.slot));
    }
    EXPECT_EQ(slots->tryTake("laptop").refusal, "Too many actions are running");
}

TEST(ActionSlotsTest, ASlotIsGivenBackOnceWhetherReleasedMovedOrDestroyed) {
    auto slots = std::make_shared<ActionSlots>(2, 2);
    {
        auto first = slots->tryTake("a");
        ASSERT_TRUE(first.slot);
        // Moving a Slot hands over the duty to give back, so only the moved-to slot counts.
        ActionSlots::Slot moved(std::move(*first.slot));
        first.slot.reset();  // the moved-from slot gives nothing back
        EXPECT_EQ(slots->running("a"), 1U);
        moved.release();
        // A second release gives back nothing more; the count would otherwise go wrong.
        moved.release();
        EXPECT_EQ(slots->running(), 0U);
    }
    EXPECT_EQ(slots->running(), 0U);
    // A slot keeps its owner alive: the server may go before a running action ends.
    std::weak_ptr<ActionSlots> gone = slots;
    auto late = slots->tryTake("a");
    slots.reset();
    ASSERT_FALSE(gone.expired());
    // Destroying the last slot drops the final reference to the pool.
    late.slot.reset();
    EXPECT_TRUE(gone.expired());
}

// A device admission keys as "device " plus its id; any other admission keys as "address " plus
// the text before the last colon. So "::1:41000" gives "::1", and text with no colon is kept
// whole. The two prefixes keep the two kinds of key apart.
TEST(ActionSlotsTest, ADeviceIsItsPairingOrElseTheAddressWithoutItsPort) {
    const auto admitted = [](Admission::Kind kind, std::string id = {}) {
        Admission a;
        a.kind = kind;
        a.deviceId = std::move(id);
        return a;
    };
    using Kind = Admission::Kind;
    struct Case {
        Admission admission;
        std::string address;
        std::string key;
    };
    const std::vector<Case> cases{
        {admitted(Kind::device, "D1"), "192.168.1.20:53114", "device D1"},
        // A paired device keeps its share wherever it connects from.
        {admitted(Kind::device, "D1"), "10.0.0.7:4000", "device D1"},
        {admitted(Kind::localNetwork), "192.168.1.20:53114", "address 192.168.1.20"},
        {admitted(Kind::localNetwork), "192.168.1.20:60001", "address 192.168.1.20"},
        {admitted(Kind::token), "127.0.0.1:41000", "address 127.0.0.1"},
        {admitted(Kind::token), "::1:41000", "address ::1"},
        {admitted(Kind::localNetwork), "(unknown address)", "address (unknown address)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceKey(c.admission, c.address), c.key) << c.address;
    }
    // A device id that spells an address is still not that address's share.
    EXPECT_NE(deviceKey(admitted(Kind::device, "address 1.2.3.4"), "x:1"),
              deviceKey(admitted(Kind::localNetwork), "1.2.3.4:1"));
}

}  // namespace
}  // namespace quindle
