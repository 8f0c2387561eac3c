/*
 * Keeps the budget's two counts in one State behind a mutex: connections per address, and a list
 * of places still waiting for admission, oldest first. open() counts the peer, evicts the oldest
 * waiting places until there is room, and hands out a new Place. A Place's destructor gives back
 * its share and admit() takes it off the waiting list. Places hold the State through a shared_ptr,
 * so the mutex stays valid for as long as any place exists.
 */
#include "server/ConnectionBudget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quindle {
namespace {

/// An IPv4 peer reaching a dual-stack socket arrives as ::ffff:a.b.c.d; it is the same peer as
/// a.b.c.d and must share its count.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

// The waiting limit is at least 1, so the loop in open() always finds a place to evict and never
// pops an empty list.
ConnectionBudget::ConnectionBudget(std::size_t maxPerPeer, std::size_t maxUnadmitted)
    : maxPerPeer_(maxPerPeer),
      maxUnadmitted_(std::max<std::size_t>(1, maxUnadmitted)),
      state_(std::make_shared<State>()) {}

ConnectionBudget::Opened ConnectionBudget::open(const boost::asio::ip::address& peer,
                                                std::function<void()> drop) {
    const auto address = plainAddress(peer);
    const bool limited = !address.is_loopback();
    Opened opened;
    std::vector<std::function<void()>> drops;
    {
        std::lock_guard lock(state_->mutex);
        if (limited) {
            const auto found = state_->perPeer.find(address);
            // Example: with a limit of 32 and 32 open, the place is null and nothing is counted,
            // so the refused connection needs no cleanup.
            if ((found == state_->perPeer.end() ? 0 : found->second) >= maxPerPeer_) {
                return opened;
            }
            // An evicted place keeps its peer count until it is destroyed, so the count lags until
            // the dropped connection actually closes.
            ++state_->perPeer[address];
        }
        while (state_->waiting.size() >= maxUnadmitted_) {
            Place* oldest = state_->waiting.front();
            state_->waiting.pop_front();
            // Marked as no longer waiting so its later destructor or admit() does not erase an
            // iterator that is already gone.
            oldest->waiting_ = false;
            // Copied: the place may be destroyed on its own thread once the lock is released.
            drops.push_back(oldest->drop_);
        }
        opened.place.reset(new Place(state_, address, limited, std::move(drop)));
        opened.place->waitingAt_ =
            state_->waiting.insert(state_->waiting.end(), opened.place.get());
    }
    opened.dropped = drops.size();
    // The drop functions run after the lock is released: a drop that destroys its place would
    // otherwise lock the same mutex again in ~Place.
    for (auto& close : drops) {
        if (close) {
            close();
        }
    }
    return opened;
}

std::size_t ConnectionBudget::unadmitted() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size();
}

std::size_t ConnectionBudget::openFrom(const boost::asio::ip::address& peer) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->perPeer.find(plainAddress(peer));
    return found == state_->perPeer.end() ? 0 : found->second;
}

ConnectionBudget::Place::Place(std::shared_ptr<State> state, boost::asio::ip::address peer,
                               bool limited, std::function<void()> drop)
    : state_(std::move(state)), peer_(std::move(peer)), limited_(limited), drop_(std::move(drop)) {}

ConnectionBudget::Place::~Place() {
    std::lock_guard lock(state_->mutex);
    if (waiting_) {
        state_->waiting.erase(waitingAt_);
    }
    if (limited_) {
        const auto found = state_->perPeer.find(peer_);
        // The entry is erased when it reaches zero, so the map holds only peers that still have
        // open connections.
        if (found != state_->perPeer.end() && --found->second == 0) {
            state_->perPeer.erase(found);
        }
    }
}

void ConnectionBudget::Place::admit() {
    std::lock_guard lock(state_->mutex);
    if (waiting_) {
        state_->waiting.erase(waitingAt_);
        waiting_ = false;
    }
}

}  // namespace quindle
