#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "ExecutionTestSupport.h"
#include "TempDir.h"
#include "platform/ProcessLauncher.h"

namespace quindle {
namespace {

using test::runSync;

ProcessSpec shell(const std::string& script, OutputMode mode = OutputMode::separate) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", script};
    spec.output = mode;
    return spec;
}

ProcessResult run(ProcessSpec spec) {
    return runSync(systemProcessLauncher().run(std::move(spec)));
}

TEST(ProcessLauncherTest, KeepsStreamsApartOrMergesThemInOrder) {
    const auto separate = run(shell("echo out; echo err >&2; echo more; exit 3"));
    EXPECT_EQ(separate.standardOutput, "out\nmore\n");
    EXPECT_EQ(separate.standardError, "err\n");
    EXPECT_EQ(separate.exit, (ProcessExit{3, 0}));
    EXPECT_FALSE(separate.exit.succeeded());

    const auto merged = run(shell("echo out; echo err >&2; echo more", OutputMode::merged));
    EXPECT_EQ(merged.standardOutput, "out\nerr\nmore\n");
    EXPECT_EQ(merged.standardError, "");
    EXPECT_TRUE(merged.exit.succeeded());
}

TEST(ProcessLauncherTest, DrainsBothPipesWhileTheChildRuns) {
    // Far more than a pipe holds, on both streams: waiting for the exit before reading would
    // leave the child blocked forever.
    const auto result = run(shell("head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero"));
    EXPECT_EQ(result.standardOutput.size(), 5000000U);
    EXPECT_EQ(result.standardError.size(), 3000000U);
    EXPECT_TRUE(result.exit.succeeded());
}

TEST(ProcessLauncherTest, FeedsStandardInputAndSurvivesAChildThatIgnoresIt) {
    std::string input(2 * 1024 * 1024, 'x');
    input += "\nend";
    ProcessSpec echo = shell("cat");
    echo.standardInput = input;
    EXPECT_EQ(run(echo).standardOutput, input);

    // The child exits without reading: our write meets a closed pipe, which must not raise
    // SIGPIPE in this process.
    ProcessSpec ignoring = shell("exit 0");
    ignoring.standardInput = input;
    EXPECT_TRUE(run(ignoring).exit.succeeded());

    ProcessSpec none = shell("cat; echo done");  // no input given: standard input is empty
    EXPECT_EQ(run(none).standardOutput, "done\n");
}

TEST(ProcessLauncherTest, ReportsTheSignalThatEndedTheChild) {
    const auto result = run(shell("kill -TERM $$"));
    EXPECT_EQ(result.exit.signal, SIGTERM);
    EXPECT_FALSE(result.exit.succeeded());
}

TEST(ProcessLauncherTest, LaunchErrorsNameTheProgramAndTheSystemsReason) {
    test::TempDir dir;
    const auto plain = dir / "not-executable";
    std::ofstream(plain) << "data";

    struct Case {
        std::string program;
        std::string message;
    };
    const std::vector<Case> cases{
        {"/nonexistent/tool", "Could not start /nonexistent/tool: No such file or directory"},
        {plain.string(), "Could not start " + plain.string() + ": Permission denied"},
        {"quindle-no-such-program",
         "Could not start quindle-no-such-program: not found on the search path"},
    };
    for (const auto& c : cases) {
        ProcessSpec spec;
        spec.program = c.program;
        try {
            run(spec);
            ADD_FAILURE() << c.program << " started";
        } catch (const ProcessLaunchError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.program(), c.program);
        }
    }
}

