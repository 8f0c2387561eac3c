#include "platform/linux/EvdevInputCapture.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "platform/Log.h"
#include "platform/input/InputDevices.h"

namespace quindle {
namespace {

namespace asio = boost::asio;

bool systemMayRead(const std::filesystem::path& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

int systemOpen(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

std::chrono::steady_clock::time_point stampOf(const input_event& record) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(record.input_event_sec) +
            std::chrono::microseconds(record.input_event_usec)));
}

bool systemUseMonotonicClock(int fd) {
    int clock = CLOCK_MONOTONIC;
    return ::ioctl(fd, EVIOCSCLOCKID, &clock) == 0;
}

std::optional<std::vector<std::uint16_t>> systemHeldKeys(int fd) {
    std::array<unsigned char, KEY_MAX / 8 + 1> bits{};
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits.data()) < 0) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> codes;
    for (std::size_t code = 0; code <= KEY_MAX; ++code) {
        if ((bits[code / 8] & (1U << (code % 8))) != 0) {
            codes.push_back(static_cast<std::uint16_t>(code));
        }
    }
    return codes;
}

/// Shared by the tap, its reader thread and the events queued on the main queue.
struct Session {
    InputCapture::Handler handler;
    std::atomic<bool> active{true};
};

class EvdevTap final : public InputTap {
  public:
    EvdevTap(MainQueue& mainQueue, InputCapture::Handler handler, const EvdevSystem& system,
             const KeyboardLayout& layout, const EvdevDecoder::KeysymTranslator& translate)
        : mainQueue_(mainQueue),
          system_(system),
          decoder_(layout, translate),
          session_(std::make_shared<Session>()),
          inotify_(io_) {
        session_->handler = std::move(handler);
    }

    ~EvdevTap() override {
        session_->active = false;
        io_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
        // The reader has stopped: the devices and the watch close here, on the caller's thread.
        devices_.clear();
    }

    /// Opens every readable keyboard and mouse and starts reading; false when none opens.
    bool begin() {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0) {
            inotify_.assign(watch);
            if (::inotify_add_watch(watch, system_.devRoot.c_str(), IN_CREATE | IN_ATTRIB) < 0) {
                logLine("EvdevInputCapture: cannot follow new devices in " +
                        system_.devRoot.string() + ": " + std::strerror(errno));
            }
        }
        for (const auto& device : findInputDevices(system_.sysfsRoot)) {
            open(device);
        }
        if (devices_.empty()) {
            logLine("EvdevInputCapture: no keyboard or mouse could be opened");
            return false;
        }
        if (inotify_.is_open()) {
            watchFolder();
        }
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

  private:
    struct Device {
        Device(asio::io_context& io, int fd, InputDeviceInfo described)
            : stream(io, fd), info(std::move(described)) {}
        asio::posix::stream_descriptor stream;
        InputDeviceInfo info;
        std::array<unsigned char, sizeof(input_event) * 64> buffer{};
        std::size_t filled = 0;
        bool dropping = false;         // between SYN_DROPPED and the next SYN_REPORT
        bool monotonicStamps = false;  // its records carry steady_clock's time
    };

    bool isOpen(const std::string& node) const {
        for (const auto& [id, device] : devices_) {
            if (device->info.node == node) {
                return true;
            }
        }
        return false;
    }

    void open(const InputDeviceInfo& info) {
        const std::filesystem::path path = system_.devRoot / info.node;
        const bool mayRead = system_.mayRead ? system_.mayRead(path) : systemMayRead(path);
        if (!mayRead || isOpen(info.node)) {
            return;
        }
        const int fd = system_.open ? system_.open(path) : systemOpen(path);
        if (fd < 0) {
            return;  // gone already, or its permissions are not set yet (another event follows)
        }
        const int id = nextId_++;
        auto device = std::make_unique<Device>(io_, fd, info);
        // The kernel's time of each record keeps a macro's pauses as they were typed, even when
        // records are read in a batch after the reader was held up.
        device->monotonicStamps =
            system_.useMonotonicClock ? system_.useMonotonicClock(fd) : systemUseMonotonicClock(fd);
        logLine("EvdevInputCapture: reading " + info.name + " (" + info.node + ")");
        Device& opened = *device;
        devices_.emplace(id, std::move(device));
        read(id, opened);
    }

    void read(int id, Device& device) {
        device.stream.async_read_some(
            asio::buffer(device.buffer.data() + device.filled,
                         device.buffer.size() - device.filled),
            [this, id, &device](boost::system::error_code ec, std::size_t length) {
                if (ec == asio::error::operation_aborted) {
                    return;
                }
                if (ec) {
                    // A device that is unplugged fails with ENODEV; a pipe ends with EOF.
                    lose(id, device, ec.message());
                    return;
                }
                device.filled += length;
                handleRecords(id, device);
                read(id, device);
            });
    }

