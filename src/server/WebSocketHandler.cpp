/*
 * Turns one WebSocket connection's text messages into calls on the message handlers, and ties the
 * client into the server's registry and services for the connection's life. start() sends the
 * current snapshot and registers the client, and onText() parses each message and looks up its
 * "type" in the route table. onClosed() unregisters the client from the registry and from the
 * recording, live-state, held-key and focus services. Handlers answer through the MessageContext
 * methods, which reach the connection only through a weak pointer, so replies to a closed
 * connection are dropped. Tasks started with spawnInOrder make later messages wait in held_ until
 * the task ends, which keeps their order.
 */
#include "server/WebSocketHandler.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <utility>

#include "model/Uuid.h"
#include "platform/Log.h"
#include "server/FocusFollow.h"
#include "server/FollowMessages.h"
#include "server/Graphemes.h"
#include "server/HoldMessages.h"
#include "server/LiveStateMessages.h"
#include "server/Messages.h"
#include "server/Replies.h"
#include "server/WebSocketServer.h"

namespace quindle {
namespace {

struct Route {
    const char* type;
    void (*handle)(MessageContext&, const boost::json::object&);
};

// dispatch scans this table in order and the first matching type wins, so a type listed twice
// would hide its later entry.
constexpr auto kRoutes = std::to_array<Route>({
    {"ping", messages::ping},
    {"getConfig", messages::getConfig},
    {"execute", messages::execute},
    {"updatePositions", messages::updatePositions},
    {"deleteButton", messages::deleteButton},
    {"getMarketplace", messages::getMarketplace},
    {"addButton", messages::addButton},
    {"renameProfile", messages::renameProfile},
    {"reorderProfiles", messages::reorderProfiles},
    {"deleteProfile", messages::deleteProfile},
    {"createProfile", messages::createProfile},
    {"generateAction", messages::generateAction},
    {"testAction", messages::testAction},
    {"startRecording", messages::startRecording},
    {"stopRecording", messages::stopRecording},
    {"getRecordingStatus", messages::getRecordingStatus},
    {"deleteAction", messages::deleteAction},
    {"saveAction", messages::saveAction},
    {"saveConfig", messages::saveConfig},
    {"moveButton", messages::moveButton},
    {"addFolder", messages::addFolder},
    {"editFolder", messages::editFolder},
    {"viewProfile", messages::viewProfile},
    {"allowState", messages::allowState},
    {"followApps", messages::followApps},
    {"recentApps", messages::recentApps},
    {"setProfileApps", messages::setProfileApps},
    // Keys held while a finger is down (a press repeats every second), and a chain's pauses.
    {"press", messages::press},
    {"release", messages::release},
    {"addPause", messages::addPause},
});

}  // namespace

WebSocketHandler::WebSocketHandler(WebSocketServer& server) : server_(server) {}

void WebSocketHandler::start(const std::shared_ptr<ClientConnection>& connection,
                             Admission admission, std::string address) {
    // The connection is held weakly: once it is gone, every send path finds nothing and drops its
    // text.
    connection_ = connection;
    executor_ = connection->executor();
    // Each connection gets a fresh UUID as its client id. The recording, live-state, held-key and
    // focus services are all keyed by this id.
    client_ = std::make_shared<WebSocketClient>(
        WebSocketClient{newUuidString(), connection, std::move(admission), std::move(address)});
    log("WebSocket handler added - new client connected");
    logLine("Audit: client connected from " + auditLabel());
    if (services().recording != nullptr) {
        messages::recordingOwnerAttached(*services().recording, client_->id,
                                         client_->admission.deviceId);
    }
    // The snapshot is queued before registration, so it is always the client's first frame.
    connection->send(server_.snapshots().current());
    server_.addClient(client_);
}

void WebSocketHandler::onFrame(std::string_view opcode) {
    log("channelRead: opcode=" + std::string(opcode));
}

void WebSocketHandler::onText(const std::string& text) {
    if (auto* debugLog = services().debugLog) {
        // The three trace lines of a message go to the log in one piece.
        debugLog->log({{"channelRead: opcode=WebSocketOpcode.text"},
                       {"Received text: ", text},
                       {"handleMessage: ", text}});
    }
    // While an ordered task runs, later messages queue in arrival order instead of being handled
    // beside it.
    if (holding_) {
        held_.push_back(text);
        return;
    }
    dispatch(text);
}

void WebSocketHandler::releaseHeld() {
    // Cleared before the loop so the first held message is dispatched. If that message calls
    // spawnInOrder, holding_ turns true again and the loop stops, leaving the rest queued for the
    // next releaseHeld.
    holding_ = false;
    // A held message may start another ordered task, which holds the rest again.
    while (!holding_ && !held_.empty()) {
        std::string next = std::move(held_.front());
        held_.pop_front();
        dispatch(next);
    }
}

void WebSocketHandler::onClosed() {
    // No client means start() never ran, so there is nothing to unregister.
    if (!client_) {
        return;
    }
    if (services().recording != nullptr) {
        messages::recordingOwnerLeft(*services().recording, client_->id,
                                     client_->admission.deviceId);
    }
    server_.removeClient(client_);
    liveStateViewerLeft(services(), client_->id);
    messages::heldKeysOwnerLeft(services(), client_->id);
    if (services().focus != nullptr) {
        services().focus->unfollow(client_->id);
    }
}

void WebSocketHandler::dispatch(const std::string& text) {
    boost::system::error_code ec;
    // Parsing with an error code does not throw. Bad JSON, a non-object, or a missing or
    // non-string "type" all end in the same "Invalid message" reply.
    const boost::json::value parsed = boost::json::parse(text, ec);
    const boost::json::string* type = nullptr;
    if (!ec && parsed.is_object()) {
        if (const auto* member = parsed.get_object().if_contains("type");
            member != nullptr && member->is_string()) {
            type = &member->get_string();
        }
    }
    if (type == nullptr) {
        reply(errorReply("Invalid message"));
        return;
    }
    logLine("Handling message type: ", *type);
    // parsed lives until dispatch returns, so the type pointer and this object reference stay
    // valid through the handler call.
    const auto& message = parsed.get_object();
    for (const auto& route : kRoutes) {
        if (*type == route.type) {
            route.handle(*this, message);
            return;
        }
    }
    // The unknown type goes through echoed() before it is placed in the reply.
    reply(errorReply("Unknown type: " + echoed(*type)));
}

const ServerServices& WebSocketHandler::services() const {
    return server_.services();
}

ConfigManager& WebSocketHandler::config() const {
    return *server_.services().config;
}

void WebSocketHandler::reply(std::string text) {
    reply(std::make_shared<const std::string>(std::move(text)));
}

void WebSocketHandler::reply(std::shared_ptr<const std::string> text) {
    // Once the connection has gone, the text is dropped.
    if (auto connection = connection_.lock()) {
        connection->send(std::move(text));
    }
}

void WebSocketHandler::sendSnapshot() {
    if (auto connection = connection_.lock()) {
        connection->send(server_.snapshots().current());
        // The live-state service is told a snapshot went to this client only when it was actually
        // queued.
        liveStateSnapshotSent(services(), clientId());
    }
}

void WebSocketHandler::broadcastSnapshot() {
    server_.broadcast(server_.snapshots().current());
    liveStateDeckSent(services());
}

std::function<void(std::shared_ptr<const std::string>)> WebSocketHandler::pushChannel() {
    // The weak pointer is locked on the connection's own thread: locked on the caller's, it
    // could hold the last reference and end the session there, beside its network thread.
    return
        [connection = connection_, executor = executor_](std::shared_ptr<const std::string> text) {
            // The post moves the send onto the connection's executor, so the returned function may
            // be called from any thread.
            boost::asio::post(executor, [connection, text = std::move(text)]() mutable {
                if (auto open = connection.lock()) {
                    open->send(std::move(text));
                }
            });
        };
}

void WebSocketHandler::log(std::string_view message) {
    if (auto* debugLog = services().debugLog) {
        debugLog->log(message);
    }
}

void WebSocketHandler::spawn(std::function<boost::asio::awaitable<void>()> task) {
    // Both the task body and the completion handler hold shared_from_this. The handler therefore
    // lives until the task ends, even after its connection has closed.
    boost::asio::co_spawn(
        executor_,
        [self = shared_from_this(), task = std::move(task)]() -> boost::asio::awaitable<void> {
            co_await task();
        },
        [self = shared_from_this()](std::exception_ptr error) {
            // Only a thrown exception reaches taskFailed; a normal finish does nothing.
            if (error) {
                self->taskFailed(error);
            }
        });
}

void WebSocketHandler::taskFailed(std::exception_ptr error) {
    std::string description;
    // Rethrowing is how the exception_ptr is read. An exception not derived from std::exception
    // leaves the description empty, and the plain messages are used.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The text from what() passes through sanitizeUtf8 before it is logged and sent to the
        // phone.
        description = sanitizeUtf8(e.what());
    } catch (...) {
    }
    logLine(description.empty() ? "WebSocket: task failed"
                                : "WebSocket: task failed: " + description);
    // The phone waits for an answer to what it sent: it gets one, and when not even that can
    // be sent, the connection ends with a status that says why instead of hanging.
    try {
        reply(errorReply(description.empty() ? kTaskFailed
                                             : std::string(kTaskFailed) + ": " + description));
    } catch (...) {
        if (auto connection = connection_.lock()) {
            connection->closeForError(kTaskFailed);
        }
    }
}

