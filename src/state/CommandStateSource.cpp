/*
 * Runs a shell command as a button's live state source. CommandStateSource only forwards start,
 * stop and refresh to a shared CommandRunner. The runner launches the child, gathers its output on
 * the launcher's executor and posts each result to the main queue, tagged with the run's serial.
 * In interval mode the whole output of a run becomes one state when the child exits, and the next
 * run is then scheduled. In watch mode each printed line becomes a state, and the command is
 * restarted with back-off when it ends. Posts from an outdated serial or a stopped runner are
 * dropped.
 */
#include "state/CommandStateSource.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Log.h"
#include "state/SourceTimers.h"
#include "state/StateOutput.h"
#include "state/StateSpec.h"

namespace quindle {
namespace {

/// Output of one child, gathered on the launcher's strand up to the limit.
struct RunOutput {
    std::string kept;       ///< a whole run (interval mode) or the line so far (watch mode)
    bool overflow = false;  ///< the limit was reached: the rest (of the line) is discarded
};

class CommandRunner : public std::enable_shared_from_this<CommandRunner> {
  public:
    CommandRunner(const CommandStateContext& context, std::string command, bool watch, bool toggle,
                  std::chrono::milliseconds interval, StateReport report)
        : context_(context),
          command_(std::move(command)),
          watch_(watch),
          toggle_(toggle),
          interval_(interval),
          report_(std::move(report)) {}

    void start() {
        // stopped_ is cleared before launch because poster and the retry timer both check it; if
        // it were still set, the first run's results would be discarded.
        stopped_ = false;
        launch();
    }

    void stop() {
        // Bumping serial_ makes every post still coming from the killed child stale, including its
        // exit, so no report follows a stop.
        stopped_ = true;
        ++serial_;
        cancel(nextRun_);
        cancel(timeout_);
        if (child_) {
            child_->kill();
            child_.reset();
        }
    }

    void refresh() {
        // A watch command reports on its own, so there is nothing to refresh. A stopped runner
        // must not start a child either.
        if (stopped_ || watch_) {
            return;
        }
        if (child_) {
            // While a run is in flight, the refresh is only remembered; exited then launches again
            // at once instead of waiting an interval.
            rerun_ = true;
            return;
        }
        cancel(nextRun_);
        launch();
    }

  private:
    void cancel(std::optional<Timers::Id>& timer) {
        if (timer) {
            context_.timers->cancel(*timer);
            timer.reset();
        }
    }

    Timers::Id after(std::chrono::milliseconds delay, std::function<void(CommandRunner&)> fn) {
        // The runner is held weakly, so a timer that fires after the runner is destroyed does
        // nothing. That is also why the scheduled callbacks check stopped_ or the serial
        // themselves.
        return afterOnMainQueue<CommandRunner>(*context_.timers, *context_.mainQueue, delay,
                                               weak_from_this(), std::move(fn));
    }

    /// Runs @p fn on the main queue with this runner if the run @p serial is still current.
    std::function<void(std::function<void(CommandRunner&)>)> poster(std::uint64_t serial) {
        return [weak = weak_from_this(), queue = context_.mainQueue,
                serial](std::function<void(CommandRunner&)> fn) {
            queue->post([weak, serial, fn = std::move(fn)] {
                if (auto self = weak.lock(); self && !self->stopped_ && self->serial_ == serial) {
                    fn(*self);
                }
            });
        };
    }

    void launch() {
        // Each launch takes a new serial. The callbacks of an earlier child captured the old
        // serial through post and are ignored from then on.
        const std::uint64_t serial = ++serial_;
        timedOut_ = false;
        ranLine_ = false;
        ProcessSpec spec;
        spec.program = context_.shell.string();
        // The whole command text goes to the shell's -c, so pipes and redirections in it work.
        spec.arguments = {"-c", command_};
        spec.endWithParent = true;
        // The buffer is shared by the callbacks rather than owned by the runner, so it stays valid
        // for as long as the launcher calls them.
        auto output = std::make_shared<RunOutput>();
        const std::size_t limit = context_.outputLimit;
        const auto post = poster(serial);
        ProcessCallbacks callbacks;
        if (watch_) {
            callbacks.onOutput = [output, limit, post](std::string_view chunk) {
                while (!chunk.empty()) {
                    const auto newline = chunk.find('\n');
                    const auto piece = chunk.substr(0, newline);
                    if (!output->overflow) {
                        // kept never grows past limit, so room does not underflow. Example: with
                        // limit 10, kept at 8 and piece "abcd", room is 2. Only "ab" is appended
                        // and overflow is set, so the rest of that line is dropped until its
                        // newline.
                        const std::size_t room = limit - output->kept.size();
                        output->kept.append(piece.substr(0, room));
                        output->overflow = piece.size() > room;
                    }
                    // With no newline in the chunk, the partial line stays in kept and the next
                    // chunk continues it.
                    if (newline == std::string_view::npos) {
                        return;
                    }
                    // On each newline the line so far is posted and kept is reset. The loop then
                    // goes on with the rest of the chunk, so one chunk can yield several lines.
                    post([line = std::move(output->kept)](CommandRunner& self) {
                        self.lineRead(line);
                    });
                    // kept is cleared explicitly because a moved-from string has no guaranteed
                    // contents.
                    output->kept.clear();
                    output->overflow = false;
                    chunk.remove_prefix(newline + 1);
                }
            };
        } else {
            callbacks.onOutput = [output, limit](std::string_view chunk) {
                // Interval mode keeps at most limit bytes of the whole run; later output is read
                // and discarded.
                if (output->kept.size() < limit) {
                    output->kept.append(chunk.substr(0, limit - output->kept.size()));
                }
            };
        }
        callbacks.onExit = [output, post](ProcessExit exit) {
            // The exit hands over what kept still holds: in watch mode a last line without its
            // newline, in interval mode the whole output.
            post([exit, text = std::move(output->kept)](CommandRunner& self) {
                self.exited(exit, text);
            });
        };
        try {
            child_ =
                context_.launcher->start(std::move(spec), std::move(callbacks), context_.executor);
        } catch (const ProcessLaunchError& e) {
            // A failed launch leaves no child and no time-out. The error is shown and a retry is
            // scheduled with back-off.
            report_(errorState(std::string("The state command could not start: ") + e.what()));
            retryLater();
            return;
        }
        if (!watch_) {
            timeout_ = after(context_.timeout, [serial](CommandRunner& self) {
                // The time-out only kills the child. exited then reports the error because
                // timedOut_ is set. The serial and child_ checks skip a run that has already ended
                // or been replaced.
                if (self.serial_ == serial && self.child_) {
                    self.timedOut_ = true;
                    self.child_->kill();
                }
            });
        }
    }

