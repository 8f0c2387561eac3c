#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowActivator.h"
#include "platform/linux/X11Connection.h"

namespace quindle {
namespace {

/// Lower case without spaces and separators: "Google Chrome" and "google-chrome" compare equal.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == '_' || c == '.') {
            continue;
        }
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return out;
}

/// Mac application names whose Linux counterparts carry other window classes.
const std::vector<std::string>& aliases(const std::string& foldedName) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kAliases{
        {"googlechrome", {"googlechrome", "chromium", "chromiumbrowser"}},
        {"chrome", {"googlechrome", "chromium", "chromiumbrowser"}},
        {"visualstudiocode", {"code", "vscodium"}},
        {"vscode", {"code", "vscodium"}},
        {"terminal",
         {"gnometerminal", "gnometerminalserver", "orggnometerminal", "konsole", "xfce4terminal",
          "xterm", "kitty", "alacritty", "terminator", "tilix", "lxterminal", "urxvt"}},
        {"finder", {"nautilus", "orggnomenautilus", "dolphin", "thunar", "nemo", "pcmanfm"}},
        {"safari", {"firefox", "firefoxesr", "navigator"}},
        {"firefox", {"firefox", "firefoxesr", "navigator"}},
    };
    static const std::vector<std::string> kNone;
    for (const auto& [name, list] : kAliases) {
        if (name == foldedName) {
            return list;
        }
    }
    return kNone;
}

class X11WindowActivator final : public WindowActivator {
  public:
    bool activate(std::string_view applicationName) override {
        std::lock_guard lock(mutex_);
        Display* display = connection_.display();
        connection_.beginTrap();
        const std::optional<Window> window = findWindow(display, applicationName);
        if (!window) {
            connection_.endTrap("Could not look for the window");
            return false;
        }
        raise(display, *window);
        connection_.endTrap("Could not bring the window forward");
        return true;
    }

  private:
    Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

    std::vector<Window> windowListProperty(Display* display, Window root, const char* name) {
        std::vector<Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, atom(display, name), 0, 65536, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32) {
                const auto* list = reinterpret_cast<const unsigned long*>(data);
                windows.assign(list, list + count);
            }
            XFree(data);
        }
        return windows;
    }

    bool supported(Display* display, Window root, const char* name) {
        const Atom wanted = atom(display, name);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display, root, atom(display, "_NET_SUPPORTED"), 0, 65536, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (type == XA_ATOM && format == 32) {
                const auto* list = reinterpret_cast<const unsigned long*>(data);
                found = std::find(list, list + count, wanted) != list + count;
            }
            XFree(data);
        }
        return found;
    }

    std::string title(Display* display, Window window) {
        std::string text;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, atom(display, "_NET_WM_NAME"), 0, 4096, False,
                               atom(display, "UTF8_STRING"), &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        if (text.empty()) {
            char* name = nullptr;
            if (XFetchName(display, window, &name) && name) {
                text = name;
                XFree(name);
            }
        }
        return text;
    }

    bool matches(Display* display, Window window, const std::string& wanted,
                 const std::vector<std::string>& alternatives, std::string_view name) {
        XClassHint hint{nullptr, nullptr};
        bool match = false;
        if (XGetClassHint(display, window, &hint)) {
            for (const char* part : {hint.res_name, hint.res_class}) {
                if (!part) {
                    continue;
                }
                const std::string value = folded(part);
                match = match || value == wanted ||
                        std::find(alternatives.begin(), alternatives.end(), value) !=
                            alternatives.end();
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (!match) {
            // Titles such as "Inbox - Mail - Google Chrome" end with the application's name.
            const std::string text = title(display, window);
            const std::string suffix = " - " + std::string(name);
            match = text == name ||
                    (text.size() > suffix.size() &&
                     text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
        }
        return match;
    }

    /// Top-level client windows, topmost first where the window manager says.
    std::vector<Window> clients(Display* display, Window root) {
        auto stacking = windowListProperty(display, root, "_NET_CLIENT_LIST_STACKING");
        if (!stacking.empty()) {
            std::reverse(stacking.begin(), stacking.end());
            return stacking;
        }
        auto list = windowListProperty(display, root, "_NET_CLIENT_LIST");
        if (!list.empty()) {
            return list;
        }
        // No EWMH window manager: the root's children, and one level below for frames.
        std::vector<Window> windows;
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
            for (unsigned int i = count; i-- > 0;) {
                windows.push_back(children[i]);
                Window* inner = nullptr;
                unsigned int innerCount = 0;
                if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount) &&
                    inner) {
                    windows.insert(windows.end(), inner, inner + innerCount);
                    XFree(inner);
                }
            }
            XFree(children);
        }
        return windows;
    }

    std::optional<Window> findWindow(Display* display, std::string_view name) {
        const std::string wanted = folded(name);
        const auto& alternatives = aliases(wanted);
        for (int screen = 0; screen < ScreenCount(display); ++screen) {
            const Window root = RootWindow(display, screen);
            for (Window window : clients(display, root)) {
                XWindowAttributes attributes{};
                if (!XGetWindowAttributes(display, window, &attributes) ||
                    attributes.c_class == InputOnly) {
                    continue;
                }
                if (matches(display, window, wanted, alternatives, name)) {
                    return window;
                }
            }
        }
        return std::nullopt;
    }

    void raise(Display* display, Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        const Window root = attributes.root;
        if (supported(display, root, "_NET_ACTIVE_WINDOW")) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // source: a pager, i.e. on the user's behalf
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
            return;
        }
        XMapRaised(display, window);
        XSync(display, False);
        XWindowAttributes now{};
        if (XGetWindowAttributes(display, window, &now) && now.map_state == IsViewable) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        }
    }

    std::mutex mutex_;
    X11Connection connection_;
};

}  // namespace

std::unique_ptr<WindowActivator> makeSystemWindowActivator() {
    return std::make_unique<X11WindowActivator>();
}

}  // namespace quindle
