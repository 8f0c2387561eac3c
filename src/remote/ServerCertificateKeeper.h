#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "remote/CertificateAuthority.h"

namespace quindle {

/// @brief Keeps the TLS server certificate current: issued by the computer's authority for
/// the addresses the computer has now, and renewed well before it expires.
///
/// The certificate and its key are kept in the folder (`tls-server.crt` and `tls-server.key`,
/// both 0600), so that a restart reuses them. It has no thread of its own: the owner calls
/// refresh() at start-up, when the network addresses change and now and then (daily is
/// plenty), from one thread at a time.
class ServerCertificateKeeper {
  public:
    /// A certificate with less than this left is replaced.
    static constexpr std::chrono::days kReissueBefore{30};

    static constexpr std::string_view kKeyFileName = "tls-server.key";
    static constexpr std::string_view kCertificateFileName = "tls-server.crt";

    ServerCertificateKeeper(const CertificateAuthority& authority, std::filesystem::path folder,
                            std::string hostName, const Clock& clock = SystemClock::instance());

    /// Issues a new certificate when there is none (or the saved one does not load), when the
    /// authority has been renewed since, when the local-network addresses among @p addresses or
    /// the host's name differ from the certificate's, or when it expires within
    /// kReissueBefore. Addresses the authority may not vouch for do not count.
    /// @return true when it issued one, which the server should then load.
    /// Throws std::runtime_error when the files cannot be written.
    [[nodiscard]] bool refresh(const std::vector<std::string>& addresses);

    /// The certificate in use; absent before the first refresh().
    const std::optional<ServerCertificate>& current() const { return current_; }

    std::filesystem::path certificateFile() const { return folder_ / kCertificateFileName; }
    std::filesystem::path keyFile() const { return folder_ / kKeyFileName; }

  private:
    void loadSaved();
    void issue(const std::vector<std::string>& addresses);

    const CertificateAuthority& authority_;
    std::filesystem::path folder_;
    std::string hostName_;
    const Clock& clock_;

    std::optional<ServerCertificate> current_;
    std::string issuer_;  // fingerprint of the authority that signed current_
    bool triedSaved_ = false;
};

}  // namespace quindle
