#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace quindle {

/// @brief A TLS server certificate and its key as this computer's authority issued them.
struct ServerCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
    std::vector<std::string> ipAddresses;  ///< in the subjectAltName, canonical text, sorted
    std::vector<std::string> dnsNames;     ///< in the subjectAltName, sorted
    Clock::TimePoint notAfter;
};

/// @brief This computer's own certificate authority, which phones trust once so that the deck
/// can be served over TLS on the local network.
///
/// The authority can only vouch for the local network: its certificate carries critical name
/// constraints that permit the private IPv4 ranges (10/8, 172.16/12, 192.168/16), loopback
/// (127/8, ::1), link-local (169.254/16, fe80::/10), unique local IPv6 (fc00::/7) and the DNS
/// names `localhost` and `*.local`. Because both IP and DNS subtrees are present, a verifier
/// refuses any other address or name, so a phone that trusts this authority has not trusted it
/// for the internet, even if the key were stolen.
///
/// The key (EC P-256) and certificate live in the given folder (`tls-authority.key`, 0600,
/// and `tls-authority.crt`), created on first use and loaded on later starts. Files that do not
/// load, or whose key does not match the certificate, are kept aside with a time stamp suffix
/// and a new authority takes their place. The key is never logged.
///
/// Thread-safe; errors writing the files or from OpenSSL are thrown as std::runtime_error with
/// a sentence fit for the user.
class CertificateAuthority {
  public:
    /// How long the authority's certificate is valid: about ten years.
    static constexpr std::chrono::days kAuthorityValidity{3652};
    /// The longest a server certificate may be valid for browsers to accept it.
    static constexpr std::chrono::days kServerCertificateValidity{397};
    /// Certificates start this much before their issue, so that a phone whose clock is a
    /// little behind still accepts them.
    static constexpr std::chrono::hours kBackdating{24};

    static constexpr std::string_view kKeyFileName = "tls-authority.key";
    static constexpr std::string_view kCertificateFileName = "tls-authority.crt";

    /// @param folder the configuration folder; created (0700) when missing
    /// @param hostName names the authority: "Quindle on <host name>"
    CertificateAuthority(std::filesystem::path folder, std::string hostName,
                         const Clock& clock = SystemClock::instance());
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    /// Replaces the authority with a new one (new key, new certificate). Phones must trust the
    /// new one again; certificates issued by the old one no longer verify against it.
    void renew();

    std::string certificatePem() const;
    std::string certificateDer() const;
    /// SHA-256 of the certificate (DER) as 32 upper-case hex pairs joined by colons
    /// ("AB:CD:…"), the form phones and `openssl x509 -fingerprint` show, so that the user can
    /// compare pair by pair.
    std::string fingerprint() const;
    /// The certificate's common name, e.g. "Quindle on desk".
    std::string commonName() const;
    /// The certificate's file, made first when there is no authority yet.
    std::filesystem::path certificateFile() const;

    /// Issues a server certificate (new EC P-256 key) for @p addresses and the names
    /// "<hostName>.local" (only when @p hostName is a valid DNS label) and "localhost".
    /// Addresses the name constraints do not permit are left out with a log line: a verifier
    /// would refuse the whole certificate for one of them. Text that is no IP address is left
    /// out the same way. Valid for kServerCertificateValidity, serverAuth only.
    [[nodiscard]] ServerCertificate issueServerCertificate(
        const std::vector<std::string>& addresses, std::string_view hostName) const;

    /// The certificate and key in @p certificatePem and @p privateKeyPem, when they load, belong
    /// together and the certificate was signed by this authority as it is now.
    [[nodiscard]] std::optional<ServerCertificate> readServerCertificate(
        std::string_view certificatePem, std::string_view privateKeyPem) const;

    /// True when @p address (IPv4 or IPv6 text, an IPv6 zone allowed) lies in a range the name
    /// constraints permit.
    [[nodiscard]] static bool permitsAddress(std::string_view address);
    /// The canonical text of @p address (IPv4-mapped IPv6 as IPv4, no zone); absent when it is
    /// not an IP address.
    [[nodiscard]] static std::optional<std::string> canonicalAddress(std::string_view address);
    /// The DNS names a server certificate for @p hostName carries, sorted.
    [[nodiscard]] static std::vector<std::string> serverNames(std::string_view hostName);

  private:
    struct State;
    void ensureLoadedLocked() const;
    void createLocked() const;
    void setAsideLocked(std::string_view reason) const;

    std::filesystem::path folder_;
    std::string hostName_;
    const Clock& clock_;

    mutable std::mutex mutex_;
    mutable std::unique_ptr<State> state_;  // loaded on first use
};

}  // namespace quindle
