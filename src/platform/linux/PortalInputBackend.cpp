#include "platform/linux/PortalInputBackend.h"

#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/linux/DesktopKeyboardLayout.h"

namespace quindle {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kResponseSuccess = 0;
constexpr std::uint32_t kResponseCancelled = 1;

/// sd-bus reports errors as negative errno values.
void check(int result, const std::string& what) {
    if (result < 0) {
        throw DesktopError(what + ": " + std::strerror(-result));
    }
}

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

/// An sd_bus_error freed on scope exit.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    std::string text() const {
        return error.message ? error.message : (error.name ? error.name : "unknown error");
    }
};

BusPtr openSessionBus() {
    sd_bus* bus = nullptr;
    check(sd_bus_open_user(&bus), "Could not connect to the session bus");
    return BusPtr(bus);
}

std::optional<unsigned> readVersion(sd_bus* bus) {
    BusError error;
    std::uint32_t version = 0;
    if (sd_bus_get_property_trivial(bus, kPortalName, kPortalPath, kRemoteDesktop, "version",
                                    &error.error, 'u', &version) < 0) {
        return std::nullopt;
    }
    return version;
}

/// One entry of an a{sv} options dictionary.
struct Option {
    std::string key;
    char type;  ///< 's' or 'u'
    std::string text;
    std::uint32_t number = 0;
};

void appendOptions(sd_bus_message* m, const std::vector<Option>& options) {
    check(sd_bus_message_open_container(m, 'a', "{sv}"), "Could not build a portal request");
    for (const Option& option : options) {
        check(sd_bus_message_open_container(m, 'e', "sv"), "Could not build a portal request");
        check(sd_bus_message_append(m, "s", option.key.c_str()), "Could not build a request");
        if (option.type == 's') {
            check(sd_bus_message_append(m, "v", "s", option.text.c_str()),
                  "Could not build a portal request");
        } else {
            check(sd_bus_message_append(m, "v", "u", option.number),
                  "Could not build a portal request");
        }
        check(sd_bus_message_close_container(m), "Could not build a portal request");
    }
    check(sd_bus_message_close_container(m), "Could not build a portal request");
}

/// The outcome of a portal request: its response code and the results it carried.
struct Response {
    bool arrived = false;
    std::uint32_t code = 2;
    std::string sessionHandle;
    std::string restoreToken;
};

int onResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* response = static_cast<Response*>(data);
    response->arrived = true;
    if (sd_bus_message_read(m, "u", &response->code) < 0 ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
        return 0;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) {
            return 0;
        }
        const std::string name(key);
        const char* value = nullptr;
        if (name == "session_handle" && (sd_bus_message_read(m, "v", "s", &value) >= 0 ||
                                         sd_bus_message_read(m, "v", "o", &value) >= 0)) {
            response->sessionHandle = value;
        } else if (name == "restore_token" && sd_bus_message_read(m, "v", "s", &value) >= 0) {
            response->restoreToken = value;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return 0;
}

int onClosed(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<std::atomic<bool>*>(data)->store(true);
    return 0;
}

class PortalInputBackend final : public InputBackend {
  public:
    explicit PortalInputBackend(std::filesystem::path tokenFile)
        : tokenFile_(std::move(tokenFile)), layout_(desktopKeyboardLayout()) {}

    void abort() override { aborted_ = true; }

