#include "platform/input/UinputEventWriter.h"

#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/DesktopError.h"

namespace quindle {

void UinputEventWriter::emit(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    // The kernel stamps events written to uinput itself; the time fields stay zero.
    const auto* bytes = reinterpret_cast<const char*>(&event);
    std::size_t done = 0;
    while (done < sizeof event) {
        const ssize_t n = ::write(fd_, bytes + done, sizeof event - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw DesktopError("Could not send input through uinput: " +
                               std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
}

void UinputEventWriter::sync() {
    emit(EV_SYN, SYN_REPORT, 0);
}

void UinputEventWriter::key(std::uint32_t evdevCode, bool pressed) {
    emit(EV_KEY, static_cast<std::uint16_t>(evdevCode), pressed ? 1 : 0);
    sync();
}

void UinputEventWriter::moveBy(int dx, int dy) {
    if (dx != 0) {
        emit(EV_REL, REL_X, dx);
    }
    if (dy != 0) {
        emit(EV_REL, REL_Y, dy);
    }
    sync();
}

void UinputEventWriter::moveTo(int x, int y) {
    emit(EV_ABS, ABS_X, x);
    emit(EV_ABS, ABS_Y, y);
    sync();
}

void UinputEventWriter::wheel(int up, int right) {
    if (up != 0) {
        emit(EV_REL, REL_WHEEL, up);
        emit(EV_REL, REL_WHEEL_HI_RES, up * 120);
    }
    if (right != 0) {
        emit(EV_REL, REL_HWHEEL, right);
        emit(EV_REL, REL_HWHEEL_HI_RES, right * 120);
    }
    sync();
}

}  // namespace quindle
