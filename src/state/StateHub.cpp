/*
 * Keeps one live state source running for each action that some viewer's profile shows, and
 * streams that source's states to those viewers as buttonState messages. Public calls post to the
 * main queue, where Core does all the work. reconcile reads the deck, works out which actions each
 * viewer sees, starts missing or changed sources and lets unwatched ones linger before stopping
 * them. Reports carry a generation, so reports from a replaced source are dropped. Each state is
 * sanitized and serialized once, then offered per viewer and button under a send gap that forwards
 * only the newest. Timers reach the core only weakly.
 */
#include "state/StateHub.h"

#include <boost/json/serialize.hpp>
#include <map>
#include <set>
#include <stdexcept>

#include "state/StateSpec.h"

namespace quindle {
namespace {

/// Updates of one button to one viewer: what it has, and what waits for the gap to end.
struct SendSlot {
    // lastSent lets a repeated identical state be skipped. pending holds the newest state offered
    // during a gap.
    std::optional<std::string> lastSent;
    std::optional<std::string> pending;
    std::optional<Timers::Id> gapTimer;
};

struct Viewer {
    // Taken from nextGeneration, so a later viewer under the same id always gets a larger serial.
    std::uint64_t serial = 0;  ///< tells a viewer apart from a later one under the same id
    std::string profileId;
    StateHub::Send send;
    std::set<std::string> actionIds;  ///< actions with a state on the viewed profile
    std::map<std::string, SendSlot> slots;
};

struct Entry {
    boost::json::object stateObject;  ///< as stored; a change restarts the source
    std::unique_ptr<StateSource> source;
    std::optional<ButtonState> latest;
    std::string latestText;  ///< latest as JSON text
    // Copied into each report callback; stopEntry bumps it, so reports from a stopped source no
    // longer match.
    std::uint64_t generation = 0;
    // Set when the source could not start for lack of room; startWaiting retries such entries.
    bool overBudget = false;
    std::optional<Timers::Id> lingerTimer;
};

const Action* findAction(const std::vector<Action>& actions, const std::string& id) {
    // Linear search that returns the first action with the id.
    for (const auto& action : actions) {
        if (action.id == id) {
            return &action;
        }
    }
    return nullptr;
}

}  // namespace

struct StateHub::Core : std::enable_shared_from_this<StateHub::Core> {
    Core(MainQueue& q, Timers& t, const StateSourceRegistry& r, DeckReader d, StateHubOptions o)
        : mainQueue(q), timers(t), registry(r), readDeck(std::move(d)), options(std::move(o)) {}

    MainQueue& mainQueue;
    Timers& timers;
    const StateSourceRegistry& registry;
    DeckReader readDeck;
    StateHubOptions options;
    std::map<std::string, Viewer> viewers;
    std::map<std::string, Entry> entries;
    std::uint64_t nextGeneration = 0;

    ~Core() {
        // Timers can still fire after this, but their callbacks hold the core weakly and find it
        // gone. Stopping each source kills what it runs.
        for (auto& [id, viewer] : viewers) {
            cancelSlots(viewer);
        }
        for (auto& [id, entry] : entries) {
            stopEntry(entry);
        }
    }

    /// Runs @p fn on the main queue after @p delay, unless the core is gone by then. The timer
    /// thread never holds the core: the last owner would destroy it there.
    Timers::Id after(Timers::Duration delay, std::function<void(Core&)> fn) {
        return timers.schedule(delay,
                               [queue = &mainQueue, weak = weak_from_this(), fn = std::move(fn)] {
                                   queue->post([weak, fn] {
                                       if (auto core = weak.lock()) {
                                           fn(*core);
                                       }
                                   });
                               });
    }

    void cancelSlots(Viewer& viewer) {
        for (auto& [id, slot] : viewer.slots) {
            if (slot.gapTimer) {
                timers.cancel(*slot.gapTimer);
            }
        }
        viewer.slots.clear();
    }

    void stopEntry(Entry& entry) {
        if (entry.lingerTimer) {
            timers.cancel(*entry.lingerTimer);
            entry.lingerTimer.reset();
        }
        if (entry.source) {
            entry.source->stop();
            entry.source.reset();
        }
        ++entry.generation;
    }

    // Counts entries that have a source. Paused, erroneous and over-budget entries have none and
    // take no room.
    std::size_t running() const {
        std::size_t count = 0;
        for (const auto& [id, entry] : entries) {
            count += entry.source ? 1 : 0;
        }
        return count;
    }