    void handleRecords(int id, Device& device) {
        std::size_t used = 0;
        for (; device.filled - used >= sizeof(input_event); used += sizeof(input_event)) {
            input_event record;
            std::memcpy(&record, device.buffer.data() + used, sizeof record);
            if (record.type == EV_SYN && record.code == SYN_DROPPED) {
                // The kernel dropped records: the ones up to the next report are incomplete
                // and are skipped, then the held keys are asked anew.
                device.dropping = true;
                continue;
            }
            if (device.dropping) {
                if (record.type == EV_SYN && record.code == SYN_REPORT) {
                    device.dropping = false;
                    resync(id, device);
                }
                continue;
            }
            if (auto event = decoder_.decode(id, record.type, record.code, record.value)) {
                event->time =
                    device.monotonicStamps ? stampOf(record) : std::chrono::steady_clock::now();
                if (!event->positionKnown && system_.pointer) {
                    if (const auto at = system_.pointer()) {
                        event->x = at->x;
                        event->y = at->y;
                        event->positionKnown = true;
                    }
                }
                deliver(*event);
            }
        }
        std::memmove(device.buffer.data(), device.buffer.data() + used, device.filled - used);
        device.filled -= used;
    }

    void resync(int id, Device& device) {
        const int fd = device.stream.native_handle();
        const auto held = system_.heldKeys ? system_.heldKeys(fd) : systemHeldKeys(fd);
        if (held) {
            decoder_.hold(id, *held);
        } else {
            decoder_.forget(id);  // unknown: nothing held until it is pressed again
        }
    }

    void deliver(const InputEvent& event) {
        std::shared_ptr<Session> session = session_;
        mainQueue_.post([session, event] {
            if (session->active) {
                session->handler(event);
            }
        });
    }

    void lose(int id, Device& device, const std::string& why) {
        logLine("EvdevInputCapture: lost " + device.info.name + " (" + device.info.node +
                "): " + why);
        decoder_.forget(id);
        devices_.erase(id);  // closes it; the handler that called this touches it no more
    }

    void watchFolder() {
        inotify_.async_read_some(asio::buffer(notices_), [this](boost::system::error_code ec,
                                                                std::size_t length) {
            if (ec) {
                if (ec != asio::error::operation_aborted) {
                    logLine("EvdevInputCapture: stopped following new devices: " + ec.message());
                }
                return;
            }
            for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
                inotify_event notice;
                std::memcpy(&notice, notices_.data() + at, sizeof notice);
                const char* name = notices_.data() + at + sizeof(inotify_event);
                if (notice.len > 0) {
                    const std::string node(name, ::strnlen(name, notice.len));
                    if (auto info = describeInputDevice(system_.sysfsRoot, node)) {
                        open(*info);
                    }
                }
                at += sizeof(inotify_event) + notice.len;
            }
            watchFolder();
        });
    }

    MainQueue& mainQueue_;
    EvdevSystem system_;
    EvdevDecoder decoder_;
    std::shared_ptr<Session> session_;
    asio::io_context io_;
    asio::posix::stream_descriptor inotify_;
    std::array<char, 4096> notices_{};
    std::map<int, std::unique_ptr<Device>> devices_;
    int nextId_ = 0;
    std::thread thread_;
};

}  // namespace

EvdevInputCapture::EvdevInputCapture(MainQueue& mainQueue, EvdevDecoder::KeysymTranslator translate,
                                     LayoutSource layout, EvdevSystem system)
    : mainQueue_(mainQueue),
      translate_(std::move(translate)),
      layout_(std::move(layout)),
      system_(std::move(system)) {}

EvdevInputCapture::~EvdevInputCapture() = default;

CaptureAccess EvdevInputCapture::access() {
    const auto devices = findInputDevices(system_.sysfsRoot);
    if (devices.empty()) {
        return CaptureAccess::noDevices;
    }
    for (const auto& device : devices) {
        const std::filesystem::path path = system_.devRoot / device.node;
        if (system_.mayRead ? system_.mayRead(path) : systemMayRead(path)) {
            return CaptureAccess::ready;
        }
    }
    return CaptureAccess::permissionMissing;
}

std::unique_ptr<InputTap> EvdevInputCapture::start(Handler handler) {
    try {
        const KeyboardLayout layout = layout_();
        auto tap =
            std::make_unique<EvdevTap>(mainQueue_, std::move(handler), system_, layout, translate_);
        if (!tap->begin()) {
            return nullptr;
        }
        return tap;
    } catch (const std::exception& e) {
        logLine(std::string("EvdevInputCapture: cannot start: ") + e.what());
        return nullptr;
    }
}

}  // namespace quindle
