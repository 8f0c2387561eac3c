#include "app/AIConnectionCheck.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <exception>

#include "ai/ClaudeService.h"
#include "platform/AsyncBridges.h"

namespace quindle {

boost::asio::awaitable<std::string> checkAIConnection(boost::asio::any_io_executor tasks,
                                                      HttpClient& http, std::string messagesUrl,
                                                      std::string apiKey) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(messagesUrl);
    request.timeout = std::chrono::seconds(60);
    request.headers = {{"Content-Type", "application/json"},
                       {"x-api-key", std::move(apiKey)},
                       {"anthropic-version", kAnthropicVersion}};
    boost::json::object body;
    body["model"] = kClaudeModel;
    body["max_tokens"] = 10;
    body["messages"] = boost::json::array{boost::json::object{{"role", "user"}, {"content", "Hi"}}};
    request.body = boost::json::serialize(body);

    std::string outcome;
    try {
        auto send = [&http, request] { return http.perform(request); };
        const HttpResponse response = co_await runBlocking(tasks, std::move(send));
        outcome = response.status == 200 ? "Success! API connected"
                                         : "Error: Status " + std::to_string(response.status);
    } catch (const std::exception& e) {
        outcome = std::string("Error: ") + e.what();
    }
    co_return outcome;
}

}  // namespace quindle
