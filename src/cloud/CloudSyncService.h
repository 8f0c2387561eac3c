#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/AuthResponse.h"
#include "cloud/CloudSyncError.h"
#include "model/ConfigManager.h"
#include "model/DeckButton.h"
#include "platform/AsyncBridges.h"
#include "platform/ChangeListeners.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"

namespace quindle {

class CloudRequests;

/// @brief What the views show about the cloud account; a snapshot of CloudSyncService's state.
struct CloudSyncState {
    /// A user is signed in: an access token and a user id are both held.
    bool isAuthenticated = false;
    /// An upload or a download is under way.
    bool isSyncing = false;
    /// When the last successful upload or download finished.
    std::optional<std::chrono::system_clock::time_point> lastSyncDate;
    /// The signed-in user's e-mail address as the backend reported it.
    std::optional<std::string> userEmail;
    /// Why the last upload or download failed; cleared by the next one that succeeds.
    std::optional<std::string> error;

    bool operator==(const CloudSyncState&) const = default;
};

/// @brief The cloud account and the sync of the deck with the hosted backend (auth endpoints
/// under "/auth/v1", the "profiles", "buttons" and "actions" tables under "/rest/v1").
///
/// The project address, anon key and the user's tokens come from the settings through the
/// configuration store; a sign-in or sign-up stores them there, a sign-out clears them. An access
/// token that the backend refuses on a table request is renewed once per operation with the
/// stored refresh token, and the request repeated.
///
/// Threads: the asynchronous operations run on whatever executor the caller spawns them on; the
/// blocking HTTP calls go to the task pool. Observable state changes on the main queue, and
/// listeners are called there; state() and the getters may be read from any thread. The caller
/// of an operation keeps the service alive until the operation completes.
///
/// Failures reach the caller as CloudSyncError, HttpTransportError (no reply) or
/// JsonDecodeError (a reply that does not decode). Log lines never hold a password or a token.
class CloudSyncService {
  public:
    using LogSink = std::function<void(std::string_view)>;
    using ListenerId = SharedChangeListeners::Id;

    /// Takes up the credentials stored by an earlier run; contacts nobody.
    /// @param log where log lines go; standard output when empty.
    /// @param tasks the task pool, where the blocking HTTP exchanges run.
    CloudSyncService(ConfigManager& config, MainQueue& mainQueue, HttpClient& http,
                     boost::asio::any_io_executor tasks, LogSink log = {});
    CloudSyncService(const CloudSyncService&) = delete;
    /// The task pool this service blocks on, where its operations are best spawned.
    boost::asio::any_io_executor tasks() const { return tasks_; }
    CloudSyncService& operator=(const CloudSyncService&) = delete;

    /// Signs in with e-mail and password, then runs one download (whose failure is dropped).
    boost::asio::awaitable<void> signIn(std::string email, std::string password);
    /// Creates the account and signs in; no download.
    boost::asio::awaitable<void> signUp(std::string email, std::string password);
    /// Asks the backend to mail a password-reset link; changes no state.
    boost::asio::awaitable<void> resetPassword(std::string email);
    /// Forgets the user and clears the stored credentials; sends nothing. Call from the main
    /// queue (safe from any thread).
    void signOut();

    /// Uploads every local profile with its actions and buttons (insert or update; never
    /// deletes). Refused rows are logged and skipped, and leave the state's error set.
    /// A failure sets the state's error and is rethrown; success clears it.
    boost::asio::awaitable<void> syncToCloud();
    /// Downloads the user's rows and merges them into the local deck (see mergeCloudDeck);
    /// an account without profile rows leaves the local deck as it is. A failure sets the
    /// state's error and is rethrown; success clears it.
    boost::asio::awaitable<void> syncFromCloud();
    /// Updates the "position" of the given buttons' rows; @p profileId takes no part.
    boost::asio::awaitable<void> syncPositionsToCloud(std::string profileId,
                                                      std::vector<DeckButton> buttons);

    CloudSyncState state() const;
    bool isAuthenticated() const { return state().isAuthenticated; }
    bool isSyncing() const { return state().isSyncing; }

    /// Once this returns, the service touches neither the store nor the main queue again:
    /// operations still under way (a download waiting on the network) end with
    /// CloudSyncError::stopped at their next step, and their state changes are dropped. Waits
    /// for a step that is using the store now. Call before the store and the main queue go.
    void close();

    /// @p listener runs on the main queue after each change of state(). Thread-safe.
    ListenerId addListener(std::function<void()> listener);
    /// After this returns on the main queue, @p id is never called again.
    void removeListener(ListenerId id);

