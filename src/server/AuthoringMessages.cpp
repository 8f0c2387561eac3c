/*
 * Handles the authoring requests: generating an action from a prompt, starting and stopping a
 * recording, reporting recording status, and passing connection departures and attachments to the
 * recording service. Each handler first checks its input and the service it needs, and replies
 * with an error at once if either is missing. It then spawns a coroutine on the context that
 * awaits the slow work and sends the reply. Replies are either hand-built JSON strings, with error
 * text run through shownError, or serialized boost::json objects. The recording handlers pass the
 * caller's connection and device along, so the service can tie starts, stops and departures to one
 * connection.
 */
#include <boost/json/serialize.hpp>
#include <cstdio>

#include "ai/ClaudeService.h"
#include "model/JsonCodec.h"
#include "model/Uuid.h"
#include "platform/Log.h"
#include "recording/AppleScriptGenerator.h"
#include "recording/RecordedAction.h"
#include "recording/RecordingPreferences.h"
#include "recording/RecordingService.h"
#include "server/Graphemes.h"
#include "server/Messages.h"
#include "server/Replies.h"
#include "server/RequestMembers.h"

namespace quindle::messages {
namespace {

using namespace std::chrono_literals;

/// An error description as fixed replies carry it: quotes turned into apostrophes, escaped.
std::string shownError(std::string_view description) {
    // Quotes become apostrophes before escaping, so the text sits plainly inside the fixed string
    // reply: bad "x" becomes bad 'x'.
    return jsonEscape(quotesToApostrophes(description));
}

/// The action's JSON text made into the body of a JSON string: backslashes doubled, then a
/// backslash before every quote. The client parses the reply, then this string once more.
std::string asJsonStringBody(const std::string& json) {
    std::string out;
    out.reserve(json.size() + 16);
    // Example: {"n":"a\b"} becomes {\"n\":\"a\\b\"}, which is what the reply carries between the
    // quotes of its "action" member.
    for (char c : json) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The prompt and the key are checked before any work is spawned, so a bad request is answered at
// once with a plain error reply.
void generateAction(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing generateAction message");
    const auto prompt = stringMember(message, "prompt");
    if (!prompt) {
        ctx.reply(errorReply("Missing prompt"));
        return;
    }
    const auto apiKey = ctx.config().claudeApiKey();
    // An empty key counts as not configured, the same as an absent one.
    if (!apiKey || apiKey->empty()) {
        ctx.reply(errorReply(
            "Claude API key not configured. Go to Quindle settings on your computer to add it."));
        return;
    }
    // Only the first 50 graphemes of the prompt reach the log, so a long prompt is not traced in
    // full and no character is cut in half.
    ctx.log("generateAction: Generating action for prompt: " + prefixGraphemes(*prompt, 50) +
            "...");
    // The prompt is copied into the coroutine so that it does not depend on the borrowed message
    // after this handler returns.
    ctx.spawn([&ctx, prompt = *prompt]() -> boost::asio::awaitable<void> {
        std::string reply;
        try {
            // A missing HTTP client is thrown rather than answered here, so it takes the same
            // error reply as a failed generation.
            if (ctx.services().http == nullptr) {
                throw std::runtime_error("AI generation is not available on this computer");
            }
            ClaudeService claude(ctx.services().claudeMessagesUrl, ctx.config(),
                                 *ctx.services().http, ctx.services().tasks);
            const Action action = co_await claude.generateAction(prompt);
            // An action that cannot be encoded fails like any other generation error below.
            const std::string json = boost::json::serialize(toJson(action));
            ctx.log("generateAction: Successfully generated action '" + action.name + "'");
            // The action goes out as a string holding JSON, not as a nested object, so the client
            // must parse that string a second time.
            reply = R"({"type":"generatedAction","success":true,"action":")" +
                    asJsonStringBody(json) + "\"}";
        } catch (const std::exception& e) {
            // The exception text is sanitized before it is logged or embedded in the reply.
            const std::string description = sanitizeUtf8(e.what());
            ctx.log("generateAction: Error - " + description);
            reply =
                R"({"type":"error","success":false,"message":")" + shownError(description) + "\"}";
        }
        ctx.reply(std::move(reply));
    });
}

void startRecording(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing startRecording message");
    RecordingService* recording = ctx.services().recording;
    if (recording == nullptr) {
        ctx.reply(errorReply("Recording is not available"));
        return;
    }
    // When the request names no clientId, a fresh UUID becomes the owner; the success reply echoes
    // it so the client can later stop with it.
    const std::string owner = stringMember(message, "clientId").value_or(newUuidString());
    // The app name is stored before the start is attempted, so it is kept even if the start then
    // fails or times out.
    if (const auto appName = stringMember(message, "appName");
        appName && ctx.services().recordingPreferences != nullptr) {
        ctx.services().recordingPreferences->setRecordingAppName(*appName);
    }
    // The owner names the recording, while this pair names the connection that asked, so the
    // service can act when that connection leaves.
    RecordingService::Owner connection{ctx.clientId(), ctx.deviceId()};
    ctx.spawn([&ctx, recording, owner, connection]() -> boost::asio::awaitable<void> {
        // Made outside the co_await: g++ 12 may destroy its argument temporaries twice.
        auto starting = recording->requestStart(owner, connection, 2s);
        const auto outcome = co_await std::move(starting);
        // An empty outcome means the service did not answer within 2 seconds; otherwise a present
        // inner value is the start error, and an empty one is success.
        if (!outcome) {
            ctx.reply(
                R"({"type":"recordingStarted","success":false,"error":"Timeout starting recording"})");
        } else if (*outcome) {
            const std::string text(description(**outcome));
            ctx.log("startRecording: Failed - " + text);
            ctx.reply(R"({"type":"recordingStarted","success":false,"error":")" + shownError(text) +
                      "\"}");
        } else {
            ctx.log("startRecording: Started for client " + owner);
            ctx.reply(R"({"type":"recordingStarted","success":true,"clientId":")" +
                      jsonEscape(owner) + "\"}");
        }
    });
}

