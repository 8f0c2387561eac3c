/*
 * Provides the "system" kind of live state: CPU load, memory use, hottest thermal zone or disk
 * use, sampled on timers run through the main queue. The factory checks the state object and
 * builds a SystemStateSource that holds a shared SystemSampler. start() takes a first reading (for
 * CPU, a baseline), and each timer firing reports a ButtonState and schedules the next. stop() and
 * the source's destruction set a flag and cancel the pending timer.
 */
#include "state/SystemStateSource.h"

#include <sys/statvfs.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/Log.h"
#include "state/SourceTimers.h"
#include "state/StateSpec.h"

namespace quindle {

// Only the first line is read, which must be the aggregate "cpu" line. At least four fields are
// required, and idle includes iowait when present. For example, "cpu 10 0 5 80 5" gives total 100,
// idle 85 and busy 15.
std::optional<CpuTimes> cpuTimesFromStat(std::string_view procStat) {
    const auto end = procStat.find('\n');
    std::istringstream line{std::string(procStat.substr(0, end))};
    std::string label;
    line >> label;
    if (label != "cpu") {
        return std::nullopt;
    }
    // user nice system idle iowait irq softirq steal (guest time is inside user already).
    std::uint64_t values[8] = {};
    int read = 0;
    while (read < 8 && line >> values[read]) {
        ++read;
    }
    if (read < 4) {
        return std::nullopt;
    }
    CpuTimes times;
    for (int i = 0; i < read; ++i) {
        times.total += values[i];
    }
    const std::uint64_t idle = values[3] + (read > 4 ? values[4] : 0);
    times.busy = times.total - idle;
    return times;
}

// Each line is read as key, number, then the rest of the line as unit; reading stops at the first
// line that does not fit that shape. MemTotal 8000000 kB with MemAvailable 2000000 kB gives 0.75.
// A missing key or a non-positive total gives nothing.
std::optional<double> memoryUsedFromMeminfo(std::string_view meminfo) {
    std::istringstream in{std::string(meminfo)};
    std::string key;
    double value = 0;
    std::string unit;
    std::optional<double> total;
    std::optional<double> available;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:") {
            total = value;
        } else if (key == "MemAvailable:") {
            available = value;
        }
    }
    if (!total || !available || *total <= 0) {
        return std::nullopt;
    }
    return std::clamp(1.0 - *available / *total, 0.0, 1.0);
}

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string percent(double share) {
    // Rounds to the nearest whole percent, so 0.126 gives "13%".
    return std::to_string(static_cast<int>(std::lround(share * 100))) + "%";
}

ButtonState shareState(std::string label, double share) {
    ButtonState state;
    state.text = std::move(label) + " " + percent(share);
    state.progress = share;
    return state;
}

enum class Metric { cpu, memory, temperature, disk };

class SystemSampler : public std::enable_shared_from_this<SystemSampler> {
  public:
    SystemSampler(const SystemStateContext& context, Metric metric, std::string path,
                  std::chrono::milliseconds interval, StateReport report)
        : context_(context),
          metric_(metric),
          path_(std::move(path)),
          interval_(interval),
          report_(std::move(report)) {}

    // CPU load is a difference between two readings, so start keeps a baseline and reports only
    // after firstCpuSample. The other metrics report at once.
    void start() {
        stopped_ = false;
        if (metric_ == Metric::cpu) {
            last_ = readCpu();
            schedule(context_.firstCpuSample);
            return;
        }
        sample();
    }

    void stop() {
        stopped_ = true;
        if (timer_) {
            context_.timers->cancel(*timer_);
            timer_.reset();
        }
    }

  private:
    void schedule(std::chrono::milliseconds delay) {
        // Each firing clears timer_ and, unless stop() has run since, samples, which reports and
        // schedules the next firing. The sampler is passed as a weak reference rather than owned.
        timer_ = afterOnMainQueue<SystemSampler>(*context_.timers, *context_.mainQueue, delay,
                                                 weak_from_this(), [](SystemSampler& self) {
                                                     self.timer_.reset();
                                                     if (!self.stopped_) {
                                                         self.sample();
                                                     }
                                                 });
    }

    std::optional<CpuTimes> readCpu() const {
        const auto text = readFile(context_.proc / "stat");
        return text ? cpuTimesFromStat(*text) : std::nullopt;
    }

