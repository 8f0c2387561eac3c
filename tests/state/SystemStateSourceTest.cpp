/*
 * Tests the system state sources (cpu, memory, temperature, disk) against fake proc and sys trees
 * in a temporary folder. Posted work runs inline and timers advance by hand, so every report lands
 * in states synchronously and in order, and timing is wholly driven by the test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ManualTimers.h"
#include "TempDir.h"
#include "state/SystemStateSource.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

// Runs each posted task at once on the caller's thread, so a source's report is in states before
// the call that caused it returns.
class InlineQueue final : public MainQueue {
  public:
    void post(std::function<void()> fn) override { fn(); }
};

// Creates parent folders first so the nested fake proc and sys paths can be written in one step.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class SystemStateSourceTest : public ::testing::Test {
  protected:
    SystemStateSourceTest() {
        context.mainQueue = &queue;
        context.timers = &timers;
        context.proc = dir / "proc";
        context.sys = dir / "sys";
        // Delay before the second cpu reading, the one that yields the first report.
        context.firstCpuSample = 250ms;
    }

    std::unique_ptr<StateSource> make(boost::json::object state) {
        return systemStateSources(context)(state, [this](ButtonState s) { states.push_back(s); });
    }

    InlineQueue queue;
    test::ManualTimers timers;
    test::TempDir dir;
    SystemStateContext context;
    std::vector<ButtonState> states;
};

TEST_F(SystemStateSourceTest, CpuIsTheBusyShareBetweenTwoReadings) {
    write(dir / "proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    auto cpu = make({{"source", "system"}, {"metric", "cpu"}, {"intervalMs", 1000}});
    cpu->start();
    // One reading gives no share, so nothing is reported until the second.
    EXPECT_TRUE(states.empty());
    // 300 more busy of 400 more in all.
    write(dir / "proc/stat", "cpu  300 0 200 900 0 0 0 0 0 0\n");
    timers.advance(250ms);
    ASSERT_EQ(states.size(), 1U);
    EXPECT_EQ(states[0].text, "CPU 75%");
    EXPECT_EQ(states[0].progress, 0.75);
    timers.advance(1s);
    EXPECT_EQ(states.size(), 2U);
    // After stop, the timer no longer fires: five more seconds add no report.
    cpu->stop();
    timers.advance(5s);
    EXPECT_EQ(states.size(), 2U);
}

TEST_F(SystemStateSourceTest, MemoryTemperatureAndDisk) {
    // Memory 75% is (MemTotal 1000 − MemAvailable 250) / 1000; MemFree would give 90%.
    write(dir / "proc/meminfo", "MemTotal:  1000 kB\nMemFree: 100 kB\nMemAvailable:  250 kB\n");
    write(dir / "sys/class/thermal/thermal_zone0/temp", "41000\n");
    // The shown 52 °C and 0.524 come from this hotter zone (52400 / 1000 / 100); cooling_device0's
    // 99000 is not read as a sensor.
    write(dir / "sys/class/thermal/thermal_zone1/temp", "52400\n");
    write(dir / "sys/class/thermal/cooling_device0/temp", "99000\n");
    make({{"source", "system"}, {"metric", "memory"}})->start();
    make({{"source", "system"}, {"metric", "temperature"}})->start();
    make({{"source", "system"}, {"metric", "disk"}, {"path", "/"}})->start();
    make({{"source", "system"}, {"metric", "disk"}, {"path", "/no/such/disk"}})->start();
    ASSERT_EQ(states.size(), 4U);
    EXPECT_EQ(states[0].text, "Memory 75%");
    EXPECT_EQ(states[1].text, "52 °C");
    EXPECT_DOUBLE_EQ(*states[1].progress, 0.524);
    ASSERT_TRUE(states[2].progress);
    EXPECT_TRUE(*states[2].progress >= 0 && *states[2].progress <= 1);
    EXPECT_EQ(states[3].error, "The disk use of /no/such/disk cannot be read");

    // With no sys tree at all, temperature reports an error; an unknown metric throws already when
    // the source is made.
    std::filesystem::remove_all(dir / "sys");
    make({{"source", "system"}, {"metric", "temperature"}})->start();
    EXPECT_EQ(states.back().error, "No temperature sensor was found");
    EXPECT_THROW(make({{"source", "system"}, {"metric", "gpu"}}), std::invalid_argument);
}

}  // namespace
}  // namespace quindle
