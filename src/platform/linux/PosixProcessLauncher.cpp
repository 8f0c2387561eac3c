#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Log.h"
#include "platform/ProcessLauncher.h"

extern char** environ;

namespace quindle {
namespace {

namespace asio = boost::asio;

std::error_code errnoCode(int error = errno) {
    return {error, std::system_category()};
}

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ProcessLaunchError(program, errnoCode());
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

/// A started child and the parent's ends of its pipes (non-blocking, close-on-exec).
struct Child {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd output;  ///< standard output, or both streams when merged
    UniqueFd error;   ///< standard error when separate
    UniqueFd input;   ///< write end of standard input when text is given
};

std::string resolveProgram(const std::string& program) {
    if (program.empty()) {
        throw ProcessLaunchError(program, std::make_error_code(std::errc::invalid_argument),
                                 "Could not start a program: no program was named");
    }
    if (program.find('/') != std::string::npos) {
        return program;
    }
    if (auto found = findExecutable(program)) {
        return found->string();
    }
    throw ProcessLaunchError(program, std::make_error_code(std::errc::no_such_file_or_directory),
                             "Could not start " + program + ": not found on the search path");
}

/// Descriptors at and above this one never reach a child: it gets standard input, output
/// and error only, whatever the close-on-exec flags of the rest (a library may have opened
/// one without the flag, and an inherited listening socket would keep our port taken).
constexpr int kFirstClosedDescriptor = 3;

pid_t spawnWithPosixSpawn(const std::string& path, char* const* argv, int input, int output,
                          int error) {
    FileActions actions;
    int rc = input >= 0
                 ? ::posix_spawn_file_actions_adddup2(actions.get(), input, 0)
                 : ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), output, 1);
    }
    if (rc == 0) {
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), error, 2);
    }
    if (rc == 0) {
        rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), kFirstClosedDescriptor);
    }
    if (rc != 0) {
        throw ProcessLaunchError(path, errnoCode(rc));
    }

    // The child must not inherit ignored signals (SIGPIPE in servers) or a blocked mask. Its
    // own process group keeps a terminal's Ctrl+C away from it and lets it be stopped together
    // with whatever it starts.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ);
    if (rc != 0) {
        throw ProcessLaunchError(path, errnoCode(rc));
    }
    return pid;
}

/// Closes every descriptor from @p first to @p last (inclusive). Async-signal-safe.
void closeRange(int first, int last, int fallbackLimit) {
    if (first > last) {
        return;
    }
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) {
        return;
    }
    for (int fd = first; fd <= last && fd < fallbackLimit; ++fd) {
        ::close(fd);
    }
}

/// The forked child's side of forkChild: only async-signal-safe calls until exec. On failure
/// the error number goes back through @p report.
[[noreturn]] void execForkedChild(const char* path, char* const* argv, int input, int output,
                                  int error, int report, pid_t parent, int descriptorLimit) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        ::sigaction(number, &defaults, nullptr);  // fails harmlessly for SIGKILL and SIGSTOP
    }
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(127);  // the parent ended before the request took effect
    }
    if (::dup2(input, 0) >= 0 && ::dup2(output, 1) >= 0 && ::dup2(error, 2) >= 0) {
        closeRange(kFirstClosedDescriptor, report - 1, descriptorLimit);
        closeRange(report + 1, INT_MAX, descriptorLimit);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path, argv, environ);
    }
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

/// posix_spawn cannot ask for a parent-death signal, so such children are forked. Returns once
/// the program runs; a failed exec is reported as ProcessLaunchError like posix_spawn's.
pid_t forkChild(const std::string& path, char* const* argv, int input, int output, int error) {
    UniqueFd devNull;
    if (input < 0) {
        devNull.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!devNull) {
            throw ProcessLaunchError(path, errnoCode());
        }
        input = devNull.get();
    }
    // Close-on-exec: a successful exec closes the child's end, and the parent reads nothing.
    Pipe report = makePipe(path);
    rlimit limit{};
    const int descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                                    ? static_cast<int>(limit.rlim_cur)
                                    : 65536;
    const pid_t parent = ::getpid();

    // No signal handler of ours may run in the child before its dispositions are reset.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        execForkedChild(path.c_str(), argv, input, output, error, report.writeEnd.get(), parent,
                        descriptorLimit);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        throw ProcessLaunchError(path, errnoCode(forkError));
    }
    report.writeEnd.reset();
    int childError = 0;
    ssize_t n = 0;
    do {
        n = ::read(report.readEnd.get(), &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw ProcessLaunchError(path, errnoCode(childError));
    }
    return pid;
}

