/*
 * Runs the application's automatic downloads through CloudSyncService on an Asio executor: one at
 * start(), then one per timer tick. A shared State is owned by the scheduler and by every pending
 * timer handler and download coroutine, so it stays alive while work remains. The timer is only
 * touched on a strand, while downloads are spawned on the plain executor, so a tick never waits
 * for a running download. The underWay counter lets an owner that has called stop() see when no
 * download can still reach the service or the store.
 */
#include "cloud/CloudSyncScheduler.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/Log.h"

namespace quindle {

// Every handler and coroutine captures shared_from_this(), so this object outlives the scheduler
// for as long as any of them is pending.
struct CloudSyncScheduler::State : std::enable_shared_from_this<State> {
    State(std::shared_ptr<CloudSyncService> s, ConfigManager& c, boost::asio::any_io_executor e,
          std::chrono::steady_clock::duration i, CloudSyncService::LogSink l)
        : service(std::move(s)),
          config(c),
          executor(e),
          strand(boost::asio::make_strand(e)),
          timer(strand),
          interval(i),
          log(std::move(l)) {}

    // Sends a line to the sink given at construction, or to logLine when none was given.
    void emit(std::string_view line) const {
        if (log) {
            log(line);
        } else {
            logLine(line);
        }
    }

    // Checks the settings and sign-in once, at start; unlike a tick it ignores autoSyncEnabled.
    void downloadOnLaunch() {
        if (!config.loadSettings().cloudEnabled || !service->isAuthenticated()) {
            return;
        }
        // Counted before spawning and released at the end of the coroutine on both paths, so
        // downloadsUnderWay covers the whole download.
        ++underWay;
        boost::asio::co_spawn(
            executor,
            [](std::shared_ptr<State> self) -> boost::asio::awaitable<void> {
                std::optional<std::string> failure;
                try {
                    co_await self->service->syncFromCloud();
                } catch (const std::exception& e) {
                    failure = e.what();  // also in the service's state, where the panel shows it
                }
                self->emit(failure ? "Cloud sync failed on launch: " + *failure
                                   : std::string("Cloud sync completed on launch"));
                --self->underWay;
            }(shared_from_this()),
            boost::asio::detached);
    }

    void downloadOnTick() {
        // Counted before running is read again, and before the store is: whoever stops the
        // scheduler and then finds no download under way can rely on none starting afterwards,
        // and on the store not being read any more.
        ++underWay;
        if (!running) {
            --underWay;
            return;
        }
        // Settings are reread on every tick, so turning cloud or automatic sync off takes effect
        // from the next tick without a restart.
        const AppSettings settings = config.loadSettings();
        if (!settings.cloudEnabled || !settings.autoSyncEnabled || !service->isAuthenticated()) {
            --underWay;
            return;
        }
        // Spawned detached rather than awaited, so the timer is re-armed at once and a slow
        // download can overlap the next tick's one.
        boost::asio::co_spawn(
            executor,
            [](std::shared_ptr<State> self) -> boost::asio::awaitable<void> {
                try {
                    co_await self->service->syncFromCloud();
                } catch (const std::exception&) {  // reported through CloudSyncState::error
                }
                --self->underWay;
            }(shared_from_this()),
            boost::asio::detached);
    }

    // On the strand. Each tick is scheduled from the previous deadline, so ticks do not drift.
    void armTimer() {
        // Example: interval 30 s and start at t0 give deadlines t0+30, t0+60, t0+90, even if one
        // handler runs late at t0+31.
        timer.expires_at(timer.expiry() + interval);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // A cancel from stop() arrives as an error code; running is checked as well for a tick
            // that fired before the cancel was posted.
            if (ec || !self->running) {
                return;
            }
            self->downloadOnTick();
            self->armTimer();
        });
    }

    std::shared_ptr<CloudSyncService> service;
    ConfigManager& config;
    boost::asio::any_io_executor executor;
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::duration interval;
    CloudSyncService::LogSink log;
    // started guards start() for the object's whole life, so a stopped scheduler is never
    // restarted; running is what stop() clears; underWay counts launch and tick downloads alike.
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    std::atomic<int> underWay{0};
};

// Only builds State; nothing runs and no settings are read until start().
CloudSyncScheduler::CloudSyncScheduler(std::shared_ptr<CloudSyncService> service,
                                       ConfigManager& config, boost::asio::any_io_executor executor,
                                       std::chrono::steady_clock::duration interval,
                                       CloudSyncService::LogSink log)
    : state_(std::make_shared<State>(std::move(service), config, std::move(executor), interval,
                                     std::move(log))) {}

CloudSyncScheduler::~CloudSyncScheduler() {
    stop();
}

void CloudSyncScheduler::start() {
    // Only the caller that flips started from false proceeds; every later call, including one
    // after stop(), returns at once.
    if (state_->started.exchange(true)) {
        return;
    }
    state_->running = true;
    state_->downloadOnLaunch();
    // Taken here rather than on the strand, so the first tick comes one interval after start()
    // even if the posted step runs late.
    const auto start = std::chrono::steady_clock::now();
    boost::asio::post(state_->strand, [state = state_, start] {
        // stop() may have run between the post and this step; then the timer is never armed.
        if (!state->running) {
            return;
        }
        // Setting the expiry to the start time lets armTimer add one interval to it, as it does
        // for every later tick.
        state->timer.expires_at(start);
        state->armTimer();
    });
}

int CloudSyncScheduler::downloadsUnderWay() const {
    return state_->underWay;
}

void CloudSyncScheduler::stop() {
    state_->running = false;
    // The timer is not for concurrent use, so the cancel goes through the strand like every other
    // timer step; running is cleared first so a handler already queued returns without ticking.
    boost::asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

}  // namespace quindle
