#include "remote/CertificateAuthority.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <set>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Utf8.h"
#include "remote/OpenSslHandles.h"

namespace quindle {

namespace {

constexpr auto kPrivateFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

/// The networks the authority may vouch for. Both the name constraints written into the
/// certificate and the filter that keeps other addresses out of server certificates come from
/// this one table, so that the two cannot disagree.
struct PermittedNetwork {
    std::string_view address;
    int prefixLength;
};
constexpr std::array<PermittedNetwork, 8> kPermittedNetworks{{
    {"10.0.0.0", 8},
    {"172.16.0.0", 12},
    {"192.168.0.0", 16},
    {"127.0.0.0", 8},
    // Link-local: a phone and a computer joined directly with no DHCP server between them
    // pick these; no one can hold them on the internet.
    {"169.254.0.0", 16},
    {"::1", 128},
    {"fc00::", 7},
    {"fe80::", 10},
}};
// "localhost" also covers its subdomains, which resolve to loopback. The leading dot on
// ".local" admits every name under .local but not the bare label "local".
constexpr std::array<std::string_view, 2> kPermittedDnsNames{"localhost", ".local"};

constexpr std::string_view kOrganization = "Quindle";
constexpr std::string_view kNamePrefix = "Quindle on ";
// A common name holds at most 64 characters.
constexpr std::size_t kMaxCommonNameLength = 64;

struct IpAddress {
    int family = AF_INET;
    std::array<unsigned char, 16> bytes{};
    std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parseAddress(std::string_view text) {
    std::string plain(text);
    if (plain.find(':') != std::string::npos) {
        // A zone ("fe80::1%eth0") names the local interface; a certificate holds the address.
        plain = plain.substr(0, plain.find('%'));
    }
    IpAddress address;
    if (::inet_pton(AF_INET, plain.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    if (::inet_pton(AF_INET6, plain.c_str(), address.bytes.data()) != 1) {
        return std::nullopt;
    }
    address.family = AF_INET6;
    constexpr std::array<unsigned char, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) {
        // An IPv4-mapped address reaches the IPv4 host; verifiers compare it as IPv4.
        std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        address.family = AF_INET;
    }
    return address;
}

std::string addressText(int family, const unsigned char* bytes) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (::inet_ntop(family, bytes, text.data(), text.size()) == nullptr) {
        return {};
    }
    return text.data();
}

IpAddress networkMask(int family, int prefixLength) {
    IpAddress mask;
    mask.family = family;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const int bits = std::clamp(prefixLength - static_cast<int>(i) * 8, 0, 8);
        mask.bytes[i] = static_cast<unsigned char>(0xFF00 >> bits);
    }
    return mask;
}

bool inNetwork(const IpAddress& address, const PermittedNetwork& network) {
    const auto base = parseAddress(network.address);
    if (!base || base->family != address.family) {
        return false;
    }
    const IpAddress mask = networkMask(base->family, network.prefixLength);
    for (std::size_t i = 0; i < address.size(); ++i) {
        if ((address.bytes[i] & mask.bytes[i]) != (base->bytes[i] & mask.bytes[i])) {
            return false;
        }
    }
    return true;
}

bool permitted(const IpAddress& address) {
    return std::any_of(
        kPermittedNetworks.begin(), kPermittedNetworks.end(),
        [&](const PermittedNetwork& network) { return inNetwork(address, network); });
}

/// The nameConstraints value in OpenSSL's configuration syntax.
std::string nameConstraintsValue() {
    std::string value = "critical";
    for (const auto& network : kPermittedNetworks) {
        const auto base = parseAddress(network.address);
        const IpAddress mask = networkMask(base->family, network.prefixLength);
        value += ",permitted;IP:" + std::string(network.address) + "/" +
                 addressText(mask.family, mask.bytes.data());
    }
    for (const auto name : kPermittedDnsNames) {
        value += ",permitted;DNS:" + std::string(name);
    }
    return value;
}

bool isDnsLabel(std::string_view text) {
    if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

/// "Quindle on <host name>", with control characters dropped and the host name cut (at a
/// character boundary) so that the whole fits a common name.
std::string authorityName(std::string_view hostName) {
    std::string host;
    if (isValidUtf8(hostName)) {
        for (const char c : hostName) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte != 0x7F) {
                host.push_back(c);
            }
        }
    }
    const std::size_t room = kMaxCommonNameLength - kNamePrefix.size();
    std::size_t characters = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if ((static_cast<unsigned char>(host[i]) & 0xC0) != 0x80 && ++characters > room) {
            host.resize(i);
            break;
        }
    }
    while (!host.empty() && host.back() == ' ') {
        host.pop_back();
    }
    while (!host.empty() && host.front() == ' ') {
        host.erase(0, 1);
    }
    return host.empty() ? std::string(kOrganization) : std::string(kNamePrefix) + host;
}

