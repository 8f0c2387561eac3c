/*
 * Unit tests for server helpers that need no running server: grapheme-aware truncation and UTF-8
 * repair, JSON error replies, the content security policy built from page text, and the rotating,
 * timestamped debug log. Each test builds its input directly and compares the exact output.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

#include "TempDir.h"
#include "platform/AtomicFile.h"
#include "server/DebugLog.h"
#include "server/Graphemes.h"
#include "server/Replies.h"
#include "server/SecurityHeaders.h"

namespace quindle {
namespace {

TEST(GraphemesTest, PrefixCountsUserPerceivedCharacters) {
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const std::string combining = "e\xCC\x81";  // e + combining acute
    // A limit beyond the text's length returns the text unchanged.
    EXPECT_EQ(prefixGraphemes("abc", 5), "abc");
    EXPECT_EQ(prefixGraphemes("abcdef", 3), "abc");
    // A limit of one keeps a whole multi-code-point sequence, so a cut never lands inside a
    // cluster.
    EXPECT_EQ(prefixGraphemes(family + "x", 1), family);
    EXPECT_EQ(prefixGraphemes(flag + flag, 1), flag);
    EXPECT_EQ(prefixGraphemes(combining + combining, 1), combining);
    EXPECT_EQ(prefixGraphemes("", 3), "");
}

TEST(GraphemesTest, InvalidBytesBecomeReplacementCharacters) {
    // The stray byte becomes the three-byte encoding of U+FFFD, while a valid two-byte sequence
    // passes through untouched.
    EXPECT_EQ(sanitizeUtf8("ok\xff"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(sanitizeUtf8("\xC3\xA9"), "\xC3\xA9");
}

TEST(RepliesTest, EscapedValuesKeepRepliesValid) {
    const std::string nasty = "a\"b\\c\nd\x01";
    const auto reply = errorReply(nasty);
    // Parsing the reply back proves the quote, backslash, newline and control byte were escaped,
    // not merely that the text looks right.
    EXPECT_EQ(boost::json::parse(reply).at("message").as_string(), nasty);
    EXPECT_EQ(quotesToApostrophes("say \"hi\""), "say 'hi'");
}

// Hashes follow the pages: every inline script, style sheet and handler, nothing loaded by src.
TEST(SecurityHeadersTest, ThePolicyHashesWhatThePagesHoldInline) {
    // SHA-256 of "" and of "abc", in base64.
    const std::string empty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    const std::string abc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
    // Only inline text is hashed: the src script adds nothing, the empty script gives the empty
    // hash, the onload handler needs 'unsafe-hashes', and "<scripts>" is not a script tag.
    const std::string policy = contentSecurityPolicyFor(
        {"<style>abc</style><script src=\"/app.js\"></script><script></script>",
         "<img onload=\"abc\"><scripts>x</scripts>"});
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self' " + empty + " 'unsafe-hashes' " + abc +
                  "; style-src 'self' " + abc +
                  "; font-src 'self'; img-src 'self' data:; connect-src 'self'; manifest-src "
                  "'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
                  "frame-ancestors 'none'");
    // A page that still names the public font service gets that service and no other.
    const std::string withFonts = contentSecurityPolicyFor(
        {"<link href=\"https://fonts.googleapis.com/css2?family=x\" rel=\"stylesheet\">"});
    EXPECT_NE(withFonts.find("style-src 'self' https://fonts.googleapis.com;"), std::string::npos);
    EXPECT_NE(withFonts.find("font-src 'self' https://fonts.gstatic.com;"), std::string::npos);
}

TEST(DebugLogTest, LinesAreStampedAndTheFileRotatesAtItsCap) {
    test::TempDir dir;
    // A 200-byte cap, so forty lines from four threads must rotate at least once.
    DebugLog log(dir / "state/quindle-debug.log", 200);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 10; ++i) {
                log.log("writer " + std::to_string(t));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    log.flush();
    std::string current;
    std::string previous;
    // Both the current file and the rotated ".1" file must be readable, showing a rotation
    // happened.
    ASSERT_FALSE(readWholeFile(log.path(), current));
    ASSERT_FALSE(readWholeFile(dir / "state/quindle-debug.log.1", previous));
    EXPECT_LE(current.size(), 200U);
    for (const std::string* text : {&current, &previous}) {
        std::size_t start = 0;
        while (start < text->size()) {
            const auto end = text->find('\n', start);
            // Every chunk ends in a newline, so rotation never cuts a line in half.
            ASSERT_NE(end, std::string::npos);
            const std::string line = text->substr(start, end - start);
            // "YYYY-MM-DD HH:MM:SS +0000: writer N"
            EXPECT_EQ(line.size(), 35U) << line;
            // A fixed layout with a matching writer digit shows that lines from concurrent writers
            // never interleave.
            EXPECT_EQ(line.substr(19, 17), " +0000: writer " + line.substr(34));
            start = end + 1;
        }
    }
}

}  // namespace
}  // namespace quindle
