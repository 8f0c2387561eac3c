#include "server/HttpCaching.h"

#include "platform/AsciiText.h"

namespace quindle {
namespace {

/// Calls @p each with every element of a comma-separated header list, trimmed.
template <typename Each>
void forEachListElement(std::string_view list, Each each) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto element = trimAscii(list.substr(0, comma));
        if (!element.empty()) {
            each(element);
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
}

/// The q-value of one Accept-Encoding element ("gzip;q=0.5"), in thousandths; 1000 without one,
/// 0 for a malformed one (a browser that sends garbage gets the safe answer).
int weightOf(std::string_view parameters) {
    int weight = 1000;
    while (!parameters.empty()) {
        const auto semicolon = parameters.find(';');
        const auto parameter = trimAscii(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view{}
                                                         : parameters.substr(semicolon + 1);
        if (parameter.size() < 2 || toLowerAscii(parameter[0]) != 'q' || parameter[1] != '=') {
            continue;
        }
        const auto value = trimAscii(parameter.substr(2));
        // 0, 0.x, 0.xx, 0.xxx, 1, 1.0…: read as thousandths.
        if (value.empty() || (value[0] != '0' && value[0] != '1') || value.size() > 5 ||
            (value.size() > 1 && value[1] != '.')) {
            return 0;
        }
        int thousandths = (value[0] - '0') * 1000;
        int scale = 100;
        for (std::size_t i = 2; i < value.size(); ++i, scale /= 10) {
            if (value[i] < '0' || value[i] > '9') {
                return 0;
            }
            thousandths += (value[i] - '0') * scale;
        }
        weight = thousandths > 1000 ? 0 : thousandths;
    }
    return weight;
}

}  // namespace

ContentCoding chooseContentCoding(std::string_view acceptEncoding, bool haveGzip, bool haveBrotli) {
    // -1: not mentioned.
    int gzip = -1;
    int brotli = -1;
    int any = -1;
    forEachListElement(acceptEncoding, [&](std::string_view element) {
        const auto semicolon = element.find(';');
        const auto name = toLowerAscii(trimAscii(element.substr(0, semicolon)));
        const int weight =
            weightOf(semicolon == std::string_view::npos ? std::string_view{}
                                                         : element.substr(semicolon + 1));
        if (name == "gzip" || name == "x-gzip") {
            gzip = weight;
        } else if (name == "br") {
            brotli = weight;
        } else if (name == "*") {
            any = weight;
        }
    });
    if (gzip < 0) {
        gzip = any;
    }
    if (brotli < 0) {
        brotli = any;
    }
    if (haveBrotli && brotli > 0 && (!haveGzip || brotli >= gzip)) {
        return ContentCoding::brotli;
    }
    if (haveGzip && gzip > 0) {
        return ContentCoding::gzip;
    }
    return ContentCoding::identity;
}

bool ifNoneMatchNames(std::string_view ifNoneMatch, std::string_view etag) {
    bool named = false;
    forEachListElement(ifNoneMatch, [&](std::string_view tag) {
        if (tag.starts_with("W/")) {
            tag.remove_prefix(2);
        }
        named = named || tag == "*" || tag == etag;
    });
    return named;
}

}  // namespace quindle
