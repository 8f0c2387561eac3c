#include "server/SendBudget.h"

#include <algorithm>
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
    if (!dropped_) {
        state_->total -= bytes_;
    }
    state_->accounts.erase(this);
}

bool SendBudget::Account::charge(std::size_t bytes) {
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
        if (bytes_ == 0) {
            behindSince_ = ++state_->clock;
        }
        bytes_ += bytes;
        state_->total += bytes;
        while (state_->total > state_->maxTotal) {
            Account* oldest = nullptr;
            for (Account* account : state_->accounts) {
                if (!account->dropped_ && account->bytes_ > 0 &&
                    (oldest == nullptr || account->behindSince_ < oldest->behindSince_)) {
                    oldest = account;
                }
            }
            if (oldest == nullptr) {
                break;
            }
            drops.push_back({oldest->drop_,
                             "WebSocket: dropping slow client " + oldest->peer_ + " (" +
                                 std::to_string(oldest->bytes_) +
                                 " bytes waiting; all clients together passed " +
                                 std::to_string(state_->maxTotal) + " bytes)"});
            oldest->dropped_ = true;
            state_->total -= oldest->bytes_;
            oldest->bytes_ = 0;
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

void SendBudget::Account::release(std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    if (dropped_) {
        return;
    }
    bytes = std::min(bytes, bytes_);
    bytes_ -= bytes;
    state_->total -= bytes;
    if (bytes_ == 0) {
        behindSince_ = 0;
    }
}

}  // namespace quindle
