#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HeadlessSway.h"

namespace quindle::test {

/// The one headless sway of a test program: started by the first test that asks, stopped
/// when the program's tests are over.
inline HeadlessSway& sharedSway() {
    struct Stop : ::testing::Environment {
        explicit Stop(HeadlessSway* sway) : sway_(sway) {}
        void TearDown() override { sway_->stop(); }
        HeadlessSway* sway_;
    };
    static HeadlessSway* sway = [] {
        auto* started = new HeadlessSway();
        ::testing::AddGlobalTestEnvironment(new Stop(started));
        return started;
    }();
    return *sway;
}

/// A window of the key logger with @p appId, mapped (and so focused) once this returns.
inline std::unique_ptr<ChildProcess> openSwayWindow(const HeadlessSway& sway,
                                                    const std::string& appId) {
    auto window = std::make_unique<ChildProcess>(
        QUINDLE_KEY_LOGGER, std::vector<std::string>{appId},
        std::vector<std::string>{"WAYLAND_DISPLAY=" + sway.socket()});
    EXPECT_TRUE(window->waitForOutput("ready", std::chrono::seconds(20))) << window->output();
    return window;
}

inline void closeWindow(std::unique_ptr<ChildProcess>& window) {
    window->signal(SIGTERM);
    window->wait();
    window.reset();
}

}  // namespace quindle::test
