#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "model/Action.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"

namespace quindle {

/// The provider's Messages endpoint.
inline constexpr const char* kClaudeMessagesUrl = "https://api.anthropic.com/v1/messages";
inline constexpr const char* kClaudeModel = "claude-sonnet-4-20250514";
inline constexpr const char* kAnthropicVersion = "2023-06-01";

/// @brief Turns one sentence into a ready action by asking the hosted language model.
///
/// Cheap to create; holds no state beyond its construction arguments, which must outlive it
/// (and every call in flight). Calls may run concurrently. The API key is read from the
/// configuration at each call and never logged.
class ClaudeService {
  public:
    /// @param tasks the task pool, where the blocking request runs.
    ClaudeService(std::string baseURL, ConfigManager& config, HttpClient& http,
                  boost::asio::any_io_executor tasks,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

    /// Asks the model for an action matching @p prompt and returns it with a fresh id; nothing is
    /// saved. The request itself runs on the task pool; the coroutine resumes on its own
    /// executor.
    ///
    /// Throws ActionError (executionFailed) for: no API key, an unusable address, a reply that is
    /// not 200 ("API error (401): {body}"), a reply without text. Transport failures arrive as
    /// HttpTransportError and unreadable JSON as JsonDecodeError, unchanged. Every one is a
    /// std::exception whose what() is the text to show.
    boost::asio::awaitable<Action> generateAction(std::string prompt);

    const std::string& baseURL() const { return baseURL_; }

  private:
    std::string baseURL_;
    ConfigManager& config_;
    HttpClient& http_;
    boost::asio::any_io_executor tasks_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quindle
