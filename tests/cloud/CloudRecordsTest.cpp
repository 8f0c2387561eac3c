/*
 * Checks the translation between the local deck model and the cloud's rows and HTTP requests, with
 * no service or network involved. The row builders turn a profile, action or button into the
 * object that is uploaded. The decoders turn reply bodies back into plain records and throw
 * JsonDecodeError on any malformed row. CloudRequests builds the method, URL, headers, timeout and
 * body of each call, and decodeAuthResponse reads a sign-in reply. Expectations are literal JSON
 * or strings, so a renamed column or header shows up as a direct mismatch.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "cloud/AuthResponse.h"
#include "cloud/CloudRecords.h"
#include "cloud/CloudRequests.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

namespace json = boost::json;

// Every optional member is set, so the tests can see which ones a row keeps and which it drops;
// only the type varies between calls.
Action fullAction(ActionType type) {
    Action a;
    a.id = "A1";
    a.name = "Copy";
    a.icon = "doc.on.doc";
    a.color = "#FF0000";
    a.type = type;
    a.command = "echo hi";
    a.script = "return 1";
    a.shortcutName = "Shortcut";
    a.url = "https://example.com";
    a.actions = std::vector<std::string>{"X"};
    a.customIcon = "data:image/png;base64,AAAA";
    a.keyCombo = "cmd+c";
    return a;
}

// Parsed JSON compares without regard to member order, so each expectation fixes which columns
// appear and their values, not their order.
TEST(CloudRecordsTest, UploadRowsCarryTheCloudColumnsOnly) {
    Profile p;
    p.id = "P1";
    p.name = "Work";
    p.icon = "briefcase";
    p.rows = 5;
    p.columns = 6;
    EXPECT_EQ(profileRow(p, "U1"), json::parse(R"({"id":"P1","user_id":"U1","name":"Work",
        "icon":"briefcase","rows":5,"columns":6})"));

    // shortcutName, url, actions, customIcon and keyCombo never reach the action row; of the
    // optional members only command and script travel.
    EXPECT_EQ(actionRow(fullAction(ActionType::shell), "U1"),
              json::parse(R"({"id":"A1","user_id":"U1","name":"Copy","icon":"doc.on.doc",
        "color":"#FF0000","action_type":"shell","command":"echo hi","script":"return 1"})"));
    // With command and script reset, their columns are left out entirely rather than sent as null.
    Action bare = fullAction(ActionType::keyboardShortcut);
    bare.command.reset();
    bare.script.reset();
    EXPECT_EQ(actionRow(bare, "U1"), json::parse(R"({"id":"A1","user_id":"U1","name":"Copy",
        "icon":"doc.on.doc","color":"#FF0000","action_type":"keyboard"})"));

    // The fourth and fifth fields make this a folder with contents, yet the row carries neither;
    // profile_id comes from the argument, not from the button.
    DeckButton b{"B1", 7, std::string("A1"), true, std::vector<std::string>{"x"}, {}};
    EXPECT_EQ(buttonRow(b, "P1"),
              json::parse(R"({"id":"B1","profile_id":"P1","position":7,"action_id":"A1"})"));
    // Without an action id the action_id column is omitted, not written as null.
    b.actionId.reset();
    EXPECT_EQ(buttonRow(b, "P1"), json::parse(R"({"id":"B1","profile_id":"P1","position":7})"));
}

// Several wire names differ from the enumerator's spelling (multiAction goes as "multi",
// keyboardShortcut as "keyboard"), so the table pins each one.
TEST(CloudRecordsTest, ActionTypesTravelAsTheirRawNames) {
    const std::pair<ActionType, const char*> cases[] = {
        {ActionType::appleScript, "applescript"}, {ActionType::shell, "shell"},
        {ActionType::shortcut, "shortcut"},       {ActionType::chrome, "chrome"},
        {ActionType::vscode, "vscode"},           {ActionType::system, "system"},
        {ActionType::multiAction, "multi"},       {ActionType::keyboardShortcut, "keyboard"},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(actionRow(fullAction(type), "U").at("action_type"), name);
    }
}

// Members the records do not hold, such as user_id or the joined profiles object, are skipped.
// Nulls become nullopt, and a whole-number double like 3.0 is accepted for an integer column.
TEST(CloudRecordsTest, DecodesRowsAndIgnoresExtraMembers) {
    const auto profiles = decodeCloudProfiles(
        R"([{"id":"P1","user_id":"U","name":"Work","icon":null,"rows":null},
            {"id":"P2","name":"Home","icon":"house","rows":2,"columns":3.0}])");
    ASSERT_EQ(profiles.size(), 2U);
    EXPECT_EQ(profiles[0], (CloudProfile{"P1", "Work", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(profiles[1], (CloudProfile{"P2", "Home", "house", 2, 3}));

    const auto buttons = decodeCloudButtons(
        R"([{"id":"B1","profile_id":"P1","position":4,"action_id":null,
             "profiles":{"user_id":"U"}}])");
    ASSERT_EQ(buttons.size(), 1U);
    EXPECT_EQ(buttons[0], (CloudButton{"B1", "P1", 4, std::nullopt}));

    // An action type this build does not know is kept as its raw text rather than rejected.
    const auto actions = decodeCloudActions(
        R"([{"id":"A1","user_id":"U","name":"Run","action_type":"teleport","command":"ls"}])");
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0], (CloudAction{"A1", "Run", std::nullopt, std::nullopt, "teleport", "ls",
                                       std::nullopt}));
}

// One bad row rejects the whole reply. An error object instead of an array, a missing name, a
// string or a fractional number where an integer goes, a number where text goes, an HTML page and
// an empty body all throw.
TEST(CloudRecordsTest, AnyBadRowFailsTheWholeReply) {
    const char* badProfiles[] = {
        R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})",
        R"([{"id":"P1","name":"Ok"},{"id":"P2"}])",
        R"([{"id":"P1","name":"Ok","rows":"3"}])",
        R"([{"id":"P1","name":"Ok","icon":5}])",
        R"([{"id":"P1","name":"Ok","columns":2.5}])",
        "<html>Bad gateway</html>",
        "",
    };
    for (const char* body : badProfiles) {
        EXPECT_THROW(decodeCloudProfiles(body), JsonDecodeError) << body;
    }
    // position is required for a button, and action_type for an action.
    EXPECT_THROW(decodeCloudButtons(R"([{"id":"B1","profile_id":"P1"}])"), JsonDecodeError);
    EXPECT_THROW(decodeCloudActions(R"([{"id":"A1","name":"x"}])"), JsonDecodeError);
}

// Letters, digits and "-_.~" pass through. Every other byte, including each byte of a multibyte
// UTF-8 character, becomes %XX with uppercase hex.
TEST(CloudRequestsTest, IdsInUrlsArePercentEncoded) {
    EXPECT_EQ(percentEncode("0A5F-x_y.z~"), "0A5F-x_y.z~");
    EXPECT_EQ(percentEncode("a b&c=d/e?f#g,h"), "a%20b%26c%3Dd%2Fe%3Ff%23g%2Ch");
    EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");

    const CloudRequests requests("https://p.example", "KEY");
    // Encoding the id keeps an & or = inside it from adding its own query parameters or filters to
    // the request.
    EXPECT_EQ(requests.profilesDownload("u&select=x", "T").url,
              "https://p.example/rest/v1/profiles?user_id=eq.u%26select%3Dx&select=*");
    EXPECT_EQ(requests.positionUpdate("b&id=neq.0", 2, "T").url,
              "https://p.example/rest/v1/buttons?id=eq.b%26id%3Dneq.0");
}

TEST(CloudRequestsTest, RequestShapes) {
    const CloudRequests requests("https://p.example", "KEY");
    struct Case {
        HttpRequest request;
        const char* method;
        const char* url;
        HttpHeaders headers;
    };
    // Table calls carry the key and the bearer token. An upsert adds a JSON content type and the
    // merge-duplicates preference, so a repeated id updates its row; the position PATCH adds only
    // the content type.
    const HttpHeaders table{{"apikey", "KEY"}, {"Authorization", "Bearer T"}};
    HttpHeaders upsert = table;
    upsert.emplace_back("Content-Type", "application/json");
    upsert.emplace_back("Prefer", "resolution=merge-duplicates");
    HttpHeaders patch = table;
    patch.emplace_back("Content-Type", "application/json");
    // The auth call sends no Authorization header. The buttons download filters through an inner
    // join on profiles, because a button row holds profile_id but no user_id.
    const Case cases[] = {
        {requests.auth("/auth/v1/signup", {{"email", "e"}}),
         "POST",
         "https://p.example/auth/v1/signup",
         {{"Content-Type", "application/json"}, {"apikey", "KEY"}}},
        {requests.profilesDownload("U", "T"), "GET",
         "https://p.example/rest/v1/profiles?user_id=eq.U&select=*", table},
        {requests.buttonsDownload("U", "T"), "GET",
         "https://p.example/rest/v1/buttons?select=*,profiles!inner(user_id)&profiles.user_id=eq.U",
         table},
        {requests.actionsDownload("U", "T"), "GET",
         "https://p.example/rest/v1/actions?user_id=eq.U&select=*", table},
        {requests.upsert("actions", {{"id", "A"}}, "T"), "POST",
         "https://p.example/rest/v1/actions", upsert},
        {requests.positionUpdate("B", 3, "T"), "PATCH", "https://p.example/rest/v1/buttons?id=eq.B",
         patch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.request.method, c.method);
        EXPECT_EQ(c.request.url, c.url);
        EXPECT_EQ(c.request.headers, c.headers) << c.url;
        EXPECT_EQ(c.request.timeout, std::chrono::seconds(60));
    }
    // The position update's body holds nothing but the new position.
    EXPECT_EQ(json::parse(requests.positionUpdate("B", 3, "T").body),
              json::parse(R"({"position":3})"));
}

// The refresh token is optional, but an access token and a user with an id are required. A bare
// user, a token alone, a user without an id, an array and non-JSON text all throw.
TEST(AuthResponseTest, DecodesTheSessionAndRejectsRepliesWithoutOne) {
    const AuthResponse auth = decodeAuthResponse(
        R"({"access_token":"AT","token_type":"bearer","refresh_token":"RT",
            "user":{"id":"U1","email":"a@b.c","aud":"authenticated"}})");
    EXPECT_EQ(auth.access_token, "AT");
    EXPECT_EQ(auth.refresh_token, "RT");
    EXPECT_EQ(auth.user.id, "U1");
    EXPECT_EQ(auth.user.email, "a@b.c");
    EXPECT_FALSE(decodeAuthResponse(R"({"access_token":"AT","user":{"id":"U1"}})").refresh_token);
    for (const char* body : {R"({"id":"U1","email":"a@b.c"})", R"({"access_token":"AT"})",
                             R"({"access_token":"AT","user":{"email":"x"}})", "[]", "oops"}) {
        EXPECT_THROW(decodeAuthResponse(body), JsonDecodeError) << body;
    }
}

}  // namespace
}  // namespace quindle
