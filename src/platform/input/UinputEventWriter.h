#pragma once

#include <cstdint>

namespace quindle {

/// @brief Writes kernel input events (struct input_event) to a uinput device, each change
/// closed by a SYN_REPORT. The descriptor is not owned: the device set-up (UinputDevice)
/// creates and keeps it, and tests pass a pipe.
class UinputEventWriter {
  public:
    explicit UinputEventWriter(int fd) : fd_(fd) {}

    void key(std::uint32_t evdevCode, bool pressed);
    /// Relative motion (EV_REL REL_X/REL_Y).
    void moveBy(int dx, int dy);
    /// Absolute position (EV_ABS ABS_X/ABS_Y) in the device's range.
    void moveTo(int x, int y);
    /// Wheel steps (REL_WHEEL up positive, as the kernel counts; REL_HWHEEL right positive),
    /// with the high-resolution values (120 per step) newer desktops read.
    void wheel(int up, int right);

    int fd() const { return fd_; }

  private:
    void emit(std::uint16_t type, std::uint16_t code, std::int32_t value);
    void sync();

    int fd_;
};

}  // namespace quindle
