#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <string_view>

namespace quindle {

/// @brief The TLS settings the server's port answers handshakes with: the server certificate
/// and its key, which can be replaced while the server runs.
///
/// A new certificate applies to connections that start after use(); open connections keep the
/// context they began with (each holds it). TLS 1.2 and later only. Thread-safe.
class ServerTls {
  public:
    /// Takes @p certificatePem (the server's certificate first, then any intermediates) and
    /// @p privateKeyPem for new connections. Throws std::runtime_error when they do not load
    /// or do not belong together; the previous certificate then stays in use.
    void use(std::string_view certificatePem, std::string_view privateKeyPem);

    /// The context for a new connection; null before the first use().
    [[nodiscard]] std::shared_ptr<boost::asio::ssl::context> current() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<boost::asio::ssl::context> context_;
};

}  // namespace quindle