TEST(ProcessLauncherTest, ABackgroundJobDoesNotHoldTheResult) {
    test::TempDir dir;
    const auto fifo = dir / "gate";
    const auto marker = dir / "job-finished";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The job keeps the output pipe open until the gate is opened, long after the shell ended.
    const auto result = run(shell("(read x < '" + fifo.string() + "'; touch '" + marker.string() +
                                  "') & echo started"));
    EXPECT_EQ(result.standardOutput, "started\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::ofstream(fifo) << "go\n";
}

TEST(ProcessLauncherTest, ManyChildrenRunAtOnceOnOneThread) {
    // The reader waits for the writer; both are awaited on a single thread, so this only ends
    // if waiting for one child never blocks the thread.
    test::TempDir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    boost::asio::io_context context;
    std::vector<std::string> finished;
    auto job = [&](std::string name, std::string script) -> boost::asio::awaitable<void> {
        const auto result = co_await systemProcessLauncher().run(shell(script));
        finished.push_back(name + ":" + result.standardOutput);
    };
    boost::asio::co_spawn(context, job("reader", "cat '" + fifo.string() + "'"),
                          boost::asio::detached);
    boost::asio::co_spawn(context, job("writer", "echo hello > '" + fifo.string() + "'"),
                          boost::asio::detached);
    context.run_for(std::chrono::seconds(30));
    ASSERT_EQ(finished.size(), 2U);
    EXPECT_NE(std::find(finished.begin(), finished.end(), "reader:hello\n"), finished.end());
}

struct Stream {
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    std::optional<ProcessExit> exit;
    int callsAfterExit = 0;

    bool waitFor(const std::function<bool()>& ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), ready);
    }
};

TEST(ProcessLauncherTest, StreamsOutputAsItComesAndStopsOnRequest) {
    boost::asio::thread_pool pool(2);
    auto stream = std::make_shared<Stream>();
    ProcessCallbacks callbacks;
    callbacks.onOutput = [stream](std::string_view chunk) {
        std::lock_guard lock(stream->mutex);
        stream->callsAfterExit += stream->exit ? 1 : 0;
        stream->output.append(chunk);
        stream->changed.notify_all();
    };
    callbacks.onExit = [stream](ProcessExit exit) {
        std::lock_guard lock(stream->mutex);
        stream->exit = exit;
        stream->changed.notify_all();
    };
    auto child = systemProcessLauncher().start(shell("echo first; echo second >&2; exec sleep 60"),
                                               callbacks, pool.get_executor());
    ASSERT_TRUE(
        stream->waitFor([&] { return stream->output.find("second") != std::string::npos; }));
    EXPECT_EQ(stream->output, "first\nsecond\n");  // both streams, one pipe, still running
    EXPECT_FALSE(child->hasExited());
    EXPECT_GT(child->pid(), 0);

    child->terminate();
    ASSERT_TRUE(stream->waitFor([&] { return stream->exit.has_value(); }));
    EXPECT_EQ(stream->exit->signal, SIGTERM);
    EXPECT_TRUE(child->hasExited());
    child->kill();  // after the exit: harmless
    EXPECT_EQ(stream->callsAfterExit, 0);
    pool.join();
}

TEST(ProcessLauncherTest, StartReportsLaunchErrorsAtOnce) {
    bool called = false;
    ProcessCallbacks callbacks;
    callbacks.onExit = [&](ProcessExit) { called = true; };
    ProcessSpec spec;
    spec.program = "/nonexistent/cloudflared";
    boost::asio::io_context context;
    EXPECT_THROW(systemProcessLauncher().start(spec, callbacks, context.get_executor()),
                 ProcessLaunchError);
    context.run();
    EXPECT_FALSE(called);
}

TEST(ProcessLauncherTest, FindsExecutablesOnTheSearchPath) {
    test::TempDir dir;
    const auto plain = dir / "plain";
    std::ofstream(plain) << "x";
    EXPECT_EQ(findExecutable("sh").value_or("").filename(), "sh");
    EXPECT_FALSE(findExecutable("quindle-no-such-program"));
    EXPECT_FALSE(findExecutable(plain.string()));  // exists, but cannot be run
    EXPECT_EQ(findExecutable("/bin/sh").value_or(""), "/bin/sh");
}

}  // namespace
}  // namespace quindle
