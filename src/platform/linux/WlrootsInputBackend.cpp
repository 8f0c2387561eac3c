#include "platform/linux/WlrootsInputBackend.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/KeyboardLayout.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quindle {
namespace {

constexpr std::uint32_t kKeymapFormatXkbV1 = WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1;

std::uint32_t nowMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

/// One wl_output's place and size in the compositor's space.
struct Output {
    wl_output* proxy = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// Everything read from the registry and the seat, filled in by the listeners below.
struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
    std::uint32_t seatCapabilities = 0;
    bool bind = true;  ///< false: only note which globals exist
    bool hasKeyboardManager = false;
    bool hasPointerManager = false;
    std::optional<std::string> userKeymap;
};

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t) {
    auto* output = static_cast<Output*>(data);
    output->x = x;
    output->y = y;
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        auto* output = static_cast<Output*>(data);
        output->width = width;
        output->height = height;
    }
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
void outputName(void*, wl_output*, const char*) {}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{outputGeometry, outputMode, outputDone,
                                         outputScale,    outputName, outputDescription};

void seatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    static_cast<Globals*>(data)->seatCapabilities = capabilities;
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener{seatCapabilities, seatName};

void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* globals = static_cast<Globals*>(data);
    if (format == kKeymapFormatXkbV1 && size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            globals->userKeymap = std::string(static_cast<const char*>(map), size);
            ::munmap(map, size);
        }
    }
    ::close(fd);
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener{keyboardKeymap, keyboardEnter,     keyboardLeave,
                                             keyboardKey,    keyboardModifiers, keyboardRepeat};

void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    const std::string_view which(interface);
    if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
        globals->hasKeyboardManager = true;
        if (globals->bind) {
            globals->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
    } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
        globals->hasPointerManager = true;
        if (globals->bind) {
            globals->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        }
    } else if (!globals->bind) {
        return;
    } else if (which == wl_seat_interface.name && !globals->seat) {
        globals->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5U)));
        wl_seat_add_listener(globals->seat, &kSeatListener, globals);
    } else if (which == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->proxy = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2U)));
        wl_output_add_listener(output->proxy, &kOutputListener, output.get());
        globals->outputs.push_back(std::move(output));
    }
}
void registryRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{registryGlobal, registryRemove};

