#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Eventually.h"
#include "TempDir.h"

namespace quindle::test {

/// A PulseAudio sound server of the test's own: one null output, clients on a private socket
/// without a cookie. PulseAudio refuses to run as root outside system mode, so as root it runs
/// as nobody (setpriv) in a runtime folder of its own; root reaches its socket all the same.
class SoundServer {
  public:
    SoundServer() {
        namespace fs = std::filesystem;
        fs::permissions(dir_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        runtime_ = dir_ / "runtime";
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            if (!nobody || !nogroup ||
                ::chown(runtime_.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
                return;
            }
        }
        start();
    }
    ~SoundServer() { stop(); }

    /// Starts the server (again) on the same socket; false when its socket did not appear.
    bool start() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove(socket(), ec);
        std::string program = "/usr/bin/pulseaudio";
        std::vector<std::string> args{
            "-n",
            "--load=module-null-sink",
            "--load=module-native-protocol-unix socket=" + socket().string() + " auth-anonymous=1",
            "--exit-idle-time=-1",
            "--daemonize=no",
            "--log-target=stderr"};
        if (::geteuid() == 0) {
            args.insert(args.begin(),
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        process_ = std::make_unique<ChildProcess>(
            program, args,
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.string(),
                                     "HOME=" + runtime_.string(),
                                     "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="});
        return eventually(
            [&] {
                process_->readAvailable();
                return fs::exists(socket(), ec);
            },
            std::chrono::seconds(20));
    }

    /// Kills the server, as a crash would.
    void stop() {
        if (process_) {
            process_->signal(SIGKILL);
            process_->wait();
            process_.reset();
        }
    }

    std::filesystem::path socket() const { return runtime_ / "native"; }
    /// A PULSE_SERVER value that reaches it.
    std::string address() const { return "unix:" + socket().string(); }
    std::string log() const { return process_ ? process_->output() : std::string(); }

  private:
    TempDir dir_;
    std::filesystem::path runtime_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace quindle::test
