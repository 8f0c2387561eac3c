#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

namespace quindle {

/// Percent-encodes everything but the unreserved characters (letters, digits, "-._~"), so a
/// value inserted into a path or query can never add members to it.
std::string percentEncode(std::string_view value);

/// @brief Builds the backend's requests: the auth endpoints under "/auth/v1" and the table
/// endpoints under "/rest/v1". Ids in URLs are percent-encoded; every request times out after
/// 60 seconds.
class CloudRequests {
  public:
    CloudRequests(std::string baseUrl, std::string anonKey)
        : baseUrl_(std::move(baseUrl)), anonKey_(std::move(anonKey)) {}

    /// POST of a JSON body to an auth endpoint: "Content-Type" and "apikey", no "Authorization".
    HttpRequest auth(std::string_view pathAndQuery, const boost::json::object& body) const;

    HttpRequest profilesDownload(const std::string& userId, const std::string& accessToken) const;
    HttpRequest buttonsDownload(const std::string& userId, const std::string& accessToken) const;
    HttpRequest actionsDownload(const std::string& userId, const std::string& accessToken) const;
    /// Insert-or-update of one row of @p table ("profiles", "actions", "buttons").
    HttpRequest upsert(std::string_view table, const boost::json::object& row,
                       const std::string& accessToken) const;
    HttpRequest positionUpdate(const std::string& buttonId, int position,
                               const std::string& accessToken) const;

  private:
    HttpRequest table(std::string method, std::string pathAndQuery,
                      const std::string& accessToken) const;

    std::string baseUrl_;
    std::string anonKey_;
};

}  // namespace quindle
