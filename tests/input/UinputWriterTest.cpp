// The uinput backend's event stream, written to a pipe instead of /dev/uinput.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include "platform/input/UinputInputBackend.h"

namespace quindle {
namespace {

/// "KEY 29 1", "REL 0 5", "ABS 0 100", "SYN": one line per event.
std::string describe(const input_event& e) {
    // Each event becomes one short line so a whole stream compares as a list of strings; a type
    // without a case here still shows up as "type N" instead of vanishing from the comparison.
    switch (e.type) {
        case EV_SYN:
            return "SYN";
        case EV_KEY:
            return "KEY " + std::to_string(e.code) + " " + std::to_string(e.value);
        case EV_REL:
            return "REL " + std::to_string(e.code) + " " + std::to_string(e.value);
        case EV_ABS:
            return "ABS " + std::to_string(e.code) + " " + std::to_string(e.value);
        default:
            return "type " + std::to_string(e.type);
    }
}

// The backend writes raw input_event structs to the write end of a pipe, and events() reads them
// back from the read end; the 1280x720 extent gives absolute clicks a range to be checked against.
class UinputWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NONBLOCK makes a read on a drained pipe fail at once instead of blocking, which is
        // what ends the loop in events().
        ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        input_ = makeUinputInputBackend(UinputEventWriter(fds_[1]), KeyboardLayout::fromNames("us"),
                                        ScreenExtent{1280, 720});
    }
    void TearDown() override {
        // The backend goes first, so it is gone before the descriptors it was given are closed.
        input_.reset();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    /// Everything written since the last call.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        input_event e{};
        // Only whole events count: the loop stops on the first short read or on the failing read
        // of an empty pipe.
        while (::read(fds_[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
            out.push_back(describe(e));
        }
        return out;
    }

    int fds_[2] = {-1, -1};
    std::unique_ptr<InputBackend> input_;
};

using Events = std::vector<std::string>;

TEST_F(UinputWriterTest, ACombinationPressesModifiersAroundTheKeyEachSynced) {
    // Expected: Ctrl (29) down, then Shift (42), then T (20) down and up, then the modifiers up in
    // reverse order, with a SYN after every single key event.
    input_->pressKey('t', {.shift = true, .control = true});
    EXPECT_EQ(events(), (Events{"KEY 29 1", "SYN", "KEY 42 1", "SYN", "KEY 20 1", "SYN", "KEY 20 0",
                                "SYN", "KEY 42 0", "SYN", "KEY 29 0", "SYN"}));
}

TEST_F(UinputWriterTest, TextGoesThroughTheLayoutAndUnknownCharactersWriteNothing) {
    input_->typeText("aB", {});
    // "a" is key 30 alone; "B" is B (48) with Shift (42) held around it.
    EXPECT_EQ(events(), (Events{"KEY 30 1", "SYN", "KEY 30 0", "SYN", "KEY 42 1", "SYN", "KEY 48 1",
                                "SYN", "KEY 48 0", "SYN", "KEY 42 0", "SYN"}));
    try {
        // ñ has no key in the us layout.
        input_->typeText("okñ", {});
        ADD_FAILURE() << "typed a character the layout lacks";
    } catch (const DesktopError& e) {
        // The error names the missing character by its code point.
        EXPECT_NE(std::string(e.what()).find("U+00F1"), std::string::npos) << e.what();
    }
    // Even the "ok" before the ñ wrote nothing, so the text is checked in full before any event
    // goes out.
    EXPECT_TRUE(events().empty());
}

TEST_F(UinputWriterTest, PointerClickMoveAndScroll) {
    // ABS code 0 is X and code 1 is Y, synced together, then BTN_LEFT (272) down and up.
    input_->click(100, 200);
    EXPECT_EQ(events(),
              (Events{"ABS 0 100", "ABS 1 200", "SYN", "KEY 272 1", "SYN", "KEY 272 0", "SYN"}));
    input_->moveBy(5, -3);
    input_->scroll(2, 0);  // two steps down: the kernel counts up as positive
    // REL 0 and 1 are X and Y; REL 8 is REL_WHEEL and REL 11 is REL_WHEEL_HI_RES: two steps down
    // give -2 and 2 × -120 = -240.
    EXPECT_EQ(events(), (Events{"REL 0 5", "REL 1 -3", "SYN", "REL 8 -2", "REL 11 -240", "SYN"}));
    // x = 1280 equals the width, so it lies just past the last column (0 to 1279); the throw comes
    // before anything is written.
    EXPECT_THROW(input_->click(1280, 10), DesktopError);
    EXPECT_TRUE(events().empty());
}

TEST(UinputWriterWithoutScreenTest, AbsoluteClicksAreRefusedWithAMessage) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // With no screen extent, relative motion stays possible but absolute clicks cannot be placed.
    auto input = makeUinputInputBackend(UinputEventWriter(fds[1]), KeyboardLayout::fromNames("us"),
                                        std::nullopt);
    try {
        input->click(10, 10);
        ADD_FAILURE() << "clicked without knowing the screen";
    } catch (const DesktopError& e) {
        EXPECT_NE(std::string(e.what()).find("screen size"), std::string::npos) << e.what();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace quindle
