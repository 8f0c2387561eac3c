#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quindle::openssl {

/// @brief Owning pointers to the OpenSSL objects the certificate code handles.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};

inline void freeBio(BIO* bio) {
    BIO_free_all(bio);
}

using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

/// @brief Throws std::runtime_error naming @p what and the reason OpenSSL's error queue gives
/// (the queue is emptied).
[[noreturn]] void fail(std::string_view what);

/// @brief A fresh EC key on the P-256 curve.
Key newP256Key();

/// @brief PEM text of @p certificate.
std::string certificatePem(X509* certificate);
/// @brief DER bytes of @p certificate.
std::string certificateDer(X509* certificate);
/// @brief Unencrypted PKCS #8 PEM text of @p key.
std::string privateKeyPem(EVP_PKEY* key);

/// @brief The certificate in @p pem; empty when it does not parse.
Certificate readCertificate(std::string_view pem);
/// @brief The private key in @p pem; empty when it does not parse.
Key readPrivateKey(std::string_view pem);

/// @brief Adds the extension that OpenSSL's configuration syntax @p value describes (as in
/// `openssl x509 -extfile`), with @p issuer as the signing certificate.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value);

/// @brief Sets a fresh random 128-bit positive serial number.
void setRandomSerial(X509* certificate);

}  // namespace quindle::openssl
