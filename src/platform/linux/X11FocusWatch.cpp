// The focus on X11: the window manager names the active window in the root window's
// _NET_ACTIVE_WINDOW, and the window's WM_CLASS names its application. XCB rather than Xlib:
// its errors come back with each reply instead of through a handler global to the process,
// which the program's other X connection owns.
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/FocusWatchThread.h"

namespace quindle {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

/// The application named by WM_CLASS ("instance\0class\0"): the class, or the instance when a
/// window names no class.
std::string applicationOf(std::string_view wmClass) {
    const auto end = wmClass.find('\0');
    const std::string_view instance = wmClass.substr(0, end);
    if (end == std::string_view::npos) {
        return std::string(instance);
    }
    std::string_view klass = wmClass.substr(end + 1);
    klass = klass.substr(0, klass.find('\0'));
    return std::string(klass.empty() ? instance : klass);
}

class X11FocusWatch final : public FocusWatchThread {
  public:
    X11FocusWatch(MainQueue& mainQueue, std::string display, FocusWatchOptions options)
        : FocusWatchThread(mainQueue, options), display_(std::move(display)) {}
    ~X11FocusWatch() override { stopThread(); }
    X11FocusWatch(const X11FocusWatch&) = delete;
    X11FocusWatch& operator=(const X11FocusWatch&) = delete;

  private:
    // --- on the watch thread ---

    void serve(std::string& error) override {
        int screenNumber = 0;
        std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(
            xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screenNumber));
        xcb_connection_t* c = connection.get();
        if (xcb_connection_has_error(c) != 0) {
            error = "The X display " + (display_.empty() ? std::string("($DISPLAY)") : display_) +
                    " cannot be reached";
            return;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        const xcb_window_t root = screens.data->root;
        constexpr std::string_view kActive = "_NET_ACTIVE_WINDOW";
        XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(kActive.size()), kActive.data()),
            nullptr));
        if (!atom) {
            error = "The X display refused to name the active window's property";
            return;
        }
        active_ = atom->atom;
        watched_ = XCB_WINDOW_NONE;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        report(focusedApplication(c, root));
        while (!stopping()) {
            bool changed = false;
            while (auto* raw = xcb_poll_for_event(c)) {
                XcbReply<xcb_generic_event_t> event(raw);
                const auto kind = event->response_type & 0x7F;
                if (kind == XCB_PROPERTY_NOTIFY) {
                    const auto* notify =
                        reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                    changed = changed || (notify->window == root && notify->atom == active_);
                } else if (kind == XCB_DESTROY_NOTIFY) {
                    // Window managers may leave a closed window named active when nothing
                    // else takes the focus: its application is no longer in front.
                    const auto* notify =
                        reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
                    changed = changed || notify->window == watched_;
                }
            }
            if (xcb_connection_has_error(c) != 0) {
                error = "The connection to the X display was lost";
                return;
            }
            if (changed) {
                report(focusedApplication(c, root));
                continue;  // the replies may have brought more events
            }
            if (!waitFor(xcb_get_file_descriptor(c), POLLIN)) {
                return;
            }
        }
    }

    /// The application of the active window; empty when none is active or it is gone.
    std::string focusedApplication(xcb_connection_t* c, xcb_window_t root) {
        XcbReply<xcb_get_property_reply_t> active(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, active_, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!active ||
            xcb_get_property_value_length(active.get()) < static_cast<int>(sizeof(xcb_window_t))) {
            return {};
        }
        xcb_window_t window = 0;
        std::memcpy(&window, xcb_get_property_value(active.get()), sizeof window);
        if (window == XCB_WINDOW_NONE) {
            return {};
        }
        if (window != watched_) {
            // Told when it is destroyed (a mask of this connection's own on that window).
            const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &structure);
            watched_ = window;
        }
        // A window closed since it was named answers with an error, which ends here.
        XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr));
        if (!wmClass) {
            return {};
        }
        return applicationOf(std::string_view(
            static_cast<const char*>(xcb_get_property_value(wmClass.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get()))));
    }

    const std::string display_;
    xcb_atom_t active_ = XCB_ATOM_NONE;
    xcb_window_t watched_ = XCB_WINDOW_NONE;  // the active window whose end we follow
};

}  // namespace

std::unique_ptr<FocusWatch> makeX11FocusWatch(MainQueue& mainQueue, std::string display,
                                              FocusWatchOptions options) {
    return std::make_unique<X11FocusWatch>(mainQueue, std::move(display), options);
}

}  // namespace quindle
