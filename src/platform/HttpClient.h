#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    bool followRedirects = false;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  ///< as received, in order; names keep their case
    std::string body;

    /// The first header with that name (compared without regard to case), or empty.
    std::string header(std::string_view name) const;
};

/// @brief The request never produced a response: no connection, TLS failure, time-out, ...
/// what() is a human-readable description ("Couldn't connect to server", "Timeout was reached").
class HttpTransportError : public std::runtime_error {
  public:
    enum class Kind { other, timedOut, cancelled };
    HttpTransportError(std::string message, Kind kind = Kind::other)
        : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

/// Called with bytes received so far and the expected total (0 while unknown). Returning false
/// aborts the transfer.
using HttpProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

/// @brief An HTTPS client with certificate verification on.
///
/// Calls block the calling thread until the exchange ends: run them on the task pool
/// (see runBlocking in platform/AsyncBridges.h), never on a network or main thread. Instances
/// may be used from several threads at once.
class HttpClient {
  public:
    virtual ~HttpClient() = default;

    /// Sends @p request and returns the response whatever its status;
    /// throws HttpTransportError when there is none.
    virtual HttpResponse perform(const HttpRequest& request) = 0;

    /// Streams the response body into @p destination (created or truncated) and returns the
    /// response with an empty body. Throws HttpTransportError on transport failure or when
    /// @p progress aborts; @p destination may then hold a partial file.
    virtual HttpResponse download(const HttpRequest& request,
                                  const std::filesystem::path& destination,
                                  const HttpProgress& progress) = 0;
};

/// A libcurl client; the composition root makes one and hands it down.
std::unique_ptr<HttpClient> makeSystemHttpClient();

}  // namespace quindle
