/*
 * Checks the compiled-in web assets against the files they come from. Each page test bundles its
 * source page with bundlePage, rewrites asset references to fingerprinted paths with
 * withFingerprints, and requires the embedded copy to match byte for byte. The table test walks
 * webAssets(): it decodes the gzip and brotli forms, recomputes the SHA-256 entity tag and
 * fingerprint, and looks each asset up by both of its addresses through findWebAsset. Two further
 * tests check that the page shows the served logo and that the embedded icon font equals the
 * committed file.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "TempDir.h"
#include "platform/Sha256.h"
#include "webclient/WebAssets.h"
#include "webclient/embed/PageBundle.h"

namespace quindle {
namespace {

// Reads a file from the web client source folder whole and unchanged; a file that cannot be opened
// gives an empty string.
std::string readSource(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUINDLE_WEBCLIENT_SOURCE_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The source with every quoted reference to a fingerprinted asset replaced by its
/// content-addressed path, as the build writes it.
std::string withFingerprints(std::string text) {
    // Assets without a fingerprinted path are left alone.
    for (const auto& asset : webAssets()) {
        if (asset.fingerprintedPath.empty()) {
            continue;
        }
        // An opening double quote, single quote or parenthesis marks a reference, as in src="...",
        // '...' or a CSS url(...).
        for (const char quote : {'"', '\'', '('}) {
            const std::string from = quote + std::string(asset.path);
            const std::string to = quote + std::string(asset.fingerprintedPath);
            // Advancing past the inserted text stops the scan from matching inside what was just
            // written.
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
                 at += to.size()) {
                text.replace(at, from.size(), to);
            }
        }
    }
    return text;
}

std::string gunzip(std::string_view coded) {
    z_stream stream{};
    // A window of 15 plus 16 makes zlib expect a gzip header rather than a bare zlib stream.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // Output is capped at 4 MiB; a larger asset does not reach Z_STREAM_END in this single call
    // and comes back as the corrupt marker.
    std::string out(4 * 1024 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    // total_out counts the bytes written, so the buffer is trimmed to the decoded length.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string("<corrupt gzip>");
}

std::string unbrotli(std::string_view coded) {
    // The same 4 MiB cap applies; size goes in as the capacity and comes back as the decoded
    // length.
    std::string out(4 * 1024 * 1024, '\0');
    std::size_t size = out.size();
    const auto result =
        BrotliDecoderDecompress(coded.size(), reinterpret_cast<const uint8_t*>(coded.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? out : std::string("<corrupt brotli>");
}

struct PageCase {
    const char* name;
    const char* file;
    std::string_view (*page)();
    const char* title;
};

class WebAssetsTest : public testing::TestWithParam<PageCase> {};

// The embedded bytes must be the file as it stands in the source tree, bundled with the sources
// it inlines: the build has to pick up every edit, and nothing may be cut, re-encoded or
// terminated early.
TEST_P(WebAssetsTest, EmbeddedPageEqualsTheSourceFile) {
    const auto& param = GetParam();
    const test::TempDir work;
    // The expected text is rebuilt the way the build makes it: bundle the source page, then swap
    // asset references for fingerprinted paths.
    const std::string source = withFingerprints(
        bundlePage(readSource(param.file),
                   std::filesystem::path(QUINDLE_WEBCLIENT_SOURCE_DIR) / param.file,
                   QUINDLE_ESBUILD_EXECUTABLE, work.path())
            .html);
    ASSERT_FALSE(source.empty()) << param.file;
    const std::string_view embedded = param.page();
    EXPECT_EQ(embedded.size(), source.size());
    EXPECT_TRUE(embedded == source) << param.file << " differs from its embedded copy";
    // rfind starting at position 0 can only match a prefix, so the page must begin with the
    // doctype.
    EXPECT_EQ(embedded.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_NE(embedded.find(std::string("<title>") + param.title + "</title>"),
              std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WebAssetsTest,
    testing::Values(PageCase{"WebClient", "index.html", &webClientPage, "Quindle Remote"},
                    PageCase{"AccessDenied", "access-denied.html", &accessDeniedPage,
                             "Access Denied - Quindle"},
                    PageCase{"Pairing", "pair.html", &pairingPage, "Pair this device - Quindle"}),
    [](const testing::TestParamInfo<PageCase>& pageCase) {
        // The case name becomes the test name suffix, giving for example
        // Pages/WebAssetsTest.EmbeddedPageEqualsTheSourceFile/Pairing.
        return std::string(pageCase.param.name);
    });

// Every coded form must decode to the bytes themselves, every entity tag must name its bytes,
// and both addresses of an asset must find it.
TEST(WebAssetsTableTest, CodedFormsTagsAndAddressesMatchTheBytes) {
    // The sets catch duplicates, because insert returns false in second when the value is already
    // present.
    std::set<std::string_view> tags;
    std::set<std::string_view> paths;
    for (const auto& asset : webAssets()) {
        SCOPED_TRACE(std::string(asset.path));
        ASSERT_FALSE(asset.bytes.empty());
        if (!asset.gzip.empty()) {
            EXPECT_TRUE(gunzip(asset.gzip) == asset.bytes);
            // A coded form is kept only when it is smaller than the plain bytes.
            EXPECT_LT(asset.gzip.size(), asset.bytes.size());
        }
        if (!asset.brotli.empty()) {
            EXPECT_TRUE(unbrotli(asset.brotli) == asset.bytes);
            EXPECT_LT(asset.brotli.size(), asset.bytes.size());
        }
        const std::string hash = sha256Hex(asset.bytes);
        // The tag is the first 32 hex digits of the SHA-256 of the bytes, enclosed in double
        // quotes.
        EXPECT_EQ(asset.etag, "\"" + hash.substr(0, 32) + "\"");
        EXPECT_TRUE(tags.insert(asset.etag).second) << "two assets share an entity tag";
        // An asset with an empty path gets no address checks.
        if (asset.path.empty()) {
            continue;
        }
        EXPECT_TRUE(paths.insert(asset.path).second) << "two assets share an address";
        EXPECT_EQ(findWebAsset(asset.path), &asset);
        // Under /assets/, the fingerprinted path carries the first 12 hex digits of the hash
        // between dots, as in logo.<12 digits>.png, and resolves to the same table entry.
        if (asset.path.starts_with("/assets/")) {
            EXPECT_NE(asset.fingerprintedPath.find("." + hash.substr(0, 12) + "."),
                      std::string_view::npos)
                << asset.fingerprintedPath;
            EXPECT_EQ(findWebAsset(asset.fingerprintedPath), &asset);
        } else {
            EXPECT_TRUE(asset.fingerprintedPath.empty());
        }
    }
    EXPECT_EQ(findWebAsset("/assets/nothing.js"), nullptr);
    // Unknown and empty addresses both find nothing.
    EXPECT_EQ(findWebAsset(""), nullptr);
    // Text that compresses well is shipped coded; the page shell always is.
    EXPECT_FALSE(webClientPageAsset().gzip.empty());
    EXPECT_FALSE(webClientPageAsset().brotli.empty());
    EXPECT_EQ(webClientPageAsset().contentType, "text/html; charset=utf-8");
}

TEST(WebAssetsLogoTest, PageShowsTheServedLogoByItsCacheableAddress) {
    const std::string_view page = webClientPage();
    const auto logo = page.find("id=\"appLogo\"");
    ASSERT_NE(logo, std::string_view::npos);
    const std::string_view marker = "src=\"";
    const auto src = page.find(marker, logo);
    ASSERT_NE(src, std::string_view::npos);
    const auto start = src + marker.size();
    // Takes the src value up to its closing quote.
    const std::string_view address = page.substr(start, page.find('"', start) - start);
    EXPECT_TRUE(address.starts_with("/assets/logo.") && address.ends_with(".png")) << address;
    const WebAsset* asset = findWebAsset(address);
    ASSERT_NE(asset, nullptr) << address << " is not served";
    EXPECT_EQ(asset->contentType, "image/png");
    // The first eight bytes must be the PNG signature.
    EXPECT_EQ(asset->bytes.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(page.find("data:image/png;base64"), std::string_view::npos)
        << "no inline copy of the logo";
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
