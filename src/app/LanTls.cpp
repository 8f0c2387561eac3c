#include "app/LanTls.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "model/Uuid.h"
#include "platform/Log.h"
#include "platform/NetworkAddresses.h"
#include "remote/CertificateAuthority.h"
#include "remote/MobileConfig.h"
#include "remote/ServerCertificateKeeper.h"
#include "server/ServerServices.h"
#include "server/ServerTls.h"

namespace quindle {

LanTls::LanTls(MainQueue& mainQueue, ConfigManager& config, boost::asio::any_io_executor tasks,
               std::chrono::milliseconds checkPeriod)
    : mainQueue_(mainQueue),
      config_(config),
      tasks_(std::move(tasks)),
      checkPeriod_(checkPeriod),
      authority_(std::make_unique<CertificateAuthority>(config.directory(), hostName())),
      keeper_(
          std::make_unique<ServerCertificateKeeper>(*authority_, config.directory(), hostName())),
      tls_(std::make_shared<ServerTls>()) {}

LanTls::~LanTls() {
    stop();
}

std::string LanTls::hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

std::vector<std::string> LanTls::currentAddresses() {
    // Every interface's address, bridges and tunnels included: someone who reaches this
    // computer through one of them still gets a certificate that names it.
    PhoneAddresses chosen = phoneAddresses();
    auto addresses = std::move(chosen.reachable);
    for (auto& entry : chosen.other) {
        addresses.push_back(std::move(entry.address));
    }
    addresses.emplace_back("127.0.0.1");
    addresses.emplace_back("::1");
    return addresses;
}

void LanTls::serveWith(ServerServices& services) {
    refresh();
    services.tls = tls_;
    const CertificateAuthority* authority = authority_.get();
    services.authorityCertificate = [authority] { return authority->certificateDer(); };
    services.authorityProfile = [authority] {
        return mobileConfigProfile(authority->certificateDer(), authority->commonName(),
                                   newUuidString);
    };
    services.httpsRequired = [&config = config_] { return config.loadSettings().lanHttpsRequired; };
    scheduleCheck();
}

void LanTls::stop() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void LanTls::refresh() {
    try {
        if (keeper_->refresh(currentAddresses()) || !tls_->current()) {
            const auto& certificate = *keeper_->current();
            tls_->use(certificate.certificatePem, certificate.privateKeyPem);
            std::lock_guard lock(coveredMutex_);
            covered_ = certificate.ipAddresses;
        }
        failureSaid_ = false;
    } catch (const std::exception& error) {
        if (!failureSaid_) {
            failureSaid_ = true;
            logLine(std::string("TLS: the local network is served over plain http only: ") +
                    error.what());
        }
    }
}

void LanTls::scheduleCheck() {
    stop();
    timer_ = std::make_unique<boost::asio::steady_timer>(tasks_, checkPeriod_);
    timer_->async_wait([this, alive = std::weak_ptr<bool>(alive_)](boost::system::error_code ec) {
        if (ec || alive.expired()) {
            return;
        }
        mainQueue_.post([this, alive] {
            if (alive.expired() || !timer_) {
                return;
            }
            refresh();
            scheduleCheck();
        });
    });
}

std::string LanTls::fingerprint() const {
    try {
        return authority_->fingerprint();
    } catch (const std::exception&) {
        return {};
    }
}

std::string LanTls::fingerprintForReading() const {
    const std::string pairs = fingerprint();
    std::string out;
    // 32 pairs of "XX:" make eight groups of four pairs.
    for (std::size_t i = 0; i < pairs.size(); i += 12) {
        std::string group = pairs.substr(i, 11);
        out += (out.empty() ? "" : " ") + group;
    }
    return out;
}

bool LanTls::covers(const std::string& address) const {
    const auto canonical = CertificateAuthority::canonicalAddress(address);
    std::lock_guard lock(coveredMutex_);
    return canonical && std::find(covered_.begin(), covered_.end(), *canonical) != covered_.end();
}

std::string LanTls::renewAuthority() {
    authority_->renew();
    logLine("TLS: a new certificate authority was made; phones on https trust it once more");
    mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) {
            refresh();
        }
    });
    return fingerprintForReading();
}

std::string LanTls::secureAddress(const std::vector<std::string>& addresses) const {
    if (!config_.loadSettings().lanHttpsRequired) {
        return {};
    }
    constexpr std::string_view kHttp = "http://";
    for (const auto& address : addresses) {
        if (!address.starts_with(kHttp)) {
            continue;
        }
        // "http://<IPv4 address>:<port>/…": the host is what lies before the port.
        const auto hostEnd = address.find('/', kHttp.size());
        const std::string authority = address.substr(kHttp.size(), hostEnd - kHttp.size());
        const auto colon = authority.rfind(':');
        if (colon != std::string::npos && covers(authority.substr(0, colon))) {
            return "https://" + address.substr(kHttp.size());
        }
    }
    return {};
}

std::string LanTls::trustAddress(const std::string& secureAddress) {
    constexpr std::string_view kHttps = "https://";
    if (!secureAddress.starts_with(kHttps)) {
        return {};
    }
    const auto hostEnd = secureAddress.find('/', kHttps.size());
    return "http://" + secureAddress.substr(kHttps.size(), hostEnd - kHttps.size()) + "/secure";
}

}  // namespace quindle
