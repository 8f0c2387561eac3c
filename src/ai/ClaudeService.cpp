#include "ai/ClaudeService.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <string_view>

#include "ai/ClaudeSystemPrompt.h"
#include "ai/GeneratedAction.h"
#include "model/ActionError.h"
#include "model/JsonCodec.h"
#include "platform/AsciiText.h"
#include "platform/AsyncBridges.h"
#include "platform/Utf8.h"

namespace quindle {
namespace json = boost::json;
namespace {

/// An absolute http(s) address with a host and nothing that a URL may not hold raw.
bool isUsableUrl(std::string_view url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        }
    }
    std::string_view rest;
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (equalIgnoringAsciiCase(url.substr(0, scheme.size()), scheme)) {
            rest = url.substr(scheme.size());
            break;
        }
    }
    const auto hostEnd = rest.find_first_of("/?#");
    return !rest.substr(0, hostEnd).empty();
}

std::string removeAll(std::string_view text, std::string_view needle) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
        out.append(text.substr(from, at - from));
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

/// The model is asked for bare JSON but often fences it or talks around it: drop the fences,
/// then keep the outermost braces when there are any.
std::string extractActionJson(std::string_view reply) {
    const std::string cleaned(
        trimAscii(removeAll(removeAll(reply, "```json"), "```"), " \t\n\r\v\f"));
    const auto open = cleaned.find('{');
    const auto close = cleaned.rfind('}');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        return cleaned.substr(open, close - open + 1);
    }
    return cleaned;
}

/// The text of the reply's first content block; nothing when there is none.
std::optional<std::string> firstContentText(std::string_view body) {
    const json::value reply = parseJson(body);
    const json::object* object = reply.if_object();
    if (object == nullptr) {
        throw JsonDecodeError("ClaudeResponse: expected an object");
    }
    const json::value* content = object->if_contains("content");
    if (content == nullptr || !content->is_array()) {
        throw JsonDecodeError("ClaudeResponse.content: expected an array");
    }
    std::optional<std::string> first;
    bool isFirst = true;
    for (const auto& block : content->get_array()) {
        const json::object* fields = block.if_object();
        const json::value* type = fields ? fields->if_contains("type") : nullptr;
        if (type == nullptr || !type->is_string()) {
            throw JsonDecodeError("ContentBlock.type: expected a string");
        }
        const json::value* text = fields->if_contains("text");
        if (text != nullptr && !text->is_null() && !text->is_string()) {
            throw JsonDecodeError("ContentBlock.text: expected a string");
        }
        if (isFirst && text != nullptr && text->is_string()) {
            first = std::string(text->get_string());
        }
        isFirst = false;
    }
    return first;
}

std::string requestBody(const std::string& prompt) {
    const json::object body{
        {"model", kClaudeModel},
        {"max_tokens", 1024},
        {"system", claudeSystemPrompt()},
        {"messages", json::array{json::object{{"role", "user"}, {"content", prompt}}}},
    };
    return json::serialize(body);
}

}  // namespace

ClaudeService::ClaudeService(std::string baseURL, ConfigManager& config, HttpClient& http,
                             boost::asio::any_io_executor tasks, std::chrono::milliseconds timeout)
    : baseURL_(std::move(baseURL)),
      config_(config),
      http_(http),
      tasks_(std::move(tasks)),
      timeout_(timeout) {}

boost::asio::awaitable<Action> ClaudeService::generateAction(std::string prompt) {
    const std::optional<std::string> apiKey = config_.claudeApiKey();
    if (!apiKey || apiKey->empty()) {
        throw ActionError::executionFailed("Claude API key not configured");
    }
    HttpRequest request;
    request.method = "POST";
    request.body = requestBody(prompt);
    if (!isUsableUrl(baseURL_)) {
        throw ActionError::executionFailed("Invalid API URL");
    }
    request.url = baseURL_;
    request.headers = {
        {"Content-Type", "application/json"},
        {"x-api-key", *apiKey},
        {"anthropic-version", kAnthropicVersion},
    };
    request.timeout = timeout_;

    // Only references in the capture: the request lives in this frame until the call returns,
    // and g++ 12 mishandles lambdas that own non-trivial members in a co_await expression.
    HttpClient& http = http_;
    const HttpResponse response =
        co_await runBlocking(tasks_, [&http, &request] { return http.perform(request); });

    if (response.status == 0) {
        throw ActionError::executionFailed("Invalid response");
    }
    if (response.status != 200) {
        const std::string body = isValidUtf8(response.body) ? response.body : "Unknown error";
        throw ActionError::executionFailed("API error (" + std::to_string(response.status) +
                                           "): " + body);
    }
    const std::optional<std::string> text = firstContentText(response.body);
    if (!text) {
        throw ActionError::executionFailed("No content in response");
    }
    co_return makeAction(generatedActionFromJson(parseJson(extractActionJson(*text))));
}

}  // namespace quindle
