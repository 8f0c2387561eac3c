#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace quindle {

/// @brief How many connections the server holds open, so that a flood of connections cannot
/// use up its descriptors and keep the owner out.
///
/// Two limits. Each peer address may hold a number of open connections, admitted or not;
/// loopback, where the tunnel and the desktop's own browser arrive, is not held to it. And all
/// peers together may hold a number of connections that have not (yet) been admitted to a
/// WebSocket: page and pairing requests, half-sent requests. A new connection past the
/// per-peer limit is refused; one that finds the waiting total full takes the place of the
/// connection that has waited longest, so a flood cannot keep a newcomer out. Thread-safe.
class ConnectionBudget {
    struct State;

  public:
    /// Open connections per address outside loopback.
    static constexpr std::size_t kMaxPerPeer = 32;
    /// Connections not yet admitted, all peers together.
    static constexpr std::size_t kMaxUnadmitted = 256;

    /// One open connection's place; given up when destroyed. It counts as waiting until
    /// admit().
    class Place {
      public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        /// The connection has been admitted: it no longer counts toward the waiting total,
        /// only for its peer. Harmless after the place was dropped.
        void admit();

      private:
        friend class ConnectionBudget;
        Place(std::shared_ptr<State> state, boost::asio::ip::address peer, bool limited,
              std::function<void()> drop);

        std::shared_ptr<State> state_;
        boost::asio::ip::address peer_;
        bool limited_;  ///< counted for its peer (not loopback)
        std::function<void()> drop_;
        // Guarded by the state's mutex.
        std::list<Place*>::iterator waitingAt_;
        bool waiting_ = true;
    };

    /// What open() gives.
    struct Opened {
        /// Null when the peer already holds its limit: close the connection at once.
        std::unique_ptr<Place> place;
        /// Connections dropped to make room (each was told through its drop function).
        std::size_t dropped = 0;
    };

    explicit ConnectionBudget(std::size_t maxPerPeer = kMaxPerPeer,
                              std::size_t maxUnadmitted = kMaxUnadmitted);

    /// A place for a new connection from @p peer. @p drop closes the connection when a newer
    /// one takes its place; it is called from the thread of that later open(), outside the
    /// budget's lock, so it must hop to the connection's own thread.
    [[nodiscard]] Opened open(const boost::asio::ip::address& peer, std::function<void()> drop);

    /// Connections counted as waiting for admission.
    std::size_t unadmitted() const;
    /// Open connections counted for @p peer (always 0 for loopback).
    std::size_t openFrom(const boost::asio::ip::address& peer) const;

    std::size_t maxPerPeer() const { return maxPerPeer_; }
    std::size_t maxUnadmitted() const { return maxUnadmitted_; }

  private:
    struct State {
        std::mutex mutex;
        std::map<boost::asio::ip::address, std::size_t> perPeer;
        std::list<Place*> waiting;  ///< oldest first
    };

    std::size_t maxPerPeer_;
    std::size_t maxUnadmitted_;
    std::shared_ptr<State> state_;
};

}  // namespace quindle
