/*
 * Clamps a profile's rows and columns into the allowed grid range, one value at a time, logging
 * each change with the profile, member, rejected value, range and value used.
 */
#include "model/GridSize.h"

#include <algorithm>
#include <string>

#include "platform/Log.h"

namespace quindle {
namespace {

void clampOne(int& value, const Profile& profile, std::string_view member,
              std::string_view source) {
    // Example: 100000 rows becomes 12 and 0 columns becomes 1; a value already in range returns
    // early without a log line.
    const int clamped = std::clamp(value, kMinGridSize, kMaxGridSize);
    if (clamped == value) {
        return;
    }
    logLine("Profile '" + profile.name + "' from " + std::string(source) + ": " +
            std::string(member) + " " + std::to_string(value) + " is outside " +
            std::to_string(kMinGridSize) + "-" + std::to_string(kMaxGridSize) + ", using " +
            std::to_string(clamped));
    value = clamped;
}

}  // namespace

void clampGridSize(Profile& profile, std::string_view source) {
    clampOne(profile.rows, profile, "rows", source);
    clampOne(profile.columns, profile, "columns", source);
}

}  // namespace quindle
