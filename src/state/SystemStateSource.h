#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/MainQueue.h"
#include "platform/Timers.h"
#include "state/StateLimits.h"
#include "state/StateSource.h"

namespace quindle {

/// @brief Where "system" states read from; tests point the roots at folders of their own.
struct SystemStateContext {
    MainQueue* mainQueue = nullptr;
    Timers* timers = nullptr;
    std::filesystem::path proc{"/proc"};
    std::filesystem::path sys{"/sys"};
    std::chrono::milliseconds minInterval = kMinStateInterval;
    /// The first CPU reading compares with one taken this long before.
    std::chrono::milliseconds firstCpuSample = kMinStateInterval;
};

/// Busy and total jiffies of all processors, from the "cpu" line of /proc/stat.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
[[nodiscard]] std::optional<CpuTimes> cpuTimesFromStat(std::string_view procStat);

/// The share of memory in use (1 - MemAvailable / MemTotal) from /proc/meminfo.
[[nodiscard]] std::optional<double> memoryUsedFromMeminfo(std::string_view meminfo);

/// @brief The factory of "system" states: {"source": "system", "metric": "cpu" | "memory" |
/// "temperature" | "disk", "intervalMs": 2000}, with "path" for the disk (default "/"). Each
/// reports a text ("CPU 12%", "Memory 40%", "52 °C", "Disk 71%") and a progress, every
/// interval.
[[nodiscard]] StateSourceFactory systemStateSources(SystemStateContext context);

}  // namespace quindle
