/*
 * Tests the server's authoring messages over WebSocket: the action marketplace, trying an unsaved
 * action, generating an action through an AI provider, and recording input. AuthoringMessagesTest
 * adds a RecordingService over a FakeInputCapture and recording preferences to the fixture's
 * services, and all of them run on a main queue driven by its own thread. The provider URL points
 * at a closed local port unless a subclass replaces it before the base SetUp. Tests that change
 * the capture from outside post onto that queue and wait, and one test holds the queue busy to
 * show that timeouts do not stall other clients.
 */
#include <boost/json.hpp>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "MainQueueThread.h"
#include "ServerFixture.h"
#include "SystemParts.h"
#include "platform/AsioMainQueue.h"
#include "platform/FakeInputCapture.h"
#include "platform/HttpClient.h"
#include "recording/RecordingPreferences.h"
#include "recording/RecordingService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;
namespace json = boost::json;

class AuthoringMessagesTest : public test::ServerFixture {
  protected:
    // Tears down the server before stopping the main-queue thread the recording service runs on.
    void TearDown() override {
        ServerFixture::TearDown();
        main.stop();
    }
    // Hands the fixture's server this fixture's recording service, preferences and provider URL,
    // plus the shared HTTP client and task pool.
    void customize(ServerServices& services) override {
        services.recording = &recording;
        services.recordingPreferences = &preferences;
        services.claudeMessagesUrl = claudeUrl;
        services.http = &systemParts.http();
        services.tasks = systemParts.tasks();
    }
    void setApiKey(std::optional<std::string> key) {
        config->updateSettings([&](AppSettings& s) { s.claudeApiKey = key; });
    }
    // Sends the text and waits for a reply of the given type. If none arrives, the returned empty
    // object makes later at() calls throw, which fails the test.
    json::object request(test::WsTestClient& client, const std::string& text,
                         const std::string& type) {
        client.send(text);
        auto reply = client.readType(type);
        EXPECT_TRUE(reply) << text;
        return reply.value_or(json::object{});
    }

    // Declared before the members below, which use its queue, so it is constructed first and
    // destroyed last.
    test::MainQueueThread main;
    AsioMainQueue& mainQueue = main.queue;
    FakeInputCapture capture{mainQueue};
    RecordingService recording{mainQueue, capture};
    RecordingPreferences preferences{dir / "config/Quindle/user-defaults.json"};
    // Nothing listens on this port, which gives the provider-failure test its error.
    std::string claudeUrl = "http://127.0.0.1:9/v1/messages";
};

// The added profile copies the first one, renames the action whose id already exists, and gives
// one action a new id. The marketplace keeps the first profile's entry for a shared id, so
// items[0] keeps its name. The one new id comes last: 8 items in all, each original entry with 5
// fields.
TEST_F(AuthoringMessagesTest, MarketplaceListsEachActionIdOnce) {
    Profile second = config->loadProfiles()[0];
    second.id = "second";
    second.actions[0].name = "Shadowed";
    second.actions[0].customIcon = "data:image/png;base64,AA==";
    second.actions[1].id = "only-here";
    second.actions[1].customIcon = "data:image/png;base64,BB==";
    auto profiles = config->loadProfiles();
    profiles.push_back(second);
    config->saveProfiles(profiles);

    auto client = connect();
    const auto reply = request(*client, R"({"type":"getMarketplace"})", "marketplace");
    const auto& items = reply.at("items").as_array();
    ASSERT_EQ(items.size(), 8U);
    EXPECT_EQ(items[0].at("name"), "Gmail");
    EXPECT_EQ(items[0].as_object().size(), 5U);
    EXPECT_EQ(items[7].at("id"), "only-here");
    EXPECT_EQ(items[7].at("customIcon"), "data:image/png;base64,BB==");
}

TEST_F(AuthoringMessagesTest, TestActionRunsAnUnsavedAction) {
    auto client = connect();
    // An action without a type and command is rejected as missing data.
    client->send(R"({"type":"testAction","action":{"name":"x"}})");
    EXPECT_EQ(client->read(),
              R"({"type":"error","success":false,"message":"Missing action data"})");

    client->send(
        R"({"type":"testAction","action":{"name":"Hi","type":"shell","command":"echo:hi"}})");
    EXPECT_EQ(client->read(),
              R"({"type":"testResult","success":true,"message":"Action executed successfully"})");
    client->send(
        R"({"type":"testAction","action":{"name":"Bad","type":"shell","command":"fail:no \"x\" here"}})");
    // The failure text is relayed after "Execution failed: ", with its double quotes turned into
    // single quotes.
    EXPECT_EQ(client->read(),
              R"({"type":"testResult","success":false,"message":"Execution failed: no 'x' here"})");
}

