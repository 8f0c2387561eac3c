#include "remote/BonjourService.h"

#include <string>

#include "platform/HostName.h"
#include "platform/Log.h"

namespace quindle {
namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

}  // namespace

BonjourService::BonjourService(int port)
    : BonjourService(port, serviceNameFrom(prettyHostName()), makeAvahiPublisher) {}

BonjourService::BonjourService(int port, std::string serviceName, PublisherFactory makePublisher)
    : port_(port), serviceName_(std::move(serviceName)), makePublisher_(std::move(makePublisher)) {}

BonjourService::~BonjourService() {
    // The publisher's thread must be gone before this object is.
    netService_.reset();
}

std::vector<std::pair<std::string, std::string>> BonjourService::txtRecord() {
    return {{"version", "1.0"}, {"platform", "linux"}};
}

std::string BonjourService::serviceNameFrom(const std::optional<std::string>& prettyName) {
    if (prettyName && prettyName->find_first_not_of(" \t") != std::string::npos) {
        return *prettyName;
    }
    return "Quindle";
}

void BonjourService::publish() {
    if (netService_) {
        netService_->stop();
        netService_.reset();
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
        logLine("Bonjour: Service published successfully\n  - Name: " + announced.name +
                "\n  - Type: " + announced.type + "\n  - Port: " + std::to_string(announced.port));
    };
    events.failed = [](std::optional<int> code) {
        std::string lines = "Bonjour: Failed to publish service";
        if (code) {
            lines += "\n  - Error code: " + std::to_string(*code);
        }
        logLine(lines);
    };
    events.stopped = [] { logLine("Bonjour: Service stopped"); };

    DnsSdService service{serviceName_, std::string(serviceType), std::string(serviceDomain),
                         static_cast<std::uint16_t>(port_), txtRecord()};
    netService_ = makePublisher_();
    netService_->publish(service, std::move(events));
}

void BonjourService::unpublish() {
    if (netService_) {
        netService_->stop();
        netService_.reset();
    }
    logLine("Bonjour: Service unpublished");
}

}  // namespace quindle
