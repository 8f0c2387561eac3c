#include "remote/LanAnnouncer.h"

#include <string>

#include "platform/Log.h"

namespace quindle {
namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

}  // namespace

LanAnnouncer::LanAnnouncer(int port, std::string serviceName, PublisherFactory makePublisher)
    : port_(port), serviceName_(std::move(serviceName)), makePublisher_(std::move(makePublisher)) {}

LanAnnouncer::~LanAnnouncer() {
    // The publisher's thread must be gone before this object is.
    publisher_.reset();
}

std::vector<std::pair<std::string, std::string>> LanAnnouncer::txtRecord() {
    return {{"version", "1.0"}, {"platform", "linux"}};
}

std::string LanAnnouncer::serviceNameFrom(const std::optional<std::string>& prettyName) {
    if (prettyName && prettyName->find_first_not_of(" \t") != std::string::npos) {
        return *prettyName;
    }
    return "Quindle";
}

void LanAnnouncer::publish() {
    if (publisher_) {
        publisher_->stop();
        publisher_.reset();
    }
    logLine("Bonjour: Publishing service '" + serviceName_ + "' on port " + std::to_string(port_));

    // A port DNS-SD cannot carry is a failed announcement, not a wrapped-around one.
    if (port_ < kLowestPort || port_ > kHighestPort) {
        logLine("Bonjour: Failed to publish service");
        return;
    }

    DnsSdEvents events;
    // The events arrive on the publisher's thread; each logs its lines as one block so that
    // lines from other threads cannot land in between.
    events.published = [](const DnsSdService& announced) {
        logLines({"Bonjour: Service published successfully", "  - Name: " + announced.name,
                  "  - Type: " + announced.type, "  - Port: " + std::to_string(announced.port)});
    };
    events.failed = [](std::optional<int> code) {
        if (code) {
            logLines(
                {"Bonjour: Failed to publish service", "  - Error code: " + std::to_string(*code)});
        } else {
            logLine("Bonjour: Failed to publish service");
        }
    };
    events.stopped = [] { logLine("Bonjour: Service stopped"); };

    DnsSdService service{serviceName_, std::string(serviceType), std::string(serviceDomain),
                         static_cast<std::uint16_t>(port_), txtRecord()};
    publisher_ = makePublisher_();
    publisher_->publish(service, std::move(events));
}

void LanAnnouncer::unpublish() {
    if (publisher_) {
        publisher_->stop();
        publisher_.reset();
    }
    logLine("Bonjour: Service unpublished");
}

}  // namespace quindle