// Starts the fixture's Python fake provider for the lifetime of this object. It waits up to 10s
// for a first line and reads the listening port from "PORT n". If that fails the port stays 0,
// which the tests check with ASSERT_GT. The mode becomes the first path segment of the URL.
class FakeAiProvider {
  public:
    FakeAiProvider()
        : process_("/usr/bin/python3", {std::string(QUINDLE_FIXTURES) + "/fake_ai_provider.py"},
                   {}) {
        std::smatch match;
        if (process_.waitForOutput("\n", 10s) &&
            std::regex_search(process_.output(), match, std::regex("PORT (\\d+)"))) {
            port_ = std::stoi(match[1]);
        }
    }
    std::string url(const std::string& mode) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/v1/messages";
    }
    int port() const { return port_; }

  private:
    test::ChildProcess process_;
    int port_ = 0;
};

class GenerateActionTest : public AuthoringMessagesTest {
  protected:
    void SetUp() override {
        // The URL is set before the base SetUp so the fixture built there gets the fake provider's
        // address.
        claudeUrl = provider.url("echo");
        AuthoringMessagesTest::SetUp();
    }
    FakeAiProvider provider;
};

// Without an API key the request fails with a message pointing to the settings. A prompt-less
// request fails with "Missing prompt".
TEST_F(GenerateActionTest, WithoutAnApiKeyNothingIsAsked) {
    ASSERT_GT(provider.port(), 0);
    setApiKey("");
    auto client = connect();
    client->send(R"({"type":"generateAction","prompt":"open a tab"})");
    EXPECT_EQ(
        client->read(),
        R"({"type":"error","success":false,"message":"Claude API key not configured. Go to Quindle settings on your computer to add it."})");
    client->send(R"({"type":"generateAction"})");
    EXPECT_EQ(client->read(), R"({"type":"error","success":false,"message":"Missing prompt"})");
}

// In echo mode the provider replies with the prompt, so the serialized action JSON comes back as
// the model's text. The reply's action field is a JSON string that must be parsed a second time,
// and the script's quotes and backslash must survive both levels of escaping.
TEST_F(GenerateActionTest, GeneratedActionArrivesAsATwiceEscapedString) {
    ASSERT_GT(provider.port(), 0);
    setApiKey("test-key");
    auto client = connect();
    // The echoing provider answers with the prompt itself, so the prompt is the model's reply.
    const std::string script = R"(do shell script "echo \"a\\b\"")";
    json::object generated{{"name", "Quote"},
                           {"icon", "star"},
                           {"color", "#123456"},
                           {"type", "applescript"},
                           {"script", script}};
    json::object message{{"type", "generateAction"}, {"prompt", json::serialize(generated)}};
    client->send(message);
    // The long timeout leaves room for the outbound HTTP round trip.
    const auto raw = client->read(20s);
    ASSERT_TRUE(raw);
    const auto reply = json::parse(*raw).as_object();
    ASSERT_EQ(reply.at("type"), "generatedAction") << *raw;
    EXPECT_EQ(reply.at("success"), true);
    const auto action = json::parse(reply.at("action").as_string()).as_object();
    EXPECT_EQ(action.at("script").as_string(), script);
    EXPECT_EQ(action.at("name"), "Quote");
}

TEST_F(AuthoringMessagesTest, ProviderFailureIsReportedWithItsDescription) {
    setApiKey("test-key");
    // With no provider listening, the reply is an error with a non-empty description.
    auto client = connect();  // claudeUrl points at a closed port
    client->send(R"({"type":"generateAction","prompt":"anything"})");
    const auto reply = json::parse(*client->read(20s)).as_object();
    EXPECT_EQ(reply.at("type"), "error");
    EXPECT_EQ(reply.at("success"), false);
    EXPECT_FALSE(reply.at("message").as_string().empty());
}

// Two scripted key events are recorded. startRecording returns a 36-character client id, the
// length of a hyphenated UUID string, and stores the app name in preferences. A second start is
// refused while one runs, and the status names the owner. Stopping with the owner's id returns an
// AppleScript action mentioning the app and an eventCount of 2. Stopping with nothing recording
// fails with a string error.
TEST_F(AuthoringMessagesTest, RecordingStartStopAndStatus) {
    InputEvent key;
    key.kind = InputEvent::Kind::keyDown;
    key.keyCode = 0;  // "a"
    capture.setScript({key, key});
    auto client = connect();

    auto started = request(*client, R"({"type":"startRecording","appName":"Text Editor"})",
                           "recordingStarted");
    ASSERT_EQ(started.at("success"), true) << json::serialize(started);
    const std::string owner(started.at("clientId").as_string());
    EXPECT_EQ(owner.size(), 36U);
    EXPECT_EQ(preferences.recordingAppName(), "Text Editor");

    auto again =
        request(*client, R"({"type":"startRecording","clientId":"other"})", "recordingStarted");
    EXPECT_EQ(
        json::serialize(again),
        R"({"type":"recordingStarted","success":false,"error":"Recording is already in progress"})");

    auto status = request(*client, R"({"type":"getRecordingStatus"})", "recordingStatus");
    EXPECT_EQ(status.at("isRecording"), true);
    EXPECT_EQ(status.at("clientId").as_string(), owner);

    auto stopped = request(*client, R"({"type":"stopRecording","clientId":")" + owner + "\"}",
                           "recordingStopped");
    ASSERT_EQ(stopped.at("success"), true) << json::serialize(stopped);
    EXPECT_EQ(stopped.at("eventCount"), 2);
    const auto& action = stopped.at("action").as_object();
    EXPECT_EQ(action.at("name"), "Recorded Action");
    EXPECT_EQ(action.at("type"), "applescript");
    EXPECT_NE(action.at("script").as_string().find("Text Editor"), std::string::npos);

    auto none = request(*client, R"({"type":"stopRecording"})", "recordingStopped");
    EXPECT_EQ(none.at("success"), false);
    EXPECT_TRUE(none.at("error").is_string());
}