    void lineRead(const std::string& line) {
        if (auto state = stateFromLine(line)) {
            ranLine_ = true;
            failures_ = 0;
            report_(std::move(*state));
        }
    }

    void exited(const ProcessExit& exit, const std::string& output) {
        child_.reset();
        cancel(timeout_);
        if (watch_) {
            if (!output.empty()) {
                lineRead(output);  // a last line without its newline
            }
            report_(errorState(
                exit.signal != 0
                    ? "The watch command was ended by signal " + std::to_string(exit.signal)
                    : "The watch command ended with exit status " + std::to_string(exit.exitCode)));
            retryLater();
            return;
        }
        ButtonState state;
        if (timedOut_) {
            const auto ms = context_.timeout.count();
            // Example: a time-out of 5000 ms reads "5 seconds", and one of 2500 ms reads "2500
            // ms".
            state = errorState("The state command did not finish within " +
                               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                               : std::to_string(ms) + " ms"));
        } else {
            state = stateFromRun(output, exit, toggle_);
        }
        const bool failed = state.error.has_value();
        report_(std::move(state));
        // A refresh that arrived during the run starts the next run now, with the failure count
        // reset, even when this run failed.
        if (rerun_) {
            rerun_ = false;
            failures_ = 0;
            launch();
            return;
        }
        if (failed) {
            retryLater();
        } else {
            failures_ = 0;
            nextRun_ = after(interval_, [](CommandRunner& self) {
                self.nextRun_.reset();
                self.launch();
            });
        }
    }

    void retryLater() {
        ++failures_;
        // failures_ counts consecutive failures. Example: with retryFirst at 1000 ms and
        // retryLongest at 60000 ms, the third failure waits 4000 ms.
        std::chrono::milliseconds delay = std::chrono::duration_cast<std::chrono::milliseconds>(
            backOff(failures_, context_.retryFirst, context_.retryLongest));
        // In interval mode a retry never comes sooner than a normal run would. Example: a 10 s
        // interval with a 2 s back-off waits 10 s.
        if (!watch_ && delay < interval_) {
            delay = interval_;
        }
        if (watch_ && ranLine_) {
            // The delay has already been computed from the old count, so this restart still waits
            // it.
            failures_ = 0;  // it worked for a while: the next end starts the back-off again
        }
        nextRun_ = after(delay, [](CommandRunner& self) {
            self.nextRun_.reset();
            // afterOnMainQueue only checks that the runner is alive, so stop is checked here.
            if (!self.stopped_) {
                self.launch();
            }
        });
    }

    CommandStateContext context_;
    std::string command_;
    bool watch_;
    bool toggle_;
    std::chrono::milliseconds interval_;
    StateReport report_;
    // Starts true, so posts reaching a runner that was never started are dropped.
    bool stopped_ = true;
    std::uint64_t serial_ = 0;
    std::shared_ptr<RunningProcess> child_;
    std::optional<Timers::Id> nextRun_;
    std::optional<Timers::Id> timeout_;
    bool timedOut_ = false;
    bool rerun_ = false;
    bool ranLine_ = false;
    int failures_ = 0;
};

class CommandStateSource final : public StateSource {
  public:
    explicit CommandStateSource(std::shared_ptr<CommandRunner> runner)
        : runner_(std::move(runner)) {}
    // Stopping kills the child and makes all pending posts stale. Timers and posts hold the runner
    // only weakly.
    ~CommandStateSource() override { runner_->stop(); }
    void start() override { runner_->start(); }
    void stop() override { runner_->stop(); }
    void refresh() override { runner_->refresh(); }

  private:
    std::shared_ptr<CommandRunner> runner_;
};

}  // namespace

StateSourceFactory commandStateSources(CommandStateContext context) {
    return [context](const boost::json::object& state,
                     StateReport report) -> std::unique_ptr<StateSource> {
        std::string command = stateString(state, "command");
        // The hub catches std::invalid_argument and shows its text as the button's error.
        if (command.empty()) {
            throw std::invalid_argument("A command state needs a command");
        }
        bool raised = false;
        // stateInterval sets raised when the requested interval was below minInterval and had to
        // be lifted to it.
        const auto interval = stateInterval(state, context.minInterval, raised);
        if (raised) {
            logLine("Live state: an interval below " + std::to_string(context.minInterval.count()) +
                    " ms was raised to it");
        }
        return std::make_unique<CommandStateSource>(std::make_shared<CommandRunner>(
            context, std::move(command), stateFlag(state, "watch"), stateFlag(state, "toggle"),
            interval, std::move(report)));
    };
}

}  // namespace quindle