void WebSocketHandler::spawnInOrder(std::function<boost::asio::awaitable<void>()> task) {
    // Set before the task is spawned, so any message that arrives before the task even starts is
    // already held.
    holding_ = true;
    spawn([this, task = std::move(task)]() -> boost::asio::awaitable<void> {
        // The failure is kept rather than left to propagate, so releaseHeld runs whether the task
        // ends normally or throws. Rethrowing afterwards still brings the error to taskFailed
        // through spawn's completion handler.
        std::exception_ptr failure;
        try {
            co_await task();
        } catch (...) {
            failure = std::current_exception();
        }
        releaseHeld();
        if (failure) {
            std::rethrow_exception(failure);
        }
    });
}

boost::asio::any_io_executor WebSocketHandler::executor() {
    return executor_;
}

const std::string& WebSocketHandler::deviceId() const {
    // The static empty string keeps the returned reference valid before start().
    static const std::string none;
    return client_ ? client_->admission.deviceId : none;
}

std::string WebSocketHandler::actionSlotOwner() const {
    // Empty before start(); otherwise it is the key deviceKey derives from the admission and the
    // peer address.
    return client_ ? deviceKey(client_->admission, client_->address) : std::string();
}

std::string WebSocketHandler::auditLabel() const {
    return client_ ? client_->address + " (" + client_->admission.label() + ")" : std::string();
}

const std::string& WebSocketHandler::clientId() const {
    static const std::string none;
    return client_ ? client_->id : none;
}

}  // namespace quindle
