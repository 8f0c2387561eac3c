#include "server/Replies.h"

#include <cstdio>

#include "platform/ProcessLauncher.h"
#include "server/Graphemes.h"

namespace quindle {

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string quotesToApostrophes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '"') {
            c = '\'';
        }
    }
    return out;
}

std::string echoed(std::string_view text) {
    std::string shown = prefixGraphemes(text, kMaxEchoedCharacters);
    if (shown.size() < text.size()) {
        shown += "...";
    }
    return shown;
}

std::string resultPreview(std::string_view result, std::size_t characters) {
    std::string shown = prefixGraphemes(result, characters);
    if (shown.size() < result.size() && outputWasCut(result)) {
        if (!shown.empty() && shown.back() != '\n') {
            shown += '\n';
        }
        shown.append(kOutputCutMarker);
    }
    return shown;
}

std::string errorReply(std::string_view text) {
    return R"({"type":"error","success":false,"message":")" + jsonEscape(text) + "\"}";
}

}  // namespace quindle
