#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/AppSettings.h"
#include "model/Profile.h"

namespace quindle {

/// @brief Raised when a document or record does not decode; what() names the offending member.
class JsonDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Record <-> JSON. Writers omit optional members that have no value; readers treat a missing
// and a null member alike and reject the whole record when a member has the wrong JSON type or
// a required member is missing. Members a reader does not know are kept on the record
// (unknownMembers) and written back after the known ones, in their order, so a file from a
// newer build survives a save here. An action of a type this build does not know becomes
// ActionType::unknown with its type text and every other member kept.

boost::json::value toJson(const Action& action);
boost::json::value toJson(const DeckButton& button);
boost::json::value toJson(const Profile& profile);
boost::json::value toJson(const AppSettings& settings);

Action actionFromJson(const boost::json::value& json);
DeckButton buttonFromJson(const boost::json::value& json);
/// Rows and columns outside 1-12 are clamped into it, with a log line (see clampGridSize).
Profile profileFromJson(const boost::json::value& json);
/// Missing members take their defaults, except the two optional backend strings, which stay
/// empty so the configuration store can see that they need repairing.
AppSettings settingsFromJson(const boost::json::value& json);

/// An integer that fits an int: integral numbers, including ones written with a zero fraction
/// (5.0); nothing for any other value (5.5, "5", true, out of range).
std::optional<int> jsonInteger(const boost::json::value& value);

/// Parses text as JSON; rejects invalid UTF-8 and trailing garbage.
boost::json::value parseJson(std::string_view text);

std::string encodeProfiles(const std::vector<Profile>& profiles);
std::vector<Profile> decodeProfiles(std::string_view text);
std::string encodeSettings(const AppSettings& settings);
AppSettings decodeSettings(std::string_view text);

}  // namespace quindle
