#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quindle {

/// @brief How a child's standard output and standard error reach the parent.
enum class OutputMode {
    separate,  ///< two pipes: ProcessResult::standardOutput and ProcessResult::standardError
    merged,    ///< one pipe for both, in the order written: ProcessResult::standardOutput
};

/// Appended, as a line of its own, to output that ProcessSpec::outputLimit cut short.
inline constexpr std::string_view kOutputCutMarker = "[Output cut: the rest was discarded]";

/// True when @p output ends with the marker line of a cut (see ProcessSpec::outputLimit).
inline bool outputWasCut(std::string_view output) {
    if (output.empty() || output.back() != '\n') {
        return false;
    }
    output.remove_suffix(1);
    return output.ends_with(kOutputCutMarker);
}

/// @brief What to start. The child inherits the environment and working directory; signal
/// dispositions and the signal mask are reset to their defaults. It gets standard input,
/// output and error and no other descriptor of ours, whatever their close-on-exec flags, and
/// runs as the leader of a process group of its own.
struct ProcessSpec {
    /// A path containing '/' is started as it is; a bare name is looked up on PATH.
    std::string program;
    /// argv[1] onwards (argv[0] is @ref program). Passed as they are: no shell is involved.
    std::vector<std::string> arguments;
    /// Used by ProcessLauncher::run; ProcessLauncher::start always merges.
    OutputMode output = OutputMode::separate;
    /// Written to the child's standard input, which is then closed. Without it standard input is
    /// /dev/null.
    std::optional<std::string> standardInput;
    /// Used by ProcessLauncher::run: the most bytes of output kept (both streams together).
    /// Output beyond it is read and discarded, the kept part ends at a whole UTF-8 sequence,
    /// and kOutputCutMarker follows on a line of its own. Without it everything is kept.
    std::optional<std::size_t> outputLimit;
    /// The child is killed (SIGKILL) when the thread that started it ends, which for the main
    /// thread means when this process ends in any way, a crash or SIGKILL included. For
    /// children that must never outlive us; start them from the main thread.
    bool endWithParent = false;
};

/// @brief How a child ended.
struct ProcessExit {
    int exitCode = 0;  ///< the status the child passed to exit(); 0 when a signal ended it
    int signal = 0;    ///< the signal that ended the child, or 0 when it exited by itself

    bool succeeded() const { return signal == 0 && exitCode == 0; }
    bool operator==(const ProcessExit&) const = default;
};

/// @brief The outcome of ProcessLauncher::run: the exit and every byte the child wrote.
struct ProcessResult {
    ProcessExit exit;
    std::string standardOutput;  ///< in OutputMode::merged both streams, interleaved as written
    std::string standardError;   ///< always empty in OutputMode::merged
    bool outputCut = false;      ///< ProcessSpec::outputLimit was reached
};

/// @brief The child could not be started (missing program, not executable, no resources...).
///
/// what() names the program and gives the system's description, for example
/// "Could not start /usr/bin/shortcuts: No such file or directory".
class ProcessLaunchError : public std::runtime_error {
  public:
    ProcessLaunchError(std::string program, std::error_code code);
    /// Ready-made message for failures the launcher detects itself (e.g. not on PATH).
    ProcessLaunchError(std::string program, std::error_code code, const std::string& message);

    const std::string& program() const { return program_; }
    std::error_code code() const { return code_; }

  private:
    std::string program_;
    std::error_code code_;
};

/// @brief Handle of a child started with ProcessLauncher::start.
///
/// Every member is thread-safe. Signals reach the child's process group only while the child
/// is not yet reaped (so the group's id cannot have been reused), otherwise nothing: a signal
/// after the exit never reaches an unrelated process. Dropping the handle neither stops the
/// child nor its callbacks: it is watched until it exits.
class RunningProcess {
  public:
    virtual ~RunningProcess() = default;

    virtual int pid() const = 0;
    /// Asks the child and what it started in its process group to stop (SIGTERM). The exit
    /// is still reported through onExit.
    virtual void terminate() = 0;
    /// Stops the child and its process group at once (SIGKILL).
    virtual void kill() = 0;
    /// True once the exit has been observed (just before onExit is called).
    virtual bool hasExited() const = 0;
};

/// @brief Callbacks of a long-running child. Either may be empty.
///
/// They run one at a time, in order, on a strand of the executor given to start(); onExit is
/// the last call and comes after every chunk of output.
struct ProcessCallbacks {
    /// A piece of output (standard output and error through one pipe) as soon as it is read.
    /// Chunks have arbitrary boundaries: a line or a UTF-8 sequence may be split across two
    /// calls. The view is valid only during the call.
    std::function<void(std::string_view chunk)> onOutput;
    /// The child has exited; called exactly once.
    std::function<void(ProcessExit exit)> onExit;
};

/// @brief Starts child processes without ever blocking the calling thread.
///
/// Children are started with posix_spawn (forked when they must end with us, which
/// posix_spawn cannot ask for); their pipes are drained while they run (a chatty
/// child never stalls on a full pipe) and their exit is awaited through a pidfd on the
/// executor's reactor, so no thread waits per child. When the child exits, what it wrote up to
/// then is collected and the outcome is delivered; a background job it left holding the pipe
/// does not delay the outcome. There is no time limit. Safe to use from any thread.
class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;

    /// Starts @p spec and completes, on the awaiting coroutine's executor, when the child has
    /// exited. Throws ProcessLaunchError when it cannot be started.
    virtual boost::asio::awaitable<ProcessResult> run(ProcessSpec spec) = 0;

    /// Starts a long-running child whose merged output arrives through @p callbacks as it is
    /// produced. @p executor carries the pipe and exit watching and the callbacks; any executor
    /// with a reactor works, including the task pool's, and the
    /// callbacks may post to the main queue from there. Throws ProcessLaunchError when the
    /// child cannot be started; no callback is called then.
    virtual std::shared_ptr<RunningProcess> start(ProcessSpec spec, ProcessCallbacks callbacks,
                                                  boost::asio::any_io_executor executor) = 0;
};

/// The launcher for this operating system; the composition root makes one and hands it down.
std::unique_ptr<ProcessLauncher> makeSystemProcessLauncher();

/// The first executable regular file called @p name in the directories of PATH (as the
/// process sees it now), or nothing. A @p name containing '/' is checked as it is.
std::optional<std::filesystem::path> findExecutable(std::string_view name);

}  // namespace quindle
