#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TempDir.h"
#include "recording/RecordingPreferences.h"

namespace quindle {
namespace {

TEST(RecordingPreferencesTest, RemembersTheLatestNameAcrossInstancesInAPrivateFile) {
    test::TempDir dir;
    const auto file = dir / "Quindle" / "user-defaults.json";
    {
        RecordingPreferences preferences(file);
        EXPECT_EQ(preferences.recordingAppName(), std::nullopt);
        preferences.setRecordingAppName("Notes");
        preferences.setRecordingAppName("Say \"hi\"");
    }
    RecordingPreferences reopened(file);
    EXPECT_EQ(reopened.recordingAppName(), "Say \"hi\"");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST(RecordingPreferencesTest, AnUnreadableFileMeansNoName) {
    test::TempDir dir;
    for (const char* text : {"not json", R"({"recordingAppName":7})", "[]"}) {
        std::ofstream(dir / "defaults.json") << text;
        RecordingPreferences preferences(dir / "defaults.json");
        EXPECT_EQ(preferences.recordingAppName(), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace quindle
