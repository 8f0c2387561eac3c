#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

namespace quindle {

/// @brief One private connection to the X display named by $DISPLAY, opened on first use and
/// opened again after the server went away.
///
/// X protocol errors on this connection are trapped (they never reach the default handler,
/// which would end the process) and a lost server is survived. Not thread-safe: the owner
/// serialises calls.
class X11Connection {
  public:
    X11Connection() = default;
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    /// The open display; throws DesktopError when none can be opened.
    Display* display();

    /// Forgets errors trapped so far; call before a group of requests.
    void beginTrap();
    /// Waits for the server to process the requests sent since beginTrap() and throws
    /// DesktopError("{doing}: {X error text}") when one failed or the connection broke.
    void endTrap(const std::string& doing);

  private:
    friend struct X11ErrorRouting;
    void close();

    Display* display_ = nullptr;
    std::atomic<int> errorCode_{0};
    std::atomic<bool> broken_{false};
};

}  // namespace quindle