    bool viewed(const std::string& actionId) const {
        for (const auto& [id, viewer] : viewers) {
            if (viewer.actionIds.contains(actionId)) {
                return true;
            }
        }
        return false;
    }

    /// Brings the sources in line with the deck and the views.
    void reconcile() {
        const auto deck = readDeck();
        std::map<std::string, const Action*> withState;  // every action with a state
        // If the deck cannot be read, nothing has a state and no viewer finds its profile, so
        // every entry is stopped and erased below.
        if (deck) {
            for (const auto& profile : *deck) {
                for (const auto& action : profile.actions) {
                    if (action.state && !action.state->empty()) {
                        // emplace keeps the first action found under an id.
                        withState.emplace(action.id, &action);
                    }
                }
            }
        }
        std::map<std::string, const Action*> wanted;
        for (auto& [viewerId, viewer] : viewers) {
            viewer.actionIds.clear();
            const Profile* profile = nullptr;
            for (std::size_t i = 0; deck && i < deck->size(); ++i) {
                if ((*deck)[i].id == viewer.profileId) {
                    profile = &(*deck)[i];
                    break;
                }
            }
            if (profile == nullptr) {
                // A viewer whose profile is not in the deck keeps an empty actionIds and wants
                // nothing.
                continue;
            }
            for (const auto& button : profile->buttons) {
                if (!button.actionId) {
                    continue;
                }
                // A button names an action of its own profile first, as the page resolves it.
                const Action* action = findAction(profile->actions, *button.actionId);
                if (action == nullptr) {
                    // Otherwise, an action with a state anywhere in the deck is used by id.
                    const auto found = withState.find(*button.actionId);
                    action = found == withState.end() ? nullptr : found->second;
                }
                if (action != nullptr && action->state && !action->state->empty()) {
                    viewer.actionIds.insert(action->id);
                    wanted.emplace(action->id, action);
                }
            }
        }
        // Sources nobody wants: gone from the deck or changed stop now, the rest linger.
        for (auto it = entries.begin(); it != entries.end();) {
            auto& [id, entry] = *it;
            if (wanted.contains(id)) {
                ++it;
                continue;
            }
            const auto stored = withState.find(id);
            // Example: a state edited while nobody views it stops at once, rather than lingering
            // with the old settings.
            if (stored == withState.end() || *stored->second->state != entry.stateObject) {
                stopEntry(entry);
                it = entries.erase(it);
                continue;
            }
            // An entry keeps at most one linger timer; one already running keeps its original
            // deadline.
            if (!entry.lingerTimer) {
                entry.lingerTimer =
                    after(options.linger, [id = id](Core& core) { core.lingerEnded(id); });
            }
            ++it;
        }
        for (const auto& [id, action] : wanted) {
            auto [it, created] = entries.try_emplace(id);
            Entry& entry = it->second;
            if (entry.lingerTimer) {
                timers.cancel(*entry.lingerTimer);
                entry.lingerTimer.reset();
            }
            // An unchanged state keeps its running source and its latest state. A new or changed
            // one restarts under a new generation.
            if (created || entry.stateObject != *action->state) {
                stopEntry(entry);
                entry.stateObject = *action->state;
                startEntry(id, entry);
            }
        }
        // Runs after the stops above, so the room they freed can go to waiting entries.
        startWaiting();
    }

    void lingerEnded(const std::string& id) {
        const auto it = entries.find(id);
        if (it == entries.end()) {
            return;
        }
        it->second.lingerTimer.reset();
        // The timer may have posted just before a new view cancelled it; an action viewed again
        // stays.
        if (viewed(id)) {
            return;
        }
        stopEntry(it->second);
        entries.erase(it);
        startWaiting();
    }

    /// Starts sources that were over the budget, now that there may be room.
    void startWaiting() {
        for (auto& [id, entry] : entries) {
            // running() is recounted at each step, so each start counts against the entries after
            // it, in id order.
            if (entry.overBudget && running() < options.maxRunning && viewed(id)) {
                startEntry(id, entry);
            }
        }
    }

