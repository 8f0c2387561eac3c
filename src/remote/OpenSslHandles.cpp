#include "remote/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

namespace quindle::openssl {
namespace {

Bio memoryBio() {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        fail("Cannot allocate a memory buffer");
    }
    return bio;
}

Bio readOnlyBio(std::string_view text) {
    if (text.size() > INT_MAX) {
        return {};
    }
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

void fail(std::string_view what) {
    std::string reason;
    // The queue may hold several entries; the earliest is the cause, the rest are callers.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        reason = text.data();
    }
    ERR_clear_error();
    std::string message(what);
    if (!reason.empty()) {
        message += " (" + reason + ")";
    }
    message += ".";
    throw std::runtime_error(message);
}

Key newP256Key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("Cannot create an EC P-256 key");
    }
    return key;
}

std::string certificatePem(X509* certificate) {
    Bio bio = memoryBio();
    if (PEM_write_bio_X509(bio.get(), certificate) != 1) {
        fail("Cannot write a certificate as PEM");
    }
    return bioText(bio.get());
}

std::string certificateDer(X509* certificate) {
    unsigned char* data = nullptr;
    const int size = i2d_X509(certificate, &data);
    if (size <= 0) {
        fail("Cannot write a certificate as DER");
    }
    std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    OPENSSL_free(data);
    return der;
}

std::string privateKeyPem(EVP_PKEY* key) {
    Bio bio = memoryBio();
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("Cannot write a private key as PEM");
    }
    return bioText(bio.get());
}

Certificate readCertificate(std::string_view pem) {
    Bio bio = readOnlyBio(pem);
    Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                : nullptr);
    ERR_clear_error();
    return certificate;
}

Key readPrivateKey(std::string_view pem) {
    Bio bio = readOnlyBio(pem);
    // An empty passphrase callback result keeps OpenSSL from prompting on the terminal if a
    // file ever holds an encrypted key.
    auto noPassphrase = [](char*, int, int, void*) { return 0; };
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        fail("Cannot add the certificate extension " + std::string(OBJ_nid2sn(nid)));
    }
}

void setRandomSerial(X509* certificate) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        fail("Cannot draw a random serial number");
    }
    // Read as an unsigned number: the DER INTEGER gains a leading zero byte when the top bit
    // is set, so all 128 bits stay random and the serial stays positive.
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(
        BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate))) {
        fail("Cannot set the serial number");
    }
}

}  // namespace quindle::openssl