Child spawnChild(const ProcessSpec& spec, bool merged) {
    const std::string path = resolveProgram(spec.program);
    Pipe out = makePipe(path);
    Pipe err;
    if (!merged) {
        err = makePipe(path);
    }
    Pipe in;
    if (spec.standardInput) {
        in = makePipe(path);
    }

    std::vector<char*> argv;
    argv.reserve(spec.arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : spec.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const int input = in.readEnd ? in.readEnd.get() : -1;
    const int error = merged ? out.writeEnd.get() : err.writeEnd.get();
    Child child;
    child.pid = spec.endWithParent
                    ? forkChild(path, argv.data(), input, out.writeEnd.get(), error)
                    : spawnWithPosixSpawn(path, argv.data(), input, out.writeEnd.get(), error);
    const long pidfd = ::syscall(SYS_pidfd_open, child.pid, 0);
    if (pidfd < 0) {
        const auto code = errnoCode();
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        throw ProcessLaunchError(path, code);
    }
    child.pidfd.reset(static_cast<int>(pidfd));
    child.output = std::move(out.readEnd);
    child.error = std::move(err.readEnd);
    child.input = std::move(in.writeEnd);
    for (const UniqueFd* fd : {&child.output, &child.error, &child.input}) {
        if (*fd) {
            setNonBlocking(fd->get());
        }
    }
    return child;
}

/// Whether a child has been reaped, shared by its watcher and its handle: its process group
/// id is only safe to signal while the child is not reaped, since until then no other
/// process can be given that id.
struct ReapState {
    std::mutex mutex;
    bool reaped = false;
};

/// The longest prefix of @p text that does not end inside a UTF-8 sequence.
void dropIncompleteUtf8Tail(std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) != 0x80) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) {
                text.resize(size - back);
            }
            return;
        }
    }
}

/// Appends what a run() child wrote to @p result, up to @p limit bytes in all.
void keepOutput(ProcessResult& result, int stream, std::string_view data,
                std::optional<std::size_t> limit) {
    if (result.outputCut) {
        return;  // drained and discarded
    }
    std::string& target = stream == 0 ? result.standardOutput : result.standardError;
    const std::size_t kept = result.standardOutput.size() + result.standardError.size();
    if (!limit || kept + data.size() <= *limit) {
        target.append(data);
        return;
    }
    target.append(data.substr(0, *limit - std::min(*limit, kept)));
    dropIncompleteUtf8Tail(target);
    if (!target.empty() && target.back() != '\n') {
        target += '\n';
    }
    target.append(kOutputCutMarker);
    target += '\n';
    result.outputCut = true;
}

/// write() with SIGPIPE held back for this thread, so a child that closed its standard input
/// gives EPIPE instead of killing the whole application.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly;
    sigset_t previous;
    ::sigemptyset(&pipeOnly);
    ::sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pendingBefore;
    ::sigpending(&pendingBefore);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !::sigismember(&pendingBefore, SIGPIPE)) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

template <typename Callback, typename... Args>
void invokeGuarded(const Callback& callback, Args&&... args) {
    if (!callback) {
        return;
    }
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        logLine(std::string("ProcessLauncher: callback failed: ") + e.what());
    } catch (...) {
        logLine("ProcessLauncher: callback failed");
    }
}

/// Watches one child on a strand: drains its pipes as they become readable, feeds its standard
/// input, and reports the exit once the child's own output is collected. Pending operations
/// hold the watcher alive; after the exit a pipe still held open by a background job is read
/// and discarded until it closes, so that job never blocks on it.
class ChildWatcher : public std::enable_shared_from_this<ChildWatcher> {
  public:
    using DataHandler = std::function<void(int stream, std::string_view data)>;
    using ExitHandler = std::function<void(ProcessExit exit)>;

