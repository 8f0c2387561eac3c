#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DeckBuilders.h"
#include "Eventually.h"
#include "TempDir.h"
#include "model/JsonCodec.h"
#include "model/Profile.h"

namespace quindle::test {

/// A configuration home for a `quindle --headless` child: settings choosing a free port and
/// the given deck.
class SoakHome {
  public:
    explicit SoakHome(const std::vector<Profile>& profiles) {
        std::filesystem::create_directories(configFolder());
        std::ofstream(configFolder() / "settings.json")
            << R"({"serverPort":0,"requirePairing":false})";
        std::ofstream(profilesFile()) << encodeProfiles(profiles);
    }

    std::filesystem::path configFolder() const { return dir / "config/Quindle"; }
    std::filesystem::path profilesFile() const { return configFolder() / "profiles.json"; }
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                "XDG_STATE_HOME=" + (dir / "state").string(),
                "XDG_DATA_HOME=" + (dir / "data").string()};
    }

    TempDir dir;
};

/// A running `quindle --headless` and the port it listens on (0 when it did not start).
class HeadlessQuindle {
  public:
    /// @p wrapper runs before the binary (e.g. setpriv to drop privileges).
    HeadlessQuindle(const SoakHome& home, const std::vector<std::string>& wrapper = {})
        : log_(home.dir / "quindle.log") {
        // The console goes to a file: a pipe nobody drains during a long burst would fill up
        // and stall the server's logging.
        // A log left by an earlier run in the same home must not be mistaken for this one's.
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
        std::vector<std::string> args{"-c", "log=$1; shift; exec \"$@\" >\"$log\" 2>&1", "sh",
                                      log_.string()};
        args.insert(args.end(), wrapper.begin(), wrapper.end());
        args.push_back(QUINDLE_BINARY);
        args.push_back("--headless");
        process = std::make_unique<ChildProcess>("/bin/sh", args, home.environment());
        pid_ = lastPid();
        if (waitForOutput("Quindle started successfully!", std::chrono::seconds(15))) {
            std::smatch match;
            const std::regex started("WebSocket server started on port (\\d+)");
            const std::string out = output();
            if (std::regex_search(out, match, started)) {
                port = static_cast<std::uint16_t>(std::stoi(match[1]));
            }
        }
    }

    /// Everything the child has printed so far.
    std::string output() const {
        std::ifstream file(log_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
        return eventually([&] { return output().find(text) != std::string::npos; }, limit);
    }

    /// Open descriptors of the child, counted in /proc.
    std::size_t openDescriptors() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
            ++n;
        }
        return n;
    }

    /// Resident memory of the child in KiB.
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

    std::unique_ptr<ChildProcess> process;
    std::uint16_t port = 0;

  private:
    // ChildProcess keeps its pid private; the child just forked is found through /proc as
    // the process whose parent is this one (tests start one quindle at a time).
    static pid_t lastPid() {
        pid_t newest = -1;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid()) {
                newest = std::max(newest, static_cast<pid_t>(std::stoi(name)));
            }
        }
        return newest;
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
};

/// A profile with @p buttons shell actions running `true`.
inline Profile soakProfile(const std::string& id, const std::string& name, int buttons = 1) {
    Profile profile = makeProfile(id);
    profile.name = name;
    for (int i = 0; i < buttons; ++i) {
        const std::string actionId = id + "-true-" + std::to_string(i);
        profile.actions.push_back(shellAction(actionId, "true", "True"));
        profile.buttons.push_back(buttonAt(id + "-button-" + std::to_string(i), i, actionId));
    }
    return profile;
}

}  // namespace quindle::test