void addNameEntry(X509_NAME* name, int nid, std::string_view value) {
    if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
        openssl::fail("Cannot set the certificate's name");
    }
}

void setValidity(X509* certificate, Clock::TimePoint notBefore, Clock::TimePoint notAfter) {
    if (!ASN1_TIME_set(X509_getm_notBefore(certificate), unixSeconds(notBefore)) ||
        !ASN1_TIME_set(X509_getm_notAfter(certificate), unixSeconds(notAfter))) {
        openssl::fail("Cannot set the certificate's validity");
    }
}

Clock::TimePoint timePoint(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    return fromUnixSeconds(::timegm(&parts));
}

openssl::Certificate newCertificate() {
    openssl::Certificate certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        openssl::fail("Cannot create a certificate");
    }
    openssl::setRandomSerial(certificate.get());
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
    if (X509_sign(certificate, key, EVP_sha256()) <= 0) {
        openssl::fail("Cannot sign the certificate");
    }
}

std::string hexPairs(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) {
            text.push_back(':');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string utcStamp(Clock::TimePoint time) {
    const std::time_t seconds = unixSeconds(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &parts);
    return text.data();
}

std::string commonNameOf(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        ERR_clear_error();
        return {};
    }
    std::string name(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return name;
}

}  // namespace

struct CertificateAuthority::State {
    openssl::Key key;
    openssl::Certificate certificate;
    std::string pem;
    std::string der;
    std::string fingerprint;
    std::string commonName;

    /// Fills in the forms of the certificate that callers ask for.
    void describe() {
        pem = openssl::certificatePem(certificate.get());
        der = openssl::certificateDer(certificate.get());
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        if (X509_digest(certificate.get(), EVP_sha256(), digest.data(), &size) != 1) {
            openssl::fail("Cannot compute the certificate authority's fingerprint");
        }
        fingerprint = hexPairs(digest.data(), size);
        commonName = commonNameOf(certificate.get());
    }
};

CertificateAuthority::CertificateAuthority(std::filesystem::path folder, std::string hostName,
                                           const Clock& clock)
    : folder_(std::move(folder)), hostName_(std::move(hostName)), clock_(clock) {}

CertificateAuthority::~CertificateAuthority() = default;

void CertificateAuthority::renew() {
    std::lock_guard lock(mutex_);
    createLocked();
    logLine("Renewed the certificate authority \"" + state_->commonName + "\" (SHA-256 " +
            state_->fingerprint + "); phones must trust the new one.");
}

std::string CertificateAuthority::certificatePem() const {
    std::lock_guard lock(mutex_);
    ensureLoadedLocked();
    return state_->pem;
}

std::string CertificateAuthority::certificateDer() const {
    std::lock_guard lock(mutex_);
    ensureLoadedLocked();
    return state_->der;
}

std::string CertificateAuthority::fingerprint() const {
    std::lock_guard lock(mutex_);
    ensureLoadedLocked();
    return state_->fingerprint;
}

std::string CertificateAuthority::commonName() const {
    std::lock_guard lock(mutex_);
    ensureLoadedLocked();
    return state_->commonName;
}

std::filesystem::path CertificateAuthority::certificateFile() const {
    std::lock_guard lock(mutex_);
    ensureLoadedLocked();
    return folder_ / kCertificateFileName;
}

void CertificateAuthority::ensureLoadedLocked() const {
    if (state_) {
        return;
    }
    const auto keyFile = folder_ / kKeyFileName;
    const auto certificateFile = folder_ / kCertificateFileName;
    std::error_code ec;
    const bool keyExists = std::filesystem::exists(keyFile, ec);
    const bool certificateExists = std::filesystem::exists(certificateFile, ec);
    if (!keyExists && !certificateExists) {
        createLocked();
        logLine("Created the certificate authority \"" + state_->commonName + "\" (SHA-256 " +
                state_->fingerprint + ").");
        return;
    }

    auto state = std::make_unique<State>();
    std::string keyText;
    std::string certificateText;
    std::string problem;
    if (readWholeFile(keyFile, keyText) || !(state->key = openssl::readPrivateKey(keyText))) {
        problem = "its key is missing or damaged";
    } else if (readWholeFile(certificateFile, certificateText) ||
               !(state->certificate = openssl::readCertificate(certificateText))) {
        problem = "its certificate is missing or damaged";
    } else if (X509_check_private_key(state->certificate.get(), state->key.get()) != 1) {
        problem = "its key does not belong to its certificate";
    } else if (X509_check_ca(state->certificate.get()) != 1) {
        problem = "its certificate is not one of an authority";
    } else {
        std::time_t now = unixSeconds(clock_.now());
        if (X509_cmp_time(X509_get0_notAfter(state->certificate.get()), &now) <= 0) {
            problem = "its certificate has expired";
        }
    }
    ERR_clear_error();
    // Wipe the key's text as soon as it has been parsed; only the key object stays.
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (!problem.empty()) {
        setAsideLocked(problem);
        createLocked();
        logLine("Created the certificate authority \"" + state_->commonName + "\" (SHA-256 " +
                state_->fingerprint + "); phones must trust the new one.");
        return;
    }

    state->describe();
    state_ = std::move(state);
}

