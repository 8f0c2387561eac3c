#include "platform/linux/UinputDevice.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/DesktopKeyboardLayout.h"
#include "platform/linux/WlrootsInputBackend.h"

namespace quindle {
namespace {

constexpr const char* kUinputPath = "/dev/uinput";

void control(int fd, unsigned long request, int value, const char* what) {
    if (::ioctl(fd, request, value) < 0) {
        throw DesktopError(std::string("uinput refused to ") + what + ": " + std::strerror(errno));
    }
}

/// Opens the device lazily in open(), so that selecting the backend creates nothing.
class SystemUinputBackend final : public InputBackend {
  public:
    InputState open() override {
        const std::optional<ScreenExtent> screen = waylandScreenExtent();
        std::shared_ptr<int> device = createUinputDevice(screen);
        inner_ = makeUinputInputBackend(UinputEventWriter(*device), desktopKeyboardLayout(), screen,
                                        device);
        return InputState::ready;
    }
    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        inner_->pressKey(keysym, modifiers);
    }
    void typeText(std::string_view text, KeyModifiers modifiers) override {
        inner_->typeText(text, modifiers);
    }
    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        inner_->keyEvent(evdevCode, pressed);
    }
    void moveTo(int x, int y) override { inner_->moveTo(x, y); }
    void moveBy(int dx, int dy) override { inner_->moveBy(dx, dy); }
    void button(PointerButton which, bool pressed) override { inner_->button(which, pressed); }
    void scroll(int vertical, int horizontal) override { inner_->scroll(vertical, horizontal); }

  private:
    std::unique_ptr<InputBackend> inner_;
};

}  // namespace

bool uinputWritable() {
    return ::access(kUinputPath, W_OK) == 0;
}

std::shared_ptr<int> createUinputDevice(std::optional<ScreenExtent> screen) {
    const int fd = ::open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw DesktopError(std::string("Could not open /dev/uinput (") + std::strerror(errno) +
                           "): install the udev rule that comes with Quindle and log in again");
    }
    auto device = std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::ioctl(*owned, UI_DEV_DESTROY);
        ::close(*owned);
        delete owned;
    });
    control(fd, UI_SET_EVBIT, EV_SYN, "declare events");
    control(fd, UI_SET_EVBIT, EV_KEY, "declare keys");
    // Every key code, so that whatever key the layout puts a character on can be sent.
    for (int code = KEY_ESC; code < KEY_MAX; ++code) {
        control(fd, UI_SET_KEYBIT, code, "declare keys");
    }
    for (int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        control(fd, UI_SET_KEYBIT, code, "declare buttons");
    }
    control(fd, UI_SET_EVBIT, EV_REL, "declare motion");
    for (int code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
        control(fd, UI_SET_RELBIT, code, "declare motion");
    }
    if (screen) {
        control(fd, UI_SET_EVBIT, EV_ABS, "declare positions");
        for (const auto& [axis, size] :
             {std::pair{ABS_X, screen->width}, std::pair{ABS_Y, screen->height}}) {
            control(fd, UI_SET_ABSBIT, axis, "declare positions");
            uinput_abs_setup abs{};
            abs.code = static_cast<__u16>(axis);
            abs.absinfo.minimum = 0;
            abs.absinfo.maximum = size - 1;
            if (::ioctl(fd, UI_ABS_SETUP, &abs) < 0) {
                throw DesktopError(std::string("uinput refused positions: ") +
                                   std::strerror(errno));
            }
        }
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1d6b;  // Linux Foundation, as virtual devices use
    setup.id.product = 0x0104;
    std::strncpy(setup.name, "Quindle virtual input", UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd, UI_DEV_CREATE) < 0) {
        throw DesktopError(std::string("uinput refused to create the device: ") +
                           std::strerror(errno));
    }
    return device;
}

std::unique_ptr<InputBackend> makeSystemUinputBackend() {
    return std::make_unique<SystemUinputBackend>();
}

}  // namespace quindle
