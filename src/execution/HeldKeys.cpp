#include "execution/HeldKeys.h"

#include <algorithm>

#include "execution/KeyboardShortcut.h"
#include "execution/MacKeyCodes.h"
#include "platform/DesktopError.h"
#include "platform/Log.h"

namespace quindle {

std::optional<HeldChord> heldChordForKeyCombo(std::string_view combo) {
    const auto parsed = parseKeyCombo(combo);
    if (!parsed) {
        return std::nullopt;
    }
    HeldChord chord;
    if (parsed->keyCode) {
        const auto keysym = keysymForMacKeyCode(*parsed->keyCode);
        if (!keysym) {
            return std::nullopt;
        }
        chord.keysym = *keysym;
    } else if (parsed->key.size() == 1 && parsed->key[0] > ' ' && parsed->key[0] < 0x7f) {
        // Printable ASCII keysyms are the characters themselves.
        chord.keysym = static_cast<unsigned char>(parsed->key[0]);
    } else {
        return std::nullopt;
    }
    for (const std::string& word : parsed->modifiers) {
        if (word == "command down" || word == "control down") {
            chord.modifiers.control = true;
        } else if (word == "option down") {
            chord.modifiers.alt = true;
        } else if (word == "shift down") {
            chord.modifiers.shift = true;
        } else if (word == "super down") {
            chord.modifiers.super = true;
        }
    }
    return chord;
}

namespace {
constexpr std::string_view kHeldTooLong = "held too long";
}  // namespace

struct HeldKeys::Shared {
    std::mutex mutex;
    HeldKeys* owner = nullptr;
};

HeldKeys::HeldKeys(KeyInjector& keys, HeldKeyCodes codes, Timers& timers,
                   std::chrono::milliseconds releaseAfter, std::chrono::milliseconds maxHold)
    : keys_(keys),
      codes_(std::move(codes)),
      timers_(timers),
      releaseAfter_(releaseAfter),
      maxHold_(maxHold),
      shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

HeldKeys::~HeldKeys() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    try {
        releaseAll();
    } catch (const DesktopError& e) {
        logLine(std::string("Held keys: letting keys up failed: ") + e.what());
    }
}

void HeldKeys::setOnExpired(
    std::function<void(const std::string&, const std::string&, std::string_view)> listener) {
    std::lock_guard lock(mutex_);
    onExpired_ = std::move(listener);
}

HeldKeys::Pressed HeldKeys::press(const std::string& owner, const std::string& actionId,
                                  const HeldChord& chord, std::shared_ptr<void> token) {
    std::lock_guard lock(mutex_);
    const Key key{owner, actionId};
    if (capped_.contains(key)) {
        return Pressed::capped;
    }
    if (auto found = holds_.find(key); found != holds_.end()) {
        Hold& hold = found->second;
        timers_.cancel(hold.repeatTimer);
        hold.repeatTimer = scheduleExpiry(key, hold.serial, releaseAfter_, "not repeated");
        return Pressed::stillDown;
    }
    Hold hold;
    hold.codes = codes_(chord);
    hold.token = std::move(token);
    hold.serial = ++nextSerial_;
    std::vector<std::uint32_t> counted;
    try {
        for (std::uint32_t code : hold.codes) {
            if (!downCount_.contains(code)) {
                send(code, true);
            }
            ++downCount_[code];
            counted.push_back(code);
        }
    } catch (...) {
        // Whatever made it down comes up again; the caller hears of the first failure.
        Hold partial;
        partial.codes = std::move(counted);
        try {
            lift(partial);
        } catch (const DesktopError&) {
            logLine("Held keys: a key could not be let up after a failed press");
        }
        throw;
    }
    hold.repeatTimer = scheduleExpiry(key, hold.serial, releaseAfter_, "not repeated");
    hold.capTimer = scheduleExpiry(key, hold.serial, maxHold_, kHeldTooLong);
    holds_.emplace(key, std::move(hold));
    return Pressed::down;
}

