#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace quindle::test {

/// An Xvfb server of the test's own on a display number that Xvfb picks itself.
class XvfbServer {
  public:
    /// @param extraArgs more Xvfb arguments, e.g. {"-extension", "RECORD"} to leave one out.
    /// @param resetWhenIdle as Xvfb does by default: reset whenever the last client leaves.
    explicit XvfbServer(const std::vector<std::string>& extraArgs = {},
                        bool resetWhenIdle = false) {
        // With -displayfd, Xvfb picks a free display number itself and writes it to that
        // descriptor once it accepts clients; its own chatter is kept out of that pipe.
        // -noreset: otherwise the server resets whenever its last client leaves, which drops
        // held keys and refuses connections for a moment.
        std::string command = "exec /usr/bin/Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp";
        if (!resetWhenIdle) {
            command += " -noreset";
        }
        for (const auto& arg : extraArgs) {
            command += " " + arg;
        }
        command += " 3>&1 >/dev/null 2>&1";
        process_ = std::make_unique<ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", command}, std::vector<std::string>{});
        using namespace std::chrono_literals;
        if (process_->waitForOutput("\n", 20s)) {
            const std::string& out = process_->output();
            display_ = ":" + out.substr(0, out.find('\n'));
        }
    }

    ~XvfbServer() {
        // A clean exit removes the server's socket and lock file.
        process_->signal(SIGTERM);
        process_->wait();
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// ":N", or empty when the server did not come up.
    const std::string& display() const { return display_; }
    const std::string& output() const { return process_->output(); }

    /// Runs xdotool against this display and waits for it; its exit status. What it printed
    /// goes to standard error when it fails.
    int xdotool(const std::vector<std::string>& args) const {
        ChildProcess tool("/usr/bin/xdotool", args, {"DISPLAY=" + display_});
        const int status = tool.wait();
        if (status != 0) {
            std::fprintf(stderr, "xdotool exited with %d: %s\n", status, tool.output().c_str());
        }
        return status;
    }

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
};

}  // namespace quindle::test
