#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/ControlSocketFolder.h"

namespace quindle {

class AppCore;

/// @brief The running instance's private control socket, which `quindle pair` and
/// `quindle devices` talk to: one JSON request line, one JSON answer line per connection.
///
/// The socket lives in a 0700 folder of this user's, is 0600, and each connection's peer must
/// be this user (SO_PEERCRED). A folder that is a symbolic link, another user's or open to
/// others is not used, nor is anything but a socket of ours found at the socket's name.
/// Requests: {"command":"pair"}, {"command":"devices"},
/// {"command":"rename","id","name"}, {"command":"revoke","id"}, and for a second launch
/// {"command":"status"} (shell, pid, port), {"command":"show"} (the tray's panel) and
/// {"command":"quit"} (a take-over). Runs on a thread of its own;
/// start() and stop() belong to the main thread.
class ControlServer {
  public:
    ControlServer(AppCore& core, std::filesystem::path socketPath);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    /// Binds and starts serving; logs and carries on without the socket when it cannot
    /// (another instance serves this configuration, or the folder or the name is not ours).
    void start();
    void stop();

    /// $XDG_RUNTIME_DIR/quindle, or the state folder's "run" (0700) where that is unset;
    /// the file name is derived from the configuration folder, one socket per configuration.
    static std::filesystem::path defaultSocketPath(const std::filesystem::path& configDirectory);

    /// The answer to one request (exposed for tests).
    static boost::json::object handle(AppCore& core, const boost::json::object& request);

  private:
    void accept();

    AppCore& core_;
    std::filesystem::path path_;
    boost::asio::io_context context_;
    std::unique_ptr<boost::asio::local::stream_protocol::acceptor> acceptor_;
    std::thread thread_;
    std::optional<ControlSocketFolder> folder_;  ///< held while the socket is bound
    ino_t socketInode_ = 0;
};

}  // namespace quindle