void CertificateAuthority::setAsideLocked(std::string_view reason) const {
    const std::string suffix = "." + utcStamp(clock_.now()) + ".bad";
    std::string kept;
    for (const auto name : {kKeyFileName, kCertificateFileName}) {
        const auto file = folder_ / name;
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            continue;
        }
        auto aside = folder_ / (std::string(name) + suffix);
        for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
            aside = folder_ / (std::string(name) + suffix + "." + std::to_string(n));
        }
        std::filesystem::rename(file, aside, ec);
        if (ec) {
            throw std::runtime_error("Cannot move the damaged certificate authority file " +
                                     file.string() + " aside: " + ec.message() + ".");
        }
        kept += (kept.empty() ? "" : ", ") + aside.filename().string();
    }
    logLine("The certificate authority in " + folder_.string() + " cannot be used (" +
            std::string(reason) + "); its files were kept as " + kept +
            " and a new authority takes its place.");
}

void CertificateAuthority::createLocked() const {
    if (auto ec = ensurePrivateDirectory(folder_)) {
        throw std::runtime_error("Cannot create the folder " + folder_.string() +
                                 " for the certificate authority: " + ec.message() + ".");
    }
    auto state = std::make_unique<State>();
    state->key = openssl::newP256Key();
    state->certificate = newCertificate();
    X509* certificate = state->certificate.get();
    X509_NAME* subject = X509_get_subject_name(certificate);
    addNameEntry(subject, NID_organizationName, kOrganization);
    addNameEntry(subject, NID_commonName, authorityName(hostName_));
    if (X509_set_issuer_name(certificate, subject) != 1 ||
        X509_set_pubkey(certificate, state->key.get()) != 1) {
        openssl::fail("Cannot create the certificate authority's certificate");
    }
    const auto now = clock_.now();
    setValidity(certificate, now - kBackdating, now + kAuthorityValidity);
    openssl::addExtension(certificate, certificate, NID_basic_constraints,
                          "critical,CA:TRUE,pathlen:0");
    openssl::addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    openssl::addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    openssl::addExtension(certificate, certificate, NID_name_constraints, nameConstraintsValue());
    sign(certificate, state->key.get());

    state->describe();

    // The key first: a certificate without its key is set aside at the next start, while the
    // reverse order could leave an old key next to a new certificate just the same.
    std::string keyPem = openssl::privateKeyPem(state->key.get());
    const auto keyError = writeFileAtomically(folder_ / kKeyFileName, keyPem, kPrivateFile);
    OPENSSL_cleanse(keyPem.data(), keyPem.size());
    if (keyError) {
        throw std::runtime_error("Cannot save the certificate authority's key in " +
                                 folder_.string() + ": " + keyError.message() + ".");
    }
    if (auto ec = writeFileAtomically(folder_ / kCertificateFileName, state->pem, kPrivateFile)) {
        throw std::runtime_error("Cannot save the certificate authority's certificate in " +
                                 folder_.string() + ": " + ec.message() + ".");
    }
    state_ = std::move(state);
}

bool CertificateAuthority::permitsAddress(std::string_view address) {
    const auto parsed = parseAddress(address);
    return parsed && permitted(*parsed);
}

std::optional<std::string> CertificateAuthority::canonicalAddress(std::string_view address) {
    const auto parsed = parseAddress(address);
    if (!parsed) {
        return std::nullopt;
    }
    return addressText(parsed->family, parsed->bytes.data());
}

std::vector<std::string> CertificateAuthority::serverNames(std::string_view hostName) {
    std::vector<std::string> names{"localhost"};
    if (isDnsLabel(hostName)) {
        names.push_back(lowerCase(hostName) + ".local");
    }
    std::sort(names.begin(), names.end());
    return names;
}

