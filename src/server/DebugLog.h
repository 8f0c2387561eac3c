#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "platform/BackgroundWriter.h"

namespace quindle {

/// @brief The protocol's trace file: one line per event, "2025-03-01 14:05:09 +0000: message".
/// Control characters in a message are escaped (see appendLogText): one event, one line.
///
/// Thread-safe; lines of concurrent writers never interleave. Lines reach the file from a
/// background thread shortly after log() returns (flush() waits for them), because every
/// message writes several. When the file reaches its size cap it is renamed to "<name>.1"
/// (replacing an older one) and a new file is started. Write failures are ignored: the trace
/// never affects message handling.
class DebugLog {
  public:
    explicit DebugLog(std::filesystem::path file, std::uintmax_t maxBytes = 5 * 1024 * 1024);
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    /// $XDG_STATE_HOME/Quindle/quindle-debug.log
    static std::filesystem::path defaultPath();

    void log(std::string_view message);
    /// One line of a multi-line entry: its text in up to two pieces (a prefix and a value).
    struct Line {
        std::string_view head;
        std::string_view tail = {};
    };
    /// Several lines with one timestamp, written together (one hand-over instead of several).
    void log(std::initializer_list<Line> lines);
    /// Writes every line logged so far before returning.
    void flush();

    const std::filesystem::path& path() const { return file_; }

  private:
    void write(std::string_view lines);
    void open();
    void rotate();

    std::filesystem::path file_;
    std::uintmax_t maxBytes_;
    // The file stays open and its size is counted here rather than asked of the file system.
    // Only the writer's sink touches these.
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };
    bool folderReady_ = false;
    Descriptor out_;
    std::uintmax_t size_ = 0;
    // Last member: its thread stops before the state above goes away.
    BackgroundWriter writer_;
};

/// The current UTC time as "YYYY-MM-DD HH:MM:SS +0000".
std::string debugLogTimestamp();

}  // namespace quindle
