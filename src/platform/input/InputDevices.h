#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief An event device under /dev/input as the kernel describes it in sysfs.
struct InputDeviceInfo {
    std::string node;       ///< "event3": the name in /sys/class/input and /dev/input
    std::string name;       ///< the device's own name, "AT Translated Set 2 keyboard"
    bool keyboard = false;  ///< reports key events for the letter keys
    bool pointer = false;   ///< reports a left button
    bool operator==(const InputDeviceInfo&) const = default;
};

/// The event device @p node (as "event3") from its capabilities under @p sysfsRoot
/// (/sys/class/input), when it is a keyboard or a pointer; nothing otherwise or when the
/// kernel does not describe it (it is gone, or @p node is no event device).
std::optional<InputDeviceInfo> describeInputDevice(const std::filesystem::path& sysfsRoot,
                                                   std::string_view node);

/// Every keyboard and pointer under @p sysfsRoot, in node order (event2 before event10).
std::vector<InputDeviceInfo> findInputDevices(const std::filesystem::path& sysfsRoot);

/// Bit @p bit of a capability bitmap as sysfs prints it: hexadecimal words of the kernel's
/// long, most significant first, separated by spaces ("120013" or "3 0 0 fffffffe").
bool capabilityBit(std::string_view bitmap, unsigned bit);

}  // namespace quindle