ServerCertificate CertificateAuthority::issueServerCertificate(
    const std::vector<std::string>& addresses, std::string_view hostName) const {
    std::set<std::string> included;
    for (const auto& text : addresses) {
        const auto address = parseAddress(text);
        if (!address) {
            logLine("Left \"" + text + "\" out of the TLS certificate: it is not an IP address.");
        } else if (!permitted(*address)) {
            logLine("Left " + text +
                    " out of the TLS certificate: the certificate authority may only vouch for "
                    "local-network addresses.");
        } else {
            included.insert(addressText(address->family, address->bytes.data()));
        }
    }

    ServerCertificate issued;
    issued.ipAddresses.assign(included.begin(), included.end());
    issued.dnsNames = serverNames(hostName);

    std::lock_guard lock(mutex_);
    ensureLoadedLocked();
    openssl::Key key = openssl::newP256Key();
    openssl::Certificate certificate = newCertificate();
    X509* leaf = certificate.get();
    // Verifiers go by the alternative names; the common name is the host's own name (or
    // localhost) so that one that still reads it finds a permitted name there too.
    const auto own = std::find_if(issued.dnsNames.begin(), issued.dnsNames.end(),
                                  [](const std::string& name) { return name != "localhost"; });
    const std::string commonName = own != issued.dnsNames.end() ? *own : "localhost";
    addNameEntry(X509_get_subject_name(leaf), NID_organizationName, kOrganization);
    addNameEntry(X509_get_subject_name(leaf), NID_commonName, commonName);
    if (X509_set_issuer_name(leaf, X509_get_subject_name(state_->certificate.get())) != 1 ||
        X509_set_pubkey(leaf, key.get()) != 1) {
        openssl::fail("Cannot create the server certificate");
    }
    // Whole seconds, as the certificate holds them, so that notAfter reads back the same.
    const auto notBefore = fromUnixSeconds(unixSeconds(clock_.now() - kBackdating));
    issued.notAfter = notBefore + kServerCertificateValidity;
    setValidity(leaf, notBefore, issued.notAfter);

    std::string alternativeNames;
    for (const auto& address : issued.ipAddresses) {
        alternativeNames += "IP:" + address + ",";
    }
    for (const auto& name : issued.dnsNames) {
        alternativeNames += "DNS:" + name + ",";
    }
    alternativeNames.pop_back();
    X509* authority = state_->certificate.get();
    openssl::addExtension(leaf, authority, NID_basic_constraints, "critical,CA:FALSE");
    openssl::addExtension(leaf, authority, NID_key_usage, "critical,digitalSignature");
    openssl::addExtension(leaf, authority, NID_ext_key_usage, "serverAuth");
    openssl::addExtension(leaf, authority, NID_subject_key_identifier, "hash");
    openssl::addExtension(leaf, authority, NID_authority_key_identifier, "keyid:always");
    openssl::addExtension(leaf, authority, NID_subject_alt_name, alternativeNames);
    sign(leaf, state_->key.get());

    issued.certificatePem = openssl::certificatePem(leaf);
    issued.privateKeyPem = openssl::privateKeyPem(key.get());
    return issued;
}

std::optional<ServerCertificate> CertificateAuthority::readServerCertificate(
    std::string_view certificatePem, std::string_view privateKeyPem) const {
    const openssl::Certificate certificate = openssl::readCertificate(certificatePem);
    const openssl::Key key = openssl::readPrivateKey(privateKeyPem);
    if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    {
        std::lock_guard lock(mutex_);
        ensureLoadedLocked();
        X509* authority = state_->certificate.get();
        const bool signedHere = X509_check_issued(authority, certificate.get()) == X509_V_OK &&
                                X509_verify(certificate.get(), X509_get0_pubkey(authority)) == 1;
        ERR_clear_error();
        if (!signedHere) {
            return std::nullopt;
        }
    }

    ServerCertificate read;
    read.certificatePem = std::string(certificatePem);
    read.privateKeyPem = std::string(privateKeyPem);
    read.notAfter = timePoint(X509_get0_notAfter(certificate.get()));
    const openssl::GeneralNames names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
            const int length = ASN1_STRING_length(bytes);
            if (length == 4 || length == 16) {
                read.ipAddresses.push_back(
                    addressText(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(bytes)));
            }
        } else if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            read.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                       static_cast<std::size_t>(ASN1_STRING_length(text)));
        }
    }
    std::sort(read.ipAddresses.begin(), read.ipAddresses.end());
    std::sort(read.dnsNames.begin(), read.dnsNames.end());
    return read;
}

}  // namespace quindle
