#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace quindle {

/// @brief The protocol's trace file: one line per event, "2025-03-01 14:05:09 +0000: message".
///
/// Thread-safe; lines of concurrent writers never interleave. When the file reaches its size
/// cap it is renamed to "<name>.1" (replacing an older one) and a new file is started. Write
/// failures are ignored: the trace never affects message handling.
class DebugLog {
public:
    explicit DebugLog(std::filesystem::path file, std::uintmax_t maxBytes = 5 * 1024 * 1024);
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    /// $XDG_STATE_HOME/Quindle/quindle-debug.log
    static std::filesystem::path defaultPath();

    void log(std::string_view message);

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
    std::uintmax_t maxBytes_;
    std::mutex mutex_;
    bool folderReady_ = false;
    // Every message writes several lines, so the file stays open and its size is counted here
    // rather than asked of the file system per line.
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

/// The current UTC time as "YYYY-MM-DD HH:MM:SS +0000".
std::string debugLogTimestamp();

}  // namespace quindle
