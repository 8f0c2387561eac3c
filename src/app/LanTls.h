#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/ConfigManager.h"
#include "platform/MainQueue.h"

namespace quindle {

class CertificateAuthority;
class ServerCertificateKeeper;
class ServerTls;
struct ServerServices;

/// @brief TLS on the local network for the composition root: this computer's authority, the
/// server certificate it keeps current for the computer's addresses, and the "lanHttps"
/// setting (read at each request it concerns, so a change applies at once), handed to the
/// server.
///
/// The certificate is checked at every server start and then once per check period on the
/// main queue, so a new address is covered without a restart. When the authority or the
/// certificate cannot be made (say, the folder is read-only) the server still runs, on plain
/// HTTP, and the reason is logged once.
class LanTls {
  public:
    /// The authority and the certificate live in @p config's folder; the check period's timer
    /// runs on @p tasks (the task pool).
    LanTls(MainQueue& mainQueue, ConfigManager& config, boost::asio::any_io_executor tasks,
           std::chrono::milliseconds checkPeriod = std::chrono::minutes(1));
    ~LanTls();
    LanTls(const LanTls&) = delete;
    LanTls& operator=(const LanTls&) = delete;

    /// Main queue: brings the certificate up to date and gives @p services the TLS context,
    /// the authority's downloads and the strictness; then keeps the certificate current.
    void serveWith(ServerServices& services);
    /// Main queue: stops the periodic check (the server stops).
    void stop();

    /// "AB:CD:…" of the authority, or empty when there is none.
    [[nodiscard]] std::string fingerprint() const;
    /// The fingerprint in groups of four pairs, easier to read aloud and compare:
    /// "AB:CD:EF:01 23:45:…" (eight groups).
    [[nodiscard]] std::string fingerprintForReading() const;
    /// True when the current certificate names @p address (IP text), so https works there.
    [[nodiscard]] bool covers(const std::string& address) const;

    /// Any thread: replaces the authority with a new one (`quindle ca renew`), then, on the
    /// main queue, the server certificate with one the new authority signs. No device is
    /// paired again: each phone's https address opens again once the phone trusts the new
    /// authority. Returns its fingerprint for reading; throws std::runtime_error when the new
    /// authority cannot be made.
    std::string renewAuthority();

    /// With https required, the address a pairing QR code should open instead of the first
    /// of @p addresses ("http://<address>:<port>/…", in the panel's order): the first the
    /// certificate covers, as https with the same port, path and fragment. Empty when https
    /// is only offered or no address is covered: the QR code stays http.
    [[nodiscard]] std::string secureAddress(const std::vector<std::string>& addresses) const;
    /// "http://<address>:<port>/secure" for an address secureAddress() gave: the page that
    /// tells a phone how to trust this computer, over plain http, which it opens before that.
    [[nodiscard]] static std::string trustAddress(const std::string& secureAddress);

    /// The computer's host name, as the authority and the certificate name it.
    static std::string hostName();

  private:
    void refresh();
    void scheduleCheck();
    /// The addresses a certificate should name now: the computer's IPv4 addresses and
    /// loopback.
    static std::vector<std::string> currentAddresses();

    MainQueue& mainQueue_;
    ConfigManager& config_;
    boost::asio::any_io_executor tasks_;
    std::chrono::milliseconds checkPeriod_;
    std::unique_ptr<CertificateAuthority> authority_;
    std::unique_ptr<ServerCertificateKeeper> keeper_;
    std::shared_ptr<ServerTls> tls_;
    bool failureSaid_ = false;
    mutable std::mutex coveredMutex_;
    std::vector<std::string> covered_;  // addresses of the certificate in use
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quindle
