#include "platform/linux/X11Connection.h"

#include <fcntl.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/DesktopError.h"

namespace quindle {

/// Routes Xlib's process-wide error callbacks to the connection they belong to. Connections
/// of other components fall through to the handlers that were installed before.
struct X11ErrorRouting {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<Display*, X11Connection*>& connections() {
        static std::map<Display*, X11Connection*> map;
        return map;
    }
    static inline XErrorHandler previousError = nullptr;
    static inline XIOErrorHandler previousIOError = nullptr;

    static X11Connection* find(Display* display) {
        std::lock_guard lock(mutex());
        auto it = connections().find(display);
        return it == connections().end() ? nullptr : it->second;
    }

    // C callbacks: they only record, and never throw.
    static int onError(Display* display, XErrorEvent* event) noexcept {
        if (X11Connection* connection = find(display)) {
            connection->errorCode_.store(event->error_code);
            return 0;
        }
        return previousError ? previousError(display, event) : 0;
    }
    static int onIOError(Display* display) noexcept {
        if (X11Connection* connection = find(display)) {
            connection->broken_.store(true);
            return 0;
        }
        return previousIOError ? previousIOError(display) : 0;
    }
    // Returning from this keeps the process alive; the connection is dead from here on.
    static void onIOErrorExit(Display*, void* userData) noexcept {
        static_cast<X11Connection*>(userData)->broken_.store(true);
    }

    static void install() {
        static std::once_flag once;
        std::call_once(once, [] {
            previousError = XSetErrorHandler(&X11ErrorRouting::onError);
            previousIOError = XSetIOErrorHandler(&X11ErrorRouting::onIOError);
        });
    }
    static void add(Display* display, X11Connection* connection) {
        std::lock_guard lock(mutex());
        connections()[display] = connection;
    }
    static void remove(Display* display) {
        std::lock_guard lock(mutex());
        connections().erase(display);
    }
};

X11Connection::~X11Connection() {
    close();
}

void X11Connection::close() {
    if (display_) {
        XCloseDisplay(display_);
        X11ErrorRouting::remove(display_);
        display_ = nullptr;
    }
}

Display* X11Connection::display() {
    if (display_ && broken_.load()) {
        close();
    }
    if (!display_) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) {
            throw DesktopError("No X display is available (DISPLAY is not set)");
        }
        X11ErrorRouting::install();
        display_ = XOpenDisplay(name);
        if (!display_) {
            throw DesktopError(std::string("Could not connect to the X display ") + name);
        }
        // No program we start may inherit our connection to the display.
        ::fcntl(XConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
        broken_.store(false);
        errorCode_.store(0);
        X11ErrorRouting::add(display_, this);
        XSetIOErrorExitHandler(display_, &X11ErrorRouting::onIOErrorExit, this);
    }
    return display_;
}

void X11Connection::beginTrap() {
    errorCode_.store(0);
}

void X11Connection::endTrap(const std::string& doing) {
    if (display_ && !broken_.load()) {
        XSync(display_, False);
    }
    if (broken_.load()) {
        throw DesktopError(doing + ": the connection to the X display was lost");
    }
    if (const int code = errorCode_.exchange(0); code != 0) {
        char text[256] = "unknown error";
        XGetErrorText(display_, code, text, sizeof text);
        throw DesktopError(doing + ": " + text);
    }
}

}  // namespace quindle
