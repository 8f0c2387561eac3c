/*
 * Talks to the cloud backend for one account: account requests (sign-in, sign-up, password reset),
 * access-token renewal, and syncing the profile deck down, the deck up and button positions up.
 * Credentials and the published CloudSyncState live in a Shared object under its mutex and are
 * mirrored to the settings through the store; changes are announced by posting a listener
 * notification to the main queue. Blocking HTTP calls and the deck's store work run on the tasks
 * executor through runBlocking, while credential loading and state updates hop to the main thread
 * through onMain. Table operations first take a TableSession snapshot, renew a refused token at
 * most once each, and report their outcome through finishSync.
 */
#include "cloud/CloudSyncService.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "cloud/CloudDeckMerge.h"
#include "cloud/CloudRecords.h"
#include "cloud/CloudRequests.h"
#include "cloud/CloudSyncError.h"
#include "model/JsonCodec.h"
#include "platform/AsyncBridges.h"
#include "platform/ErrorText.h"
#include "platform/Log.h"

namespace quindle {
namespace {

// Appended to the project URL by CloudRequests::auth; sign-in and token renewal share one endpoint
// and differ only in the grant_type query.
constexpr std::string_view kSignInPath = "/auth/v1/token?grant_type=password";
constexpr std::string_view kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
constexpr std::string_view kSignUpPath = "/auth/v1/signup";
constexpr std::string_view kRecoverPath = "/auth/v1/recover";

// Plain decimal, e.g. 401 becomes "401", used in log lines and in the "(code: ...)" part of auth
// failure messages.
std::string statusText(long status) {
    return std::to_string(status);
}

}  // namespace

/// The credentials one table operation works with, taken when it starts.
struct CloudSyncService::TableSession {
    // Built from the project URL and anon key read at the start, so a project change during the
    // operation does not redirect its later requests.
    CloudRequests requests;
    // Replaced in place by sendTableRequest after a renewal, so the operation's remaining requests
    // use the new token.
    std::string accessToken;
    std::string userId;  // empty for the position update, which does not need it
    // Set at the first 401 reply; the operation renews at most once, and any later 401 is handed
    // back to the caller as it is.
    bool renewalTried = false;
};

/// Marks an upload or download as running for as long as it lives, on every way out.
class CloudSyncService::SyncingScope {
  public:
    // Increment and decrement are both posted to the main queue and share one counter, so
    // overlapping operations keep isSyncing true until the last ends: upload starts (1), download
    // starts (2), upload ends (1, still syncing), download ends (0, not syncing).
    SyncingScope(MainQueue& mainQueue, std::shared_ptr<Shared> shared)
        : mainQueue_(mainQueue), shared_(std::move(shared)) {
        mainQueue_.post([&queue = mainQueue_, shared = shared_] {
            {
                std::lock_guard lock(shared->mutex);
                ++shared->syncingOperations;
                shared->state.isSyncing = true;
            }
            notify(queue, shared);
        });
    }
    // Runs when the coroutine frame unwinds, also through an exception, so a failed operation
    // still gives up its share of isSyncing.
    ~SyncingScope() {
        mainQueue_.post([&queue = mainQueue_, shared = shared_] {
            {
                std::lock_guard lock(shared->mutex);
                --shared->syncingOperations;
                shared->state.isSyncing = shared->syncingOperations > 0;
            }
            notify(queue, shared);
        });
    }
    SyncingScope(const SyncingScope&) = delete;
    SyncingScope& operator=(const SyncingScope&) = delete;

