// Held keys through the wlroots virtual keyboard on a real headless sway, watched by our logging
// client: the keys and modifiers are down while held, and up (with no modifier left in the
// compositor's state) after a release, a closed connection, the cap, and before the backend
// uploads another keymap to type a character the layout lacks.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Eventually.h"
#include "HeadlessSway.h"
#include "execution/HeldKeysService.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/linux/WlrootsInputBackend.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr std::uint32_t kM = 50;

/// The client's lines from byte @p from on.
std::vector<std::string> linesFrom(const std::string& output, std::size_t from) {
    std::vector<std::string> lines;
    std::istringstream in(output.substr(from));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class HeldKeysSwayTest : public ::testing::Test {
  public:  // the table of endings below drives the fixture
    static void SetUpTestSuite() { sway_ = new test::HeadlessSway(); }
    static void TearDownTestSuite() {
        delete sway_;
        sway_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(sway_->socket().empty()) << "sway did not start:\n" << sway_->log();
        ::setenv("WAYLAND_DISPLAY", sway_->socket().c_str(), 1);
        ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
        logger_ = std::make_unique<ChildProcess>(
            QUINDLE_KEY_LOGGER, std::vector<std::string>{},
            std::vector<std::string>{"WAYLAND_DISPLAY=" + sway_->socket()});
        ASSERT_TRUE(logger_->waitForOutput("ready", 20s)) << logger_->output();
        backend_ = makeWlrootsInputBackend();
        ASSERT_EQ(backend_->open(), InputState::ready);
        ASSERT_TRUE(logger_->waitForOutput("focus", 10s)) << logger_->output();
        service_ = std::make_unique<HeldKeysService>(
            *backend_, layoutHeldKeyCodes([] { return KeyboardLayout::fromNames("us"); }), 150ms,
            600ms);
    }
    void TearDown() override {
        service_.reset();
        backend_.reset();
        logger_.reset();
    }

    HeldKeys::Pressed press() {
        auto result = boost::asio::co_spawn(
            context_, service_->press("phone", "ptt", *heldChordForKeyCombo("ctrl+shift+m")),
            boost::asio::use_future);
        context_.restart();
        context_.run();
        return result.get();
    }

    /// Waits until the client has printed a line @p wanted since @p from.
    bool saw(std::size_t from, const std::string& wanted) {
        return test::eventually(
            [&] {
                logger_->readAvailable();
                for (const auto& line : linesFrom(logger_->output(), from)) {
                    if (line == wanted) {
                        return true;
                    }
                }
                return false;
            },
            2s);
    }

    /// The last "mods" line since @p from: the compositor's depressed modifiers.
    std::string lastMods(std::size_t from) {
        logger_->readAvailable();
        std::string last;
        for (const auto& line : linesFrom(logger_->output(), from)) {
            if (line.starts_with("mods ")) {
                last = line;
            }
        }
        return last;
    }

    /// Holds ctrl+shift+m and checks the window sees it down with both modifiers.
    std::size_t holdDown() {
        const std::size_t mark = logger_->output().size();
        EXPECT_EQ(press(), HeldKeys::Pressed::down);
        EXPECT_TRUE(saw(mark, "key M m - ctrl+shift 50")) << logger_->output().substr(mark);
        EXPECT_NE(lastMods(mark), "mods 0");
        return mark;
    }

    /// The key and both modifiers went up and the compositor holds no modifier.
    void expectAllUp(std::size_t mark) {
        EXPECT_TRUE(saw(mark, "up 50")) << logger_->output().substr(mark);
        EXPECT_TRUE(saw(mark, "up 42"));
        EXPECT_TRUE(saw(mark, "up 29"));
        EXPECT_TRUE(test::eventually([&] { return lastMods(mark) == "mods 0"; }, 2s))
            << logger_->output().substr(mark);
    }

    inline static test::HeadlessSway* sway_ = nullptr;
    std::unique_ptr<ChildProcess> logger_;
    std::unique_ptr<InputBackend> backend_;
    std::unique_ptr<HeldKeysService> service_;
    boost::asio::io_context context_;
};

TEST_F(HeldKeysSwayTest, EveryWayAHoldEndsLetsKeyAndModifiersUp) {
    struct Case {
        const char* name;
        std::function<void(HeldKeysSwayTest&)> end;
    };
    const std::vector<Case> cases{
        {"release",
         [](HeldKeysSwayTest& t) {
             auto released = boost::asio::co_spawn(t.context_, t.service_->release("phone", "ptt"),
                                                   boost::asio::use_future);
             t.context_.restart();
             t.context_.run();
             EXPECT_TRUE(released.get());
         }},
        {"the connection closes", [](HeldKeysSwayTest& t) { t.service_->releaseOwner("phone"); }},
        {"the program quits", [](HeldKeysSwayTest& t) { t.service_->releaseAll(); }},
        {"the presses stop (hidden page)", [](HeldKeysSwayTest&) {}},
        {"the cap",
         [](HeldKeysSwayTest& t) {
             while (t.press() == HeldKeys::Pressed::stillDown) {
                 std::this_thread::sleep_for(50ms);
             }
         }},
        {"another keymap is uploaded to type a character",
         [](HeldKeysSwayTest& t) { t.backend_->typeText("\u00e9", {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = holdDown();
        c.end(*this);
        expectAllUp(mark);
        // Whatever is left of the hold (a capped one, one the keymap change let up) ends here.
        service_->releaseAll();
    }
}

}  // namespace
}  // namespace quindle
