#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/VolumeWatch.h"
#include "platform/linux/WatchThread.h"

namespace quindle {
namespace {

/// The volume watch on libpulse. Everything libpulse calls back runs on the threaded main
/// loop's own thread; the members marked "loop" are touched only with the loop's lock held.
/// Readings go to the main queue, tagged with the round they belong to.
class PulseVolumeWatch final : public VolumeWatch {
  public:
    PulseVolumeWatch(MainQueue& mainQueue, VolumeWatchOptions options)
        : mainQueue_(mainQueue),
          options_(options),
          fanout_(std::make_shared<StatusFanout<VolumeStatus>>()),
          loop_(pa_threaded_mainloop_new()) {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_set_name(loop_, "quindle-pulse");
            if (pa_threaded_mainloop_start(loop_) < 0) {
                pa_threaded_mainloop_free(loop_);
                loop_ = nullptr;
            }
        }
    }

    ~PulseVolumeWatch() override {
        if (loop_ == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        disconnect();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseVolumeWatch(const PulseVolumeWatch&) = delete;
    PulseVolumeWatch& operator=(const PulseVolumeWatch&) = delete;

    std::unique_ptr<WatchSubscription> subscribe(Listener listener) override {
        const bool first = fanout_->size() == 0;
        if (first) {
            const auto round = fanout_->newRound();
            if (loop_ == nullptr) {
                fanout_->publish(round, failed("The sound server's client could not start"));
            } else {
                pa_threaded_mainloop_lock(loop_);
                round_ = round;
                wanted_ = true;
                connect();
                pa_threaded_mainloop_unlock(loop_);
            }
        }
        const auto id = fanout_->add(std::move(listener));
        return std::make_unique<WatchSubscription>([this, id] {
            if (!fanout_->remove(id)) {
                return;
            }
            (void)fanout_->newRound();
            if (loop_ != nullptr) {
                pa_threaded_mainloop_lock(loop_);
                wanted_ = false;
                disconnect();
                pa_threaded_mainloop_unlock(loop_);
            }
        });
    }

  private:
    static VolumeStatus failed(std::string error) {
        VolumeStatus status;
        status.error = std::move(error);
        return status;
    }

    // --- on the loop's thread, or with its lock held ---

    void connect() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api, "Quindle");
        if (context_ == nullptr) {
            post(failed("The sound server's client could not start"));
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context_, &PulseVolumeWatch::onState, this);
        // The server is found as libpulse finds it ($PULSE_SERVER, the runtime folder); a
        // server that is not running is an error to show, not one to start.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            fail();
        }
    }

    void dropContext() {
        if (context_ == nullptr) {
            return;
        }
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        sinkIndex_ = PA_INVALID_INDEX;
    }

    void disconnect() {
        dropContext();
        if (retry_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
            retry_ = nullptr;
        }
        failures_ = 0;
    }

    /// The connection failed or ended: say why, and try again later.
    void fail() {
        const char* reason = pa_strerror(pa_context_errno(context_));
        post(failed(std::string("The sound server cannot be reached: ") +
                    (reason != nullptr ? reason : "unknown error")));
        dropContext();
        scheduleRetry();
    }

    void scheduleRetry() {
        if (!wanted_) {
            return;
        }
        const auto delay = retryDelay(options_.retryFirst, options_.retryLongest, ++failures_);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        retry_ = api->time_new(api, &when, &PulseVolumeWatch::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
        auto* watch = static_cast<PulseVolumeWatch*>(self);
        api->time_free(event);
        watch->retry_ = nullptr;
        if (watch->wanted_ && watch->context_ == nullptr) {
            watch->connect();
        }
    }

    static void onState(pa_context* context, void* self) {
        auto* watch = static_cast<PulseVolumeWatch*>(self);
        if (context != watch->context_) {
            return;
        }
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY: {
                watch->failures_ = 0;
                pa_context_set_subscribe_callback(context, &PulseVolumeWatch::onEvent, self);
                const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                      PA_SUBSCRIPTION_MASK_SERVER);
                unref(pa_context_subscribe(context, mask, nullptr, nullptr));
                watch->readDefault();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                watch->fail();
                break;
            default:
                break;
        }
    }

    static void unref(pa_operation* operation) {
        if (operation != nullptr) {
            pa_operation_unref(operation);
        }
    }

    /// Asks which output is the default, then reads it.
    void readDefault() {
        unref(pa_context_get_server_info(context_, &PulseVolumeWatch::onServerInfo, this));
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
        auto* watch = static_cast<PulseVolumeWatch*>(self);
        if (context != watch->context_) {
            return;
        }
        if (info == nullptr || info->default_sink_name == nullptr ||
            info->default_sink_name[0] == '\0') {
            watch->sinkIndex_ = PA_INVALID_INDEX;
            watch->post(failed("The sound server has no output"));
            return;
        }
        unref(pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                               &PulseVolumeWatch::onSinkInfo, self));
    }

    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int last, void* self) {
        auto* watch = static_cast<PulseVolumeWatch*>(self);
        if (context != watch->context_) {
            return;
        }
        if (last < 0) {
            // The default named an output that has gone; the server's change event follows.
            watch->sinkIndex_ = PA_INVALID_INDEX;
            watch->post(failed("The sound server has no output"));
            return;
        }
        if (last > 0 || info == nullptr) {
            return;
        }
        watch->sinkIndex_ = info->index;
        VolumeStatus status;
        status.volume = static_cast<double>(pa_cvolume_avg(&info->volume)) /
                        static_cast<double>(PA_VOLUME_NORM);
        status.muted = info->mute != 0;
        watch->post(status);
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                        void* self) {
        auto* watch = static_cast<PulseVolumeWatch*>(self);
        if (context != watch->context_) {
            return;
        }
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            watch->readDefault();  // the default output may have changed
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == watch->sinkIndex_) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                watch->readDefault();
            } else {
                unref(pa_context_get_sink_info_by_index(context, index,
                                                        &PulseVolumeWatch::onSinkInfo, self));
            }
        }
    }

    void post(VolumeStatus status) {
        publishOnMainQueue(mainQueue_, fanout_, round_, std::move(status));
    }

    MainQueue& mainQueue_;
    VolumeWatchOptions options_;
    std::shared_ptr<StatusFanout<VolumeStatus>> fanout_;  // main queue
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;               // loop
    pa_time_event* retry_ = nullptr;              // loop
    bool wanted_ = false;                         // loop
    int failures_ = 0;                            // loop
    std::uint64_t round_ = 0;                     // loop
    std::uint32_t sinkIndex_ = PA_INVALID_INDEX;  // loop
};

}  // namespace

std::unique_ptr<VolumeWatch> makeSystemVolumeWatch(MainQueue& mainQueue,
                                                   VolumeWatchOptions options) {
    return std::make_unique<PulseVolumeWatch>(mainQueue, options);
}

}  // namespace quindle
