/*
 * Checks end to end that a LanAnnouncer built with makeAvahiPublisher makes its service findable
 * over mDNS and then withdraws it. PrivateAvahi starts a throwaway dbus-daemon and avahi-daemon
 * that see only the loopback interface. The test points this process's DBUS_SYSTEM_BUS_ADDRESS at
 * that bus before publishing. It then polls avahi-browse until a resolved entry shows up,
 * unpublishes, and polls again until the entry is gone. The resolved line is split into fields and
 * compared, and so is the log captured while the announcer lived.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "RemoteTestSupport.h"
#include "remote/LanAnnouncer.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

/// A D-Bus system bus and an Avahi daemon of the test's own, on the loopback interface only,
/// so nothing is announced beyond this machine. The daemon runs in a mount namespace with an
/// empty /run, so it never meets (or disturbs) the machine's own daemon's pid file and socket.
class PrivateAvahi {
  public:
    PrivateAvahi() {
        // The socket lives inside the temporary folder, so the bus address reads like
        // "unix:path=<dir>/system_bus_socket".
        const std::string busSocket = (dir_ / "system_bus_socket").string();
        busAddress_ = "unix:path=" + busSocket;
        // A system-type bus whose policy lets any user own any name and send to anyone, so
        // avahi-daemon can claim its name here without the machine's stock bus policy files.
        test::writeFile(
            dir_ / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>" +
                busAddress_ +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\"/>\n"
                "    <allow receive_sender=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
        test::writeFile(dir_ / "avahi-daemon.conf",
                        "[server]\n"
                        "allow-interfaces=lo\n"
                        "use-ipv4=yes\n"
                        "use-ipv6=no\n"
                        "enable-dbus=yes\n"
                        "ratelimit-interval-usec=1000000\n"
                        "ratelimit-burst=1000\n"
                        "[wide-area]\n"
                        "enable-wide-area=no\n"
                        "[publish]\n"
                        "publish-hinfo=no\n"
                        "publish-workstation=no\n"
                        "[reflector]\n"
                        "[rlimits]\n");

        // --nofork keeps the daemon itself as the child, so the SIGTERM sent in the destructor
        // reaches it; --nopidfile keeps it away from any system pid file.
        bus_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                     "--nopidfile", "--nosyslog"},
            std::vector<std::string>{});
        // If the socket never appears, the constructor gives up with ready_ still false and no
        // Avahi child, and daemonOutput() then reports "no daemon".
        if (!test::eventually([&] { return std::filesystem::exists(busSocket); }, 30s)) {
            return;
        }

        // Root gets a mount namespace directly; anyone else maps themselves to root in a user
        // namespace first.
        std::vector<std::string> args;
        if (::geteuid() != 0) {
            args = {"--user", "--map-root-user"};
        }
        // Private propagation keeps the tmpfs over /run inside the new namespace; exec replaces
        // the shell, so signals go straight to avahi-daemon.
        args.insert(args.end(), {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount -t tmpfs tmpfs /run && exec /usr/sbin/avahi-daemon -f '" +
                                     (dir_ / "avahi-daemon.conf").string() +
                                     "' --no-drop-root --no-chroot --no-rlimits --no-proc-title"});
        // The daemon's only environment variable is the bus address, so it registers on the
        // private bus rather than the machine's own.
        avahi_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/unshare", args,
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_});
        // Ready only once the daemon has printed its startup line within 30 seconds.
        ready_ = avahi_->waitForOutput("Server startup complete", 30s);
    }

    ~PrivateAvahi() {
        // Avahi stops before the bus it talks to; either may be null if the constructor returned
        // early. Both exit before dir_, declared first and so destroyed last, is removed.
        for (auto* process : {avahi_.get(), bus_.get()}) {
            if (process != nullptr) {
                process->signal(SIGTERM);
                process->wait();
            }
        }
    }

    bool ready() const { return ready_; }
    std::string daemonOutput() const { return avahi_ ? avahi_->output() : "no daemon"; }
    const std::string& busAddress() const { return busAddress_; }

    /// `avahi-browse`'s resolved entries for the service type, as parsable lines.
    std::vector<std::string> browse() const {
        // --parsable gives semicolon-separated lines, --terminate exits once the cache has been
        // listed, and --no-db-lookup keeps the raw type "_quindle._tcp" instead of a readable
        // label.
        test::ChildProcess browser(
            "/usr/bin/avahi-browse",
            {"--resolve", "--parsable", "--terminate", "--no-db-lookup", "_quindle._tcp"},
            {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_});
        browser.wait();
        std::vector<std::string> resolved;
        std::size_t start = 0;
        const std::string& out = browser.output();
        // Splits the output at each newline and keeps only lines starting "=;", the resolved
        // entries; a last line without a trailing newline is not looked at.
        for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
            if (out.compare(start, 2, "=;") == 0) {
                resolved.push_back(out.substr(start, end - start));
            }
            start = end + 1;
        }
        return resolved;
    }

  private:
    test::TempDir dir_;
    std::string busAddress_;
    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> avahi_;
    bool ready_ = false;
};

// Splits at every ';', keeping empty fields and always returning at least one: "a;;b" gives {"a",
// "", "b"}, and "" gives {""}.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (auto end = line.find(';'); end != std::string::npos; end = line.find(';', start)) {
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

/// avahi-browse writes unusual characters in names as \DDD (decimal).
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Reads the three digits after a backslash as one character: "Test\032Deck" becomes "Test
        // Deck" because 32 is a space.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3))));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

TEST(AvahiAnnouncementTest, ThePublishedServiceIsFoundWithItsPortAndTxtRecord) {
    PrivateAvahi avahi;
    // On failure the daemon's own output is printed, which shows why it did not start.
    ASSERT_TRUE(avahi.ready()) << avahi.daemonOutput();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress().c_str(), 1);

    // Capturing starts before the announcer exists, so every line it logs during its life is
    // recorded.
    test::captureLog();
    std::vector<std::string> found;
    {
        LanAnnouncer service(48765, "Quindle Test Deck", makeAvahiPublisher);
        service.publish();
        // Polls every 200 ms for up to 30 s. The result is asserted only after cleanup, so the
        // environment variable is unset even when nothing was found.
        test::eventually(
            [&] {
                found = avahi.browse();
                return !found.empty();
            },
            30s, 200ms);
        service.unpublish();
    }
    const std::string log = test::capturedLog();
    // A withdrawn record lingers in the daemon's cache for about a second after its goodbye.
    std::vector<std::string> afterWithdrawal;
    // Waits for the entry to leave the cache, so the withdrawal is checked by its effect rather
    // than by the call returning.
    test::eventually(
        [&] {
            afterWithdrawal = avahi.browse();
            return afterWithdrawal.empty();
        },
        30s, 200ms);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    ASSERT_FALSE(found.empty()) << log << avahi.daemonOutput();
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const auto fields = fieldsOf(found.front());
    // Exactly ten fields, matching the layout above; fewer would mean the entry was not fully
    // resolved.
    ASSERT_EQ(fields.size(), 10U) << found.front();
    EXPECT_EQ(fields[1], "lo");
    EXPECT_EQ(unescape(fields[3]), "Quindle Test Deck");
    EXPECT_EQ(fields[4], "_quindle._tcp");
    EXPECT_EQ(fields[5], "local");
    EXPECT_EQ(fields[7], "127.0.0.1");
    EXPECT_EQ(fields[8], "48765");
    // The TXT field holds each string in double quotes, so each pair is searched for on its own
    // and their order does not matter.
    EXPECT_NE(fields[9].find("\"version=1.0\""), std::string::npos) << fields[9];
    EXPECT_NE(fields[9].find("\"platform=linux\""), std::string::npos) << fields[9];

    // The whole log must match, so any extra, missing or reordered line fails the test.
    EXPECT_EQ(log,
              "Bonjour: Publishing service 'Quindle Test Deck' on port 48765\n"
              "Bonjour: Service published successfully\n"
              "  - Name: Quindle Test Deck\n"
              "  - Type: _quindle._tcp.\n"
              "  - Port: 48765\n"
              "Bonjour: Service stopped\n"
              "Bonjour: Service unpublished\n");
    EXPECT_TRUE(afterWithdrawal.empty()) << afterWithdrawal.front();
}

}  // namespace
}  // namespace quindle
