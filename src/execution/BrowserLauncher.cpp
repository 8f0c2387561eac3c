#include "execution/BrowserLauncher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "execution/ProcessSpecs.h"
#include "platform/AsciiText.h"

namespace quindle {
namespace {

namespace asio = boost::asio;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

struct LaunchWatch {
    explicit LaunchWatch(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::optional<ProcessExit> exit;
    std::string output;
};

}  // namespace

asio::awaitable<void> BrowserLauncher::openInChrome(std::string url) {
    auto candidates = programs_.browsers;
    candidates.push_back(programs_.defaultBrowserOpener);
    co_await launch(std::move(candidates), std::move(url));
}

asio::awaitable<void> BrowserLauncher::openInDefaultBrowser(std::string url) {
    std::vector<std::string> candidates{programs_.defaultBrowserOpener};
    candidates.insert(candidates.end(), programs_.browsers.begin(), programs_.browsers.end());
    co_await launch(std::move(candidates), std::move(url));
}

asio::awaitable<void> BrowserLauncher::startChrome() {
    co_await launch(programs_.browsers, std::nullopt);
}

asio::awaitable<void> BrowserLauncher::launch(std::vector<std::string> candidates,
                                              std::optional<std::string> url) {
    // A browser reads an argument starting with "-" as one of its own switches.
    if (url && !url->empty() && url->front() == '-') {
        throw ProcessLaunchError(*url, std::make_error_code(std::errc::invalid_argument),
                                 "Could not open " + *url + ": an address cannot begin with \"-\"");
    }
    std::optional<std::string> program;
    for (const auto& candidate : candidates) {
        if (findExecutable(candidate)) {
            program = candidate;
            break;
        }
    }
    if (!program) {
        throw ProcessLaunchError(candidates.empty() ? "browser" : candidates.front(),
                                 std::make_error_code(std::errc::no_such_file_or_directory),
                                 "Could not open " + url.value_or("the browser") +
                                     ": no browser was found (looked for " + joined(candidates) +
                                     " on the search path)");
    }
    ProcessSpec spec = processSpec(*program, {});
    if (url) {
        spec.arguments.push_back(*url);
    }
    // The watch runs on one strand with the process callbacks, so the timer and the recorded
    // exit are never touched from two threads.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, watchLaunch(std::move(spec), url.value_or(*program)),
                            asio::use_awaitable);
}

asio::awaitable<void> BrowserLauncher::watchLaunch(ProcessSpec spec, std::string target) {
    auto executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<LaunchWatch>(executor);
    watch->timer.expires_after(settleTime_);
    const std::string program = spec.program;
    ProcessCallbacks callbacks;
    callbacks.onOutput = [watch](std::string_view chunk) {
        if (watch->output.size() < 4096) {
            watch->output.append(chunk);
        }
    };
    callbacks.onExit = [watch](ProcessExit exit) {
        watch->exit = exit;
        watch->timer.cancel();
    };
    processes_.start(std::move(spec), std::move(callbacks), executor);
    if (!watch->exit) {
        boost::system::error_code ignored;
        co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (watch->exit && !watch->exit->succeeded()) {
        const std::string reason = std::string(firstLineAscii(watch->output));
        const std::string how =
            watch->exit->signal ? " was stopped by signal " + std::to_string(watch->exit->signal)
                                : " exited with status " + std::to_string(watch->exit->exitCode);
        throw ProcessLaunchError(program, {},
                                 "Could not open " + target + ": " + program + how +
                                     (reason.empty() ? std::string() : " (" + reason + ")"));
    }
}

}  // namespace quindle
