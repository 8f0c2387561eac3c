#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quindle {

/// @brief `quindle pair` and `quindle devices …`: asks the running instance over its control
/// socket and prints the answer. Returns the exit status (0 done, 1 refused, 2 no instance, or
/// none to trust: the socket or its folder is another user's, or another user serves it).
int runControlCommand(const std::string& command, const std::vector<std::string>& arguments);

/// @brief The Quindle that already serves this user's configuration, as it describes itself.
struct RunningInstance {
    std::string shell;  ///< "tray" or "headless"
    std::int64_t pid = 0;
    int port = 0;

    /// E.g. "the headless Quindle service (process 4242, port 8765)".
    std::string describe() const;
};

/// @brief Asks the control socket of this configuration; nothing when no Quindle answers.
std::optional<RunningInstance> findRunningInstance();

/// @brief Sends "show" or "quit" to the running instance; true when it agreed.
bool tellRunningInstance(const std::string& command);

/// @brief Waits until the process of @p running has ended (polled every 100 ms): its control
/// socket closes before it has finished writing its files. False when it still runs after
/// @p limit.
bool waitUntilEnded(const RunningInstance& running, std::chrono::milliseconds limit);

}  // namespace quindle
