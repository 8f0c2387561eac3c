#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace quindle {

/// @brief A script could not be made or did not run to its end.
class ScriptError : public std::runtime_error {
  public:
    enum class Kind {
        notCreated,  ///< the source could not be turned into a script at all
        failed,      ///< the script was refused or stopped with an error
    };

    ScriptError(Kind kind, std::optional<std::string> message)
        : std::runtime_error(message.value_or(kind == Kind::notCreated ? "Failed to create script"
                                                                       : "Unknown error")),
          kind_(kind),
          message_(std::move(message)) {}

    Kind kind() const { return kind_; }
    /// The system's message, when it gave one.
    const std::optional<std::string>& message() const { return message_; }

  private:
    Kind kind_;
    std::optional<std::string> message_;
};

/// @brief Runs AppleScript source, the way the deck's "applescript", "system" and "chrome"
/// actions and the generated keyboard scripts are written.
///
/// run() may be awaited from any executor and never blocks it; any number of scripts may run
/// at once. It yields the script's result as text, or nothing when the script has no result,
/// and throws ScriptError when the script fails.
class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    virtual boost::asio::awaitable<std::optional<std::string>> run(std::string source) = 0;
};

}  // namespace quindle
