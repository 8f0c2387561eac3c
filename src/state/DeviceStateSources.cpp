/*
 * Turns shared volume and media watches into button state sources. Each factory makes a
 * WatchedSource that subscribes to the one watch when started. It passes each reported status
 * through volumeButtonState or mediaButtonState before reporting it.
 */
#include "state/DeviceStateSources.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quindle {
namespace {

/// A source that holds a subscription to a shared watch while it runs. The watch reports on
/// the main queue, where sources live, so ending the subscription ends the reports.
template <typename Watch, typename Status>
class WatchedSource final : public StateSource {
  public:
    using Convert = ButtonState (*)(const Status&);
    WatchedSource(Watch& watch, Convert convert, StateReport report)
        : watch_(watch), convert_(convert), report_(std::move(report)) {}

    void start() override {
        // A second start keeps the existing subscription instead of subscribing twice.
        if (!subscription_) {
            subscription_ =
                watch_.subscribe([this](const Status& status) { report_(convert_(status)); });
        }
    }
    void stop() override { subscription_.reset(); }

  private:
    Watch& watch_;
    Convert convert_;
    StateReport report_;
    std::unique_ptr<WatchSubscription> subscription_;
};

}  // namespace

ButtonState volumeButtonState(const VolumeStatus& status) {
    if (!status.error.empty()) {
        return errorState(status.error);
    }
    ButtonState state;
    // Example: a reading of 1.234 shows "123%" with progress 1.0; a negative reading shows "0%".
    const double volume = std::max(status.volume, 0.0);
    state.text = std::to_string(std::lround(volume * 100)) + "%";
    state.progress = std::min(volume, 1.0);
    // on means muted here, not playing.
    state.on = status.muted;
    return state;
}

ButtonState mediaButtonState(const MediaStatus& status) {
    if (!status.error.empty()) {
        return errorState(status.error);
    }
    ButtonState state;
    std::string text = status.artist;
    if (!status.title.empty()) {
        // Artist "A" and title "T" give "A – T". A title alone gives "T". Neither gives "Nothing
        // playing".
        text = text.empty() ? status.title : text + " – " + status.title;
    }
    state.text = text.empty() ? "Nothing playing" : text;
    state.on = status.playing;
    return state;
}

StateSourceFactory volumeStateSources(VolumeWatch& watch) {
    // The state object is ignored, so a button's own options have no effect here. The watch is
    // captured by reference.
    return [&watch](const boost::json::object&, StateReport report) {
        return std::make_unique<WatchedSource<VolumeWatch, VolumeStatus>>(watch, &volumeButtonState,
                                                                          std::move(report));
    };
}

StateSourceFactory mediaStateSources(MediaWatch& watch) {
    return [&watch](const boost::json::object&, StateReport report) {
        return std::make_unique<WatchedSource<MediaWatch, MediaStatus>>(watch, &mediaButtonState,
                                                                        std::move(report));
    };
}

}  // namespace quindle
