// Names as the tray and `quindle devices` show them: invisible and direction-changing
// characters written out, everything that draws something kept. The web client's
// tests/web/logic/names.test.mjs holds the same cases.
#include <gtest/gtest.h>

#include "platform/VisibleText.h"

namespace quindle {
namespace {

TEST(VisibleTextTest, InvisibleAndLayoutChangingCharactersAreWrittenOut) {
    const std::pair<std::string, std::string> table[] = {
        // A right-to-left override that makes "invoice" + U+202E + "gpj.exe" read "invoiceexe.jpg".
        {"invoice\u202Egpj.exe", "invoice<U+202E>gpj.exe"},
        {"\u2066isolated\u2069 \u202A"
         "embedded\u202C \u200Fmark\u200E",
         "<U+2066>isolated<U+2069> <U+202A>embedded<U+202C> <U+200F>mark<U+200E>"},
        {"\u061C"
         "arabic letter mark",
         "<U+061C>arabic letter mark"},
        {"zero\u200Bwidth\u2060joiner\u2064", "zero<U+200B>width<U+2060>joiner<U+2064>"},
        {"soft\u00ADhyphen", "soft<U+00AD>hyphen"},
        {"\uFEFF"
         "byte order mark",
         "<U+FEFF>byte order mark"},
        {"\u3164\uFFA0", "<U+3164><U+FFA0>"},
        // C0, DEL, C1 controls and the line and paragraph separators.
        {std::string("two\nlines\ttab\0", 14), "two<U+000A>lines<U+0009>tab<U+0000>"},
        {"del\x7F next\u0085 csi\u009B", "del<U+007F> next<U+0085> csi<U+009B>"},
        {"line\u2028para\u2029", "line<U+2028>para<U+2029>"},
        // Tag characters can hide a whole text; outside a flag they are written out.
        {"ok\U000E0041\U000E0042", "ok<U+E0041><U+E0042>"},
        {"\U000E0001", "<U+E0001>"},
        // A joiner between letters hides in a word.
        {"Pay\u200Dpal", "Pay<U+200D>pal"},
        {"\U0001F468\u200D", "\U0001F468<U+200D>"},
        {"\u200D\U0001F4BB", "<U+200D>\U0001F4BB"},
        // Bytes that are not UTF-8 (overlong, a surrogate, cut short) cannot be shown at all.
        {"bad\xFF\xC0\xAF", "bad\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"cut\xE2\x80", "cut\uFFFD\uFFFD"},
    };
    for (const auto& [name, shown] : table) {
        EXPECT_EQ(visibleText(name), shown) << shown;
    }
}

TEST(VisibleTextTest, NamesThatDrawWhatTheyHoldAreShownAsTheyAre) {
    const std::string kept[] = {
        "",
        "Play/Pause",
        "caf\u00E9",
        "\u65E5\u672C\u8A9E",
        "\u0645\u0631\u062D\u0628\u0627",
        "\u05E9\u05DC\u05D5\u05DD",
        "\U0001F600 smile",
        "a <U+202E> typed out",
        // Emoji joined into one picture, with and without the emoji presentation selector.
        "\U0001F468\u200D\U0001F4BB Code",
        "\u2764\uFE0F\u200D\U0001F525",
        "\U0001F3F3\uFE0F\u200D\U0001F308",
        "\U0001F408\u200D\u2B1B",
        // The flag of Scotland: a black flag and its tags.
        "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F flag",
        // An ideographic variation selector picks a glyph; it is not a format character.
        "\u845B\U000E0100",
    };
    for (const auto& name : kept) {
        EXPECT_EQ(visibleText(name), name) << name;
    }
}

}  // namespace
}  // namespace quindle