    void startEntry(const std::string& id, Entry& entry) {
        entry.overBudget = false;
        entry.generation = ++nextGeneration;
        const StateSpec spec = readStateSpec(entry.stateObject);
        // A paused state runs no source; it shows the paused text until the state object changes.
        if (spec.paused) {
            ButtonState paused;
            paused.text = kPausedStateText;
            paused.paused = true;
            setLatest(id, entry, paused);
            return;
        }
        const StateSourceFactory* factory = registry.find(spec.source);
        if (factory == nullptr) {
            setLatest(id, entry,
                      errorState(spec.source.empty()
                                     ? "This live state names no source"
                                     : "This version of Quindle has no live state source \"" +
                                           spec.source + "\""));
            return;
        }
        // Over the budget the button shows an error, and startWaiting starts it once there is room
        // and it is still viewed.
        if (running() >= options.maxRunning) {
            entry.overBudget = true;
            setLatest(id, entry, errorState(kTooManyStates));
            return;
        }
        try {
            entry.source = (*factory)(
                entry.stateObject,
                [weak = weak_from_this(), id, generation = entry.generation](ButtonState state) {
                    if (auto core = weak.lock()) {
                        core->reported(id, generation, std::move(state));
                    }
                });
        } catch (const std::invalid_argument& e) {
            setLatest(id, entry, errorState(e.what()));
            return;
        }
        // source is assigned before start, so a report made during start already passes the check
        // in reported.
        entry.source->start();
    }

    void reported(const std::string& id, std::uint64_t generation, ButtonState state) {
        const auto it = entries.find(id);
        // Dropped when the entry is gone, was restarted or stopped since the report, or has no
        // source.
        if (it == entries.end() || it->second.generation != generation || !it->second.source) {
            return;
        }
        setLatest(id, it->second, std::move(state));
    }

    void setLatest(const std::string& id, Entry& entry, ButtonState state) {
        state = sanitized(std::move(state));
        // cleanText runs after sanitizing and applies only to text and error.
        if (options.cleanText) {
            if (state.text) {
                state.text = options.cleanText(*state.text);
            }
            if (state.error) {
                state.error = options.cleanText(*state.error);
            }
        }
        // Serialized once and shared by all viewers; offer compares this text to skip repeats.
        entry.latestText = boost::json::serialize(toJson(state));
        entry.latest = std::move(state);
        for (auto& [viewerId, viewer] : viewers) {
            if (viewer.actionIds.contains(id)) {
                offer(viewerId, viewer, id, entry.latestText);
            }
        }
    }

    static void deliver(Viewer& viewer, const std::string& actionId, const std::string& state) {
        // profileId and actionId are serialized as JSON strings so quotes in them are escaped.
        // state is already JSON text.
        auto message = std::make_shared<std::string>(R"({"type":"buttonState","profileId":)");
        *message += boost::json::serialize(boost::json::value(viewer.profileId));
        *message += R"(,"actionId":)";
        *message += boost::json::serialize(boost::json::value(actionId));
        *message += R"(,"state":)";
        *message += state;
        *message += '}';
        viewer.send(std::move(message));
    }

    /// Sends @p state now, or when the button's gap ends (the latest offered then wins).
    void offer(const std::string& viewerId, Viewer& viewer, const std::string& actionId,
               const std::string& state) {
        SendSlot& slot = viewer.slots[actionId];
        // During a gap the state is only stored; gapEnded compares it with lastSent.
        if (slot.gapTimer) {
            slot.pending = state;
            return;
        }
        if (slot.lastSent == state) {
            return;
        }
        sendNow(viewerId, viewer, actionId, state);
    }

    void sendNow(const std::string& viewerId, Viewer& viewer, const std::string& actionId,
                 const std::string& state) {
        SendSlot& slot = viewer.slots[actionId];
        deliver(viewer, actionId, state);
        slot.lastSent = state;
        slot.pending.reset();
        if (slot.gapTimer) {
            timers.cancel(*slot.gapTimer);
        }
        // Every send starts a gap, so each viewer gets at most one message per button per sendGap.
        slot.gapTimer =
            after(options.sendGap, [viewerId, actionId, serial = viewer.serial](Core& core) {
                core.gapEnded(viewerId, actionId, serial);
            });
    }

