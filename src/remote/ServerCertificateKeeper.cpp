#include "remote/ServerCertificateKeeper.h"

#include <openssl/crypto.h>

#include <set>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "platform/Log.h"

namespace quindle {

namespace {

constexpr auto kPrivateFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::vector<std::string> permittedAddresses(const std::vector<std::string>& addresses) {
    std::set<std::string> permitted;
    for (const auto& address : addresses) {
        if (CertificateAuthority::permitsAddress(address)) {
            permitted.insert(*CertificateAuthority::canonicalAddress(address));
        }
    }
    return {permitted.begin(), permitted.end()};
}

std::string joined(const ServerCertificate& certificate) {
    std::string text;
    for (const auto* list : {&certificate.ipAddresses, &certificate.dnsNames}) {
        for (const auto& name : *list) {
            text += (text.empty() ? "" : ", ") + name;
        }
    }
    return text;
}

}  // namespace

ServerCertificateKeeper::ServerCertificateKeeper(const CertificateAuthority& authority,
                                                 std::filesystem::path folder, std::string hostName,
                                                 const Clock& clock)
    : authority_(authority),
      folder_(std::move(folder)),
      hostName_(std::move(hostName)),
      clock_(clock) {}

bool ServerCertificateKeeper::refresh(const std::vector<std::string>& addresses) {
    const std::string authority = authority_.fingerprint();
    if (!current_ && !triedSaved_) {
        triedSaved_ = true;
        loadSaved();
    }
    const bool current = current_ && issuer_ == authority &&
                         current_->ipAddresses == permittedAddresses(addresses) &&
                         current_->dnsNames == CertificateAuthority::serverNames(hostName_) &&
                         current_->notAfter - clock_.now() >= kReissueBefore;
    if (current) {
        return false;
    }
    issue(addresses);
    issuer_ = authority;
    return true;
}

void ServerCertificateKeeper::loadSaved() {
    std::string certificate;
    std::string key;
    if (!readWholeFile(certificateFile(), certificate) && !readWholeFile(keyFile(), key)) {
        current_ = authority_.readServerCertificate(certificate, key);
        issuer_ = authority_.fingerprint();
    }
    OPENSSL_cleanse(key.data(), key.size());
}

void ServerCertificateKeeper::issue(const std::vector<std::string>& addresses) {
    ServerCertificate issued = authority_.issueServerCertificate(addresses, hostName_);
    if (auto ec = ensurePrivateDirectory(folder_)) {
        throw std::runtime_error("Cannot create the folder " + folder_.string() +
                                 " for the TLS certificate: " + ec.message() + ".");
    }
    // Key first, as for the authority: a certificate next to a key not its own fails to load
    // and is simply issued again.
    if (auto ec = writeFileAtomically(keyFile(), issued.privateKeyPem, kPrivateFile)) {
        throw std::runtime_error("Cannot save the TLS certificate's key in " + folder_.string() +
                                 ": " + ec.message() + ".");
    }
    if (auto ec = writeFileAtomically(certificateFile(), issued.certificatePem, kPrivateFile)) {
        throw std::runtime_error("Cannot save the TLS certificate in " + folder_.string() + ": " +
                                 ec.message() + ".");
    }
    logLine("Issued a TLS certificate for " + joined(issued) + ".");
    current_ = std::move(issued);
}

}  // namespace quindle
