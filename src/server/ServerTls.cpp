/*
 * Builds a new TLS server context from the PEM text and swaps it in under the mutex. Connections
 * that call current() afterwards get the new certificate, while earlier holders keep the context
 * they already share. Each load step writes into one error code, and a failure skips the later
 * steps. It becomes a runtime_error before the stored context is touched.
 */
#include "server/ServerTls.h"

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <stdexcept>
#include <string>

namespace quindle {
namespace ssl = boost::asio::ssl;

void ServerTls::use(std::string_view certificatePem, std::string_view privateKeyPem) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    if (!ec) {
        context->use_certificate_chain(
            boost::asio::buffer(certificatePem.data(), certificatePem.size()), ec);
    }
    if (!ec) {
        context->use_private_key(boost::asio::buffer(privateKeyPem.data(), privateKeyPem.size()),
                                 ssl::context::pem, ec);
    }
    // Catches a key that loads but does not match the certificate. The error code then takes
    // OpenSSL's first queued error.
    if (!ec && SSL_CTX_check_private_key(context->native_handle()) != 1) {
        ec = boost::system::error_code(static_cast<int>(ERR_get_error()),
                                       boost::asio::error::get_ssl_category());
    }
    if (ec) {
        throw std::runtime_error("The TLS certificate could not be loaded: " + ec.message() + ".");
    }
    // Only a fully loaded and checked context is published, and the lock covers just the pointer
    // swap.
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}

std::shared_ptr<ssl::context> ServerTls::current() const {
    std::lock_guard lock(mutex_);
    return context_;
}

}  // namespace quindle
