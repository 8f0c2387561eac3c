#include "platform/input/InputDevices.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

#include "platform/AsciiText.h"

namespace quindle {
namespace {

// The letter keys a keyboard has; power buttons, lid switches and media remotes lack them.
constexpr unsigned kLetterKeys[] = {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O,
                                    KEY_P, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K,
                                    KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M};

std::string readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

std::optional<unsigned> nodeNumber(std::string_view node) {
    if (!node.starts_with("event") || node.size() == 5) {
        return std::nullopt;
    }
    unsigned number = 0;
    const auto digits = node.substr(5);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

bool capabilityBit(std::string_view bitmap, unsigned bit) {
    constexpr unsigned kWordBits = sizeof(long) * CHAR_BIT;
    std::vector<std::string_view> words;
    const std::string_view text = trimAscii(bitmap, " \t\r\n");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    const std::size_t index = bit / kWordBits;  // counted from the last word
    if (index >= words.size()) {
        return false;
    }
    const std::string_view word = words[words.size() - 1 - index];
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (ec != std::errc() || end != word.data() + word.size()) {
        return false;
    }
    return ((value >> (bit % kWordBits)) & 1U) != 0;
}

std::optional<InputDeviceInfo> describeInputDevice(const std::filesystem::path& sysfsRoot,
                                                   std::string_view node) {
    if (!nodeNumber(node)) {
        return std::nullopt;
    }
    const std::filesystem::path device = sysfsRoot / std::string(node) / "device";
    const std::string events = readSmallFile(device / "capabilities" / "ev");
    if (!capabilityBit(events, EV_KEY)) {
        return std::nullopt;
    }
    const std::string keys = readSmallFile(device / "capabilities" / "key");
    InputDeviceInfo info;
    info.node = std::string(node);
    info.name = std::string(trimAscii(readSmallFile(device / "name"), " \t\r\n"));
    info.keyboard = std::all_of(std::begin(kLetterKeys), std::end(kLetterKeys),
                                [&keys](unsigned key) { return capabilityBit(keys, key); });
    info.pointer = capabilityBit(keys, BTN_LEFT);
    if (!info.keyboard && !info.pointer) {
        return std::nullopt;
    }
    return info;
}

std::vector<InputDeviceInfo> findInputDevices(const std::filesystem::path& sysfsRoot) {
    std::vector<InputDeviceInfo> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot, ec)) {
        if (auto info = describeInputDevice(sysfsRoot, entry.path().filename().string())) {
            found.push_back(std::move(*info));
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return nodeNumber(a.node) < nodeNumber(b.node); });
    return found;
}

}  // namespace quindle
