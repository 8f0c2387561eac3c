/*
 * Runs command state sources against real shell children, with the time-out cut to 200 ms and
 * retries to 50–100 ms. The fixture fills a CommandStateContext, builds each source through
 * commandStateSources, and records every ButtonState the source reports, in order, in one vector.
 * waitFor pumps the main queue until a condition holds or 10 s pass, so callbacks only arrive
 * while a test waits. The tests cover interval and refresh runs, time-out and start failures, the
 * output limit, watch-mode lines and restarts, and ending a watch command's process group.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "RunUntil.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "platform/AsioMainQueue.h"
#include "platform/Timers.h"
#include "state/CommandStateSource.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

// A file that does not exist yet gives an empty string, so waits on files a child has not written
// simply keep polling.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each `echo >> file` in a test command appends one newline, so this count is the number of runs
// so far.
std::size_t lineCount(const std::filesystem::path& path) {
    const auto text = readText(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

/// Real children of a real shell, with the time rules shortened.
class CommandStateSourceTest : public ::testing::Test {
  protected:
    CommandStateSourceTest() {
        context.mainQueue = &queue;
        context.timers = &timers;
        context.launcher = &systemParts.processes();
        context.executor = queue.context().get_executor();
        context.timeout = 200ms;
        context.retryFirst = 50ms;
        context.retryLongest = 100ms;
    }

    // The context is read on every call, so a test may change it (the shell path, for one) before
    // its next make.
    std::unique_ptr<StateSource> make(boost::json::object state) {
        return commandStateSources(context)(state, [this](ButtonState s) { states.push_back(s); });
    }

    // Returns false when 10 s pass first, which ends the test at its ASSERT.
    bool waitFor(const std::function<bool()>& done) { return test::runUntil(queue, done, 10s); }

    // Prefix match: rfind with position 0 only matches at the start; states without an error are
    // skipped.
    bool sawError(const std::string& start) const {
        return std::any_of(states.begin(), states.end(), [&](const ButtonState& s) {
            return s.error && s.error->rfind(start, 0) == 0;
        });
    }

    AsioMainQueue queue;
    AsioTimers timers{queue.context().get_executor()};
    CommandStateContext context;
    std::vector<ButtonState> states;
    test::TempDir dir;
};

TEST_F(CommandStateSourceTest, RunsEveryIntervalAndAtOnceOnRefresh) {
    const auto runs = dir / "runs";
    const auto value = dir / "value";
    std::ofstream(value) << "first\n";
    auto source =
        make({{"source", "command"},
              {"command", "echo >> '" + runs.string() + "'; cat '" + value.string() + "'"},
              {"intervalMs", 60000}});
    source->start();
    ASSERT_TRUE(waitFor([&] { return !states.empty(); }));
    EXPECT_EQ(states.back().text, "first");
    std::ofstream(value) << "second\n";
    source->refresh();  // the interval is a minute: only the refresh runs it
    ASSERT_TRUE(waitFor([&] { return states.size() == 2; }));
    EXPECT_EQ(states.back().text, "second");
    // Two runs: one from start, one from refresh; the one-minute interval adds none.
    EXPECT_EQ(lineCount(runs), 2U);
}

TEST_F(CommandStateSourceTest, ErrorsOfRunsThatCannotGiveAState) {
    // Too slow: killed at the time-out, retried later.
    auto slow = make({{"source", "command"}, {"command", "sleep 5"}});
    slow->start();
    ASSERT_TRUE(waitFor([&] { return !states.empty(); }));
    // The 200 ms in the message is context.timeout.
    EXPECT_EQ(states.back().error, "The state command did not finish within 200 ms");
    slow->stop();

    // No shell to run it with.
    states.clear();
    // A path inside the empty temporary folder, so no shell exists there.
    context.shell = dir / "no-shell";
    auto unstartable = make({{"source", "command"}, {"command", "true"}});
    unstartable->start();
    ASSERT_TRUE(waitFor([&] { return !states.empty(); }));
    EXPECT_TRUE(sawError("The state command could not start: ")) << *states.back().error;
}

TEST_F(CommandStateSourceTest, ReadsAtMostTheLimitOfOutput) {
    auto chatty = make({{"source", "command"},
                        {"command", "head -c 100000 /dev/zero | tr '\\0' a; echo; echo tail"}});
    chatty->start();
    ASSERT_TRUE(waitFor([&] { return !states.empty(); }));
    ASSERT_TRUE(states.back().text);
    // The child prints 100000 bytes before "tail", yet the state's text is exactly 4096 bytes.
    EXPECT_EQ(states.back().text->size(), 4096U);
}

TEST_F(CommandStateSourceTest, WatchCommandLinesAreStatesAndItRestartsWhenItEnds) {
    const auto runs = dir / "runs";
    auto watch = make({{"source", "command"},
                       {"watch", true},
                       {"command", "echo >> '" + runs.string() +
                                       "'; echo one; echo '{\"on\":true}'; sleep 0.1; exit 3"}});
    watch->start();
    // A second run line shows the watch command was started again after exiting with status 3.
    ASSERT_TRUE(waitFor([&] { return lineCount(runs) >= 2; }));
    watch->stop();
    // One run yields three states: the plain line as text, the JSON line as `on`, then the exit
    // status as an error.
    ASSERT_GE(states.size(), 3U);
    EXPECT_EQ(states[0].text, "one");
    EXPECT_EQ(states[1].on, true);
    EXPECT_EQ(states[2].error, "The watch command ended with exit status 3");
}

TEST_F(CommandStateSourceTest, StoppingEndsTheWatchCommandsProcessGroup) {
    const auto pidFile = dir / "pid";
    auto watch = make({{"source", "command"},
                       {"watch", true},
                       {"command", "sleep 30 & echo $! > '" + pidFile.string() + "'; wait"}});
    watch->start();
    // Waiting for the newline ensures stoi reads the whole pid, not a partly written one.
    ASSERT_TRUE(waitFor([&] { return readText(pidFile).ends_with("\n"); }));
    const pid_t grandchild = std::stoi(readText(pidFile));
    watch.reset();  // destroying the source stops it
    // The sleep is not our child: once killed, init reaps it.
    ASSERT_TRUE(waitFor([&] { return ::kill(grandchild, 0) != 0; }));
}

}  // namespace
}  // namespace quindle