    void gapEnded(const std::string& viewerId, const std::string& actionId, std::uint64_t serial) {
        const auto it = viewers.find(viewerId);
        // A viewer that viewed again since has slots of its own.
        if (it == viewers.end() || it->second.serial != serial) {
            return;
        }
        const auto slot = it->second.slots.find(actionId);
        if (slot == it->second.slots.end()) {
            return;
        }
        slot->second.gapTimer.reset();
        // Example: A is sent, then B and A are offered during the gap. pending ends as A, equal to
        // lastSent, so nothing is sent.
        if (slot->second.pending && slot->second.pending != slot->second.lastSent) {
            const std::string state = std::move(*slot->second.pending);
            sendNow(viewerId, it->second, actionId, state);
        } else {
            slot->second.pending.reset();
        }
    }

    /// Every current state of the viewer's view it does not have yet.
    void sendCurrent(const std::string& viewerId, Viewer& viewer) {
        // Goes through offer, so buttons inside a gap wait for it.
        for (const auto& actionId : viewer.actionIds) {
            const auto entry = entries.find(actionId);
            if (entry != entries.end() && entry->second.latest) {
                offer(viewerId, viewer, actionId, entry->second.latestText);
            }
        }
    }

    /// The viewer got a snapshot, which shows no state: it needs every one again.
    static void forgetSent(Viewer& viewer) {
        // Gap timers and pending states are kept, so the rate limit still holds.
        for (auto& [id, slot] : viewer.slots) {
            slot.lastSent.reset();
        }
    }

    void view(const std::string& viewerId, std::optional<std::string> profileId, Send send) {
        // A repeated view replaces the viewer: its slots and gap timers go, and it gets a new
        // serial.
        if (auto it = viewers.find(viewerId); it != viewers.end()) {
            cancelSlots(it->second);
            viewers.erase(it);
        }
        if (profileId) {
            viewers.emplace(
                viewerId, Viewer{++nextGeneration, std::move(*profileId), std::move(send), {}, {}});
        }
        // reconcile fills the viewer's actionIds, which sendCurrent needs.
        reconcile();
        if (auto it = viewers.find(viewerId); it != viewers.end()) {
            sendCurrent(viewerId, it->second);
        }
    }
};

StateHub::StateHub(MainQueue& mainQueue, Timers& timers, const StateSourceRegistry& registry,
                   DeckReader readDeck, StateHubOptions options)
    : core_(std::make_shared<Core>(mainQueue, timers, registry, std::move(readDeck),
                                   std::move(options))) {}

StateHub::~StateHub() = default;

void StateHub::view(std::string viewerId, std::optional<std::string> profileId, Send send) {
    // Work is posted, so the call returns before the view takes effect.
    core_->mainQueue.post([weak = std::weak_ptr(core_), viewerId = std::move(viewerId),
                           profileId = std::move(profileId), send = std::move(send)]() mutable {
        if (auto core = weak.lock()) {
            core->view(viewerId, std::move(profileId), std::move(send));
        }
    });
}

void StateHub::leave(std::string viewerId) {
    // Without a profile the viewer is removed; reconcile then lets its sources linger.
    view(std::move(viewerId), std::nullopt, nullptr);
}

void StateHub::deckChanged() {
    core_->mainQueue.post([weak = std::weak_ptr(core_)] {
        if (auto core = weak.lock()) {
            for (auto& [id, viewer] : core->viewers) {
                // Every viewer gets all states again, since forgetSent clears what each one was
                // sent before reconcile runs.
                Core::forgetSent(viewer);
            }
            core->reconcile();
            for (auto& [id, viewer] : core->viewers) {
                core->sendCurrent(id, viewer);
            }
        }
    });
}

void StateHub::resend(std::string viewerId) {
    core_->mainQueue.post([weak = std::weak_ptr(core_), viewerId = std::move(viewerId)] {
        if (auto core = weak.lock()) {
            if (auto it = core->viewers.find(viewerId); it != core->viewers.end()) {
                Core::forgetSent(it->second);
                core->sendCurrent(viewerId, it->second);
            }
        }
    });
}

void StateHub::actionRan(std::string actionId) {
    core_->mainQueue.post([weak = std::weak_ptr(core_), actionId = std::move(actionId)] {
        if (auto core = weak.lock()) {
            // Only a running source is refreshed. A lingering one is refreshed too; a paused or
            // over-budget one is not.
            if (auto it = core->entries.find(actionId);
                it != core->entries.end() && it->second.source) {
                it->second.source->refresh();
            }
        }
    });
}

std::size_t StateHub::runningCount() const {
    return core_->running();
}

}  // namespace quindle