// Ownership follows the connection, not the clientId in the message. The other connection is
// refused with or without the owner's id, and the recording keeps running. Closing the owner's
// connection ends the recording, which eventually() polls for through the other client.
TEST_F(AuthoringMessagesTest, ARecordingBelongsToTheConnectionThatStartedIt) {
    auto owner = connect();
    auto other = connect();
    ASSERT_EQ(request(*owner, R"({"type":"startRecording"})", "recordingStarted").at("success"),
              true);
    const auto status = request(*other, R"({"type":"getRecordingStatus"})", "recordingStatus");
    const std::string ownerId(status.at("clientId").as_string());

    // Another connection collects nothing, with or without the owner's id.
    for (const std::string& stop : {std::string(R"({"type":"stopRecording"})"),
                                    R"({"type":"stopRecording","clientId":")" + ownerId + "\"}"}) {
        const auto refused = request(*other, stop, "recordingStopped");
        EXPECT_EQ(refused.at("success"), false) << stop;
        EXPECT_EQ(refused.at("error"), "Recording was started by a different client");
    }
    EXPECT_EQ(
        request(*other, R"({"type":"getRecordingStatus"})", "recordingStatus").at("isRecording"),
        true);

    // Its owner goes (admitted without a paired device): the recording ends with it.
    owner->close();
    EXPECT_TRUE(eventually([&] {
        return !request(*other, R"({"type":"getRecordingStatus"})", "recordingStatus")
                    .at("isRecording")
                    .as_bool();
    }));
}

// Each capture access state gets its own refusal text. Recording stays off after each one, and the
// capture is never started.
TEST_F(AuthoringMessagesTest, ARecorderThatCannotSeeInputIsRefusedWithWhatToSwitchOn) {
    struct Case {
        CaptureAccess access;
        std::string reply;
    };
    const std::vector<Case> cases{
        // No recorder available: a Wayland session with the device recorder switched off.
        {CaptureAccess::notSwitchedOn,
         R"({"type":"recordingStarted","success":false,"error":"Recording cannot see your )"
         R"(keyboard and mouse in this session (only an X11 session lets programs watch input). )"
         R"(Switch on )"
         R"('Record from input devices' in Quindle's Settings > General ('recordFromInputDevices':)"
         R"( true in settings.json), and make sure your user is in the input group."})"},
        {CaptureAccess::permissionMissing,
         R"({"type":"recordingStarted","success":false,"error":"Recording may not read your )"
         R"(keyboard and mouse under /dev/input. Add your user to the input group (sudo usermod )"
         R"(-aG input $USER), then log out and in again."})"},
    };
    auto client = connect();
    for (const auto& c : cases) {
        std::promise<void> set;
        // The capture lives on the main-queue thread, so its state is changed there. Waiting on
        // the promise keeps c alive for the posted lambda, which holds it by reference.
        mainQueue.post([&] {
            capture.setAccess(c.access);
            set.set_value();
        });
        set.get_future().wait();
        client->send(R"({"type":"startRecording"})");
        EXPECT_EQ(client->read(5s), c.reply);
        const auto status = request(*client, R"({"type":"getRecordingStatus"})", "recordingStatus");
        EXPECT_EQ(status.at("isRecording"), false);
    }
    EXPECT_EQ(capture.startCount(), 0);
}

// A posted task blocks the main queue until release is set. The recorder's two messages need that
// queue, while a ping from another connection must come back within 500ms and the whole exchange
// within 900ms. Each recorder message then gets its timeout reply within 3s: a bare
// recordingStatus and a failed start.
TEST_F(AuthoringMessagesTest, BusyMainQueueGivesTimeoutRepliesWithoutStallingOtherClients) {
    auto recorder = connect();
    auto other = connect();
    std::promise<void> release;
    // The shared future is copyable, so the posted lambda that captures it can be copied.
    mainQueue.post([gate = release.get_future().share()] { gate.wait(); });

    const auto begin = std::chrono::steady_clock::now();
    recorder->send(R"({"type":"getRecordingStatus"})");
    recorder->send(R"({"type":"startRecording"})");
    // Served at once, although its connection may share the recorder's network thread.
    other->send(R"({"type":"ping"})");
    EXPECT_EQ(json::parse(*other->read(500ms)).at("type"), "pong");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms);

    EXPECT_EQ(recorder->read(3s), R"({"type":"recordingStatus"})");
    EXPECT_EQ(
        recorder->read(3s),
        R"({"type":"recordingStarted","success":false,"error":"Timeout starting recording"})");
    // Unblocks the held task so the main-queue thread can be stopped in TearDown.
    release.set_value();
}

}  // namespace
}  // namespace quindle