bool HeldKeys::release(const std::string& owner, const std::string& actionId) {
    std::lock_guard lock(mutex_);
    capped_.erase(Key{owner, actionId});
    auto found = holds_.find(Key{owner, actionId});
    if (found == holds_.end()) {
        return false;
    }
    const Hold hold = std::move(found->second);
    holds_.erase(found);
    cancelTimers(hold);
    lift(hold);
    return true;
}

std::size_t HeldKeys::releaseOwner(const std::string& owner) {
    return releaseWhere([&owner](const Key& key) { return key.first == owner; });
}

std::size_t HeldKeys::releaseAll() {
    return releaseWhere([](const Key&) { return true; });
}

std::size_t HeldKeys::releaseWhere(const std::function<bool(const Key&)>& matches) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    std::optional<DesktopError> failure;
    std::erase_if(capped_, matches);
    for (auto it = holds_.begin(); it != holds_.end();) {
        if (!matches(it->first)) {
            ++it;
            continue;
        }
        const Hold hold = std::move(it->second);
        it = holds_.erase(it);
        cancelTimers(hold);
        ++count;
        try {
            lift(hold);
        } catch (const DesktopError& e) {
            // Every other hold still ends; the first failure is reported after them.
            if (!failure) {
                failure = e;
            }
        }
    }
    if (failure) {
        throw *failure;
    }
    return count;
}

std::size_t HeldKeys::heldCount() const {
    std::lock_guard lock(mutex_);
    return holds_.size();
}

bool HeldKeys::isHeld(const std::string& owner, const std::string& actionId) const {
    std::lock_guard lock(mutex_);
    return holds_.contains(Key{owner, actionId});
}

void HeldKeys::lift(const Hold& hold) {
    std::optional<DesktopError> failure;
    // Last down, first up: the key before its modifiers.
    for (auto code = hold.codes.rbegin(); code != hold.codes.rend(); ++code) {
        auto count = downCount_.find(*code);
        if (count == downCount_.end() || --count->second > 0) {
            continue;
        }
        downCount_.erase(count);
        try {
            send(*code, false);
        } catch (const DesktopError& e) {
            // The other keys still go up; the first failure is reported after them.
            if (!failure) {
                failure = e;
            }
        }
    }
    if (failure) {
        throw *failure;
    }
}

void HeldKeys::send(std::uint32_t code, bool pressed) {
    keys_.keyEvent(code, pressed);
}

void HeldKeys::cancelTimers(const Hold& hold) {
    timers_.cancel(hold.repeatTimer);
    timers_.cancel(hold.capTimer);
}

Timers::Id HeldKeys::scheduleExpiry(const Key& key, std::uint64_t serial,
                                    std::chrono::milliseconds delay, std::string_view reason) {
    return timers_.schedule(delay, [shared = std::weak_ptr<Shared>(shared_), key, serial,
                                    reason = std::string(reason)] {
        const auto alive = shared.lock();
        if (!alive) {
            return;
        }
        std::lock_guard lock(alive->mutex);
        if (alive->owner != nullptr) {
            alive->owner->expire(key, serial, reason);
        }
    });
}

void HeldKeys::expire(const Key& key, std::uint64_t serial, std::string_view reason) {
    std::function<void(const std::string&, const std::string&, std::string_view)> listener;
    {
        std::lock_guard lock(mutex_);
        auto found = holds_.find(key);
        if (found == holds_.end() || found->second.serial != serial) {
            return;
        }
        const Hold hold = std::move(found->second);
        holds_.erase(found);
        cancelTimers(hold);
        if (reason == kHeldTooLong) {
            capped_.insert(key);
        }
        listener = onExpired_;
        try {
            lift(hold);
        } catch (const DesktopError& e) {
            // Nobody waits on a timer's answer: the log says what could not be let up.
            logLine(std::string("Held keys: letting keys up failed: ") + e.what());
        }
    }
    if (listener) {
        listener(key.first, key.second, reason);
    }
}

}  // namespace quindle
