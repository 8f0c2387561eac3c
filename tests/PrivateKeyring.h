#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace quindle::test {

/// A private session bus (dbus-daemon) in @p dir, and on request gnome-keyring-daemon on it
/// with its login keyring created and unlocked with a known password, in a home folder of its
/// own. The bus has none of the system's service folders, so nothing is started on it by
/// activation (the installed keyring daemon would be, with the real home folder).
class PrivateKeyring {
  public:
    explicit PrivateKeyring(const std::filesystem::path& dir) : dir_(dir) {
        for (const char* sub : {"run", "data", "home"}) {
            std::filesystem::create_directories(dir_ / sub);
        }
        ::chmod((dir_ / "run").c_str(), 0700);
        address_ = "unix:path=" + (dir_ / "bus").string();
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << address_
            << "</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        bus_ = std::make_unique<ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                     "--print-address=1"},
            std::vector<std::string>{});
        busUp_ = bus_->waitForOutput("\n", std::chrono::seconds(10));
    }
    ~PrivateKeyring() {
        keyring_.reset();
        bus_.reset();
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool busUp() const { return busUp_; }
    const std::string& address() const { return address_; }
    std::string busOutput() const { return bus_->output(); }

    /// What the keyring daemon and the tools talking to it run with.
    std::vector<std::string> environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (dir_ / "home").string(),
                "XDG_DATA_HOME=" + (dir_ / "data").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string()};
    }

    /// Starts the keyring daemon and waits until it owns its name on the bus; the exit status
    /// of that wait (0 when it did).
    int startKeyring() {
        keyring_ = std::make_unique<ChildProcess>(
            "/bin/sh",
            std::vector<std::string>{
                "-c",
                "printf %s \"$0\" | exec gnome-keyring-daemon --unlock --foreground "
                "--components=secrets",
                "test-password"},
            environment());
        return gdbus({"wait", "--session", "--timeout", "20", "org.freedesktop.secrets"});
    }

    /// Locks the login keyring, as a desktop does after a timeout; 0 when it worked.
    int lock() {
        return gdbus({"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['/org/freedesktop/secrets/collection/login']"});
    }

    /// Output of the last gdbus run, for a failure message.
    const std::string& toolOutput() const { return toolOutput_; }

  private:
    int gdbus(const std::vector<std::string>& args) {
        ChildProcess tool("/usr/bin/gdbus", args, environment());
        const int status = tool.wait();
        toolOutput_ = tool.output();
        return status;
    }

    std::filesystem::path dir_;
    std::string address_;
    bool busUp_ = false;
    std::string toolOutput_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace quindle::test
