#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ExecutionTestSupport.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "platform/ProcessLauncher.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::runSync;

ProcessSpec shell(const std::string& script, OutputMode mode = OutputMode::separate) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", script};
    spec.output = mode;
    return spec;
}

ProcessResult run(ProcessSpec spec) {
    return runSync(systemParts.processes().run(std::move(spec)));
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
        const auto result = co_await systemParts.processes().run(shell(script));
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
    auto child = systemParts.processes().start(shell("echo first; echo second >&2; exec sleep 60"),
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

/// Output and exit of a child started with start(), collected until it exits.
struct Collected {
    std::string output;
    ProcessExit exit;
};

Collected startAndWait(ProcessSpec spec) {
    boost::asio::thread_pool pool(1);
    auto stream = std::make_shared<Stream>();
    ProcessCallbacks callbacks;
    callbacks.onOutput = [stream](std::string_view chunk) {
        std::lock_guard lock(stream->mutex);
        stream->output.append(chunk);
    };
    callbacks.onExit = [stream](ProcessExit exit) {
        std::lock_guard lock(stream->mutex);
        stream->exit = exit;
        stream->changed.notify_all();
    };
    auto child = systemParts.processes().start(std::move(spec), callbacks, pool.get_executor());
    EXPECT_TRUE(stream->waitFor([&] { return stream->exit.has_value(); }));
    pool.join();
    return {stream->output, stream->exit.value_or(ProcessExit{-1, 0})};
}

/// Waits for the process @p pid to end (a pidfd becomes readable when it exits, whoever its
/// parent is). @p pidfd must have been opened while the process was known to exist.
bool waitForExit(int pidfd, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A descriptor this process leaves open without close-on-exec (a library's socket, a file)
// must not reach a child; nor may the child's own pipes beyond 0, 1 and 2. The shell lists
// its own descriptors through a second process, so the listing opens nothing in it.
TEST(ProcessLauncherTest, ChildrenGetOnlyStandardInputOutputAndError) {
    const int leakyFile = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    const int leakySocket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(leakyFile, 3);
    ASSERT_GE(leakySocket, 3);
    const std::string list = "ls /proc/$$/fd; exit 0";

    struct Case {
        std::string name;
        bool viaStart;
        bool endWithParent;
        OutputMode output;
        bool withInput;
    };
    const std::vector<Case> cases{
        {"run, separate", false, false, OutputMode::separate, false},
        {"run, merged", false, false, OutputMode::merged, false},
        {"run, with input", false, false, OutputMode::separate, true},
        {"run, ending with parent", false, true, OutputMode::separate, true},
        {"start", true, false, OutputMode::merged, false},
        {"start, ending with parent", true, true, OutputMode::merged, false},
    };
    for (const auto& c : cases) {
        ProcessSpec spec = shell(list, c.output);
        spec.endWithParent = c.endWithParent;
        if (c.withInput) {
            spec.standardInput = "input";
        }
        const std::string listed =
            c.viaStart ? startAndWait(spec).output : run(spec).standardOutput;
        EXPECT_EQ(listed, "0\n1\n2\n") << c.name;
    }
    ::close(leakyFile);
    ::close(leakySocket);
}

TEST(ProcessLauncherTest, EachChildLeadsAProcessGroupOfItsOwn) {
    // The shell prints its process id and its process group id (field 5 of its stat line).
    const std::string script = "echo $$ $(cut -d' ' -f5 /proc/$$/stat)";
    for (const bool endWithParent : {false, true}) {
        ProcessSpec spec = shell(script);
        spec.endWithParent = endWithParent;
        std::istringstream ids(run(spec).standardOutput);
        pid_t pid = 0;
        pid_t group = 0;
        ids >> pid >> group;
        EXPECT_GT(pid, 0) << endWithParent;
        EXPECT_EQ(group, pid) << endWithParent;
        EXPECT_NE(group, ::getpgrp()) << endWithParent;
    }
}

TEST(ProcessLauncherTest, StoppingAChildStopsWhatItStartedInItsGroup) {
    for (const bool endWithParent : {false, true}) {
        boost::asio::thread_pool pool(1);
        auto stream = std::make_shared<Stream>();
        ProcessCallbacks callbacks;
        callbacks.onOutput = [stream](std::string_view chunk) {
            std::lock_guard lock(stream->mutex);
            stream->output.append(chunk);
            stream->changed.notify_all();
        };
        ProcessSpec spec = shell("sleep 60 & echo $!; wait", OutputMode::merged);
        spec.endWithParent = endWithParent;
        auto child = systemParts.processes().start(spec, callbacks, pool.get_executor());
        ASSERT_TRUE(
            stream->waitFor([&] { return stream->output.find('\n') != std::string::npos; }));
        const pid_t job = std::stoi(stream->output);
        const int jobFd = openPidfd(job);  // the job is running: it cannot be reaped before
        ASSERT_GE(jobFd, 0);

        child->terminate();
        EXPECT_TRUE(waitForExit(jobFd))
            << "the background job outlived its group, " << (endWithParent ? "forked" : "spawned");
        ::close(jobFd);
        ::kill(job, SIGKILL);  // only reached when the test has already failed
        pool.join();
    }
}

TEST(ProcessLauncherTest, AChildEndingWithItsParentIsKilledWhenTheStartingThreadEnds) {
    // The kernel's parent-death signal follows the thread that started the child: a thread is
    // the one parent a test can let die.
    boost::asio::thread_pool pool(1);
    auto stream = std::make_shared<Stream>();
    ProcessCallbacks callbacks;
    callbacks.onExit = [stream](ProcessExit exit) {
        std::lock_guard lock(stream->mutex);
        stream->exit = exit;
        stream->changed.notify_all();
    };
    std::shared_ptr<RunningProcess> child;
    std::thread starter([&] {
        ProcessSpec spec = shell("exec sleep 60");
        spec.endWithParent = true;
        child = systemParts.processes().start(spec, callbacks, pool.get_executor());
    });
    starter.join();
    ASSERT_TRUE(stream->waitFor([&] { return stream->exit.has_value(); }));
    EXPECT_EQ(stream->exit->signal, SIGKILL);
    pool.join();

    // Without the request the child lives on after its starting thread.
    auto plain = std::make_shared<Stream>();
    ProcessCallbacks plainCallbacks;
    plainCallbacks.onOutput = [plain](std::string_view chunk) {
        std::lock_guard lock(plain->mutex);
        plain->output.append(chunk);
        plain->changed.notify_all();
    };
    boost::asio::thread_pool plainPool(1);
    std::shared_ptr<RunningProcess> survivor;
    std::thread plainStarter([&] {
        survivor = systemParts.processes().start(shell("sleep 0.2; echo alive; exec sleep 60"),
                                                 plainCallbacks, plainPool.get_executor());
    });
    plainStarter.join();
    EXPECT_TRUE(plain->waitFor([&] { return plain->output == "alive\n"; }));
    survivor->kill();
    plainPool.join();

    // A program that cannot be started is reported as posix_spawn reports it.
    ProcessSpec missing;
    missing.program = "/nonexistent/cloudflared";
    missing.endWithParent = true;
    try {
        run(missing);
        ADD_FAILURE() << "started";
    } catch (const ProcessLaunchError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not start /nonexistent/cloudflared: No such file or directory");
    }
}

TEST(ProcessLauncherTest, OutputBeyondTheLimitIsDrainedDiscardedAndMarked) {
    const std::string marker = std::string(kOutputCutMarker) + "\n";
    struct Case {
        std::string script;
        std::size_t limit;
        std::string expected;
        bool cut;
    };
    const std::vector<Case> cases{
        {"printf abc", 10, "abc", false},
        {"printf 0123456789", 10, "0123456789", false},
        {"printf 0123456789x", 10, "0123456789\n" + marker, true},
        {"printf 'line\\n'; printf 'more\\n'", 5, "line\n" + marker, true},
        // Never cut inside a character: "a" and a two-byte "é" with a limit of two bytes.
        {"printf 'a\\303\\251\\303\\251'", 2, "a\n" + marker, true},
        {"printf 'a\\303\\251\\303\\251'", 3, "a\u00e9\n" + marker, true},
        // Both streams count: the merged pipe holds them in order.
        {"printf 12345 >&2; printf 67890", 8, "12345678\n" + marker, true},
    };
    for (const auto& c : cases) {
        ProcessSpec spec = shell(c.script, OutputMode::merged);
        spec.outputLimit = c.limit;
        const auto result = run(spec);
        EXPECT_EQ(result.standardOutput, c.expected) << c.script;
        EXPECT_EQ(result.outputCut, c.cut) << c.script;
        EXPECT_EQ(outputWasCut(result.standardOutput), c.cut) << c.script;
    }

    // Far more than the limit: the child is drained to its end (it would block forever on a
    // full pipe otherwise) while only the limit is kept.
    ProcessSpec loud = shell("head -c 20000000 /dev/zero; echo finished >&2", OutputMode::separate);
    loud.outputLimit = 1024 * 1024;
    const auto result = run(loud);
    EXPECT_TRUE(result.exit.succeeded());
    EXPECT_TRUE(result.outputCut);
    EXPECT_EQ(result.standardOutput.size(), 1024U * 1024U + 1U + marker.size());
    EXPECT_TRUE(result.standardError.empty()) << "nothing is kept after the cut";
}

TEST(ProcessLauncherTest, StartReportsLaunchErrorsAtOnce) {
    bool called = false;
    ProcessCallbacks callbacks;
    callbacks.onExit = [&](ProcessExit) { called = true; };
    ProcessSpec spec;
    spec.program = "/nonexistent/cloudflared";
    boost::asio::io_context context;
    EXPECT_THROW(systemParts.processes().start(spec, callbacks, context.get_executor()),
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
