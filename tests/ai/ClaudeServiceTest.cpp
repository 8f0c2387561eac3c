/*
 * Tests the service that turns a sentence into an Action through a messages endpoint, against a
 * fake provider run once per suite as a Python child process. The fake serves scenarios picked by
 * the first path segment (echo, fenced, unauthorized, slow and others), and the tests rely on echo
 * answering with the prompt as the model's text. Each test builds a ClaudeService, runs
 * generateAction to completion on its own io_context and keeps the action or the exception in an
 * Outcome. The fake's /requests endpoint reports how many requests it got and the last one, so
 * tests can check the exact request sent, or that none was.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <memory>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "ai/ClaudeService.h"
#include "ai/ClaudeSystemPrompt.h"
#include "model/ActionError.h"
#include "model/JsonCodec.h"
#include "platform/ErrorText.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

// Sent as the x-api-key header; the failure test also checks that it never reaches the captured
// log.
constexpr const char* kKey = "sk-test-key-0123456789";

// generate() fills exactly one of the two members: action on success, error on failure.
struct Outcome {
    std::optional<Action> action;
    std::exception_ptr error;

    /// what() of the failure, or "" when the call succeeded.
    std::string errorText() const { return describeError(error); }
    // Rethrows the stored exception to test its type; true for E or anything derived from it,
    // false when there is no error or it is of another type.
    template <typename E>
    bool failedWith() const {
        if (!error) {
            return false;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

class ClaudeServiceTest : public ::testing::Test {
  protected:
    // Starts the fake once for the whole suite and waits up to 10 s for its first line, which must
    // be "PORT <n>".
    static void SetUpTestSuite() {
        provider_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/env", std::vector<std::string>{"python3", QUINDLE_FAKE_AI_PROVIDER},
            std::vector<std::string>{});
        ASSERT_TRUE(provider_->waitForOutput("\n", 10s)) << provider_->output();
        const auto& out = provider_->output();
        ASSERT_EQ(out.rfind("PORT ", 0), 0U) << out;
        // The port is the text between "PORT " and the first newline, e.g. "PORT 41234\n" has its
        // newline at index 10, so substr(5, 5) gives "41234".
        base_ = "http://127.0.0.1:" + out.substr(5, out.find('\n') - 5);
    }
    static void TearDownTestSuite() { provider_.reset(); }

    // Tests change the key through setKey, so each one starts again from the valid key.
    void SetUp() override { setKey(kKey); }

    // nullopt leaves no key in the settings; "" sets an empty one. The two cases are tested
    // separately.
    void setKey(std::optional<std::string> key) {
        config.updateSettings([&](AppSettings& s) { s.claudeApiKey = key; });
    }

    // e.g. endpoint("echo") gives base_ + "/echo/v1/messages", the path the first test expects the
    // fake to report.
    static std::string endpoint(const std::string& scenario) {
        return base_ + "/" + scenario + "/v1/messages";
    }

    // A new service per call, sharing the system HTTP client and task pool. context.run() returns
    // only once the coroutine has finished, so the handler has filled the outcome before it is
    // returned.
    Outcome generate(const std::string& url, std::string prompt,
                     std::chrono::milliseconds timeout = 60s) {
        ClaudeService service(url, config, systemParts.http(), systemParts.tasks(), timeout);
        Outcome outcome;
        asio::io_context context;
        asio::co_spawn(context, service.generateAction(std::move(prompt)),
                       [&](std::exception_ptr error, Action action) {
                           if (error) {
                               outcome.error = error;
                           } else {
                               outcome.action = std::move(action);
                           }
                       });
        context.run();
        return outcome;
    }

    /// {"count": n, "last": {"method", "path", "headers", "body"}} as the fake received them.
    static json::object received() {
        // Only the url is set; the reply is the fake's record of what it received.
        HttpRequest request;
        request.url = base_ + "/requests";
        return json::parse(systemParts.http().perform(request).body).as_object();
    }

    // Declared before pool and config, which is built from both, so it is made first and destroyed
    // last.
    test::TempDir dir;
    asio::thread_pool pool{1};
    ConfigManager config{dir / "Quindle", pool.get_executor()};

    static inline std::unique_ptr<test::ChildProcess> provider_;
    static inline std::string base_;
};

// Checks the whole request (method, path, headers and the exact JSON body), then every field of
// the action built from the echoed object.
TEST_F(ClaudeServiceTest, SendsTheDocumentedRequestAndBuildsTheAction) {
    const std::string prompt =
        R"({"name":"Mute Zoom","icon":"mic.slash.fill","color":"#2D8CFF","type":"applescript",)"
        R"("script":"tell application \"zoom.us\" to activate","shortcutName":"ignored?"})";
    const Outcome outcome = generate(endpoint("echo"), prompt);
    ASSERT_TRUE(outcome.action) << outcome.errorText();

    const json::object last = received().at("last").as_object();
    EXPECT_EQ(last.at("method"), "POST");
    EXPECT_EQ(last.at("path"), "/echo/v1/messages");
    const json::object& headers = last.at("headers").as_object();
    EXPECT_EQ(headers.at("content-type"), "application/json");
    EXPECT_EQ(headers.at("x-api-key"), kKey);
    EXPECT_EQ(headers.at("anthropic-version"), "2023-06-01");

    const json::value body = json::parse(last.at("body").as_string());
    const json::object expected{
        {"model", "claude-sonnet-4-20250514"},
        {"max_tokens", 1024},
        {"system", claudeSystemPrompt()},
        {"messages", json::array{json::object{{"role", "user"}, {"content", prompt}}}},
    };
    EXPECT_EQ(body, expected);

    const Action& action = *outcome.action;
    // The identifier is 36 characters with no lowercase a to f.
    EXPECT_EQ(action.id.size(), 36U);
    EXPECT_EQ(action.id.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(action.name, "Mute Zoom");
    EXPECT_EQ(action.icon, "mic.slash.fill");
    EXPECT_EQ(action.color, "#2D8CFF");
    EXPECT_EQ(action.type, ActionType::appleScript);
    EXPECT_EQ(action.script, "tell application \"zoom.us\" to activate");
    EXPECT_EQ(action.command, std::nullopt);
    // Kept even though the type is AppleScript.
    EXPECT_EQ(action.shortcutName, "ignored?");
    EXPECT_EQ(action.url, std::nullopt);
    EXPECT_EQ(action.actions, std::nullopt);
    EXPECT_EQ(action.customIcon, std::nullopt);
    EXPECT_EQ(action.keyCombo, std::nullopt);
}

// The fenced scenario answers with prose around a fenced block; only the object inside is read.
TEST_F(ClaudeServiceTest, AFencedAnswerWithProseAroundItYieldsTheObjectInside) {
    const Outcome outcome = generate(endpoint("fenced"), "open a new tab in chrome");
    ASSERT_TRUE(outcome.action) << outcome.errorText();
    EXPECT_EQ(outcome.action->name, "New Chrome Tab");
    EXPECT_EQ(outcome.action->color, "#4285F4");
    EXPECT_EQ(outcome.action->script,
              "tell application \"Google Chrome\" to activate\ndelay 0.3\n"
              "tell application \"System Events\"\n    keystroke \"t\" using {command down}\n"
              "end tell");
}

// Each case is echoed back as the model's text. Type strings are mapped ("multi" becomes
// multiAction, "keyboard" keyboardShortcut, any unknown kind appleScript), backticks are removed
// even inside values ("say ```json hi``` there" becomes "say  hi there"), and surrounding prose or
// braces inside values leave the object intact.
TEST_F(ClaudeServiceTest, RepliesAreCleanedAndCutBeforeReading) {
    struct Case {
        const char* what;
        std::string modelText;
        ActionType type;
        std::optional<std::string> script;
        std::optional<std::string> command;
    };
    const std::string head = R"({"name":"N","icon":"star.fill","color":"#000000",)";
    const std::vector<Case> cases{
        {"bare object", head + R"("type":"shell","command":"ls"})", ActionType::shell, std::nullopt,
         "ls"},
        {"fence without prose, blank lines around",
         "\n\n```json\n" + head + R"("type":"vscode","command":"workbench.action.files.save"})" +
             "\n```\n\n",
         ActionType::vscode, std::nullopt, "workbench.action.files.save"},
        {"plain fence", "```\n" + head + R"("type":"chrome"})" + "\n```", ActionType::chrome,
         std::nullopt, std::nullopt},
        {"backticks inside a value are removed too",
         head + R"("type":"applescript","script":"say ```json hi``` there"})",
         ActionType::appleScript, "say  hi there", std::nullopt},
        {"braces inside a value do not disturb the cut",
         "Sure! " + head + R"("type":"system","script":"{x}"})" + " Done.", ActionType::system,
         "{x}", std::nullopt},
        {"multi", head + R"("type":"multi"})", ActionType::multiAction, std::nullopt, std::nullopt},
        {"keyboard", head + R"("type":"keyboard"})", ActionType::keyboardShortcut, std::nullopt,
         std::nullopt},
        {"unknown kind becomes AppleScript",
         head + R"("type":"osascript","script":"beep","url":"ignored"})", ActionType::appleScript,
         "beep", std::nullopt},
        {"null optional members are absent", head + R"("type":"shell","script":null})",
         ActionType::shell, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = generate(endpoint("echo"), c.modelText);
        ASSERT_TRUE(outcome.action) << outcome.errorText();
        EXPECT_EQ(outcome.action->type, c.type);
        EXPECT_EQ(outcome.action->script, c.script);
        EXPECT_EQ(outcome.action->command, c.command);
        // url stays absent in every case, including the one whose reply sets it.
        EXPECT_EQ(outcome.action->url, std::nullopt);
    }
}

// No braces, braces in the wrong order, a missing icon, a non-string name and a non-string script
// each fail with the JSON reader's own error, not an ActionError.
TEST_F(ClaudeServiceTest, AnswersThatHoldNoUsableObjectFailWithTheReadersError) {
    const std::vector<std::string> texts{
        "I cannot help with that.",
        "} backwards {",
        R"({"name":"N","color":"#000000","type":"shell"})",
        R"({"name":7,"icon":"i","color":"#000000","type":"shell"})",
        R"({"name":"N","icon":"i","color":"#000000","type":"shell","script":["x"]})",
    };
    for (const auto& text : texts) {
        const Outcome outcome = generate(endpoint("echo"), text);
        EXPECT_TRUE(outcome.failedWith<JsonDecodeError>()) << text << ": " << outcome.errorText();
    }
}

// Every failure here is an ActionError whose text starts "Execution failed: ". A 401 body is
// passed on verbatim, an error body that is not UTF-8 becomes "Unknown error", and an empty,
// spaced, hostless or non-http address is rejected as an invalid URL.
TEST_F(ClaudeServiceTest, EveryFailureHasItsText) {
    struct Case {
        const char* what;
        std::optional<std::string> key;
        std::string url;
        std::string text;
    };
    const std::string unauthorized =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    const std::vector<Case> cases{
        {"rejected key", kKey, endpoint("unauthorized"),
         "Execution failed: API error (401): " + unauthorized},
        {"error body that is not UTF-8", kKey, endpoint("bad-utf8"),
         "Execution failed: API error (500): Unknown error"},
        {"empty content", kKey, endpoint("empty"), "Execution failed: No content in response"},
        {"first block without text", kKey, endpoint("no-text"),
         "Execution failed: No content in response"},
        {"no address", kKey, "", "Execution failed: Invalid API URL"},
        {"address with a space", kKey, "https://api.example .com/v1/messages",
         "Execution failed: Invalid API URL"},
        {"address without host", kKey, "https:///v1/messages", "Execution failed: Invalid API URL"},
        {"not an http address", kKey, "file:///etc/passwd", "Execution failed: Invalid API URL"},
    };
    // Started before the loop, so the log of every case is collected for the check after it.
    test::captureLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setKey(c.key);
        const Outcome outcome = generate(c.url, "anything");
        EXPECT_TRUE(outcome.failedWith<ActionError>());
        EXPECT_EQ(outcome.errorText(), c.text);
    }
    // None of the runs, failing ones included, wrote the key into the log.
    EXPECT_EQ(test::capturedLog().find(kKey), std::string::npos);
}

/// A client whose exchange ends without an HTTP status, as a non-HTTP transport could.
class StatuslessClient final : public HttpClient {
  public:
    // Both calls return a default HttpResponse, which the test below expects the service to read
    // as having no status.
    HttpResponse perform(const HttpRequest&) override { return HttpResponse{}; }
    HttpResponse download(const HttpRequest&, const std::filesystem::path&,
                          const HttpProgress&) override {
        return HttpResponse{};
    }
};

// Uses the production URL with the statusless client, so no request leaves the process; any other
// kind of failure leaves text empty and fails the check.
TEST_F(ClaudeServiceTest, AnAnswerWithoutHttpStatusIsAnInvalidResponse) {
    StatuslessClient client;
    ClaudeService service(kClaudeMessagesUrl, config, client, systemParts.tasks());
    std::string text;
    asio::io_context context;
    asio::co_spawn(context, service.generateAction("anything"),
                   [&](std::exception_ptr error, Action) {
                       if (!error) {
                           return;
                       }
                       try {
                           std::rethrow_exception(error);
                       } catch (const ActionError& e) {
                           text = e.description();
                       } catch (...) {
                       }
                   });
    context.run();
    EXPECT_EQ(text, "Execution failed: Invalid response");
}

// A missing key and an empty key both fail before sending: the fake's request count is the same
// before and after.
TEST_F(ClaudeServiceTest, AMissingOrEmptyKeyFailsWithoutARequest) {
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        setKey(key);
        const auto before = received().at("count").as_int64();
        const Outcome outcome = generate(endpoint("echo"), "anything");
        EXPECT_EQ(outcome.errorText(), "Execution failed: Claude API key not configured");
        EXPECT_EQ(received().at("count").as_int64(), before);
    }
}

// Errors not produced by the service itself (an unparsable reply, a refused connection, a timeout)
// reach the caller as the original exception types.
TEST_F(ClaudeServiceTest, TransportAndReplyFormatErrorsPassThroughUnchanged) {
    const Outcome notJson = generate(endpoint("not-json"), "anything");
    EXPECT_TRUE(notJson.failedWith<JsonDecodeError>()) << notJson.errorText();

    asio::io_context context;
    // Binding to port 0 lets the system pick a free port; once the acceptor is closed, connecting
    // to that port is refused.
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    const auto closedPort = probe.local_endpoint().port();
    probe.close();
    const Outcome refused =
        generate("http://127.0.0.1:" + std::to_string(closedPort) + "/v1/messages", "anything");
    EXPECT_TRUE(refused.failedWith<HttpTransportError>()) << refused.errorText();

    // A 1 s timeout against the slow scenario must end as a transport error of the timedOut kind.
    const Outcome slow = generate(endpoint("slow"), "anything", 1s);
    ASSERT_TRUE(slow.failedWith<HttpTransportError>()) << slow.errorText();
    try {
        std::rethrow_exception(slow.error);
    } catch (const HttpTransportError& e) {
        EXPECT_EQ(e.kind(), HttpTransportError::Kind::timedOut);
    }
}

// The fake gives the same answer both times, so distinct identifiers show they are made per
// action, not from the reply.
TEST_F(ClaudeServiceTest, TheSameSentenceTwiceGivesTwoIdentifiers) {
    const Outcome first = generate(endpoint("fenced"), "new tab");
    const Outcome second = generate(endpoint("fenced"), "new tab");
    ASSERT_TRUE(first.action && second.action);
    EXPECT_NE(first.action->id, second.action->id);
}

}  // namespace
}  // namespace quindle
