#include "cloud/CloudRequests.h"

#include <boost/json/serialize.hpp>

namespace quindle {

std::string percentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

HttpRequest CloudRequests::auth(std::string_view pathAndQuery,
                                const boost::json::object& body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = baseUrl_ + std::string(pathAndQuery);
    request.headers = {{"Content-Type", "application/json"}, {"apikey", anonKey_}};
    request.body = boost::json::serialize(body);
    return request;
}

HttpRequest CloudRequests::table(std::string method, std::string pathAndQuery,
                                 const std::string& accessToken) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = baseUrl_ + pathAndQuery;
    request.headers = {{"apikey", anonKey_}, {"Authorization", "Bearer " + accessToken}};
    return request;
}

HttpRequest CloudRequests::profilesDownload(const std::string& userId,
                                            const std::string& accessToken) const {
    return table("GET", "/rest/v1/profiles?user_id=eq." + percentEncode(userId) + "&select=*",
                 accessToken);
}

HttpRequest CloudRequests::buttonsDownload(const std::string& userId,
                                           const std::string& accessToken) const {
    return table("GET",
                 "/rest/v1/buttons?select=*,profiles!inner(user_id)&profiles.user_id=eq." +
                     percentEncode(userId),
                 accessToken);
}

HttpRequest CloudRequests::actionsDownload(const std::string& userId,
                                           const std::string& accessToken) const {
    return table("GET", "/rest/v1/actions?user_id=eq." + percentEncode(userId) + "&select=*",
                 accessToken);
}

HttpRequest CloudRequests::upsert(std::string_view tableName, const boost::json::object& row,
                                  const std::string& accessToken) const {
    HttpRequest request = table("POST", "/rest/v1/" + std::string(tableName), accessToken);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Prefer", "resolution=merge-duplicates");
    request.body = boost::json::serialize(row);
    return request;
}

HttpRequest CloudRequests::positionUpdate(const std::string& buttonId, int position,
                                          const std::string& accessToken) const {
    HttpRequest request =
        table("PATCH", "/rest/v1/buttons?id=eq." + percentEncode(buttonId), accessToken);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = boost::json::serialize(boost::json::object{{"position", position}});
    return request;
}

}  // namespace quindle