void stopRecording(MessageContext& ctx, const boost::json::object& message) {
    ctx.log("Processing stopRecording message");
    RecordingService* recording = ctx.services().recording;
    if (recording == nullptr) {
        ctx.reply(errorReply("Recording is not available"));
        return;
    }
    // The clientId is optional here; the service receives it as it is, absent or not.
    const auto owner = stringMember(message, "clientId");
    RecordingService::Owner requester{ctx.clientId(), ctx.deviceId()};
    ctx.spawn([&ctx, recording, owner, requester]() -> boost::asio::awaitable<void> {
        auto stopping = recording->requestStop(owner, requester, 2s);
        const auto result = co_await std::move(stopping);
        // An empty result means the stop did not finish within 2 seconds.
        if (!result) {
            ctx.reply(
                R"({"type":"recordingStopped","success":false,"error":"Timeout stopping recording"})");
            co_return;
        }
        if (!result->success) {
            // A failed stop that carries no message is reported as "Unknown error".
            const std::string text = result->error.value_or("Unknown error");
            ctx.log("stopRecording: Failed - " + text);
            ctx.reply(R"({"type":"recordingStopped","success":false,"error":")" + shownError(text) +
                      "\"}");
            co_return;
        }
        // Without recording preferences the script is generated with no app name.
        std::optional<std::string> appName;
        if (ctx.services().recordingPreferences != nullptr) {
            appName = ctx.services().recordingPreferences->recordingAppName();
        }
        const std::string script = generateAppleScript(result->events, appName);
        char duration[32];
        // The duration is formatted to one decimal for the log line only, e.g. 3.14159 becomes
        // "3.1"; the reply carries the full value.
        std::snprintf(duration, sizeof duration, "%.1f", result->duration);
        ctx.log("stopRecording: Generated script with " + std::to_string(result->events.size()) +
                " events, duration: " + duration + "s");
        boost::json::object reply;
        reply["type"] = "recordingStopped";
        reply["success"] = true;
        reply["eventCount"] = result->events.size();
        reply["duration"] = result->duration;
        reply["action"] = recordedActionJson(script);
        ctx.reply(boost::json::serialize(reply));
    });
}

void getRecordingStatus(MessageContext& ctx, const boost::json::object&) {
    ctx.log("Processing getRecordingStatus message");
    RecordingService* recording = ctx.services().recording;
    if (recording == nullptr) {
        ctx.reply(errorReply("Recording is not available"));
        return;
    }
    ctx.spawn([&ctx, recording]() -> boost::asio::awaitable<void> {
        auto asking = recording->requestStatus(1s);
        auto status = co_await std::move(asking);
        // On a timeout the status is empty, so the reply is just {"type":"recordingStatus"};
        // "type" overwrites any member of that name in the status.
        boost::json::object reply = status.value_or(boost::json::object{});
        reply["type"] = "recordingStatus";
        ctx.reply(boost::json::serialize(reply));
    });
}

void recordingOwnerLeft(RecordingService& recording, const std::string& connectionId,
                        const std::string&) {
    // The departure is queued whatever the device id, which this function ignores.
    recording.queueOwnerLeft(connectionId);
}

void recordingOwnerAttached(RecordingService& recording, const std::string& connectionId,
                            const std::string& deviceId) {
    // An attachment is queued only when the connection has a device id.
    if (!deviceId.empty()) {
        recording.queueOwnerAttached(connectionId, deviceId);
    }
}

}  // namespace quindle::messages
