#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quindle {

/// @brief The remembered recording preference: the application named by the most recent
/// recording request that named one. Kept in a small JSON file beside the settings, never
/// cleared. Safe to use from any thread.
class RecordingPreferences {
  public:
    /// @param file the JSON document; created (0600) on the first change.
    explicit RecordingPreferences(std::filesystem::path file);

    /// "user-defaults.json" in the user's configuration folder.
    static std::filesystem::path defaultFile();

    std::optional<std::string> recordingAppName();
    /// Remembers @p name; a failed write is logged and the value is still kept in memory.
    void setRecordingAppName(const std::string& name);

  private:
    void loadLocked();

    std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> appName_;
};

}  // namespace quindle
