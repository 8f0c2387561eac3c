#include "server/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace quindle {

std::string prefixGraphemes(std::string_view utf8, std::size_t count) {
    // Fast path: a text with no more bytes than the limit has no more characters either.
    if (utf8.size() <= count) {
        return std::string(utf8);
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string out;
    if (U_FAILURE(status)) {
        text.tempSubString(0, static_cast<int32_t>(count)).toUTF8String(out);
        return out;
    }
    breaks->setText(text);
    int32_t end = breaks->first();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        end = next;
    }
    text.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace quindle
