// Held keys on a real X server (Xvfb) through XTest, read back with XQueryKeymap: the keys are
// down while held and no key or modifier is left down after any way a hold can end.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "Eventually.h"
#include "execution/HeldKeysService.h"
#include "platform/input/KeyboardLayout.h"
#include "recording/XvfbServer.h"

// Last: Xlib's macros (None, Bool, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace quindle {
namespace {

using namespace std::chrono_literals;

// X key codes are evdev codes + 8.
constexpr unsigned kLeftCtrl = 37;
constexpr unsigned kLeftShift = 50;
constexpr unsigned kM = 58;

class HeldKeysXTestTest : public ::testing::Test {
  public:  // the table of endings below drives the fixture
    static void SetUpTestSuite() { xvfb_ = new test::XvfbServer(); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        observer_ = XOpenDisplay(xvfb_->display().c_str());
        ASSERT_NE(observer_, nullptr) << "display " << xvfb_->display();
        keys_ = makeSystemKeyInjector();
        service_ = std::make_unique<HeldKeysService>(
            *keys_, layoutHeldKeyCodes([] { return KeyboardLayout::fromNames("us"); }), 150ms,
            600ms);
    }
    void TearDown() override {
        service_.reset();
        // Whatever the test did, the service gone leaves nothing down.
        if (observer_ != nullptr) {
            EXPECT_TRUE(down().empty());
            XCloseDisplay(observer_);
        }
    }

    /// The X key codes the server has down now.
    std::set<unsigned> down() {
        char map[32];
        XQueryKeymap(observer_, map);
        std::set<unsigned> codes;
        for (unsigned code = 0; code < 256; ++code) {
            if ((static_cast<unsigned char>(map[code / 8]) >> (code % 8)) & 1U) {
                codes.insert(code);
            }
        }
        return codes;
    }

    template <typename T>
    T await(boost::asio::awaitable<T> task) {
        auto result = boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future);
        context_.restart();
        context_.run();
        return result.get();
    }

    HeldKeys::Pressed press(const std::string& owner = "phone") {
        return await(service_->press(owner, "ptt", chord_));
    }

    inline static test::XvfbServer* xvfb_ = nullptr;
    Display* observer_ = nullptr;
    boost::asio::io_context context_;
    std::unique_ptr<KeyInjector> keys_;
    std::unique_ptr<HeldKeysService> service_;
    const HeldChord chord_ = *heldChordForKeyCombo("ctrl+shift+m");
    const std::set<unsigned> chordKeys_{kLeftCtrl, kLeftShift, kM};
};

TEST_F(HeldKeysXTestTest, KeysAreDownWhileHeldAndUpOnRelease) {
    ASSERT_EQ(press(), HeldKeys::Pressed::down);
    EXPECT_EQ(down(), chordKeys_);
    EXPECT_EQ(press(), HeldKeys::Pressed::stillDown);
    EXPECT_EQ(down(), chordKeys_);
    EXPECT_TRUE(await(service_->release("phone", "ptt")));
    EXPECT_TRUE(down().empty());
}

TEST_F(HeldKeysXTestTest, EveryOtherEndingLetsTheKeysUp) {
    struct Case {
        const char* name;
        std::function<void(HeldKeysXTestTest&)> end;
    };
    const std::vector<Case> cases{
        {"the connection closes", [](HeldKeysXTestTest& t) { t.service_->releaseOwner("phone"); }},
        {"the program quits", [](HeldKeysXTestTest& t) { t.service_->releaseAll(); }},
        {"the page stops repeating (hidden, gone)", [](HeldKeysXTestTest&) {}},
        {"the cap, repeats or not",
         [](HeldKeysXTestTest& t) {
             // Repeats keep it past the repeat window until the cap lets it up.
             while (t.press() == HeldKeys::Pressed::stillDown) {
                 std::this_thread::sleep_for(50ms);
             }
             EXPECT_TRUE(t.down().empty());
             EXPECT_EQ(t.press(), HeldKeys::Pressed::capped);
             EXPECT_TRUE(t.down().empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(press(), HeldKeys::Pressed::down);
        ASSERT_EQ(down(), chordKeys_);
        c.end(*this);
        EXPECT_TRUE(test::eventually([&] { return down().empty(); }, 2s));
        EXPECT_FALSE(service_->registry().isHeld("phone", "ptt"));
        await(service_->release("phone", "ptt"));  // ends a capped hold's refusal
    }
}

}  // namespace
}  // namespace quindle
