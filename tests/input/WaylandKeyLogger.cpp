// A small Wayland client for the input tests: it maps a window filling what the compositor
// gives it, and prints one line per input event it receives, flushed at once:
//   ready WIDTHxHEIGHT          the window is mapped
//   focus                       the keyboard entered the window
//   modifier SYM                a modifier key went down
//   key SYM BASE UTF8 MODS CODE another key went down: its keysym with the current modifiers,
//                               the keysym of its first level, the text, ctrl/shift/alt/super,
//                               and its evdev code
//   motion X Y                  the pointer is at X, Y (surface coordinates)
//   button CODE pressed|released X Y
//   scroll vertical|horizontal STEPS
//   up CODE                     a key went up (evdev code)
//   mods MASK                   the modifiers held down changed (depressed mask)
// Its one optional argument is the window's app id.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// All of the client's state, passed as the data pointer to every listener. The size stays 1280x720
// until a toplevel configure brings a positive one; keymap and state stay null until the
// compositor sends an XKB keymap, and key and modifier handling skip their work until then.
struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_pointer* pointer = nullptr;
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    int width = 1280;
    int height = 720;
    bool configured = false;
    double x = 0;
    double y = 0;
};

// Flushed on every line because stdout on a pipe is block-buffered, and the tests wait for these
// lines while the client keeps running.
void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A new buffer of the current size for each configure: 4 bytes a pixel for XRGB8888, so 1280x720
// gives a stride of 5120 and 3,686,400 bytes, painted mid-grey. The pool and the fd can go as soon
// as the buffer exists.
wl_buffer* makeBuffer(Client& c) {
    const int stride = c.width * 4;
    const int size = stride * c.height;
    const int fd = memfd_create("logger", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        return nullptr;
    }
    void* pixels =
        mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    std::memset(pixels, 0x80, static_cast<size_t>(size));
    munmap(pixels, static_cast<size_t>(size));
    wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, c.width, c.height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Effective modifiers in a fixed order joined by "+", e.g. Ctrl and Shift held give "ctrl+shift";
// "-" when none, so the field is never empty.
std::string modifierNames(Client& c) {
    std::string text;
    for (const auto& [name, shown] :
         {std::pair{XKB_MOD_NAME_CTRL, "ctrl"}, std::pair{XKB_MOD_NAME_SHIFT, "shift"},
          std::pair{XKB_MOD_NAME_ALT, "alt"}, std::pair{XKB_MOD_NAME_LOGO, "super"}}) {
        if (c.state && xkb_state_mod_name_is_active(c.state, name, XKB_STATE_MODS_EFFECTIVE) > 0) {
            text += text.empty() ? shown : std::string("+") + shown;
        }
    }
    return text.empty() ? "-" : text;
}

// Keyboard.
void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto& c = *static_cast<Client*>(data);
    // Only XKB v1 keymaps are read; any other format is ignored, but the fd is still closed below.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            xkb_keymap* next =
                xkb_keymap_new_from_string(c.xkb, static_cast<const char*>(text),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            // The old keymap and state are dropped only once the new one has compiled, so a keymap
            // that fails to parse leaves the previous one in use.
            if (next) {
                if (c.state) {
                    xkb_state_unref(c.state);
                    xkb_keymap_unref(c.keymap);
                }
                c.keymap = next;
                c.state = xkb_state_new(next);
            }
        }
    }
    close(fd);
}
void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
    line("focus");
}
void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {
    line("unfocus");
}
void key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t code, uint32_t pressed) {
    auto& c = *static_cast<Client*>(data);
    // A release prints only its "up" line; presses go on to be named, but only once a keymap
    // exists.
    if (!pressed) {
        line("up " + std::to_string(code));
    }
    if (!pressed || !c.state) {
        return;
    }
    // Wayland sends evdev codes and XKB keycodes are evdev + 8, e.g. evdev 30 becomes XKB keycode
    // 38.
    const xkb_keycode_t keycode = code + 8;
    char name[64];
    char base[64] = "-";
    char utf8[16] = "";
    xkb_keysym_get_name(xkb_state_key_get_one_sym(c.state, keycode), name, sizeof name);
    const xkb_keysym_t* syms = nullptr;
    // Layout 0, level 0 is the key's unmodified symbol: Shift+b gives name "B" but base "b".
    if (xkb_keymap_key_get_syms_by_level(c.keymap, keycode, 0, 0, &syms) > 0) {
        xkb_keysym_get_name(syms[0], base, sizeof base);
    }
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(c.state, keycode);
    // The modifier and ISO lock/group keysym ranges get a "modifier" line instead of a "key" line.
    if ((sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
        (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock)) {
        line(std::string("modifier ") + name);
        return;
    }
    xkb_state_key_get_utf8(c.state, keycode, utf8, sizeof utf8);
    // Empty text, control characters and space all become "-", so a "key" line always has the same
    // six space-separated fields.
    if (utf8[0] == '\0' || static_cast<unsigned char>(utf8[0]) < 0x20 || utf8[0] == ' ') {
        std::strcpy(utf8, "-");
    }
    line(std::string("key ") + name + " " + base + " " + utf8 + " " + modifierNames(c) + " " +
         std::to_string(code));
}
void modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
               uint32_t locked, uint32_t group) {
    auto& c = *static_cast<Client*>(data);
    if (c.state) {
        // The state is updated before any later key is named, so its keysym and text reflect these
        // modifiers; latched and locked layouts are passed as 0 and the group is taken as the
        // locked layout.
        xkb_state_update_mask(c.state, depressed, latched, locked, 0, 0, group);
    }
    // Only the depressed mask is printed; latched and locked changes show up as the same number.
    line("mods " + std::to_string(depressed));
}
void repeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeat};

