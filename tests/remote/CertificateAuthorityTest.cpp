/*
 * Tests CertificateAuthority, ServerCertificateKeeper and mobileConfigProfile by handing what they
 * produce to the openssl and python3 command-line tools, so certificates, keys and profiles are
 * judged by independent parsers. Each test gets a fresh TempDir, and ManualClock moves time
 * forward where expiry matters. The authority tests cover the root's extensions and validity,
 * reloading and renewing, recovery from damaged files, common-name shaping, leaf issuance and the
 * name constraints. The keeper tests pin down when refresh() reissues: on address, name or
 * authority changes and near expiry. They also check that saved files are reused across restarts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "ManualClock.h"
#include "TempDir.h"
#include "remote/CertificateAuthority.h"
#include "remote/MobileConfig.h"
#include "remote/ServerCertificateKeeper.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The exit status of a finished child and everything it printed.
struct Outcome {
    int status;
    std::string output;
};

Outcome run(const std::string& program, const std::vector<std::string>& args) {
    // Children run with an empty environment list.
    test::ChildProcess child(program, args, {});
    const int status = child.wait();
    return {status, child.output()};
}

Outcome openssl(const std::vector<std::string>& args) {
    return run("/usr/bin/openssl", args);
}

void writeFile(const fs::path& path, const std::string& contents) {
    // Binary mode and truncation, so the file holds exactly the given bytes.
    std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps only the permission bits, so a regular file with mode 0100600 reads as 0600.
    return info.st_mode & 0777;
}

/// The entries listed under "Permitted:" in `openssl x509 -text`.
std::set<std::string> permittedSubtrees(const std::string& text) {
    std::set<std::string> entries;
    // Skips the ten characters of "Permitted:" and reads on from there.
    std::istringstream lines(text.substr(text.find("Permitted:") + 10));
    std::string line;
    std::getline(lines, line);  // the end of the "Permitted:" line
    // Collects indented entries until the first line that starts with neither "IP:" nor "DNS:",
    // such as "Excluded:" or the next extension; a set makes their order irrelevant.
    while (std::getline(lines, line)) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("IP:", 0) != 0 && line.rfind("DNS:", 0) != 0) {
            break;
        }
        entries.insert(line);
    }
    return entries;
}

std::string seconds(std::chrono::seconds duration) {
    // openssl's -checkend takes a plain count of seconds.
    return std::to_string(duration.count());
}

class CertificateAuthorityTest : public ::testing::Test {
  protected:
    // A folder that does not yet exist, so the authority must create it, with the mode checked
    // later.
    fs::path config() const { return dir_ / "config"; }
    fs::path file(const std::string& name) const { return dir_ / name; }

    test::TempDir dir_;
};

TEST_F(CertificateAuthorityTest, TheAuthorityIsARootConstrainedToTheLocalNetwork) {
    CertificateAuthority authority(config(), "desk");
    EXPECT_EQ(authority.commonName(), "Quindle on desk");
    const fs::path certificate = authority.certificateFile();
    ASSERT_EQ(readFile(certificate), authority.certificatePem());

    const Outcome text = openssl({"x509", "-in", certificate.string(), "-noout", "-text"});
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("Subject: O = Quindle, CN = Quindle on desk"), std::string::npos);
    EXPECT_NE(text.output.find("ASN1 OID: prime256v1"), std::string::npos);
    // The sixteen spaces are openssl's indentation for an extension's value line.
    EXPECT_NE(text.output.find("Basic Constraints: critical\n                CA:TRUE, pathlen:0"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("Key Usage: critical\n                Certificate Sign, CRL Sign"),
              std::string::npos);
    EXPECT_NE(text.output.find("Subject Key Identifier"), std::string::npos);
    EXPECT_NE(text.output.find("Name Constraints: critical"), std::string::npos);
    // The constraints list only permitted subtrees, none excluded.
    EXPECT_EQ(text.output.find("Excluded:"), std::string::npos);
    // The private IPv4 ranges, IPv4 loopback and link-local, IPv6 loopback (full mask),
    // unique-local fc00::/7 and link-local fe80::/10, plus localhost and anything under .local.
    const std::set<std::string> expected{
        "IP:10.0.0.0/255.0.0.0",
        "IP:172.16.0.0/255.240.0.0",
        "IP:192.168.0.0/255.255.0.0",
        "IP:127.0.0.0/255.0.0.0",
        "IP:169.254.0.0/255.255.0.0",
        "IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF",
        "IP:FC00:0:0:0:0:0:0:0/FE00:0:0:0:0:0:0:0",
        "IP:FE80:0:0:0:0:0:0:0/FFC0:0:0:0:0:0:0:0",
        "DNS:localhost",
        "DNS:.local",
    };
    EXPECT_EQ(permittedSubtrees(text.output), expected) << text.output;

    // About ten years: still valid in nine, no longer in eleven.
    const auto year = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::days(365));
    // -checkend N exits 0 while the certificate is still valid N seconds from now and 1 otherwise.
    EXPECT_EQ(
        openssl({"x509", "-in", certificate.string(), "-noout", "-checkend", seconds(9 * year)})
            .status,
        0);
    EXPECT_EQ(
        openssl({"x509", "-in", certificate.string(), "-noout", "-checkend", seconds(11 * year)})
            .status,
        1);

    const Outcome fingerprint =
        openssl({"x509", "-in", certificate.string(), "-noout", "-fingerprint", "-sha256"});
    ASSERT_EQ(fingerprint.status, 0);
    // openssl prints "sha256 Fingerprint=..." followed by a newline, so fingerprint() must give
    // exactly the colon-separated text after '='.
    EXPECT_EQ(fingerprint.output.substr(fingerprint.output.find('=') + 1),
              authority.fingerprint() + "\n");
    const Outcome der = openssl(
        {"x509", "-in", certificate.string(), "-outform", "DER", "-out", file("ca.der").string()});
    ASSERT_EQ(der.status, 0);
    EXPECT_EQ(readFile(file("ca.der")), authority.certificateDer());

    EXPECT_EQ(modeOf(config()), 0700u);
    EXPECT_EQ(modeOf(config() / CertificateAuthority::kKeyFileName), 0600u);
    // The public key taken from the key file must equal the one in the certificate, proving the
    // saved key belongs to it.
    const Outcome key = openssl(
        {"pkey", "-in", (config() / CertificateAuthority::kKeyFileName).string(), "-pubout"});
    const Outcome certificateKey =
        openssl({"x509", "-in", certificate.string(), "-noout", "-pubkey"});
    EXPECT_EQ(key.status, 0);
    EXPECT_EQ(key.output, certificateKey.output);
}

TEST_F(CertificateAuthorityTest, ALaterStartLoadsTheSameAuthorityAndRenewMakesANewOne) {
    std::string first;
    {
        // Scoped so the first authority is gone before the folder is read again.
        CertificateAuthority authority(config(), "desk");
        first = authority.fingerprint();
    }
    // Renaming the computer does not replace an authority that phones already trust.
    CertificateAuthority reloaded(config(), "renamed");
    EXPECT_EQ(reloaded.fingerprint(), first);
    // The reloaded authority keeps the name stored in its certificate, not the new host name.
    EXPECT_EQ(reloaded.commonName(), "Quindle on desk");
    const ServerCertificate old = reloaded.issueServerCertificate({"192.168.1.2"}, "desk");

    // Renewal makes a new key and certificate, taking the common name from the host name given at
    // construction.
    reloaded.renew();
    const std::string renewed = reloaded.fingerprint();
    EXPECT_NE(renewed, first);
    EXPECT_EQ(reloaded.commonName(), "Quindle on renamed");
    // A server certificate signed by the old authority is no longer accepted once the authority
    // has been renewed.
    EXPECT_FALSE(reloaded.readServerCertificate(old.certificatePem, old.privateKeyPem));

    // The renewed files were saved, so a fresh start loads them.
    CertificateAuthority afterRenewal(config(), "renamed");
    EXPECT_EQ(afterRenewal.fingerprint(), renewed);
    EXPECT_EQ(modeOf(config() / CertificateAuthority::kKeyFileName), 0600u);
}

TEST_F(CertificateAuthorityTest, UnusableFilesAreKeptAsideAndANewAuthorityTakesTheirPlace) {
    // A second, valid authority whose key serves as a well-formed key that belongs to another
    // certificate.
    CertificateAuthority other(dir_.path() / "other", "other");
    ASSERT_FALSE(other.fingerprint().empty());
    const std::string otherKey =
        readFile(dir_.path() / "other" / CertificateAuthority::kKeyFileName);

    struct Case {
        const char* name;
        std::function<void(const fs::path& key, const fs::path& certificate)> damage;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"garbled key", [](const fs::path& key, const fs::path&) { writeFile(key, "not a key"); },
         "its key is missing or damaged"},
        {"another authority's key",
         [&](const fs::path& key, const fs::path&) { writeFile(key, otherKey); },
         "its key does not belong to its certificate"},
        {"certificate gone",
         [](const fs::path&, const fs::path& certificate) { fs::remove(certificate); },
         "its certificate is missing or damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, named after the case, so damage from one case cannot leak
        // into another.
        const fs::path folder = dir_.path() / c.name;
        std::string before;
        {
            CertificateAuthority authority(folder, "desk");
            before = authority.fingerprint();
        }
        const fs::path key = folder / CertificateAuthority::kKeyFileName;
        const fs::path certificate = folder / CertificateAuthority::kCertificateFileName;
        c.damage(key, certificate);
        // Read after the damage; in the "certificate gone" case this is still the original key.
        const std::string damagedKey = readFile(key);

        test::captureLog();
        CertificateAuthority authority(folder, "desk");
        const std::string after = authority.fingerprint();
        const std::string log = test::capturedLog();
        EXPECT_NE(after, before);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Created the certificate authority"), std::string::npos) << log;

        // The unusable files must be renamed with a .bad extension rather than deleted, and each
        // new name must appear in the log.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".bad") {
                aside.push_back(entry.path());
            }
        }
        EXPECT_FALSE(aside.empty());
        for (const auto& path : aside) {
            EXPECT_NE(log.find(path.filename().string()), std::string::npos) << log;
            // The set-aside key keeps the damaged bytes, so whatever was there can still be
            // recovered.
            if (path.filename().string().rfind(CertificateAuthority::kKeyFileName, 0) == 0) {
                EXPECT_EQ(readFile(path), damagedKey);
            }
        }
        // A third start finds the replacement saved and loads it unchanged.
        EXPECT_EQ(CertificateAuthority(folder, "desk").fingerprint(), after);
    }
}

TEST_F(CertificateAuthorityTest, AnExpiredAuthorityIsReplaced) {
    test::ManualClock clock;
    std::string before;
    {
        CertificateAuthority authority(config(), "desk", clock);
        before = authority.fingerprint();
    }
    // One hour before the end of the authority's validity, it still loads unchanged.
    clock.advance(CertificateAuthority::kAuthorityValidity - 1h);
    EXPECT_EQ(CertificateAuthority(config(), "desk", clock).fingerprint(), before);
    // This reaches the end exactly, which already counts as expired and leads to a replacement.
    clock.advance(1h);
    test::captureLog();
    CertificateAuthority authority(config(), "desk", clock);
    EXPECT_NE(authority.fingerprint(), before);
    EXPECT_NE(test::capturedLog().find("its certificate has expired"), std::string::npos);
}

TEST_F(CertificateAuthorityTest, TheNameFitsACommonNameWhateverTheHostIsCalled) {
    // Both cases here are defined byte by byte.
    const std::string e = "\xC3\xA9";  // é: two bytes, one character
    std::string longName;
    for (int i = 0; i < 80; ++i) {
        longName += e;
    }
    // The 80-character name is cut to 64 characters, the X.509 limit for a common name: 11 for
    // "Quindle on " plus 53 for é (117 bytes). The cut counts characters and never splits an é.
    std::string cut = "Quindle on ";
    for (int i = 0; i < 53; ++i) {
        cut += e;
    }
    const std::vector<std::pair<std::string, std::string>> cases{
        {"desk", "Quindle on desk"},
        {longName, cut},
        {"Ana\x01's\n desk ", "Quindle on Ana's desk"},
        {"", "Quindle"},
        {"\xFF\xFE", "Quindle"},
    };
    int n = 0;
    for (const auto& [host, name] : cases) {
        CertificateAuthority authority(dir_.path() / std::to_string(++n), host);
        EXPECT_EQ(authority.commonName(), name);
    }
}

TEST_F(CertificateAuthorityTest, AFolderThatCannotBeMadeIsReportedInASentence) {
    writeFile(file("plain-file"), "x");
    // The constructor itself does not throw here; the error surfaces on first use, from
    // fingerprint().
    CertificateAuthority authority(file("plain-file") / "config", "desk");
    try {
        (void)authority.fingerprint();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot create the folder"), std::string::npos)
            << error.what();
    }
}

TEST_F(CertificateAuthorityTest, AServerCertificateVerifiesForItsLocalAddressesAndNames) {
    CertificateAuthority authority(config(), "desk");
    test::captureLog();
    const ServerCertificate issued =
        authority.issueServerCertificate({"192.168.1.20", "fe80::1%eth0", "::ffff:10.0.0.7",
                                          "8.8.8.8", "2001:db8::1", "no-address", "192.168.1.20"},
                                         "Desk-1");
    const std::string log = test::capturedLog();
    EXPECT_EQ(issued.ipAddresses,
              (std::vector<std::string>{"10.0.0.7", "192.168.1.20", "fe80::1"}));
    // The host name is lowercased and given ".local", and "localhost" is always added.
    EXPECT_EQ(issued.dnsNames, (std::vector<std::string>{"desk-1.local", "localhost"}));
    for (const char* left : {"8.8.8.8", "2001:db8::1", "no-address"}) {
        EXPECT_NE(log.find(left), std::string::npos) << left << "\n" << log;
    }
    // No PEM block, so neither the key nor the certificate text, is written to the log.
    EXPECT_EQ(log.find("BEGIN"), std::string::npos);

    writeFile(file("server.crt"), issued.certificatePem);
    writeFile(file("server.key"), issued.privateKeyPem);
    const std::string ca = authority.certificateFile().string();
    struct Check {
        std::string option;
        std::string name;
        bool verifies;
    };
    const std::vector<Check> checks{
        {"-verify_ip", "192.168.1.20", true},    {"-verify_ip", "10.0.0.7", true},
        {"-verify_ip", "fe80::1", true},         {"-verify_hostname", "desk-1.local", true},
        {"-verify_hostname", "localhost", true}, {"-verify_ip", "8.8.8.8", false},
        {"-verify_ip", "192.168.1.21", false},   {"-verify_hostname", "desk.example.com", false},
    };
    for (const auto& check : checks) {
        // sslserver purpose together with a name or address check, as a TLS client would verify.
        const Outcome verify = openssl({"verify", "-CAfile", ca, "-purpose", "sslserver",
                                        check.option, check.name, file("server.crt").string()});
        EXPECT_EQ(verify.status == 0, check.verifies) << check.name << ": " << verify.output;
    }

    const Outcome text = openssl({"x509", "-in", file("server.crt").string(), "-noout", "-text"});
    EXPECT_NE(
        text.output.find("Extended Key Usage: \n                TLS Web Server Authentication\n"),
        std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("Key Usage: critical\n                Digital Signature\n"),
              std::string::npos);
    EXPECT_NE(text.output.find("Authority Key Identifier"), std::string::npos);
    EXPECT_NE(text.output.find("ASN1 OID: prime256v1"), std::string::npos);
    // A dropped address appears nowhere in the certificate.
    EXPECT_EQ(text.output.find("8.8.8.8"), std::string::npos);

    // No more than 397 days from its start, which lies a day back.
    const auto day = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::days(1));
    // Start = now − 1 day and end = start + 397 days = now + 396 days, so 395 days passes, while
    // 396 days plus a minute, which leaves room for the seconds between issuing and checking,
    // fails.
    EXPECT_EQ(openssl({"x509", "-in", file("server.crt").string(), "-noout", "-checkend",
                       seconds(395 * day)})
                  .status,
              0);
    EXPECT_EQ(openssl({"x509", "-in", file("server.crt").string(), "-noout", "-checkend",
                       seconds(396 * day + std::chrono::seconds(60))})
                  .status,
              1);

    const Outcome key = openssl({"pkey", "-in", file("server.key").string(), "-pubout"});
    const Outcome certificateKey =
        openssl({"x509", "-in", file("server.crt").string(), "-noout", "-pubkey"});
    EXPECT_EQ(key.status, 0);
    EXPECT_EQ(key.output, certificateKey.output);

    // Reading back recovers the same addresses, names and expiry that were issued.
    const auto read = authority.readServerCertificate(issued.certificatePem, issued.privateKeyPem);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ipAddresses, issued.ipAddresses);
    EXPECT_EQ(read->dnsNames, issued.dnsNames);
    EXPECT_EQ(read->notAfter, issued.notAfter);
    const ServerCertificate other = authority.issueServerCertificate({}, "desk");
    // A certificate paired with a different key is refused.
    EXPECT_FALSE(authority.readServerCertificate(issued.certificatePem, other.privateKeyPem));
    EXPECT_EQ(other.dnsNames, (std::vector<std::string>{"desk.local", "localhost"}));

    // A name that is no DNS label gives no .local name; localhost is always there.
    EXPECT_EQ(CertificateAuthority::serverNames("Ana's laptop"),
              (std::vector<std::string>{"localhost"}));
    // A label may not start with a hyphen, so "-desk" also yields only localhost.
    EXPECT_EQ(CertificateAuthority::serverNames("-desk"), (std::vector<std::string>{"localhost"}));
}

// Leaves signed with the authority's key by hand, as anyone holding the key could: OpenSSL
// must refuse every name outside the constraints, and the filter for server certificates must
// agree with it on every address.
TEST_F(CertificateAuthorityTest, TheNameConstraintsDecideWhatAnyLeafMayName) {
    CertificateAuthority authority(config(), "desk");
    const std::string ca = authority.certificateFile().string();
    const std::string caKey = (config() / CertificateAuthority::kKeyFileName).string();
    // One P-256 key and signing request serve every case; only the subjectAltName changes.
    ASSERT_EQ(openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-subj", "/O=Leaf", "-keyout", file("leaf.key").string(), "-out",
                       file("leaf.csr").string()})
                  .status,
              0);

    struct Case {
        std::string name;  // as a subjectAltName entry
        bool verifies;
    };
    const std::vector<Case> cases{
        {"DNS:localhost", true},
        {"DNS:desk.local", true},
        {"DNS:printer.office.local", true},
        {"DNS:local", false},
        {"DNS:notlocal", false},
        {"DNS:example.com", false},
        {"DNS:localhost.example.com", false},
        {"IP:192.168.1.20", true},
        {"IP:10.255.255.254", true},
        {"IP:172.15.255.254", false},
        {"IP:172.16.0.1", true},
        {"IP:172.31.255.254", true},
        {"IP:172.32.0.1", false},
        {"IP:127.0.0.1", true},
        {"IP:169.254.7.7", true},
        {"IP:100.64.0.1", false},
        {"IP:8.8.8.8", false},
        {"IP:192.169.0.1", false},
        {"IP:::1", true},
        {"IP:fd12:3456::1", true},
        {"IP:fe80::1", true},
        {"IP:fec0::1", false},
        {"IP:2001:db8::1", false},
        {"IP:::2", false},
    };
    int serial = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each leaf names exactly one entry and asks for server authentication.
        writeFile(file("leaf.ext"), "subjectAltName=" + c.name + "\nextendedKeyUsage=serverAuth\n");
        const Outcome sign =
            openssl({"x509", "-req", "-in", file("leaf.csr").string(), "-CA", ca, "-CAkey", caKey,
                     "-set_serial", std::to_string(serial++), "-days", "30", "-extfile",
                     file("leaf.ext").string(), "-out", file("leaf.crt").string()});
        ASSERT_EQ(sign.status, 0) << sign.output;
        // No purpose or host check here, so only the chain and its name constraints decide.
        const Outcome verify = openssl({"verify", "-CAfile", ca, file("leaf.crt").string()});
        EXPECT_EQ(verify.status == 0, c.verifies) << verify.output;
        // A refusal must come from the constraints, not from some other fault in the leaf.
        if (!c.verifies) {
            EXPECT_NE(verify.output.find("permitted subtree violation"), std::string::npos)
                << verify.output;
        }
        // For every address case, permitsAddress must give the same answer as OpenSSL. For
        // example, 172.15.x and 172.32.x lie just outside 172.16/12, fec0::1 lies beyond
        // fe80::/10, and ::2 misses the full-mask ::1.
        if (c.name.rfind("IP:", 0) == 0) {
            EXPECT_EQ(CertificateAuthority::permitsAddress(c.name.substr(3)), c.verifies);
        }
    }
}

class ServerCertificateKeeperTest : public CertificateAuthorityTest {
  protected:
    test::ManualClock clock_;
    // Declared after clock_, which it uses, and built from the base fixture's folder, which
    // already exists by then.
    CertificateAuthority authority_{config(), "desk", clock_};
};

TEST_F(ServerCertificateKeeperTest, ReissuesWhenTheLocalAddressesChange) {
    ServerCertificateKeeper keeper(authority_, config(), "desk", clock_);
    // Nothing is issued until the first refresh, which reports true because it issued.
    EXPECT_FALSE(keeper.current());
    EXPECT_TRUE(keeper.refresh({"192.168.1.20"}));
    ASSERT_TRUE(keeper.current());
    EXPECT_EQ(keeper.current()->ipAddresses, std::vector<std::string>{"192.168.1.20"});
    EXPECT_EQ(readFile(keeper.certificateFile()), keeper.current()->certificatePem);
    EXPECT_EQ(readFile(keeper.keyFile()), keeper.current()->privateKeyPem);
    // Both files are 0600, even the certificate.
    EXPECT_EQ(modeOf(keeper.keyFile()), 0600u);
    EXPECT_EQ(modeOf(keeper.certificateFile()), 0600u);

    struct Step {
        std::vector<std::string> addresses;
        bool reissues;
    };
    // Adding a zoned fe80::1 reissues, changing only its zone does not, and dropping the IPv4
    // address reissues. An empty list also reissues, and 2001:db8::1 is dropped, so that list
    // equals the empty one and issues nothing.
    const std::vector<Step> steps{
        {{"192.168.1.20"}, false},
        // Order, repeats, zones and addresses that cannot go in change nothing.
        {{"8.8.8.8", "192.168.1.20", "::ffff:192.168.1.20", "192.168.1.20"}, false},
        {{"192.168.1.20", "fe80::1%eth0"}, true},
        {{"fe80::1%wlan0", "192.168.1.20"}, false},
        {{"fe80::1"}, true},
        {{}, true},
        {{"2001:db8::1"}, false},
    };
    for (const auto& step : steps) {
        std::string addresses;
        for (const auto& a : step.addresses) {
            addresses += a + " ";
        }
        SCOPED_TRACE(addresses);
        const std::string before = keeper.current()->certificatePem;
        // The return value must agree with whether the certificate actually changed.
        EXPECT_EQ(keeper.refresh(step.addresses), step.reissues);
        EXPECT_EQ(keeper.current()->certificatePem != before, step.reissues);
    }
}

TEST_F(ServerCertificateKeeperTest, ReissuesOnlyWhenLessThanThirtyDaysAreLeft) {
    ServerCertificateKeeper keeper(authority_, config(), "desk", clock_);
    ASSERT_TRUE(keeper.refresh({"10.0.0.2"}));
    const auto firstExpiry = keeper.current()->notAfter;
    // Validity counts from the backdated start, so from now only validity minus backdating is
    // left.
    EXPECT_EQ(firstExpiry - clock_.now(),
              CertificateAuthority::kServerCertificateValidity - CertificateAuthority::kBackdating);

    // Leaves exactly kReissueBefore remaining, which is not yet enough to reissue; one second
    // later it is.
    clock_.advance(firstExpiry - clock_.now() - ServerCertificateKeeper::kReissueBefore);
    EXPECT_FALSE(keeper.refresh({"10.0.0.2"}));
    clock_.advance(1s);
    EXPECT_TRUE(keeper.refresh({"10.0.0.2"}));
    EXPECT_EQ(keeper.current()->notAfter - clock_.now(),
              CertificateAuthority::kServerCertificateValidity - CertificateAuthority::kBackdating);
    // The fresh certificate has its full span again, so an immediate refresh does nothing.
    EXPECT_FALSE(keeper.refresh({"10.0.0.2"}));
}

TEST_F(ServerCertificateKeeperTest, ARestartReusesTheSavedCertificateWhileItStillFits) {
    std::string saved;
    {
        ServerCertificateKeeper keeper(authority_, config(), "desk", clock_);
        ASSERT_TRUE(keeper.refresh({"192.168.1.20"}));
        saved = keeper.current()->certificatePem;
    }
    {
        ServerCertificateKeeper keeper(authority_, config(), "desk", clock_);
        // A new keeper loads the saved certificate from the folder and keeps it, since it still
        // fits the addresses and name.
        EXPECT_FALSE(keeper.refresh({"192.168.1.20"}));
        EXPECT_EQ(keeper.current()->certificatePem, saved);
    }
    {
        // The computer was renamed: its .local name changed.
        ServerCertificateKeeper keeper(authority_, config(), "studio", clock_);
        EXPECT_TRUE(keeper.refresh({"192.168.1.20"}));
        EXPECT_EQ(keeper.current()->dnsNames,
                  (std::vector<std::string>{"localhost", "studio.local"}));
    }
    {
        // A damaged saved certificate is reissued rather than trusted.
        writeFile(config() / ServerCertificateKeeper::kCertificateFileName, "damaged");
        ServerCertificateKeeper keeper(authority_, config(), "studio", clock_);
        EXPECT_TRUE(keeper.refresh({"192.168.1.20"}));
    }

    // A renewed authority: the certificate signed by the old one must go, in a running keeper
    // and in one started afterwards alike.
    ServerCertificateKeeper running(authority_, config(), "studio", clock_);
    // It starts from the studio certificate saved just above.
    EXPECT_FALSE(running.refresh({"192.168.1.20"}));
    authority_.renew();
    // After renewal, the running keeper notices that its certificate's issuer is gone and reissues
    // from the new authority.
    EXPECT_TRUE(running.refresh({"192.168.1.20"}));
    EXPECT_TRUE(authority_.readServerCertificate(running.current()->certificatePem,
                                                 running.current()->privateKeyPem));
}

TEST_F(CertificateAuthorityTest, TheProfileInstallsTheAuthorityAsARoot) {
    CertificateAuthority authority(config(), "desk");
    int drawn = 0;
    // Deterministic UUIDs ending in 1, 2, … so the profile's UUIDs can be compared exactly.
    const auto uuid = [&] {
        return "00000000-0000-4000-8000-00000000000" + std::to_string(++drawn);
    };
    // A name with every character XML gives a meaning to.
    const std::string name = "Quindle on <Ana & Bo's \"desk\">";
    // The name must come back unchanged after parsing, so the profile has to escape <, &, ' and "
    // correctly.
    const std::string profile = mobileConfigProfile(authority.certificateDer(), name, uuid);
    writeFile(file("quindle.mobileconfig"), profile);
    writeFile(file("ca.der"), authority.certificateDer());

    // Prints eleven values in a fixed order; the last is True only when the embedded data equals
    // the authority's DER.
    const std::string script =
        "import plistlib, sys\n"
        "p = plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML)\n"
        "der = open(sys.argv[2], 'rb').read()\n"
        "[c] = p['PayloadContent']\n"
        "for v in (p['PayloadType'], p['PayloadVersion'], p['PayloadDisplayName'],\n"
        "          p['PayloadIdentifier'], p['PayloadUUID'], c['PayloadType'],\n"
        "          c['PayloadVersion'], c['PayloadDisplayName'], c['PayloadIdentifier'],\n"
        "          c['PayloadUUID'], c['PayloadContent'] == der):\n"
        "    print(v)\n";
    const Outcome parsed =
        run("/usr/bin/python3",
            {"-c", script, file("quindle.mobileconfig").string(), file("ca.der").string()});
    ASSERT_EQ(parsed.status, 0) << parsed.output << profile;
    std::vector<std::string> values;
    std::istringstream lines(parsed.output);
    for (std::string line; std::getline(lines, line);) {
        values.push_back(line);
    }
    ASSERT_EQ(values.size(), 11u) << parsed.output;
    EXPECT_EQ(values[0], "Configuration");
    EXPECT_EQ(values[1], "1");
    EXPECT_EQ(values[2], name);
    EXPECT_EQ(values[3].rfind("app.quindle.authority.", 0), 0u) << values[3];
    EXPECT_EQ(values[5], "com.apple.security.root");
    EXPECT_EQ(values[6], "1");
    EXPECT_EQ(values[7], name);
    // The certificate payload gets an identifier of its own, distinct from the profile's.
    EXPECT_NE(values[8], values[3]);
    // A set, because either the profile or its payload may draw the first UUID.
    EXPECT_EQ((std::set<std::string>{values[4], values[9]}),
              (std::set<std::string>{"00000000-0000-4000-8000-000000000001",
                                     "00000000-0000-4000-8000-000000000002"}));
    EXPECT_EQ(values[10], "True");

    // The same authority keeps its profile identifier (a new download replaces the installed
    // profile); a renewed one gets its own.
    const std::string identifier = "<string>" + values[3] + "</string>";
    // Two more UUIDs have been drawn by now, yet the identifier is unchanged, so it does not come
    // from the UUID generator.
    EXPECT_NE(mobileConfigProfile(authority.certificateDer(), name, uuid).find(identifier),
              std::string::npos);
    authority.renew();
    EXPECT_EQ(mobileConfigProfile(authority.certificateDer(), name, uuid).find(identifier),
              std::string::npos);
}

}  // namespace
}  // namespace quindle
