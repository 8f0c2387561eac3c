#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Profile.h"
#include "platform/MainQueue.h"
#include "platform/Timers.h"
#include "state/StateLimits.h"
#include "state/StateSource.h"

namespace quindle {

/// @brief Time and size rules of a StateHub; the defaults are the product's, tests pass
/// shorter ones.
struct StateHubOptions {
    /// A source keeps running this long after its last viewer left.
    Timers::Duration linger = kStateLinger;
    /// One button's updates reach one viewer at most once per this period.
    Timers::Duration sendGap = kStateSendGap;
    std::size_t maxRunning = kMaxRunningStates;
    /// Makes a state's text and error fit to show: valid UTF-8, at most kMaxStateTextGraphemes
    /// characters. Without it texts pass as they are.
    std::function<std::string(std::string_view)> cleanText;
};

/// @brief Runs the live states of the buttons someone looks at and sends their changes.
///
/// A viewer (one connection) views one profile at a time; the latest view wins. Every action
/// with a "state" on a viewed profile has one source, however many viewers see it; a source
/// nobody views any more stops after the linger time, and at most maxRunning run at once (the
/// next shows kTooManyStates). Each viewer gets a "buttonState" message per change, at most
/// one per sendGap per button (the latest wins), never the same state twice in a row, and
/// every current state of its view when it starts viewing and after each snapshot. A source
/// whose state object says "paused" does not start; it shows kPausedStateText.
///
/// The public members may be called from any thread: they post to the main queue, where all
/// the work (and every source) runs. Destroy the hub on the main queue.
class StateHub {
  public:
    using Send = std::function<void(std::shared_ptr<const std::string>)>;
    using DeckReader = std::function<std::shared_ptr<const std::vector<Profile>>()>;

    /// @p registry and @p timers must outlive the hub; @p readDeck is called on the main queue.
    StateHub(MainQueue& mainQueue, Timers& timers, const StateSourceRegistry& registry,
             DeckReader readDeck, StateHubOptions options = {});
    ~StateHub();
    StateHub(const StateHub&) = delete;
    StateHub& operator=(const StateHub&) = delete;

    /// @p viewerId now views @p profileId (nothing: no profile, e.g. the page is hidden), and
    /// its messages go through @p send (called on the main queue; must not block).
    void view(std::string viewerId, std::optional<std::string> profileId, Send send);
    /// The viewer has gone (its connection closed).
    void leave(std::string viewerId);
    /// The deck may have changed and a snapshot went to every viewer: sources follow the deck
    /// and every viewer gets its current states again.
    void deckChanged();
    /// A snapshot went to one viewer: it gets its current states again.
    void resend(std::string viewerId);
    /// The action ran: its state is read again now.
    void actionRan(std::string actionId);

    /// Sources running now. Main queue only.
    [[nodiscard]] std::size_t runningCount() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace quindle