    InputState open() override {
        std::lock_guard lock(mutex_);
        bus_ = openSessionBus();
        const std::optional<unsigned> version = readVersion(bus_.get());
        if (!version) {
            throw DesktopError("The desktop offers no RemoteDesktop portal");
        }
        version_ = *version;
        return startSession();
    }

    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        ensureSession();
        if (layout_.find(keysym)) {
            sendKeycodes(layout_.eventsForKeysym(keysym, modifiers));
        } else {
            sendKeysym(keysym, modifiers);
        }
    }

    void typeText(std::string_view text, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        ensureSession();
        // Characters on the user's layout go as the keys that type them; the others as
        // keysyms, which the desktop maps onto a key of its own.
        for (char32_t c : decodeUtf8(text)) {
            const std::uint32_t keysym = keysymForCharacter(c);
            if (keysym == 0) {
                continue;
            }
            if (layout_.find(keysym)) {
                sendKeycodes(layout_.eventsForKeysym(keysym, modifiers));
            } else {
                sendKeysym(keysym, modifiers);
            }
        }
    }

    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        std::lock_guard lock(mutex_);
        ensureSession();
        sendKeycodes({{evdevCode, pressed}});
    }

    void moveTo(int, int) override {
        throw DesktopError(
            "The RemoteDesktop portal cannot click at a screen position without a screen-cast "
            "stream, which Quindle does not set up yet; use relative moves, or switch on "
            "\"Use uinput\" in the General settings");
    }

    void moveBy(int dx, int dy) override {
        std::lock_guard lock(mutex_);
        ensureSession();
        notify("NotifyPointerMotion", "oa{sv}dd", static_cast<double>(dx), static_cast<double>(dy));
    }

    void button(PointerButton which, bool pressed) override {
        std::lock_guard lock(mutex_);
        ensureSession();
        const std::int32_t code = which == PointerButton::left     ? BTN_LEFT
                                  : which == PointerButton::middle ? BTN_MIDDLE
                                                                   : BTN_RIGHT;
        notify("NotifyPointerButton", "oa{sv}iu", code, pressed ? 1U : 0U);
    }

    void scroll(int vertical, int horizontal) override {
        std::lock_guard lock(mutex_);
        ensureSession();
        if (vertical != 0) {
            notify("NotifyPointerAxisDiscrete", "oa{sv}ui", 0U, vertical);
        }
        if (horizontal != 0) {
            notify("NotifyPointerAxisDiscrete", "oa{sv}ui", 1U, horizontal);
        }
    }

  private:
    std::string nextToken() { return "quindle" + std::to_string(++tokenCounter_); }

    /// The object path the portal will give the request made with @p token; the Response
    /// match is installed on it before the call, so a quick answer is not missed.
    std::string requestPath(const std::string& token) {
        const char* unique = nullptr;
        check(sd_bus_get_unique_name(bus_.get(), &unique), "The session bus has no name for us");
        std::string sender(unique[0] == ':' ? unique + 1 : unique);
        for (char& c : sender) {
            if (c == '.') {
                c = '_';
            }
        }
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    /// Calls @p method with the leading arguments appended by @p prefix and the options, and
    /// waits for its Response.
    template <typename Prefix>
    Response request(const char* method, Prefix prefix, std::vector<Option> options) {
        const std::string token = nextToken();
        options.insert(options.begin(), Option{"handle_token", 's', token});
        Response response;
        const std::string path = requestPath(token);
        sd_bus_slot* rawSlot = nullptr;
        check(sd_bus_match_signal(bus_.get(), &rawSlot, kPortalName, path.c_str(),
                                  "org.freedesktop.portal.Request", "Response", onResponse,
                                  &response),
              "Could not listen to the portal");
        SlotPtr slot(rawSlot);
        sd_bus_message* raw = nullptr;
        check(sd_bus_message_new_method_call(bus_.get(), &raw, kPortalName, kPortalPath,
                                             kRemoteDesktop, method),
              "Could not build a portal request");
        MessagePtr call(raw);
        prefix(call.get());
        appendOptions(call.get(), options);
        BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call(bus_.get(), call.get(), 0, &error.error, &reply) < 0) {
            throw DesktopError(std::string("The RemoteDesktop portal refused ") + method + ": " +
                               error.text());
        }
        sd_bus_message_unref(reply);
        // The answer waits on the user for Start; there is no time limit on a dialog, only
        // the end of the program.
        constexpr std::uint64_t kCheckAbortUs = 200'000;
        while (!response.arrived) {
            if (aborted_) {
                throw DesktopError("Stopped while waiting for the desktop's answer");
            }
            const int processed = sd_bus_process(bus_.get(), nullptr);
            check(processed, "The session bus connection failed");
            if (processed == 0) {
                check(sd_bus_wait(bus_.get(), kCheckAbortUs), "The session bus connection failed");
            }
        }
        return response;
    }

    InputState startSession() {
        closed_ = false;
        sessionSlot_.reset();
        const std::string sessionToken = nextToken();
        const Response created = request("CreateSession", [](sd_bus_message*) {},
                                         {{"session_handle_token", 's', sessionToken}});
        if (created.code != kResponseSuccess || created.sessionHandle.empty()) {
            throw DesktopError("The RemoteDesktop portal could not create a session");
        }
        session_ = created.sessionHandle;
        sd_bus_slot* rawSlot = nullptr;
        check(sd_bus_match_signal(bus_.get(), &rawSlot, kPortalName, session_.c_str(),
                                  "org.freedesktop.portal.Session", "Closed", onClosed, &closed_),
              "Could not listen to the portal session");
        sessionSlot_.reset(rawSlot);

        std::vector<Option> devices{{"types", 'u', {}, kKeyboard | kPointer}};
        if (version_ >= 2) {
            devices.push_back({"persist_mode", 'u', {}, kPersistUntilRevoked});
            std::string saved;
            if (!readWholeFile(tokenFile_, saved) && !saved.empty()) {
                devices.push_back({"restore_token", 's', saved});
            }
        }
        const std::string session = session_;
        const auto withSession = [&session](sd_bus_message* m) {
            check(sd_bus_message_append(m, "o", session.c_str()), "Could not build a request");
        };
        const Response selected = request("SelectDevices", withSession, devices);
        if (selected.code != kResponseSuccess) {
            return refused();
        }
        const Response started =
            request("Start",
                    [&session](sd_bus_message* m) {
                        check(sd_bus_message_append(m, "os", session.c_str(), ""),
                              "Could not build a request");
                    },
                    {});
        if (started.code != kResponseSuccess) {
            return refused(started.code == kResponseCancelled);
        }
        if (!started.restoreToken.empty()) {
            // The token lets the next run skip the dialog: a secret, kept private, never logged.
            if (const auto ec = writeFileAtomically(tokenFile_, started.restoreToken)) {
                throw DesktopError("Could not keep the portal's restore token: " + ec.message());
            }
        }
        return InputState::ready;
    }

    InputState refused(bool declined = true) {
        session_.clear();
        sessionSlot_.reset();
        reportState(InputState::permissionRefused,
                    declined ? "the desktop's remote control dialog was declined"
                             : "the desktop did not allow remote control");
        return InputState::permissionRefused;
    }

    /// Reads pending signals and opens a new session when the desktop closed ours.
    void ensureSession() {
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        if (!closed_ && !session_.empty()) {
            return;
        }
        if (session_.empty() && !closed_) {
            throw DesktopError(
                "Permission to send keys and clicks was refused: choose \"Ask again\" in the "
                "Quindle menu (or the General settings) and allow remote control");
        }
        reportState(InputState::waitingForPermission, "the desktop closed the session");
        if (startSession() != InputState::ready) {
            throw DesktopError(
                "Permission to send keys and clicks was refused: choose \"Ask again\" in the "
                "Quindle menu (or the General settings) and allow remote control");
        }
        reportState(InputState::ready);
    }

    template <typename... Args>
    void notify(const char* method, const char* signature, Args... args) {
        BusError error;
        if (sd_bus_call_method(bus_.get(), kPortalName, kPortalPath, kRemoteDesktop, method,
                               &error.error, nullptr, signature, session_.c_str(), 0,
                               args...) < 0) {
            throw DesktopError(std::string("The RemoteDesktop portal refused ") + method + ": " +
                               error.text());
        }
    }

    void sendKeycodes(const std::vector<KeyEvent>& events) {
        for (const KeyEvent& event : events) {
            notify("NotifyKeyboardKeycode", "oa{sv}iu", static_cast<std::int32_t>(event.evdevCode),
                   event.pressed ? 1U : 0U);
        }
    }

    void sendKeysym(std::uint32_t keysym, KeyModifiers modifiers) {
        std::vector<std::uint32_t> held;
        if (modifiers.control) {
            held.push_back(layout_.controlKey());
        }
        if (modifiers.alt) {
            held.push_back(layout_.altKey());
        }
        if (modifiers.shift) {
            held.push_back(layout_.shiftKey());
        }
        if (modifiers.super) {
            held.push_back(layout_.superKey());
        }
        for (std::uint32_t code : held) {
            sendKeycodes({{code, true}});
        }
        for (std::uint32_t state : {1U, 0U}) {
            notify("NotifyKeyboardKeysym", "oa{sv}iu", static_cast<std::int32_t>(keysym), state);
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            sendKeycodes({{*it, false}});
        }
    }

    std::mutex mutex_;
    std::filesystem::path tokenFile_;
    KeyboardLayout layout_;
    BusPtr bus_;
    unsigned version_ = 1;
    unsigned tokenCounter_ = 0;
    std::string session_;
    SlotPtr sessionSlot_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> aborted_{false};
};

}  // namespace

std::optional<unsigned> probeRemoteDesktopPortal() {
    try {
        BusPtr bus = openSessionBus();
        return readVersion(bus.get());
    } catch (const DesktopError&) {
        return std::nullopt;
    }
}

std::unique_ptr<InputBackend> makePortalInputBackend(std::filesystem::path tokenFile) {
    return std::make_unique<PortalInputBackend>(std::move(tokenFile));
}

}  // namespace quindle
