#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Eventually.h"
#include "TempDir.h"

namespace quindle::test {

/// A headless sway with one 1280x720 output, no Xwayland, no borders, on a private runtime
/// folder. sway refuses to run as root, so as root it runs as nobody (setpriv); root reaches
/// its socket all the same. socket() is empty when it did not start.
class HeadlessSway {
  public:
    HeadlessSway() {
        namespace fs = std::filesystem;
        // sway (as nobody) must read its configuration, so this folder is world-readable;
        // the runtime folder belongs to it alone.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        const fs::path config = dir_ / "config";
        std::ofstream(config) << "output * resolution 1280x720 position 0 0\n"
                                 "xwayland disable\n"
                                 "default_border none\n"
                                 "focus_follows_mouse no\n";
        runtime_ = dir_ / "runtime";
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        std::string program = "/usr/bin/sway";
        std::vector<std::string> args{"-c", config.string()};
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            if (!nobody || !nogroup ||
                ::chown(runtime_.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
                return;
            }
            args.insert(args.begin(),
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        sway_ = std::make_unique<ChildProcess>(
            program, args,
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.string(),
                                     "HOME=" + dir_.path().string(), "WLR_BACKENDS=headless",
                                     "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                     "WLR_HEADLESS_OUTPUTS=1", "WAYLAND_DISPLAY=", "DISPLAY="});
        // The socket appears once sway listens; sway's output is read while waiting.
        eventually(
            [&] {
                sway_->readAvailable();
                for (const char* name : {"wayland-1", "wayland-0"}) {
                    if (fs::exists(runtime_ / name) &&
                        fs::exists(runtime_ / (std::string(name) + ".lock"))) {
                        socket_ = (runtime_ / name).string();
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20));
    }

    /// The absolute path of the Wayland socket, a valid WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }
    std::string log() const { return sway_ ? sway_->output() : std::string(); }
    /// Ends sway (SIGTERM) and waits for it.
    void stop() {
        if (!sway_) {
            return;
        }
        // A SIGTERM that lands before sway's event loop runs is lost (the loop's start clears
        // the request to stop), so it is repeated until sway goes, and sway is killed if not.
        const bool ended = eventually(
            [&] {
                sway_->signal(SIGTERM);
                sway_->readAvailable();
                return sway_->exited();
            },
            std::chrono::seconds(5), std::chrono::milliseconds(100));
        if (!ended) {
            sway_->signal(SIGKILL);
        }
        sway_->wait();
    }

  private:
    TempDir dir_;
    std::filesystem::path runtime_;
    std::unique_ptr<ChildProcess> sway_;
    std::string socket_;
};

}  // namespace quindle::test
