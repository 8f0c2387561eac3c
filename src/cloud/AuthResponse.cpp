#include "cloud/AuthResponse.h"

#include <array>

#include "model/JsonCodec.h"
#include "platform/Utf8.h"

namespace quindle {
namespace json = boost::json;
namespace {

std::optional<std::string> optionalString(const json::object& object, std::string_view key,
                                          std::string_view record) {
    const json::value* v = object.if_contains(key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throw JsonDecodeError(std::string(record) + "." + std::string(key) + ": expected a string");
    }
    return std::string(v->get_string());
}

std::string requiredString(const json::object& object, std::string_view key,
                           std::string_view record) {
    auto value = optionalString(object, key, record);
    if (!value) {
        throw JsonDecodeError(std::string(record) + "." + std::string(key) + ": missing");
    }
    return std::move(*value);
}

const json::object& asObject(const json::value& v, std::string_view record) {
    if (!v.is_object()) {
        throw JsonDecodeError(std::string(record) + ": expected an object");
    }
    return v.get_object();
}

}  // namespace

AuthResponse decodeAuthResponse(std::string_view body) {
    const json::value document = parseJson(body);
    const json::object& object = asObject(document, "AuthResponse");
    AuthResponse response;
    response.access_token = requiredString(object, "access_token", "AuthResponse");
    response.refresh_token = optionalString(object, "refresh_token", "AuthResponse");
    const json::value* user = object.if_contains("user");
    if (user == nullptr || user->is_null()) {
        throw JsonDecodeError("AuthResponse.user: missing");
    }
    const json::object& userObject = asObject(*user, "AuthResponse.user");
    response.user.id = requiredString(userObject, "id", "AuthUser");
    response.user.email = optionalString(userObject, "email", "AuthUser");
    return response;
}

std::string replyBodyText(std::string_view body) {
    return isValidUtf8(body) ? std::string(body) : std::string("No response");
}

std::string authFailureMessage(std::string_view body, const std::string& fallback) {
    json::value document;
    try {
        document = parseJson(body);
    } catch (const JsonDecodeError&) {
        return fallback;
    }
    if (!document.is_object()) {
        return fallback;
    }
    static constexpr std::array<std::string_view, 4> kMembers{"error_description", "msg", "message",
                                                              "error"};
    for (const auto member : kMembers) {
        const json::value* v = document.get_object().if_contains(member);
        if (v != nullptr && v->is_string()) {
            return std::string(v->get_string());
        }
    }
    return fallback;
}

}  // namespace quindle
