#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "model/JsonCodec.h"
#include "recording/RecordedEvent.h"

namespace quindle {
namespace {

namespace json = boost::json;

TEST(RecordedEventTest, KeysAndClicksRoundTripWithAbsentMembersLeftOut) {
    RecordedEvent keyEvent;
    keyEvent.type = EventType::keyDown;
    keyEvent.keyCode = 21;
    keyEvent.character = "4";
    keyEvent.modifiers = {"command", "shift"};
    keyEvent.delay = 0.25;

    RecordedEvent clickEvent;
    clickEvent.type = EventType::rightClick;
    clickEvent.delay = 1.5;
    clickEvent.x = 512.6;
    clickEvent.y = -3;

    const json::value keyJson = toJson(keyEvent);
    EXPECT_EQ(keyJson, json::parse(R"({"type":"keyDown","keyCode":21,"character":"4",)"
                                   R"("modifiers":["command","shift"],"delay":0.25})"));
    const json::value clickJson = toJson(clickEvent);
    EXPECT_EQ(
        clickJson,
        json::parse(R"({"type":"rightClick","modifiers":[],"delay":1.5,"x":512.6,"y":-3.0})"));

    EXPECT_EQ(recordedEventFromJson(keyJson), keyEvent);
    EXPECT_EQ(recordedEventFromJson(clickJson), clickEvent);
}

TEST(RecordedEventTest, ReadingAcceptsNullOptionalsAndIgnoresUnknownMembers) {
    const auto event = recordedEventFromJson(json::parse(
        R"({"type":"leftClick","modifiers":[],"delay":0,"keyCode":null,"x":1,"y":2,"extra":true})"));
    EXPECT_EQ(event.type, EventType::leftClick);
    EXPECT_FALSE(event.keyCode.has_value());
    EXPECT_EQ(event.x, 1.0);
}

TEST(RecordedEventTest, ReadingFailsOnMissingRequiredOrMistypedMembers) {
    const std::vector<const char*> invalid{
        R"({"modifiers":[],"delay":0})",
        R"({"type":"keyDown","delay":0})",
        R"({"type":"keyDown","modifiers":[]})",
        R"({"type":"middleClick","modifiers":[],"delay":0})",
        R"({"type":"keyDown","modifiers":"shift","delay":0})",
        R"({"type":"keyDown","modifiers":[1],"delay":0})",
        R"({"type":"keyDown","modifiers":[],"delay":"0.5"})",
        R"({"type":"keyDown","modifiers":[],"delay":0,"keyCode":1.5})",
        R"({"type":"keyDown","modifiers":[],"delay":0,"character":4})",
        R"({"type":"leftClick","modifiers":[],"delay":0,"x":"1"})",
        R"([])",
    };
    for (const char* text : invalid) {
        EXPECT_THROW(recordedEventFromJson(json::parse(text)), JsonDecodeError) << text;
    }
}

}  // namespace
}  // namespace quindle