    ChildWatcher(const asio::any_io_executor& executor, Child child,
                 std::optional<std::string> input, DataHandler onData, ExitHandler onExit,
                 std::shared_ptr<ReapState> reap = nullptr)
        : strand_(asio::make_strand(executor)),
          pid_(child.pid),
          reap_(std::move(reap)),
          pidfd_(strand_, child.pidfd.release()),
          inputText_(input.value_or(std::string())),
          onData_(std::move(onData)),
          onExit_(std::move(onExit)) {
        streams_[0].emplace(strand_, child.output.release());
        if (child.error) {
            streams_[1].emplace(strand_, child.error.release());
        }
        if (child.input) {
            input_.emplace(strand_, child.input.release());
        }
    }

    void begin() {
        asio::dispatch(strand_, [self = shared_from_this()] {
            for (int stream = 0; stream < 2; ++stream) {
                if (self->streams_[stream]) {
                    self->armRead(stream);
                }
            }
            if (self->input_) {
                self->armWrite();
            }
            self->armExit();
        });
    }

  private:
    static constexpr std::size_t chunkSize = 64 * 1024;

    void armRead(int stream) {
        streams_[stream]->async_wait(
            asio::posix::descriptor_base::wait_read,
            asio::bind_executor(
                strand_, [self = shared_from_this(), stream](const boost::system::error_code& ec) {
                    self->onReadable(stream, ec);
                }));
    }

    void onReadable(int stream, const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted || !streams_[stream]) {
            return;
        }
        // A bounded number of reads per wake-up keeps one chatty child from starving others.
        if (ec || readAvailable(stream, 16)) {
            streams_[stream].reset();
            return;
        }
        armRead(stream);
    }

    /// Reads what the pipe holds now; true at end of file (or a read error).
    bool readAvailable(int stream, int maxReads) {
        std::array<char, chunkSize> buffer;
        for (int i = 0; maxReads < 0 || i < maxReads; ++i) {
            const ssize_t n =
                ::read(streams_[stream]->native_handle(), buffer.data(), buffer.size());
            if (n > 0) {
                if (!exited_) {
                    invokeGuarded(onData_, stream,
                                  std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return false;
            }
            return true;
        }
        return false;
    }

    void armWrite() {
        input_->async_wait(asio::posix::descriptor_base::wait_write,
                           asio::bind_executor(strand_, [self = shared_from_this()](
                                                            const boost::system::error_code& ec) {
                               self->onWritable(ec);
                           }));
    }

    void onWritable(const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted || !input_) {
            return;
        }
        while (!ec && inputOffset_ < inputText_.size()) {
            const ssize_t n =
                writeWithoutSigpipe(input_->native_handle(), inputText_.data() + inputOffset_,
                                    inputText_.size() - inputOffset_);
            if (n > 0) {
                inputOffset_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                armWrite();
                return;
            }
            break;  // EPIPE: the child does not read its input
        }
        input_.reset();  // end of input
    }

    void armExit() {
        pidfd_.async_wait(asio::posix::descriptor_base::wait_read,
                          asio::bind_executor(strand_, [self = shared_from_this()](
                                                           const boost::system::error_code& ec) {
                              self->onExited(ec);
                          }));
    }

    void onExited(const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted) {
            return;
        }
        int status = 0;
        pid_t reaped = 0;
        {
            std::unique_lock<std::mutex> lock;
            if (reap_) {
                lock = std::unique_lock(reap_->mutex);
            }
            do {
                reaped = ::waitpid(pid_, &status, WNOHANG);
            } while (reaped < 0 && errno == EINTR);
            if (reap_ && reaped != 0) {
                reap_->reaped = true;
            }
        }
        if (reaped == 0 && !ec) {
            armExit();  // not a zombie yet
            return;
        }
        ProcessExit exit;
        if (reaped == pid_ && WIFSIGNALED(status)) {
            exit.signal = WTERMSIG(status);
        } else if (reaped == pid_) {
            exit.exitCode = WEXITSTATUS(status);
        } else {
            exit.exitCode = -1;  // reaped elsewhere (SIGCHLD ignored): status unknown
        }
        pidfd_.close();
        input_.reset();
        // Everything the child wrote is in the pipes now; collect it before reporting.
        for (int stream = 0; stream < 2; ++stream) {
            if (streams_[stream] && readAvailable(stream, -1)) {
                streams_[stream].reset();
            }
        }
        exited_ = true;
        invokeGuarded(onExit_, exit);
        onData_ = nullptr;
        onExit_ = nullptr;
    }

    asio::strand<asio::any_io_executor> strand_;
    pid_t pid_;
    std::shared_ptr<ReapState> reap_;
    asio::posix::stream_descriptor pidfd_;
    std::array<std::optional<asio::posix::stream_descriptor>, 2> streams_;
    std::optional<asio::posix::stream_descriptor> input_;
    std::string inputText_;
    std::size_t inputOffset_ = 0;
    bool exited_ = false;
    DataHandler onData_;
    ExitHandler onExit_;
};

