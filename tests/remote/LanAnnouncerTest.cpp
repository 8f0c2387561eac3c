/*
 * Tests LanAnnouncer, which announces the server on the local network through a DnsSdPublisher
 * created only when it publishes, and turns the publisher's events into "Bonjour:" log lines.
 * RecordingPublisher stands in for the platform: it keeps what was published and the event
 * callbacks in a Record shared with the fixture. This lets the tests fire those callbacks
 * themselves and count stops. The helpers that pick a service name from PRETTY_HOSTNAME text are
 * tested too, and a last test runs the Avahi publisher against a bus address where nothing
 * listens.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "CapturedLog.h"
#include "RemoteTestSupport.h"
#include "platform/HostName.h"
#include "remote/LanAnnouncer.h"

namespace quindle {
namespace {

/// Records what it was asked to announce; the test plays the platform's events.
class RecordingPublisher final : public DnsSdPublisher {
  public:
    // Held by shared_ptr in the fixture and in every publisher, so it stays readable whatever
    // becomes of the publishers the announcer owns.
    struct Record {
        std::vector<DnsSdService> published;
        DnsSdEvents events;
        int stops = 0;
    };
    explicit RecordingPublisher(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void publish(const DnsSdService& service, DnsSdEvents events) override {
        record_->published.push_back(service);
        record_->events = std::move(events);
        active_ = true;
    }
    // Every call is counted, but stopped fires only while a publish is active, so a repeated stop
    // reports nothing.
    void stop() override {
        ++record_->stops;
        if (active_ && record_->events.stopped) {
            record_->events.stopped();
        }
        active_ = false;
    }

  private:
    std::shared_ptr<Record> record_;
    // True from publish until the next stop.
    bool active_ = false;
};

class LanAnnouncerTest : public ::testing::Test {
  protected:
    // The factory counts how many publishers the announcer asked for, and every one of them
    // records into the same Record.
    LanAnnouncer make(int port, std::string name = "Studio Desk") {
        return LanAnnouncer(port, std::move(name), [this] {
            ++created;
            return std::make_unique<RecordingPublisher>(record);
        });
    }
    std::shared_ptr<RecordingPublisher::Record> record =
        std::make_shared<RecordingPublisher::Record>();
    int created = 0;
};

TEST_F(LanAnnouncerTest, PublishesNameTypeDomainPortAndTxtRecord) {
    auto service = make(8765);
    EXPECT_EQ(created, 0);  // creation publishes nothing
    test::captureLog();
    service.publish();
    EXPECT_EQ(test::capturedLog(), "Bonjour: Publishing service 'Studio Desk' on port 8765\n");

    ASSERT_EQ(record->published.size(), 1U);
    const DnsSdService& announced = record->published.front();
    EXPECT_EQ(announced.name, "Studio Desk");
    EXPECT_EQ(announced.type, "_quindle._tcp.");
    EXPECT_EQ(announced.domain, "local.");
    EXPECT_EQ(announced.port, 8765);
    const std::vector<std::pair<std::string, std::string>> txt = {{"version", "1.0"},
                                                                  {"platform", "linux"}};
    // The TXT pairs are compared in order.
    EXPECT_EQ(announced.txt, txt);
}

TEST_F(LanAnnouncerTest, PlatformEventsBecomeTheLogLines) {
    auto service = make(8765);
    service.publish();
    // A reference into the shared Record, holding the callbacks the announcer passed to publish.
    const auto& events = record->events;

    struct Case {
        std::function<void()> fire;
        const char* expected;
    };
    // Each case fires one callback and compares the whole captured output. The published name the
    // platform reports may differ from the requested one, and a failure without an error code
    // leaves out the indented code line.
    const Case cases[] = {
        {[&] {
             events.published({"Studio Desk #2", "_quindle._tcp.", "local.", 8765, {}});
         },
         "Bonjour: Service published successfully\n  - Name: Studio Desk #2\n"
         "  - Type: _quindle._tcp.\n  - Port: 8765\n"},
        {[&] { events.failed(-26); }, "Bonjour: Failed to publish service\n  - Error code: -26\n"},
        {[&] { events.failed(std::nullopt); }, "Bonjour: Failed to publish service\n"},
        {[&] { events.stopped(); }, "Bonjour: Service stopped\n"},
    };
    for (const auto& c : cases) {
        test::captureLog();
        c.fire();
        EXPECT_EQ(test::capturedLog(), c.expected);
    }
}

TEST_F(LanAnnouncerTest, WithdrawingStopsOnceAndAlwaysLogs) {
    auto service = make(8765);
    test::captureLog();
    service.unpublish();  // before publishing
    // Unpublishing always logs, even with nothing to stop, and it does not create a publisher.
    EXPECT_EQ(test::capturedLog(), "Bonjour: Service unpublished\n");
    EXPECT_EQ(created, 0);

    service.publish();
    test::captureLog();
    // Only the first unpublish reaches the publisher's stop, whose stopped event logs "Service
    // stopped". The second only logs "unpublished" again.
    service.unpublish();
    service.unpublish();
    EXPECT_EQ(test::capturedLog(),
              "Bonjour: Service stopped\nBonjour: Service unpublished\n"
              "Bonjour: Service unpublished\n");
    EXPECT_EQ(record->stops, 1);
}

TEST_F(LanAnnouncerTest, APortDnsSdCannotCarryFailsToPublish) {
    // A port of 0, below zero or above 65535 fails before any publisher is made: the announcement
    // is logged, then the failure, with no error code.
    for (const int port : {0, -1, 65536, 2147483647}) {
        auto service = make(port);
        test::captureLog();
        service.publish();
        EXPECT_EQ(test::capturedLog(), "Bonjour: Publishing service 'Studio Desk' on port " +
                                           std::to_string(port) +
                                           "\nBonjour: Failed to publish service\n");
    }
    EXPECT_EQ(created, 0);
}

TEST(LanAnnouncerNameTest, ThePrettyHostNameElseQuindle) {
    EXPECT_EQ(LanAnnouncer::serviceNameFrom("Kitchen Pi"), "Kitchen Pi");
    EXPECT_EQ(LanAnnouncer::serviceNameFrom(std::nullopt), "Quindle");
    // A name made only of whitespace counts as no name.
    EXPECT_EQ(LanAnnouncer::serviceNameFrom(" \t"), "Quindle");
}

TEST(LanAnnouncerNameTest, MachineInfoValues) {
    // The cases cover double and single quotes, escaped quotes inside quotes, a backslash-escaped
    // space outside them, spaces around the key and the '=', comments, an empty value, a longer
    // key with the same prefix, and a repeated key, where the last one wins.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"PRETTY_HOSTNAME=\"Ann's Laptop\"\n", "Ann's Laptop"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Studio \"A\"'\nDEPLOYMENT=prod\n", "Studio \"A\""},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
        {"  PRETTY_HOSTNAME = Rack\\ 7  \n", "Rack 7"},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAMES=Other\nICON_NAME=computer\n", std::nullopt},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parsePrettyHostName(text), expected) << text;
    }
    test::TempDir dir;
    test::writeFile(dir / "machine-info", "PRETTY_HOSTNAME=\"Den Server\"\n");
    // prettyHostName reads the file, and a missing file gives no name instead of throwing.
    EXPECT_EQ(prettyHostName(dir / "machine-info"), "Den Server");
    EXPECT_FALSE(prettyHostName(dir / "missing"));
}

TEST(LanAnnouncerWithoutDaemonTest, PublishingDegradesToTheLogAndStartUpGoesOn) {
    // No D-Bus system bus (and so no Avahi daemon) at this address.
    test::TempDir dir;
    // A socket path inside the empty temp dir, so connecting to the system bus fails.
    const std::string bus = "unix:path=" + (dir / "no-bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);

    test::captureLog();
    {
        // makeAvahiPublisher is the real factory, not the recording one.
        LanAnnouncer service(8765, "Quindle", makeAvahiPublisher);
        service.publish();  // returns: start-up continues
        service.unpublish();
    }
    const std::string log = test::capturedLog();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    // Avahi's own code, e.g. -26 "Daemon not running"; nothing was announced, so nothing stops.
    const std::string start =
        "Bonjour: Publishing service 'Quindle' on port 8765\n"
        "Bonjour: Failed to publish service\n"
        "  - Error code: -";
    // rfind from position 0 only checks that the log starts with the expected prefix.
    ASSERT_EQ(log.rfind(start, 0), 0U) << log;
    std::size_t digits = 0;
    // Parsing starts at the '-', so the code is read as a negative number. digits is how many
    // characters stoi used, and the rest of the log must be only the unpublish line, with no
    // "Service stopped".
    EXPECT_LT(std::stoi(log.substr(start.size() - 1), &digits), 0);
    EXPECT_EQ(log.substr(start.size() - 1 + digits), "\nBonjour: Service unpublished\n");
}

}  // namespace
}  // namespace quindle
