// The "holdKeys" member of a keyboard action through the stored format.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "model/JsonCodec.h"
#include "model/JsonMembers.h"

namespace quindle {
namespace {

// A keyboard action with every required member but without its closing brace; each case appends
// its holdKeys member, if any, and the brace.
constexpr const char* kKeyboard =
    R"({"id":"k","name":"Talk","icon":"mic","color":"#ff0000","type":"keyboard","keyCombo":"ctrl+m")";

TEST(HoldKeysCodecTest, StoredTrueSurvivesAndFalseOrAbsentIsNotWritten) {
    struct Case {
        const char* member;
        bool held;
        bool written;
    };
    // true reads as held and is written back; false reads the same as absent and, like absent,
    // writes nothing.
    for (const Case& c : {Case{R"(,"holdKeys":true})", true, true},
                          Case{R"(,"holdKeys":false})", false, false}, Case{"}", false, false}}) {
        SCOPED_TRACE(c.member);
        const Action action = actionFromJson(parseJson(std::string(kKeyboard) + c.member));
        EXPECT_EQ(action.holdKeys, c.held);
        EXPECT_TRUE(action.unknownMembers.empty()) << "a known member, not carried as unknown";
        const auto written = toJson(action).as_object();
        EXPECT_EQ(written.contains("holdKeys"), c.written);
        // Reading the written object gives an equal action, so leaving false out loses nothing.
        EXPECT_EQ(actionFromJson(written), action);
    }
}

// A string, even one like "yes", is not turned into a boolean: the whole action is refused.
TEST(HoldKeysCodecTest, ANonBooleanHoldKeysFailsTheRecord) {
    EXPECT_THROW(actionFromJson(parseJson(std::string(kKeyboard) + R"(,"holdKeys":"yes"})")),
                 JsonDecodeError);
}

}  // namespace
}  // namespace quindle
