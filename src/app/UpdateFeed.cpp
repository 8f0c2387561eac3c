#include "app/UpdateFeed.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <vector>

#include "platform/AsciiText.h"

namespace quindle {
namespace {

std::string requiredString(const boost::json::object& feed, std::string_view key) {
    const auto* value = feed.if_contains(key);
    if (value == nullptr || !value->is_string() || value->get_string().empty()) {
        throw UpdateError("The update feed is not valid: \"" + std::string(key) +
                          "\" is missing or not a text");
    }
    return std::string(value->get_string());
}

std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto dot = text.find('.', start);
        const auto end = dot == std::string_view::npos ? text.size() : dot;
        parts.push_back(text.substr(start, end - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts;
}

int comparePart(std::string_view a, std::string_view b) {
    auto digits = [](std::string_view s) {
        std::size_t n = 0;
        while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])) != 0) {
            ++n;
        }
        return n;
    };
    std::string_view numberA = a.substr(0, digits(a));
    std::string_view numberB = b.substr(0, digits(b));
    // Leading zeros carry no value; after them the longer number is the larger.
    auto trim = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') {
            s.remove_prefix(1);
        }
        return s;
    };
    numberA = trim(numberA);
    numberB = trim(numberB);
    if (numberA.size() != numberB.size()) {
        return numberA.size() < numberB.size() ? -1 : 1;
    }
    if (const int c = numberA.compare(numberB); c != 0) {
        return c;
    }
    const auto restA = a.substr(digits(a));
    const auto restB = b.substr(digits(b));
    // "1.0" is newer than "1.0rc1": a bare number beats one with a suffix.
    if (restA.empty() != restB.empty()) {
        return restA.empty() ? 1 : -1;
    }
    return restA.compare(restB);
}

}  // namespace

UpdateItem parseUpdateFeed(std::string_view text) {
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) {
        throw UpdateError("The update feed is not valid: not a JSON object");
    }
    const auto& feed = value.get_object();
    UpdateItem item{requiredString(feed, "version"), requiredString(feed, "url"),
                    requiredString(feed, "sha256")};
    item.sha256 = toLowerAscii(item.sha256);
    const bool hex = item.sha256.size() == 64 &&
                     std::all_of(item.sha256.begin(), item.sha256.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex) {
        throw UpdateError("The update feed is not valid: \"sha256\" is not a SHA-256 digest");
    }
    if (!isAcceptableUpdateURL(item.url)) {
        throw UpdateError("The update feed is not valid: the download address must use https");
    }
    return item;
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto partsA = splitDots(a);
    const auto partsB = splitDots(b);
    const std::size_t n = std::max(partsA.size(), partsB.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view partA = i < partsA.size() ? partsA[i] : "0";
        const std::string_view partB = i < partsB.size() ? partsB[i] : "0";
        if (const int c = comparePart(partA, partB); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

bool isAcceptableUpdateURL(std::string_view url) {
    if (url.starts_with("https://")) {
        return url.size() > 8;
    }
    for (const std::string_view local :
         {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"}) {
        if (url.starts_with(local)) {
            return true;
        }
    }
    return false;
}

}  // namespace quindle
