#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

TEST(AtomicFileTest, ReplacesTheFileWholeWithOwnerOnlyModeAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    const auto file = dir / "doc.json";
    ASSERT_FALSE(writeFileAtomically(file, "first"));
    ASSERT_FALSE(writeFileAtomically(file, "second"));
    std::string text;
    ASSERT_FALSE(readWholeFile(file, text));
    EXPECT_EQ(text, "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(AtomicFileTest, FailuresAreReportedAndLeaveNothingBehind) {
    test::TempDir dir;
    EXPECT_TRUE(writeFileAtomically(dir / "missing-folder/doc.json", "x"));
    std::string text;
    EXPECT_TRUE(readWholeFile(dir / "nothing-here", text));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quindle
