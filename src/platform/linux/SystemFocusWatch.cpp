// The focus watch of this session: what the session variables and the compositor offer.
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "platform/FocusWatch.h"
#include "platform/input/InputSelection.h"

namespace quindle {
namespace {

void global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zwlr_foreign_toplevel_manager_v1") == 0) {
        *static_cast<bool*>(data) = true;
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{global, globalRemove};

/// Whether the compositor offers the foreign toplevel manager; one round trip, nothing bound.
bool offersForeignToplevels() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

}  // namespace

FocusEnvironment probeFocusEnvironment() {
    const InputEnvironment session = readSessionVariables();
    FocusEnvironment environment;
    environment.x11Session = isX11Session(session);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    environment.desktop = desktop != nullptr ? desktop : "";
    environment.hasWaylandDisplay = session.hasWaylandDisplay;
    if (!environment.x11Session && session.hasWaylandDisplay) {
        environment.wlrForeignToplevel = offersForeignToplevels();
    }
    return environment;
}

std::unique_ptr<FocusWatch> makeFocusWatch(MainQueue& mainQueue, const FocusChoice& choice,
                                           FocusWatchOptions options) {
    switch (choice.backend) {
        case FocusBackend::x11:
            return makeX11FocusWatch(mainQueue, {}, options);
        case FocusBackend::wlroots:
            return makeWlrootsFocusWatch(mainQueue, {}, options);
        case FocusBackend::none:
            break;
    }
    return nullptr;
}

}  // namespace quindle