    ButtonState read() {
        switch (metric_) {
            case Metric::cpu: {
                const auto now = readCpu();
                if (!now) {
                    return errorState("The processor load cannot be read");
                }
                // Without a baseline, the comparison is with zero, giving the average since boot.
                // For example, busy 200 of 1000 before and 300 of 1400 now gives 100/400 = 25%. If
                // no jiffies passed between readings, the result is 0.
                const auto before = last_.value_or(CpuTimes{});
                last_ = now;
                const auto total = now->total - before.total;
                const auto busy = now->busy - before.busy;
                return shareState(
                    "CPU",
                    total == 0 ? 0.0 : static_cast<double>(busy) / static_cast<double>(total));
            }
            case Metric::memory: {
                const auto text = readFile(context_.proc / "meminfo");
                const auto used = text ? memoryUsedFromMeminfo(*text) : std::nullopt;
                return used ? shareState("Memory", *used)
                            : errorState("The memory use cannot be read");
            }
            case Metric::temperature:
                return temperature();
            case Metric::disk: {
                struct statvfs fs {};
                // A failed call or a filesystem reporting no blocks is an error. Otherwise the
                // used share is measured against blocks available to unprivileged users, so
                // reserved blocks count as used.
                if (::statvfs(path_.c_str(), &fs) != 0 || fs.f_blocks == 0) {
                    return errorState("The disk use of " + path_ + " cannot be read");
                }
                return shareState("Disk", 1.0 - static_cast<double>(fs.f_bavail) /
                                                    static_cast<double>(fs.f_blocks));
            }
        }
        return {};
    }

    /// The hottest thermal zone, in degrees Celsius.
    ButtonState temperature() const {
        std::optional<double> hottest;
        std::error_code ec;
        // With the error-code overload, a missing thermal folder ends the loop at once, which
        // leads to the no-sensor error.
        for (const auto& zone :
             std::filesystem::directory_iterator(context_.sys / "class/thermal", ec)) {
            if (zone.path().filename().string().rfind("thermal_zone", 0) != 0) {
                continue;
            }
            const auto text = readFile(zone.path() / "temp");
            if (!text) {
                continue;
            }
            try {
                // Zone files hold millidegrees, so "52000" gives 52. stod skips leading whitespace
                // and stops at the trailing newline.
                const double celsius = std::stod(*text) / 1000.0;
                if (!hottest || celsius > *hottest) {
                    hottest = celsius;
                }
            } catch (const std::exception&) {
                continue;  // a zone that reads nothing sensible is not a sensor
            }
        }
        if (!hottest) {
            return errorState("No temperature sensor was found");
        }
        ButtonState state;
        state.text = std::to_string(static_cast<int>(std::lround(*hottest))) + " °C";
        // Progress maps 0–100 °C onto 0–1, clamped at both ends.
        state.progress = std::clamp(*hottest / 100.0, 0.0, 1.0);
        return state;
    }

    void sample() {
        report_(read());
        schedule(interval_);
    }

    SystemStateContext context_;
    Metric metric_;
    std::string path_;
    std::chrono::milliseconds interval_;
    StateReport report_;
    bool stopped_ = true;
    std::optional<CpuTimes> last_;
    std::optional<Timers::Id> timer_;
};

class SystemStateSource final : public StateSource {
  public:
    explicit SystemStateSource(std::shared_ptr<SystemSampler> sampler)
        : sampler_(std::move(sampler)) {}
    // Stopping here means no report follows the source's destruction.
    ~SystemStateSource() override { sampler_->stop(); }
    void start() override { sampler_->start(); }
    void stop() override { sampler_->stop(); }

  private:
    std::shared_ptr<SystemSampler> sampler_;
};

}  // namespace

StateSourceFactory systemStateSources(SystemStateContext context) {
    return [context](const boost::json::object& state,
                     StateReport report) -> std::unique_ptr<StateSource> {
        // An unknown or missing metric throws, and the button shows the message.
        const std::string name = stateString(state, "metric");
        Metric metric{};
        if (name == "cpu") {
            metric = Metric::cpu;
        } else if (name == "memory") {
            metric = Metric::memory;
        } else if (name == "temperature") {
            metric = Metric::temperature;
        } else if (name == "disk") {
            metric = Metric::disk;
        } else {
            throw std::invalid_argument(
                "A system state needs a metric: cpu, memory, temperature or disk");
        }
        // The path is kept for every metric, but only the disk reads it. An empty or absent path
        // means the root filesystem.
        std::string path = stateString(state, "path");
        if (path.empty()) {
            path = "/";
        }
        bool raised = false;
        // Intervals below minInterval are raised and logged rather than rejected.
        const auto interval = stateInterval(state, context.minInterval, raised);
        if (raised) {
            logLine("Live state: an interval below " + std::to_string(context.minInterval.count()) +
                    " ms was raised to it");
        }
        return std::make_unique<SystemStateSource>(std::make_shared<SystemSampler>(
            context, metric, std::move(path), interval, std::move(report)));
    };
}

}  // namespace quindle
