#include "platform/input/UinputInputBackend.h"

#include <linux/input-event-codes.h>

#include <mutex>

namespace quindle {
namespace {

class UinputInputBackend final : public InputBackend {
  public:
    UinputInputBackend(UinputEventWriter writer, KeyboardLayout layout,
                       std::optional<ScreenExtent> screen, std::shared_ptr<void> keepAlive)
        : writer_(writer),
          layout_(std::move(layout)),
          screen_(screen),
          keepAlive_(std::move(keepAlive)) {}

    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        const auto events = layout_.eventsForKeysym(keysym, modifiers);
        std::lock_guard lock(mutex_);
        send(events);
    }
    void typeText(std::string_view text, KeyModifiers modifiers) override {
        const auto events = layout_.eventsForText(text, modifiers);
        std::lock_guard lock(mutex_);
        send(events);
    }
    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        std::lock_guard lock(mutex_);
        writer_.key(evdevCode, pressed);
    }
    void moveTo(int x, int y) override {
        if (!screen_) {
            throw DesktopError(
                "uinput cannot place the pointer at a screen position here (the screen size is "
                "unknown); use a relative move or another input backend");
        }
        if (x < 0 || y < 0 || x >= screen_->width || y >= screen_->height) {
            throw DesktopError("The position " + std::to_string(x) + ", " + std::to_string(y) +
                               " is outside the screen");
        }
        std::lock_guard lock(mutex_);
        writer_.moveTo(x, y);
    }
    void moveBy(int dx, int dy) override {
        std::lock_guard lock(mutex_);
        writer_.moveBy(dx, dy);
    }
    void button(PointerButton which, bool pressed) override {
        std::lock_guard lock(mutex_);
        writer_.key(which == PointerButton::left     ? BTN_LEFT
                    : which == PointerButton::middle ? BTN_MIDDLE
                                                     : BTN_RIGHT,
                    pressed);
    }
    void scroll(int vertical, int horizontal) override {
        std::lock_guard lock(mutex_);
        // The kernel counts the wheel up as positive; ours is down.
        writer_.wheel(-vertical, horizontal);
    }

  private:
    void send(const std::vector<KeyEvent>& events) {
        for (const KeyEvent& event : events) {
            writer_.key(event.evdevCode, event.pressed);
        }
    }

    std::mutex mutex_;
    UinputEventWriter writer_;
    KeyboardLayout layout_;
    std::optional<ScreenExtent> screen_;
    std::shared_ptr<void> keepAlive_;
};

}  // namespace

std::unique_ptr<InputBackend> makeUinputInputBackend(UinputEventWriter writer,
                                                     KeyboardLayout layout,
                                                     std::optional<ScreenExtent> screen,
                                                     std::shared_ptr<void> keepAlive) {
    return std::make_unique<UinputInputBackend>(writer, std::move(layout), screen,
                                                std::move(keepAlive));
}

}  // namespace quindle
