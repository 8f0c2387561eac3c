/*
 * Checks that rows and columns read from a saved profiles document are clamped into 1 to 12. Each
 * clamped value logs one line naming the profile, the member, the stored value and the value used.
 * Values below 1 become 1 and values above 12 become 12, out to the 32-bit extremes, and in-range
 * values log nothing.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "model/GridSize.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

// Rows and columns are spliced in as raw JSON text, so any number, however large or negative,
// reaches the decoder as written.
std::string profileDocument(const std::string& rows, const std::string& columns) {
    return R"([{"id":"p","name":"Main","icon":"star","rows":)" + rows + R"(,"columns":)" + columns +
           R"(,"buttons":[],"actions":[]}])";
}

TEST(GridSizeTest, ASavedDeckIsReadWithRowsAndColumnsBetweenOneAndTwelve) {
    struct Case {
        std::string rows;
        std::string columns;
        int expectedRows;
        int expectedColumns;
        std::string log;
    };
    // For example, rows 0 and columns -7 give a 1 × 1 grid and two log lines, rows before columns.
    const std::vector<Case> cases{
        {"5", "4", 5, 4, ""},
        {"1", "12", 1, 12, ""},
        {"100000", "4", 12, 4,
         "Profile 'Main' from a saved deck: rows 100000 is outside 1-12, using 12\n"},
        {"3", "13", 3, 12,
         "Profile 'Main' from a saved deck: columns 13 is outside 1-12, using 12\n"},
        {"0", "-7", 1, 1,
         "Profile 'Main' from a saved deck: rows 0 is outside 1-12, using 1\n"
         "Profile 'Main' from a saved deck: columns -7 is outside 1-12, using 1\n"},
        {"2147483647", "-2147483648", 12, 1,
         "Profile 'Main' from a saved deck: rows 2147483647 is outside 1-12, using 12\n"
         "Profile 'Main' from a saved deck: columns -2147483648 is outside 1-12, using 1\n"},
    };
    for (const auto& c : cases) {
        // Capture restarts for each case, so each comparison sees only that decode's lines.
        test::captureLog();
        const auto profiles = decodeProfiles(profileDocument(c.rows, c.columns));
        // The log is compared exactly, so both the wording and the order of lines matter.
        EXPECT_EQ(test::capturedLog(), c.log) << c.rows << " x " << c.columns;
        ASSERT_EQ(profiles.size(), 1U);
        EXPECT_EQ(profiles[0].rows, c.expectedRows) << c.rows;
        EXPECT_EQ(profiles[0].columns, c.expectedColumns) << c.columns;
    }
}

}  // namespace
}  // namespace quindle
