#include "platform/VisibleText.h"

#include <cstdint>
#include <vector>

namespace quindle {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kBlackFlag = 0x1F3F4;

bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}

/// Code points of @p text; every byte that does not start a well-formed sequence is one
/// U+FFFD.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 1;
        char32_t value = lead;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1FU;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0FU;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07U;
            least = 0x10000;
        } else if (lead >= 0x80) {
            length = 0;
        }
        for (std::size_t k = 1; length > 1 && k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : 0;
            if ((next & 0xC0U) != 0x80U) {
                length = 0;
                break;
            }
            value = (value << 6) | (next & 0x3FU);
        }
        if (length == 0 || value < least || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

void encode(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

/// Characters that draw nothing themselves or change the layout of what follows.
bool isHidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x115F ||
           c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
           c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE00FF) || (c >= 0xE01F0 && c <= 0xE0FFF);
}

/// The emoji that joiners combine: symbols, dingbats, arrows and the pictographic planes.
/// U+FE0F (emoji presentation) counts as the pictograph it follows.
bool isPictograph(char32_t c) {
    return (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFE0F;
}

constexpr char kHex[] = "0123456789ABCDEF";

void appendEscape(std::string& out, char32_t c) {
    out += "<U+";
    int digits = c > 0xFFFF ? (c > 0xFFFFF ? 6 : 5) : 4;
    while (digits-- > 0) {
        out += kHex[(c >> (4 * digits)) & 0xF];
    }
    out += '>';
}

}  // namespace

std::string visibleText(std::string_view name) {
    const std::vector<char32_t> points = decode(name);
    std::string out;
    out.reserve(name.size());
    bool inFlag = false;  // within the tags that follow a black flag
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        inFlag = isTag(c) && (inFlag || (i > 0 && points[i - 1] == kBlackFlag));
        const bool joinsEmoji = c == kZeroWidthJoiner && i > 0 && i + 1 < points.size() &&
                                isPictograph(points[i - 1]) && isPictograph(points[i + 1]);
        if (isHidden(c) && !joinsEmoji && !inFlag) {
            appendEscape(out, c);
        } else {
            encode(out, c);
        }
    }
    return out;
}

}  // namespace quindle