  private:
    struct Credentials {
        std::optional<std::string> supabaseUrl;
        std::optional<std::string> supabaseAnonKey;
        std::optional<std::string> accessToken;
        std::optional<std::string> refreshToken;
        std::optional<std::string> userId;
    };
    /// The main queue as the service reaches it: posts are dropped once the service is closed.
    class GatedQueue final : public MainQueue {
      public:
        GatedQueue(MainQueue& inner, boost::asio::any_io_executor tasks, std::shared_mutex& gate,
                   const bool& closed)
            : inner_(inner), tasks_(std::move(tasks)), gate_(gate), closed_(closed) {}
        void post(std::function<void()> fn) override;

      private:
        MainQueue& inner_;
        boost::asio::any_io_executor tasks_;
        std::shared_mutex& gate_;
        const bool& closed_;
    };
    // Shared with work posted to the main queue, which may run after the service is gone.
    struct Shared {
        Shared(MainQueue& mainQueue, boost::asio::any_io_executor tasks)
            : queue(mainQueue, std::move(tasks), gate, closed) {}
        /// Held shared while a step uses the store or posts to the main queue, exclusively
        /// by close().
        mutable std::shared_mutex gate;
        bool closed = false;
        GatedQueue queue;
        std::mutex mutex;
        Credentials credentials;
        CloudSyncState state;
        int syncingOperations = 0;
        SharedChangeListeners listeners;
        /// The token renewal under way, which overlapping operations join rather than spend
        /// the refresh token twice; its result is the new access token, or none.
        std::shared_ptr<SharedResult<std::optional<std::string>>> renewal;
    };
    struct TableSession;
    class SyncingScope;

    void loadCredentials();
    /// The project's base URL and anon key, as the settings hold them now.
    boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>>
    reloadProject();
    void storeCredentials(const AuthResponse& auth);
    std::optional<TableSession> tableSession(bool needsUserId) const;
    boost::asio::awaitable<HttpResponse> sendTableRequest(
        TableSession& session, std::function<HttpRequest(const std::string& token)> build);
    /// A new access token in place of @p refusedToken: the one another operation has renewed
    /// meanwhile, the result of a renewal under way, or one renewed now. None when there is
    /// no way back in.
    boost::asio::awaitable<std::optional<std::string>> renewAccessToken(
        const CloudRequests& requests, const std::string& refusedToken);
    /// Spends @p refreshToken on a new access token (blocking; task pool).
    std::optional<std::string> exchangeRefreshToken(const CloudRequests& requests,
                                                    const std::string& refreshToken);
    boost::asio::awaitable<HttpResponse> sendAuthRequest(const CloudRequests& requests,
                                                         std::string pathAndQuery,
                                                         boost::json::object body);
    [[noreturn]] void failAuth(const HttpResponse& reply, std::string_view logText,
                               std::string_view fallback);
    boost::asio::awaitable<void> upload();
    boost::asio::awaitable<void> download();
    /// Records the outcome of a sync in the state: the time of success and no error, or
    /// @p error (the last sync date stays).
    boost::asio::awaitable<void> finishSync(std::optional<std::string> error = std::nullopt);
    void log(std::string_view line) const;
    static void notify(MainQueue& mainQueue, const std::shared_ptr<Shared>& shared);
    /// Runs @p fn with the store unless the service is closed (then CloudSyncError::stopped).
    /// @p fn must not post to the main queue: the gate is held meanwhile.
    template <typename Fn>
    decltype(auto) withStore(Fn&& fn) const {
        std::shared_lock lock(shared_->gate);
        if (shared_->closed) {
            throw CloudSyncError::stopped();
        }
        return fn(config_);
    }

    /// Runs @p fn on the main queue and waits for it; CloudSyncError::stopped once the
    /// service is closed. (Closed between the check and the post, the post is dropped and
    /// the operation abandoned: its frames are destroyed without resuming.)
    template <typename Fn>
    boost::asio::awaitable<void> onMain(Fn fn) {
        {
            std::shared_lock lock(shared_->gate);
            if (shared_->closed) {
                throw CloudSyncError::stopped();
            }
        }
        co_await onMainQueue(mainQueue_, std::move(fn));
    }

    ConfigManager& config_;
    std::shared_ptr<Shared> shared_;
    MainQueue& mainQueue_;  // the gated queue in shared_
    HttpClient& http_;
    boost::asio::any_io_executor tasks_;
    LogSink log_;
};

}  // namespace quindle
