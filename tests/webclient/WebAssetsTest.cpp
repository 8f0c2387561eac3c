#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "webclient/WebAssets.h"

namespace quindle {
namespace {

std::string readSource(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUINDLE_WEBCLIENT_SOURCE_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PageCase {
    const char* name;
    const char* file;
    std::string_view (*page)();
    const char* title;
};

class WebAssetsTest : public testing::TestWithParam<PageCase> {};

// The embedded bytes must be the file exactly as it stands in the source tree: the build has to
// pick up every edit, and nothing may be cut, re-encoded or terminated early.
TEST_P(WebAssetsTest, EmbeddedPageEqualsTheSourceFile) {
    const auto& param = GetParam();
    const std::string source = readSource(param.file);
    ASSERT_FALSE(source.empty()) << param.file;
    const std::string_view embedded = param.page();
    EXPECT_EQ(embedded.size(), source.size());
    EXPECT_TRUE(embedded == source) << param.file << " differs from its embedded copy";
    EXPECT_EQ(embedded.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_NE(embedded.find(std::string("<title>") + param.title + "</title>"),
              std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(Pages, WebAssetsTest,
                         testing::Values(PageCase{"WebClient", "index.html", &webClientPage,
                                                  "Quindle Remote"},
                                         PageCase{"AccessDenied", "access-denied.html",
                                                  &accessDeniedPage, "Access Denied - Quindle"},
                                         PageCase{"Pairing", "pair.html", &pairingPage,
                                                  "Pair this device - Quindle"}),
                         [](const testing::TestParamInfo<PageCase>& pageCase) {
                             return std::string(pageCase.param.name);
                         });

TEST(WebAssetsLogoTest, PageCarriesTheLogoAsAPngDataUrl) {
    const std::string_view page = webClientPage();
    const auto logo = page.find("id=\"appLogo\"");
    ASSERT_NE(logo, std::string_view::npos);
    const auto url = page.find("src=\"data:image/png;base64,iVBORw0KGgo", logo);
    EXPECT_NE(url, std::string_view::npos) << "the logo must be an embedded PNG";
}

TEST(WebAssetsIconFontTest, EmbeddedFontEqualsTheCommittedSubset) {
    const std::string source = readSource("icons/material-symbols-rounded-subset.woff2");
    const std::string_view embedded = iconFont();
    ASSERT_FALSE(source.empty());
    EXPECT_TRUE(embedded == source) << "the embedded icon font differs from the committed file";
    EXPECT_EQ(embedded.substr(0, 4), "wOF2") << "a WOFF2 file";
    // A phone over the tunnel pays for every byte of it.
    EXPECT_LE(embedded.size(), 200U * 1024U);
}

}  // namespace
}  // namespace quindle
