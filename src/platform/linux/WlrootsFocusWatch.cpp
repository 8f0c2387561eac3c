// The focus on wlroots compositors (sway, Hyprland, labwc, river, Wayfire): the foreign
// toplevel manager lists every window with its app id and state, and marks the one in front
// "activated".
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <optional>
#include <string>

#include "platform/linux/FocusWatchThread.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quindle {
namespace {

class WlrootsFocusWatch final : public FocusWatchThread {
  public:
    WlrootsFocusWatch(MainQueue& mainQueue, std::string waylandDisplay, FocusWatchOptions options)
        : FocusWatchThread(mainQueue, options), waylandDisplay_(std::move(waylandDisplay)) {}
    ~WlrootsFocusWatch() override { stopThread(); }
    WlrootsFocusWatch(const WlrootsFocusWatch&) = delete;
    WlrootsFocusWatch& operator=(const WlrootsFocusWatch&) = delete;

  private:
    /// One window as the compositor last described it; pending members become current on
    /// "done".
    struct Toplevel {
        WlrootsFocusWatch* watch = nullptr;
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        std::string appId;
        std::string pendingAppId;
        bool activated = false;
        bool pendingActivated = false;
    };

    // --- on the watch thread ---

    void serve(std::string& error) override {
        display_ = wl_display_connect(waylandDisplay_.empty() ? nullptr : waylandDisplay_.c_str());
        if (display_ == nullptr) {
            error = "The Wayland compositor cannot be reached";
            return;
        }
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &kRegistryListener, this);
        wl_display_roundtrip(display_);
        if (manager_ == nullptr) {
            error = "This compositor does not tell other programs which window is in front";
        } else {
            // The first round trip binds the manager, the second brings the windows it lists.
            wl_display_roundtrip(display_);
            changed_ = false;
            publish();
            dispatchUntilLost(error);
        }
        for (auto& toplevel : toplevels_) {
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
        }
        toplevels_.clear();
        if (manager_ != nullptr) {
            zwlr_foreign_toplevel_manager_v1_destroy(manager_);
            manager_ = nullptr;
        }
        wl_registry_destroy(registry);
        wl_display_disconnect(display_);
        display_ = nullptr;
        reported_.reset();
    }

    void dispatchUntilLost(std::string& error) {
        const int fd = wl_display_get_fd(display_);
        while (!stopping()) {
            while (wl_display_prepare_read(display_) != 0) {
                if (wl_display_dispatch_pending(display_) < 0) {
                    error = "The connection to the Wayland compositor was lost";
                    return;
                }
            }
            if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display_);
                error = "The connection to the Wayland compositor was lost";
                return;
            }
            if (!waitFor(fd, POLLIN)) {
                wl_display_cancel_read(display_);
                return;
            }
            pollfd check{fd, POLLIN, 0};
            if (::poll(&check, 1, 0) > 0) {
                if (wl_display_read_events(display_) < 0) {
                    error = "The connection to the Wayland compositor was lost";
                    return;
                }
            } else {
                wl_display_cancel_read(display_);
            }
            if (wl_display_dispatch_pending(display_) < 0) {
                error = "The connection to the Wayland compositor was lost";
                return;
            }
            // Once per batch of events: a window closing and the next one activated arrive
            // together, and the moment between them with no window in front is no change.
            if (changed_) {
                changed_ = false;
                publish();
            }
            if (finished_) {
                finished_ = false;
                error = "The compositor stopped listing its windows";
                return;
            }
        }
    }

    /// Reports the activated window's app id when it differs from the last report.
    void publish() {
        std::string appId;
        for (const auto& toplevel : toplevels_) {
            if (toplevel.activated) {
                appId = toplevel.appId;
                break;
            }
        }
        if (!reported_ || *reported_ != appId) {
            reported_ = appId;
            report(std::move(appId));
        }
    }

    static WlrootsFocusWatch& self(void* data) { return *static_cast<WlrootsFocusWatch*>(data); }
    static Toplevel& toplevel(void* data) { return *static_cast<Toplevel*>(data); }

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto& watch = self(data);
        if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
            watch.manager_ == nullptr) {
            watch.manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                 std::min(version, 3U)));
            zwlr_foreign_toplevel_manager_v1_add_listener(watch.manager_, &kManagerListener,
                                                          &watch);
        }
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    static void newToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                            zwlr_foreign_toplevel_handle_v1* handle) {
        auto& watch = self(data);
        auto& added = watch.toplevels_.emplace_back();
        added.watch = &watch;
        added.handle = handle;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &added);
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
        self(data).finished_ = true;
    }

    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        toplevel(data).pendingAppId = id;
    }
    static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto& t = toplevel(data);
        t.pendingActivated = false;
        const auto* entries = static_cast<const uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
            if (entries[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) {
                t.pendingActivated = true;
            }
        }
    }
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto& t = toplevel(data);
        t.appId = t.pendingAppId;
        t.activated = t.pendingActivated;
        t.watch->changed_ = true;
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        // No event follows "closed": the handle and its record go now.
        auto* watch = toplevel(data).watch;
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        watch->toplevels_.remove_if([handle](const Toplevel& t) { return t.handle == handle; });
        watch->changed_ = true;
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr wl_registry_listener kRegistryListener{global, globalRemove};
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{newToplevel,
                                                                                finished};
    static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
        title, appId, outputEnter, outputLeave, state, done, closed, parent};

    const std::string waylandDisplay_;
    wl_display* display_ = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    // A list: the listeners hold pointers to its elements.
    std::list<Toplevel> toplevels_;
    std::optional<std::string> reported_;
    bool finished_ = false;
    bool changed_ = false;  // a window changed since the last publish()
};

}  // namespace

std::unique_ptr<FocusWatch> makeWlrootsFocusWatch(MainQueue& mainQueue, std::string waylandDisplay,
                                                  FocusWatchOptions options) {
    return std::make_unique<WlrootsFocusWatch>(mainQueue, std::move(waylandDisplay), options);
}

}  // namespace quindle