class PosixRunningProcess final : public RunningProcess {
  public:
    PosixRunningProcess(pid_t pid, UniqueFd pidfd, std::shared_ptr<ReapState> reap)
        : pid_(pid), pidfd_(std::move(pidfd)), reap_(std::move(reap)) {}

    int pid() const override { return pid_; }
    void terminate() override { send(SIGTERM); }
    void kill() override { send(SIGKILL); }
    bool hasExited() const override { return exited_.load(); }

    void markExited() { exited_.store(true); }

  private:
    void send(int signal) {
        std::lock_guard lock(reap_->mutex);
        if (reap_->reaped) {
            return;
        }
        // The child leads its own group; one that left it is still reached through the pidfd.
        if (::kill(-pid_, signal) != 0 && pidfd_) {
            ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0);
        }
    }

    pid_t pid_;
    UniqueFd pidfd_;  // our own duplicate: valid for the life of the handle
    std::shared_ptr<ReapState> reap_;
    std::atomic<bool> exited_{false};
};

class PosixProcessLauncher final : public ProcessLauncher {
  public:
    asio::awaitable<ProcessResult> run(ProcessSpec spec) override {
        auto executor = co_await asio::this_coro::executor;
        Child child = spawnChild(spec, spec.output == OutputMode::merged);
        const auto limit = spec.outputLimit;
        auto initiate = [&](auto handler) {
            using Handler = decltype(handler);
            auto pending = std::make_shared<Handler>(std::move(handler));
            auto result = std::make_shared<ProcessResult>();
            auto watcher = std::make_shared<ChildWatcher>(
                executor, std::move(child), std::move(spec.standardInput),
                [result, limit](int stream, std::string_view data) {
                    keepOutput(*result, stream, data, limit);
                },
                [result, pending, executor](ProcessExit exit) {
                    result->exit = exit;
                    auto target = asio::get_associated_executor(*pending, executor);
                    asio::post(target, [pending, result]() mutable {
                        Handler complete = std::move(*pending);
                        complete(std::move(*result));
                    });
                });
            watcher->begin();
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(ProcessResult)>(
            initiate, asio::use_awaitable);
    }

    std::shared_ptr<RunningProcess> start(ProcessSpec spec, ProcessCallbacks callbacks,
                                          asio::any_io_executor executor) override {
        Child child = spawnChild(spec, true);
        const int duplicate = ::fcntl(child.pidfd.get(), F_DUPFD_CLOEXEC, 0);
        auto reap = std::make_shared<ReapState>();
        auto handle = std::make_shared<PosixRunningProcess>(child.pid, UniqueFd(duplicate), reap);
        auto watcher = std::make_shared<ChildWatcher>(
            executor, std::move(child), std::move(spec.standardInput),
            [onOutput = std::move(callbacks.onOutput)](int, std::string_view data) {
                if (onOutput) {
                    onOutput(data);
                }
            },
            [handle = std::weak_ptr<PosixRunningProcess>(handle),
             onExit = std::move(callbacks.onExit)](ProcessExit exit) {
                if (auto alive = handle.lock()) {
                    alive->markExited();
                }
                if (onExit) {
                    onExit(exit);
                }
            },
            std::move(reap));
        watcher->begin();
        return handle;
    }
};

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::unique_ptr<ProcessLauncher> makeSystemProcessLauncher() {
    return std::make_unique<PosixProcessLauncher>();
}

std::optional<std::filesystem::path> findExecutable(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return isExecutableFile(path) ? std::optional<std::filesystem::path>(path) : std::nullopt;
    }
    const char* variable = std::getenv("PATH");
    const std::string searchPath = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= searchPath.size()) {
        std::size_t end = searchPath.find(':', begin);
        if (end == std::string::npos) {
            end = searchPath.size();
        }
        std::string directory = searchPath.substr(begin, end - begin);
        if (directory.empty()) {
            directory = ".";
        }
        std::string candidate = directory + "/" + std::string(name);
        if (isExecutableFile(candidate)) {
            return candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

}  // namespace quindle
