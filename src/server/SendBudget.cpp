#include "server/SendBudget.h"

#include <utility>
#include <vector>

#include "platform/Log.h"

namespace quindle {

SendBudget::SendBudget(std::size_t maxTotalBytes)
    : state_(std::make_shared<State>(maxTotalBytes)) {}

std::unique_ptr<SendBudget::Account> SendBudget::open(std::string peer,
                                                      std::function<void()> drop) {
    std::unique_ptr<Account> account(new Account(state_, std::move(peer), std::move(drop)));
    std::lock_guard lock(state_->mutex);
    state_->accounts.insert(account.get());
    return account;
}

std::size_t SendBudget::totalBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->total;
}

SendBudget::Account::Account(std::shared_ptr<State> state, std::string peer,
                             std::function<void()> drop)
    : state_(std::move(state)), peer_(std::move(peer)), drop_(std::move(drop)) {}

SendBudget::Account::~Account() {
    std::lock_guard lock(state_->mutex);
    for (const void* text : texts_) {
        forget(text);
    }
    state_->accounts.erase(this);
}

void SendBudget::Account::forget(const void* text) {
    auto found = state_->texts.find(text);
    if (found != state_->texts.end() && --found->second.holders == 0) {
        state_->total -= found->second.bytes;
        state_->texts.erase(found);
    }
}

std::size_t SendBudget::Account::ownBytes() const {
    std::size_t own = 0;
    for (const void* text : texts_) {
        const auto found = state_->texts.find(text);
        if (found != state_->texts.end() && found->second.holders == 1) {
            own += found->second.bytes;
        }
    }
    return own;
}

bool SendBudget::Account::charge(const void* text, std::size_t bytes) {
    struct Drop {
        std::function<void()> close;
        std::string line;
    };
    std::vector<Drop> drops;
    bool accepted = true;
    {
        std::lock_guard lock(state_->mutex);
        if (dropped_) {
            return false;
        }
        if (texts_.empty()) {
            behindSince_ = ++state_->clock;
        }
        texts_.push_back(text);
        Text& counted = state_->texts[text];
        if (counted.holders++ == 0) {
            counted.bytes = bytes;
            state_->total += bytes;
        }
        while (state_->total > state_->maxTotal) {
            // The client behind longest whose departure frees memory; failing that, the
            // client behind longest (only shared texts are left, and each drop brings them
            // closer to being freed).
            Account* oldest = nullptr;
            Account* oldestFreeing = nullptr;
            for (Account* account : state_->accounts) {
                if (account->dropped_ || account->texts_.empty()) {
                    continue;
                }
                if (oldest == nullptr || account->behindSince_ < oldest->behindSince_) {
                    oldest = account;
                }
                if ((oldestFreeing == nullptr ||
                     account->behindSince_ < oldestFreeing->behindSince_) &&
                    account->ownBytes() > 0) {
                    oldestFreeing = account;
                }
            }
            Account* victim = oldestFreeing != nullptr ? oldestFreeing : oldest;
            if (victim == nullptr) {
                break;
            }
            drops.push_back({victim->drop_, "WebSocket: dropping slow client " + victim->peer_ +
                                                " (" + std::to_string(victim->ownBytes()) +
                                                " bytes waiting; all clients together passed " +
                                                std::to_string(state_->maxTotal) + " bytes)"});
            victim->dropped_ = true;
            for (const void* held : victim->texts_) {
                victim->forget(held);
            }
            victim->texts_.clear();
        }
        accepted = !dropped_;
    }
    // Outside the lock: closing hops to the connection's thread, which may charge in turn.
    for (auto& drop : drops) {
        logLine(drop.line);
        if (drop.close) {
            drop.close();
        }
    }
    return accepted;
}

void SendBudget::Account::releaseOldest() {
    std::lock_guard lock(state_->mutex);
    if (dropped_ || texts_.empty()) {
        return;
    }
    forget(texts_.front());
    texts_.pop_front();
}

void SendBudget::Account::releaseAll() {
    std::lock_guard lock(state_->mutex);
    for (const void* text : texts_) {
        forget(text);
    }
    texts_.clear();
}

}  // namespace quindle