  private:
    MainQueue& mainQueue_;
    std::shared_ptr<Shared> shared_;
};

// mainQueue_ refers to the queue held by shared_, not the one passed in, so the service's posts go
// through that object. Credentials are loaded at once, so state() reflects the settings before any
// request.
CloudSyncService::CloudSyncService(ConfigManager& config, MainQueue& mainQueue, HttpClient& http,
                                   boost::asio::any_io_executor tasks, LogSink log)
    : config_(config),
      shared_(std::make_shared<Shared>(mainQueue, tasks)),
      mainQueue_(shared_->queue),
      http_(http),
      tasks_(std::move(tasks)),
      log_(std::move(log)) {
    loadCredentials();
}

void CloudSyncService::GatedQueue::post(std::function<void()> fn) {
    {
        // Posters share the gate; close() takes it exclusively, so once close() has returned no
        // function reaches the inner queue.
        std::shared_lock lock(gate_);
        if (!closed_) {
            inner_.post(std::move(fn));
            return;
        }
    }
    // Dropped, but let go of on the pool rather than here: it may hold the completion of the
    // coroutine that is posting it, which must not be destroyed from inside its own step.
    boost::asio::post(tasks_, [dropped = std::move(fn)] {});
}

// Waits for any post holding the gate to finish before marking the queue closed.
void CloudSyncService::close() {
    std::unique_lock lock(shared_->gate);
    shared_->closed = true;
}

void CloudSyncService::log(std::string_view line) const {
    if (log_) {
        log_(line);
    } else {
        logLine(line);
    }
}

void CloudSyncService::notify(MainQueue& mainQueue, const std::shared_ptr<Shared>& shared) {
    // The posted function holds its own shared_ptr, so the listener set stays alive until it has
    // run.
    mainQueue.post([shared] { shared->listeners.notify(); });
}

CloudSyncState CloudSyncService::state() const {
    // Returns a copy taken under the mutex, so the caller never sees a half-applied update.
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

CloudSyncService::ListenerId CloudSyncService::addListener(std::function<void()> listener) {
    return shared_->listeners.add(std::move(listener));
}

void CloudSyncService::removeListener(ListenerId id) {
    shared_->listeners.remove(id);
}

// Replaces the project URL, key, tokens and user id with whatever the settings hold now. Signed in
// means an access token and a user id are both present; a refresh token is not required. Listeners
// are told only when the email or the signed-in flag changes, so a change of project alone
// notifies nobody.
void CloudSyncService::loadCredentials() {
    const AppSettings settings =
        withStore([](ConfigManager& config) { return config.loadSettings(); });
    bool changed = false;
    {
        std::lock_guard lock(shared_->mutex);
        Credentials& c = shared_->credentials;
        c.supabaseUrl = settings.supabaseUrl;
        c.supabaseAnonKey = settings.supabaseAnonKey;
        c.accessToken = settings.cloudAccessToken;
        c.refreshToken = settings.cloudRefreshToken;
        c.userId = settings.cloudUserId;
        CloudSyncState& s = shared_->state;
        const CloudSyncState before = s;
        s.userEmail = settings.cloudUserEmail;
        s.isAuthenticated = c.accessToken.has_value() && c.userId.has_value();
        changed = !(before == s);
    }
    if (changed) {
        notify(mainQueue_, shared_);
    }
}

void CloudSyncService::storeCredentials(const AuthResponse& auth) {
    {
        // Memory is updated first, under the lock, so table operations starting from here on see
        // the new account. An absent refresh token in the reply clears the stored one.
        std::lock_guard lock(shared_->mutex);
        Credentials& c = shared_->credentials;
        c.accessToken = auth.access_token;
        c.refreshToken = auth.refresh_token;
        c.userId = auth.user.id;
        shared_->state.userEmail = auth.user.email;
        shared_->state.isAuthenticated = true;
    }
    // A transaction, so a setting changed elsewhere in the meantime is not written over.
    withStore([&](ConfigManager& config) {
        config.updateSettings([&](AppSettings& settings) {
            settings.cloudUserId = auth.user.id;
            settings.cloudAccessToken = auth.access_token;
            settings.cloudRefreshToken = auth.refresh_token;
            settings.cloudUserEmail = auth.user.email;
        });
    });
    notify(mainQueue_, shared_);
}

void CloudSyncService::signOut() {
    {
        // Memory is cleared first: a renewal that finishes afterwards finds the refresh token
        // changed and drops its result instead of restoring the account.
        std::lock_guard lock(shared_->mutex);
        Credentials& c = shared_->credentials;
        c.accessToken.reset();
        c.refreshToken.reset();
        c.userId.reset();
        shared_->state.userEmail.reset();
        shared_->state.isAuthenticated = false;
    }
    // The project URL and key are left in place, so signing in again needs no setup.
    withStore([](ConfigManager& config) {
        config.updateSettings([](AppSettings& settings) {
            settings.cloudUserId.reset();
            settings.cloudAccessToken.reset();
            settings.cloudUserEmail.reset();
        });
        // Also when the keyring holding it is locked: it must not come back once unlocked.
        config.clearSecret("cloudRefreshToken");
    });
    notify(mainQueue_, shared_);
}

boost::asio::awaitable<HttpResponse> CloudSyncService::sendAuthRequest(
    const CloudRequests& requests, std::string pathAndQuery, boost::json::object body) {
    HttpRequest request = requests.auth(pathAndQuery, body);
    // The request may be captured by reference because this frame stays suspended until the
    // blocking call returns.
    HttpResponse reply =
        co_await runBlocking(tasks_, [this, &request] { return http_.perform(request); });
    // Status 0 means no reply and becomes networkError; any other status, errors included, goes
    // back to the caller to judge.
    if (reply.status == 0) {
        throw CloudSyncError::networkError();
    }
    co_return reply;
}

// Always throws. The log gets the raw body, while the user sees what authFailureMessage makes of
// the body, given a fallback such as "Authentication failed (code: 400)" for a 400 reply.
void CloudSyncService::failAuth(const HttpResponse& reply, std::string_view logText,
                                std::string_view fallback) {
    const std::string status = statusText(reply.status);
    log(std::string(logText) + " (status " + status + "): " + replyBodyText(reply.body));
    throw CloudSyncError::authError(
        authFailureMessage(reply.body, std::string(fallback) + " (code: " + status + ")"));
}

// Reloading also replaces the in-memory tokens from the settings; the URL and key are then read
// under the lock, since the main thread may change them again.
boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>>
CloudSyncService::reloadProject() {
    // Account requests re-read the settings first, so that a changed project applies.
    co_await onMain([this] { loadCredentials(); });
    std::pair<std::optional<std::string>, std::optional<std::string>> project;
    {
        std::lock_guard lock(shared_->mutex);
        project = {shared_->credentials.supabaseUrl, shared_->credentials.supabaseAnonKey};
    }
    co_return project;
}

boost::asio::awaitable<void> CloudSyncService::signIn(std::string email, std::string password) {
    const auto [url, key] = co_await reloadProject();
    // A missing URL or key fails before any network traffic; for the key only its presence is
    // logged.
    if (!url || !key) {
        log("CloudSyncService: Not configured - URL: " + url.value_or("nil") +
            ", Key: " + (key ? "present" : "nil"));
        throw CloudSyncError::notConfigured();
    }
    // The anon key is public (it only names the project), so its first characters may be logged.
    log("CloudSyncService: Attempting login for " + email + " to " + *url +
        " with key: " + key->substr(0, 20) + "...");
    const CloudRequests requests(*url, *key);
    // The password travels only in this body and is never logged.
    boost::json::object body{{"email", email}, {"password", password}};
    const HttpResponse reply =
        co_await sendAuthRequest(requests, std::string(kSignInPath), std::move(body));
    // Only 200 counts as success here; sign-up also accepts 201.
    if (reply.status != 200) {
        failAuth(reply, "CloudSyncService: Auth error", "Authentication failed");
    }
    const AuthResponse auth = decodeAuthResponse(reply.body);
    // Stored on the main thread, where loadCredentials also runs, and before the download so that
    // it finds the new token.
    co_await onMain([this, &auth] { storeCredentials(auth); });
    log("CloudSyncService: Signed in as " + auth.user.email.value_or("unknown"));
    // A failed download is still recorded in the state by syncFromCloud before it reaches this
    // catch.
    try {
        co_await syncFromCloud();
    } catch (const std::exception&) {
        // The sign-in has succeeded; the download is tried again by the next trigger.
    }
}

boost::asio::awaitable<void> CloudSyncService::signUp(std::string email, std::string password) {
    const auto [url, key] = co_await reloadProject();
    if (!url || !key) {
        throw CloudSyncError::notConfigured();
    }
    log("CloudSyncService: Attempting signup for " + email);
    const CloudRequests requests(*url, *key);
    boost::json::object body{{"email", email}, {"password", password}};
    const HttpResponse reply =
        co_await sendAuthRequest(requests, std::string(kSignUpPath), std::move(body));
    // Unlike signIn, no download follows, so a new account starts with the local deck untouched.
    if (reply.status != 200 && reply.status != 201) {
        failAuth(reply, "CloudSyncService: Signup error", "Sign up failed");
    }
    // A reply that does not decode throws JsonDecodeError and nothing is stored.
    const AuthResponse auth = decodeAuthResponse(reply.body);
    co_await onMain([this, &auth] { storeCredentials(auth); });
    log("CloudSyncService: Signed up as " + auth.user.email.value_or("unknown"));
}

// Needs the project but no sign-in, and stores nothing; the caller only learns whether the backend
// accepted the request.
boost::asio::awaitable<void> CloudSyncService::resetPassword(std::string email) {
    const auto [url, key] = co_await reloadProject();
    if (!url || !key) {
        throw CloudSyncError::notConfigured();
    }
    log("CloudSyncService: Requesting password reset for " + email);
    const CloudRequests requests(*url, *key);
    boost::json::object body{{"email", email}};
    const HttpResponse reply =
        co_await sendAuthRequest(requests, std::string(kRecoverPath), std::move(body));
    if (reply.status != 200) {
        failAuth(reply, "CloudSyncService: Password reset error", "Password reset failed");
    }
    log("CloudSyncService: Password reset email sent to " + email);
}

// Copies everything under the lock, so a sign-out or renewal later in the operation leaves its
// starting values alone; the position update passes false because its requests carry only button
// ids.
std::optional<CloudSyncService::TableSession> CloudSyncService::tableSession(
    bool needsUserId) const {
    std::lock_guard lock(shared_->mutex);
    const Credentials& c = shared_->credentials;
    if (!c.supabaseUrl || !c.supabaseAnonKey || !c.accessToken || (needsUserId && !c.userId)) {
        return std::nullopt;
    }
    return TableSession{CloudRequests(*c.supabaseUrl, *c.supabaseAnonKey), *c.accessToken,
                        c.userId.value_or(""), false};
}

boost::asio::awaitable<HttpResponse> CloudSyncService::sendTableRequest(
    TableSession& session, std::function<HttpRequest(const std::string& token)> build) {
    // build is called again for each attempt with the session's current token, so a retry carries
    // the renewed one.
    HttpResponse reply = co_await runBlocking(
        tasks_, [this, &session, &build] { return http_.perform(build(session.accessToken)); });
    // 401 is the backend refusing the bearer token, most often because it has expired.
    if (reply.status == 401 && !session.renewalTried) {
        session.renewalTried = true;
        const std::optional<std::string> renewed =
            co_await renewAccessToken(session.requests, session.accessToken);
        if (renewed) {
            session.accessToken = *renewed;
            reply = co_await runBlocking(tasks_, [this, &session, &build] {
                return http_.perform(build(session.accessToken));
            });
        }
    }
    co_return reply;
}

// Three cases under the lock: the stored token already differs from the refused one, so it is
// returned without a request; another operation's renewal is in flight, so this one waits for its
// result; or this call leads a new renewal. With no access or refresh token stored, it returns
// nothing.
boost::asio::awaitable<std::optional<std::string>> CloudSyncService::renewAccessToken(
    const CloudRequests& requests, const std::string& refusedToken) {
    using Renewal = SharedResult<std::optional<std::string>>;
    std::shared_ptr<Renewal> renewal;
    bool leads = false;
    std::string refreshToken;
    std::optional<std::string> current;
    {
        std::lock_guard lock(shared_->mutex);
        const Credentials& c = shared_->credentials;
        if (c.accessToken && c.refreshToken) {
            if (*c.accessToken != refusedToken) {
                // Renewed by an overlapping operation (or signed in anew) since this one started.
                current = c.accessToken;
            } else if (shared_->renewal) {
                renewal = shared_->renewal;
            } else {
                renewal = shared_->renewal = std::make_shared<Renewal>();
                leads = true;
                refreshToken = *c.refreshToken;
            }
        }
    }
    if (!renewal) {
        co_return current;
    }
    if (!leads) {
        co_return co_await renewal->wait();
    }
    // Waiters must be released whatever happens to the request.
    std::optional<std::string> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await runBlocking(tasks_, [this, &requests, &refreshToken] {
            return exchangeRefreshToken(requests, refreshToken);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(shared_->mutex);
        // Cleared before waiters are released, so a 401 arriving afterwards starts a new renewal
        // rather than joining a finished one.
        shared_->renewal.reset();
    }
    // Waiters get the result even when the leader's request threw; they then receive nothing,
    // while only the leader rethrows.
    renewal->set(renewed);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return renewed;
}

// Runs on a tasks thread. A refused or undecodable reply yields nothing rather than an error, so
// the caller returns the original 401. When the reply has no new refresh token, the old one is
// kept.
std::optional<std::string> CloudSyncService::exchangeRefreshToken(const CloudRequests& requests,
                                                                  const std::string& refreshToken) {
    const HttpResponse reply = http_.perform(
        requests.auth(kRefreshPath, boost::json::object{{"refresh_token", refreshToken}}));
    if (reply.status != 200) {
        log("CloudSyncService: Token renewal failed (status " + statusText(reply.status) + ")");
        return std::nullopt;
    }
    AuthResponse auth;
    try {
        auth = decodeAuthResponse(reply.body);
    } catch (const JsonDecodeError& e) {
        log(std::string("CloudSyncService: Token renewal reply does not decode: ") + e.what());
        return std::nullopt;
    }
    const std::string newRefreshToken = auth.refresh_token.value_or(refreshToken);
    {
        std::lock_guard lock(shared_->mutex);
        Credentials& c = shared_->credentials;
        if (c.refreshToken != refreshToken) {
            return std::nullopt;  // signed out while the renewal was under way
        }
        c.accessToken = auth.access_token;
        c.refreshToken = newRefreshToken;
    }
    // The settings are rewritten only if they still hold the spent refresh token, checked inside
    // the transaction for the same reason.
    withStore([&](ConfigManager& config) {
        config.updateSettings([&](AppSettings& settings) {
            if (settings.cloudRefreshToken == refreshToken) {
                settings.cloudAccessToken = auth.access_token;
                settings.cloudRefreshToken = newRefreshToken;
            }
        });
    });
    log("CloudSyncService: Access token renewed");
    return auth.access_token;
}

// Called with nothing on success and with the reason on failure: success stamps lastSyncDate and
// clears error; failure sets error and keeps the previous lastSyncDate.
boost::asio::awaitable<void> CloudSyncService::finishSync(std::optional<std::string> error) {
    // Named rather than a temporary inside the co_await expression: g++ 12 destroys such
    // temporaries twice, and this one owns a string.
    auto record = [this, error = std::move(error)] {
        {
            std::lock_guard lock(shared_->mutex);
            if (!error) {
                shared_->state.lastSyncDate = std::chrono::system_clock::now();
            }
            shared_->state.error = error;
        }
        notify(mainQueue_, shared_);
    };
    co_await onMain(std::move(record));
}

boost::asio::awaitable<void> CloudSyncService::syncFromCloud() {
    // The exception is captured and rethrown outside the handler because co_await may not appear
    // in a catch block; the failure is recorded in the state and callers still get the original
    // exception type.
    std::exception_ptr failure;
    try {
        co_await download();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string reason = describeError(failure);
        log("CloudSync: Download failed: " + reason);
        std::optional<std::string> outcome = reason;
        co_await finishSync(std::move(outcome));
        std::rethrow_exception(failure);
    }
}

boost::asio::awaitable<void> CloudSyncService::syncToCloud() {
    // Same pattern as syncFromCloud; rows the backend refused do not throw, so upload records
    // those itself.
    std::exception_ptr failure;
    try {
        co_await upload();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string reason = describeError(failure);
        log("CloudSync: Upload failed: " + reason);
        std::optional<std::string> outcome = reason;
        co_await finishSync(std::move(outcome));
        std::rethrow_exception(failure);
    }
}

boost::asio::awaitable<void> CloudSyncService::download() {
    // Needs the user id, which every one of the three downloads is built with.
    std::optional<TableSession> session = tableSession(true);
    if (!session) {
        throw CloudSyncError::notAuthenticated();
    }
    // Declared after the check, so an operation that never starts leaves isSyncing alone.
    SyncingScope syncing(mainQueue_, shared_);
    const std::string& userId = session->userId;
    CloudDeck deck;
    // The status is not examined: an error object fails to decode like any other bad reply.
    HttpResponse reply = co_await sendTableRequest(*session, [&](const std::string& token) {
        return session->requests.profilesDownload(userId, token);
    });
    // The three tables are fetched one after another, each through the renewal path, and any
    // decode failure ends the download before the store is touched.
    deck.profiles = decodeCloudProfiles(reply.body);
    reply = co_await sendTableRequest(*session, [&](const std::string& token) {
        return session->requests.buttonsDownload(userId, token);
    });
    deck.buttons = decodeCloudButtons(reply.body);
    reply = co_await sendTableRequest(*session, [&](const std::string& token) {
        return session->requests.actionsDownload(userId, token);
    });
    deck.actions = decodeCloudActions(reply.body);

    // An account without rows (new, or emptied on the server) must never empty the local deck.
    if (!deck.profiles.empty()) {
        // The merge runs on the tasks pool inside the store's update, on the profiles it hands
        // over. Example: a reply with no profiles but some buttons skips the merge yet is still
        // recorded as a successful sync.
        co_await runBlocking(tasks_, [this, &deck] {
            withStore([&deck](ConfigManager& config) {
                config.updateProfiles([&deck](ConfigManager::ProfileList& profiles) {
                    profiles = mergeCloudDeck(profiles, deck);
                    return true;
                });
            });
        });
    }
    co_await finishSync();
    log("CloudSync: Synced " + std::to_string(deck.profiles.size()) + " profiles from cloud");
}

boost::asio::awaitable<void> CloudSyncService::upload() {
    std::optional<TableSession> session = tableSession(true);
    if (!session) {
        throw CloudSyncError::notAuthenticated();
    }
    SyncingScope syncing(mainQueue_, shared_);
    const std::string& userId = session->userId;
    // A snapshot taken once; edits made during the upload are sent only by a later one.
    const auto profiles = co_await runBlocking(tasks_, [this] {
        return withStore([](ConfigManager& config) { return config.profilesSnapshot(); });
    });
    std::size_t refused = 0;
    // One row at a time in this order: a button row may refer to its profile only once the
    // profile row exists.
    for (const Profile& profile : *profiles) {
        HttpResponse reply = co_await sendTableRequest(*session, [&](const std::string& token) {
            return session->requests.upsert("profiles", profileRow(profile, userId), token);
        });
        // Status 300 or above counts as refused; the upload still goes on with the profile's
        // actions and buttons.
        if (reply.status >= 300) {
            ++refused;
            log("CloudSync: Failed to sync profile " + profile.name + ": " +
                statusText(reply.status));
        }
        for (const Action& action : profile.actions) {
            reply = co_await sendTableRequest(*session, [&](const std::string& token) {
                return session->requests.upsert("actions", actionRow(action, userId), token);
            });
            if (reply.status >= 300) {
                ++refused;
                log("CloudSync: Failed to sync action " + action.name + ": " +
                    statusText(reply.status));
            }
        }
        // Only the buttons cloudButtons returns for the profile are sent, and their rows carry the
        // profile id rather than the user id.
        for (const DeckButton& button : cloudButtons(profile.buttons)) {
            reply = co_await sendTableRequest(*session, [&](const std::string& token) {
                return session->requests.upsert("buttons", buttonRow(button, profile.id), token);
            });
            if (reply.status >= 300) {
                ++refused;
                log("CloudSync: Failed to sync button " + button.id + ": " +
                    statusText(reply.status));
            }
        }
    }
    // Rows the backend refused are not a successful upload, even though the rest went up.
    std::optional<std::string> outcome;
    // Example: two refused rows record "2 rows could not be uploaded" as the state's error, yet
    // the coroutine completes normally and the log still counts every profile.
    if (refused != 0) {
        outcome = std::to_string(refused) + " rows could not be uploaded";
    }
    co_await finishSync(std::move(outcome));
    log("CloudSync: Uploaded " + std::to_string(profiles->size()) + " profiles to cloud");
}

boost::asio::awaitable<void> CloudSyncService::syncPositionsToCloud(
    std::string /*profileId*/, std::vector<DeckButton> buttons) {
    // Filtered by cloudButtons before anything else.
    buttons = cloudButtons(buttons);
    // Runs without SyncingScope or finishSync, so isSyncing, lastSyncDate and error are left
    // untouched; a refused update is only logged and the remaining buttons are still sent.
    std::optional<TableSession> session = tableSession(false);
    if (!session) {
        throw CloudSyncError::notAuthenticated();
    }
    for (const DeckButton& button : buttons) {
        const HttpResponse reply =
            co_await sendTableRequest(*session, [&](const std::string& token) {
                return session->requests.positionUpdate(button.id, button.position, token);
            });
        if (reply.status < 200 || reply.status > 299) {
            log("CloudSync: Failed to update button " + button.id);
        }
    }
    log("CloudSync: Synced " + std::to_string(buttons.size()) + " button positions to cloud");
}

}  // namespace quindle