// Pointer.
void pointerEnter(void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    // Enter and motion both print a "motion" line; positions are truncated to whole surface
    // pixels.
    auto& c = *static_cast<Client*>(data);
    c.x = wl_fixed_to_double(x);
    c.y = wl_fixed_to_double(y);
    line("motion " + std::to_string(static_cast<int>(c.x)) + " " +
         std::to_string(static_cast<int>(c.y)));
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    pointerEnter(data, nullptr, 0, nullptr, x, y);
}
void button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t code, uint32_t state) {
    auto& c = *static_cast<Client*>(data);
    // Buttons carry the last known pointer position, which is how the tests check where a click
    // landed.
    line("button " + std::to_string(code) + (state ? " pressed " : " released ") +
         std::to_string(static_cast<int>(c.x)) + " " + std::to_string(static_cast<int>(c.y)));
}
void axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void frame(void*, wl_pointer*) {}
void axisSource(void*, wl_pointer*, uint32_t) {}
void axisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
// Only discrete wheel steps are printed; the continuous axis events above are ignored.
void axisDiscrete(void*, wl_pointer*, uint32_t axisKind, int32_t steps) {
    line(std::string("scroll ") +
         (axisKind == WL_POINTER_AXIS_VERTICAL_SCROLL ? "vertical " : "horizontal ") +
         std::to_string(steps));
}
void axis120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener pointerListener{pointerEnter, pointerLeave, motion,     button,
                                          axis,         frame,        axisSource, axisStop,
                                          axisDiscrete, axis120};

// Seat: the compositor adds the keyboard and pointer when the first device of each appears.
void capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto& c = *static_cast<Client*>(data);
    // Devices come and go (a tool that types and exits takes its keyboard along).
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c.keyboard) {
        c.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c.keyboard, &keyboardListener, &c);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && c.keyboard) {
        wl_keyboard_release(c.keyboard);
        c.keyboard = nullptr;
    }
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !c.pointer) {
        c.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c.pointer, &pointerListener, &c);
    } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && c.pointer) {
        wl_pointer_release(c.pointer);
        c.pointer = nullptr;
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{capabilities, seatName};

void ping(void*, xdg_wm_base* base, uint32_t serial) {
    // Answering pings keeps the compositor from treating the client as unresponsive.
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener wmBaseListener{ping};

void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto& c = *static_cast<Client*>(data);
    // Each configure is acked and answered with a fresh buffer of the current size; "ready" is
    // printed only on the first one.
    xdg_surface_ack_configure(surface, serial);
    wl_surface_attach(c.surface, makeBuffer(c), 0, 0);
    wl_surface_damage(c.surface, 0, 0, c.width, c.height);
    wl_surface_commit(c.surface);
    if (!c.configured) {
        c.configured = true;
        line("ready " + std::to_string(c.width) + "x" + std::to_string(c.height));
    }
}
const xdg_surface_listener xdgSurfaceListener{surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto& c = *static_cast<Client*>(data);
    // A zero width or height leaves the choice to the client, which then keeps the size it already
    // has.
    if (width > 0 && height > 0) {
        c.width = width;
        c.height = height;
    }
}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds,
                                             toplevelCapabilities};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& c = *static_cast<Client*>(data);
    const std::string which(interface);
    // Fixed versions: compositor 4, shm 1, seat 5 (which sends axis_discrete), xdg_wm_base 1.
    if (which == wl_compositor_interface.name) {
        c.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (which == wl_shm_interface.name) {
        c.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == wl_seat_interface.name) {
        c.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(c.seat, &seatListener, &c);
    } else if (which == xdg_wm_base_interface.name) {
        c.wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(c.wmBase, &wmBaseListener, &c);
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
    Client c;
    c.display = wl_display_connect(nullptr);
    if (!c.display) {
        line("error no display");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(registry, &registryListener, &c);
    // The roundtrip makes sure every global has been announced before the check below.
    wl_display_roundtrip(c.display);
    if (!c.compositor || !c.shm || !c.wmBase || !c.seat) {
        line("error missing globals");
        return 1;
    }
    c.surface = wl_compositor_create_surface(c.compositor);
    c.xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
    xdg_surface_add_listener(c.xdgSurface, &xdgSurfaceListener, &c);
    c.toplevel = xdg_surface_get_toplevel(c.xdgSurface);
    xdg_toplevel_add_listener(c.toplevel, &toplevelListener, &c);
    xdg_toplevel_set_title(c.toplevel, "Quindle Capture");
    if (argc > 1) {
        xdg_toplevel_set_app_id(c.toplevel, argv[1]);
    }
    // This first commit has no buffer; it only asks for the first configure, and surfaceConfigure
    // attaches the buffer.
    wl_surface_commit(c.surface);
    // Events are handled until the connection fails or closes, and the client then exits with 0.
    while (wl_display_dispatch(c.display) != -1) {
    }
    return 0;
}
