#include "platform/LogText.h"

#include <algorithm>

namespace quindle {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isC0OrDelete(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

/// U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F.
bool isC1At(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace

void appendLogText(std::string& out, std::string_view text) {
    // Almost every line is plain: one scan, one append.
    const auto special = std::find_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return isC0OrDelete(byte) || byte == 0xC2;
    });
    std::size_t at = static_cast<std::size_t>(special - text.begin());
    out.append(text.substr(0, at));
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isC0OrDelete(c)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (isC1At(text, at)) {
            const auto code = static_cast<unsigned char>(text[++at]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string logText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendLogText(out, text);
    return out;
}

}  // namespace quindle
