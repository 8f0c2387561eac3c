/*
 * Tests how a provider's reply object becomes an Action: a state whose source is a command is
 * always stored paused, whatever the reply says, while other sources are kept as given. onLook is
 * kept as sent, a state or onLook that is not an object is rejected, and null counts as absent.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "ai/GeneratedAction.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

namespace json = boost::json;

// A fixed shell reply; an empty stateJson leaves out the state member altogether.
Action generate(std::string_view stateJson) {
    json::object reply{{"name", "VPN"},
                       {"icon", "lock.fill"},
                       {"color", "#34C759"},
                       {"type", "shell"},
                       {"command", "nmcli connection up vpn"}};
    if (!stateJson.empty()) {
        reply["state"] = json::parse(stateJson);
    }
    return makeAction(generatedActionFromJson(reply));
}

TEST(GeneratedActionTest, AStateCommandFromTheProviderIsStoredPausedAndOtherSourcesAreNot) {
    struct Case {
        const char* state;
        // The expected state is compared as parsed JSON, so member order does not matter.
        const char* stored;  ///< the state the action must carry
    };
    const Case cases[] = {
        {R"({"source":"command","command":"test -f ~/.vpn","toggle":true,"intervalMs":2000})",
         R"({"source":"command","command":"test -f ~/.vpn","toggle":true,"intervalMs":2000,)"
         R"("paused":true})"},
        // The provider cannot let its own command run by saying it is allowed.
        {R"({"source":"command","command":"journalctl -f","watch":true,"paused":false})",
         R"({"source":"command","command":"journalctl -f","watch":true,"paused":true})"},
        // Sources that start no command of the provider's run as they are.
        {R"({"source":"volume"})", R"({"source":"volume"})"},
        {R"({"source":"system","metric":"cpu","intervalMs":1000})",
         R"({"source":"system","metric":"cpu","intervalMs":1000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const Action action = generate(c.state);
        ASSERT_TRUE(action.state.has_value());
        // Only the command-source cases gain "paused":true; a "paused":false from the provider is
        // overridden.
        EXPECT_EQ(json::value(*action.state), json::parse(c.stored));
        // What the store writes and reads back still says paused.
        EXPECT_EQ(actionFromJson(toJson(action)).state, action.state);
    }
}

TEST(GeneratedActionTest, OnLookIsKeptAndAnActionWithoutStateGetsNone) {
    json::object reply{{"name", "Mute"},
                       {"icon", "speaker.wave.2.fill"},
                       {"color", "#FF3B30"},
                       {"type", "shell"},
                       {"command", "pactl set-sink-mute @DEFAULT_SINK@ toggle"},
                       {"state", {{"source", "volume"}}},
                       {"onLook", {{"name", "Muted"}, {"icon", "speaker.slash.fill"}}}};
    const Action withLook = makeAction(generatedActionFromJson(reply));
    ASSERT_TRUE(withLook.onLook.has_value());
    EXPECT_EQ(json::value(*withLook.onLook),
              json::parse(R"({"name":"Muted","icon":"speaker.slash.fill"})"));

    // The same reply without a state gives an action with neither state nor onLook, and its
    // command is unchanged.
    const Action plain = generate("");
    EXPECT_FALSE(plain.state.has_value());
    EXPECT_FALSE(plain.onLook.has_value());
    EXPECT_EQ(plain.command, "nmcli connection up vpn");
}

TEST(GeneratedActionTest, AStateOrLookThatIsNotAnObjectIsRejected) {
    for (const char* key : {"state", "onLook"}) {
        SCOPED_TRACE(key);
        json::object reply{
            {"name", "X"}, {"icon", "star"}, {"color", "#000000"}, {"type", "shell"}};
        reply[key] = "test -f ~/.vpn";
        // A plain string where an object is required makes the reader throw JsonDecodeError.
        EXPECT_THROW(static_cast<void>(generatedActionFromJson(reply)), JsonDecodeError);
        // null counts as absent, as for the other optional members
        reply[key] = nullptr;
        EXPECT_FALSE(makeAction(generatedActionFromJson(reply)).state.has_value());
    }
}

}  // namespace
}  // namespace quindle