/// An anonymous file holding @p text and a terminating NUL, as keymap requests want it.
int keymapFile(const std::string& text) {
    const int fd = ::memfd_create("quindle-keymap", MFD_CLOEXEC);
    if (fd < 0) {
        throw DesktopError("Could not make room for a keyboard layout: " +
                           std::string(std::strerror(errno)));
    }
    std::size_t done = 0;
    const std::size_t size = text.size() + 1;
    while (done < size) {
        const ssize_t n = ::write(fd, text.c_str() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            throw DesktopError("Could not write a keyboard layout");
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

/// Keys are sent with the user's layout when it has every character; the others are typed
/// through a layout made for the text, uploaded for the moment of typing it, after which the
/// user's layout is uploaded again (clients apply the layout of the keyboard that typed last,
/// so leaving ours would change what their next keys mean).
class WlrootsInputBackend final : public InputBackend {
  public:
    explicit WlrootsInputBackend(std::chrono::milliseconds firstKeySettle)
        : firstKeySettle_(firstKeySettle) {}

    ~WlrootsInputBackend() override {
        if (pointer_) {
            zwlr_virtual_pointer_v1_destroy(pointer_);
        }
        if (keyboard_) {
            zwp_virtual_keyboard_v1_destroy(keyboard_);
        }
        for (auto& output : globals_.outputs) {
            wl_output_destroy(output->proxy);
        }
        if (globals_.pointerManager) {
            zwlr_virtual_pointer_manager_v1_destroy(globals_.pointerManager);
        }
        if (globals_.keyboardManager) {
            zwp_virtual_keyboard_manager_v1_destroy(globals_.keyboardManager);
        }
        if (globals_.seat) {
            wl_seat_destroy(globals_.seat);
        }
        if (registry_) {
            wl_registry_destroy(registry_);
        }
        if (display_) {
            wl_display_flush(display_);
            wl_display_disconnect(display_);
        }
    }

    InputState open() override {
        std::lock_guard lock(mutex_);
        display_ = wl_display_connect(nullptr);
        if (!display_) {
            throw DesktopError("Could not connect to the Wayland compositor (WAYLAND_DISPLAY)");
        }
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, &globals_);
        roundtrip();
        roundtrip();  // seat capabilities and output modes
        if (!globals_.keyboardManager || !globals_.pointerManager || !globals_.seat) {
            throw DesktopError(
                "The compositor offers no virtual keyboard and pointer (not a wlroots desktop)");
        }
        // The user's layout, from the seat's keyboard when it has one. The keyboard is let go
        // of at once: kept, it would hear back every layout we upload ourselves.
        if (globals_.seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD) {
            wl_keyboard* keyboard = wl_seat_get_keyboard(globals_.seat);
            wl_keyboard_add_listener(keyboard, &kKeyboardListener, &globals_);
            roundtrip();
            if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
                wl_keyboard_release(keyboard);
            } else {
                wl_keyboard_destroy(keyboard);
            }
        }
        userLayout_.emplace(globals_.userKeymap
                                ? KeyboardLayout::fromKeymapText(*globals_.userKeymap)
                                : KeyboardLayout::systemDefault());
        userKeymapText_ = globals_.userKeymap
                              ? globals_.userKeymap->substr(0, globals_.userKeymap->find('\0'))
                              : userLayout_->keymapText();
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            globals_.keyboardManager, globals_.seat);
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals_.pointerManager,
                                                                          globals_.seat);
        uploadKeymap(userKeymapText_);
        // Back from this round trip, the compositor has the keymap and has announced the
        // keyboard to every window (our own seat hears it too); each window still has to ask
        // for it, which send() gives the time for before the first key.
        roundtrip();
        if (!(globals_.seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
            roundtrip();
        }
        keyboardAnnounced_ = std::chrono::steady_clock::now();
        return InputState::ready;
    }

    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        if (userLayout_->find(keysym)) {
            send(*userLayout_, userLayout_->eventsForKeysym(keysym, modifiers));
        } else {
            withLayoutFor({keysym}, [&](const KeyboardLayout& layout) {
                send(layout, layout.eventsForKeysym(keysym, modifiers));
            });
        }
        roundtrip();
    }

    void typeText(std::string_view text, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        if (userLayout_->missingCharacters(text).empty()) {
            send(*userLayout_, userLayout_->eventsForText(text, modifiers));
            roundtrip();
            return;
        }
        // Every distinct character of a piece of the text gets a key of its own.
        const std::vector<char32_t> characters = decodeUtf8(text);
        std::size_t begin = 0;
        while (begin < characters.size()) {
            std::vector<std::uint32_t> keysyms;
            std::size_t end = begin;
            for (; end < characters.size(); ++end) {
                const std::uint32_t keysym = keysymForCharacter(characters[end]);
                if (keysym == 0 ||
                    std::find(keysyms.begin(), keysyms.end(), keysym) != keysyms.end()) {
                    continue;
                }
                if (keysyms.size() == KeyboardLayout::kMaxCustomKeys) {
                    break;
                }
                keysyms.push_back(keysym);
            }
            withLayoutFor(keysyms, [&](const KeyboardLayout& layout) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint32_t keysym = keysymForCharacter(characters[i]);
                    if (keysym != 0) {
                        send(layout, layout.eventsForKeysym(keysym, modifiers));
                    }
                }
            });
            begin = end;
        }
        roundtrip();
    }

    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        std::lock_guard lock(mutex_);
        send(*userLayout_, {{evdevCode, pressed}});
        roundtrip();
    }

    void moveTo(int x, int y) override {
        std::lock_guard lock(mutex_);
        const auto [width, height] = extent();
        if (x < 0 || y < 0 || x >= width || y >= height) {
            throw DesktopError("The position " + std::to_string(x) + ", " + std::to_string(y) +
                               " is outside the screen (" + std::to_string(width) + "x" +
                               std::to_string(height) + ")");
        }
        zwlr_virtual_pointer_v1_motion_absolute(
            pointer_, nowMs(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
            static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        zwlr_virtual_pointer_v1_frame(pointer_);
        roundtrip();
    }

    void moveBy(int dx, int dy) override {
        std::lock_guard lock(mutex_);
        zwlr_virtual_pointer_v1_motion(pointer_, nowMs(), wl_fixed_from_int(dx),
                                       wl_fixed_from_int(dy));
        zwlr_virtual_pointer_v1_frame(pointer_);
        roundtrip();
    }

    void button(PointerButton which, bool pressed) override {
        std::lock_guard lock(mutex_);
        const std::uint32_t code = which == PointerButton::left     ? BTN_LEFT
                                   : which == PointerButton::middle ? BTN_MIDDLE
                                                                    : BTN_RIGHT;
        zwlr_virtual_pointer_v1_button(
            pointer_, nowMs(), code,
            pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        roundtrip();
    }

    void scroll(int vertical, int horizontal) override {
        std::lock_guard lock(mutex_);
        // One wheel step is 15 units of motion, as libinput reports a mouse wheel click.
        for (const auto& [steps, axis] :
             {std::pair{vertical, WL_POINTER_AXIS_VERTICAL_SCROLL},
              std::pair{horizontal, WL_POINTER_AXIS_HORIZONTAL_SCROLL}}) {
            if (steps == 0) {
                continue;
            }
            zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
            zwlr_virtual_pointer_v1_axis_discrete(pointer_, nowMs(), axis,
                                                  wl_fixed_from_int(15 * steps), steps);
            zwlr_virtual_pointer_v1_frame(pointer_);
        }
        roundtrip();
    }

    void click(int x, int y) override {
        moveTo(x, y);
        button(PointerButton::left, true);
        button(PointerButton::left, false);
    }

  private:
    void roundtrip() {
        if (wl_display_roundtrip(display_) < 0) {
            const std::string reason = "the Wayland compositor closed the connection (error " +
                                       std::to_string(wl_display_get_error(display_)) + ")";
            // For good: the tray says so, and "Ask again" connects anew.
            reportState(InputState::unavailable, reason);
            throw DesktopError("Keys and clicks cannot be sent: " + reason);
        }
    }

    void uploadKeymap(const std::string& text) {
        const int fd = keymapFile(text);
        zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd,
                                       static_cast<uint32_t>(text.size() + 1));
        ::close(fd);
    }

    /// Uploads a layout producing @p keysyms, runs @p typing with it, and puts the user's
    /// layout back, also when typing fails.
    template <typename Typing>
    void withLayoutFor(const std::vector<std::uint32_t>& keysyms, Typing typing) {
        const std::string text = KeyboardLayout::keymapTextFor(keysyms);
        const KeyboardLayout layout = KeyboardLayout::fromKeymapText(text);
        // Keys a phone holds down go up first: under another keymap their codes mean other
        // keys, and clients could not match their later release to what went down.
        releaseAll(*userLayout_);
        uploadKeymap(text);
        try {
            typing(layout);
        } catch (...) {
            releaseAll(layout);
            uploadKeymap(userKeymapText_);
            throw;
        }
        uploadKeymap(userKeymapText_);
    }

    void releaseAll(const KeyboardLayout& layout) {
        std::vector<KeyEvent> ups;
        for (std::uint32_t code : held_) {
            ups.push_back({code, false});
        }
        send(layout, ups);
    }

    /// Sends the key events, and after each change of a modifier key the modifier state
    /// that goes with it: the protocol leaves that to the client.
    void send(const KeyboardLayout& layout, const std::vector<KeyEvent>& events) {
        if (keyboardAnnounced_) {
            // The first key only: the focused window may not have taken the new keyboard yet.
            std::this_thread::sleep_until(*keyboardAnnounced_ + firstKeySettle_);
            keyboardAnnounced_.reset();
        }
        for (const KeyEvent& event : events) {
            if (event.pressed) {
                held_.insert(event.evdevCode);
            } else {
                held_.erase(event.evdevCode);
            }
            zwp_virtual_keyboard_v1_key(
                keyboard_, nowMs(), event.evdevCode,
                event.pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            if (layout.modifierMask({event.evdevCode}) != 0) {
                const std::vector<std::uint32_t> held(held_.begin(), held_.end());
                zwp_virtual_keyboard_v1_modifiers(keyboard_, layout.modifierMask(held), 0, 0, 0);
            }
        }
    }

    /// The size of the space the outputs span, which absolute motion is relative to.
    std::pair<int, int> extent() const {
        int width = 0;
        int height = 0;
        for (const auto& output : globals_.outputs) {
            width = std::max(width, output->x + output->width);
            height = std::max(height, output->y + output->height);
        }
        if (width <= 0 || height <= 0) {
            throw DesktopError("The compositor reports no screen to place the pointer on");
        }
        return {width, height};
    }

    std::mutex mutex_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    Globals globals_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::optional<KeyboardLayout> userLayout_;
    std::string userKeymapText_;
    std::set<std::uint32_t> held_;
    std::chrono::milliseconds firstKeySettle_;
    /// Set until the first key: when the compositor announced our keyboard.
    std::optional<std::chrono::steady_clock::time_point> keyboardAnnounced_;
};

}  // namespace

WaylandGlobals probeWaylandGlobals() {
    WaylandGlobals found;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        return found;
    }
    found.connected = true;
    Globals globals;
    globals.bind = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    found.virtualKeyboard = globals.hasKeyboardManager;
    found.virtualPointer = globals.hasPointerManager;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

std::optional<ScreenExtent> waylandScreenExtent() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        return std::nullopt;
    }
    Globals globals;
    globals.bind = true;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    ScreenExtent extent;
    for (const auto& output : globals.outputs) {
        extent.width = std::max(extent.width, output->x + output->width);
        extent.height = std::max(extent.height, output->y + output->height);
        wl_output_destroy(output->proxy);
    }
    if (globals.seat) {
        wl_seat_destroy(globals.seat);
    }
    if (globals.keyboardManager) {
        zwp_virtual_keyboard_manager_v1_destroy(globals.keyboardManager);
    }
    if (globals.pointerManager) {
        zwlr_virtual_pointer_manager_v1_destroy(globals.pointerManager);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (extent.width <= 0 || extent.height <= 0) {
        return std::nullopt;
    }
    return extent;
}

std::unique_ptr<InputBackend> makeWlrootsInputBackend(std::chrono::milliseconds firstKeySettle) {
    return std::make_unique<WlrootsInputBackend>(firstKeySettle);
}

}  // namespace quindle
