#include "server/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/LogText.h"
#include "platform/Paths.h"

namespace quindle {

std::string debugLogTimestamp() {
    // Several lines are stamped per message, so each thread formats a second only once.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cachedText;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char text[40];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
        cachedText = text;
        cachedSecond = now;
    }
    return cachedText;
}

DebugLog::DebugLog(std::filesystem::path file, std::uintmax_t maxBytes)
    : file_(std::move(file)),
      maxBytes_(maxBytes),
      writer_([this](std::string_view lines) { write(lines); }) {}

// The writer is destroyed first and writes what is left before the file closes.
DebugLog::~DebugLog() = default;

DebugLog::Descriptor::~Descriptor() {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::filesystem::path DebugLog::defaultPath() {
    return Paths::stateDirectory() / "quindle-debug.log";
}

void DebugLog::log(std::string_view message) {
    log({{message}});
}

void DebugLog::log(std::initializer_list<Line> lines) {
    const std::string stamp = debugLogTimestamp();
    std::size_t size = 0;
    for (const auto& line : lines) {
        size += stamp.size() + 2 + line.head.size() + line.tail.size() + 1;
    }
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += stamp;
        text += ": ";
        appendLogText(text, line.head);
        appendLogText(text, line.tail);
        text += '\n';
    }
    writer_.append(text);
}

void DebugLog::flush() {
    writer_.flush();
}

void DebugLog::open() {
    if (!folderReady_) {
        folderReady_ = !ensurePrivateDirectory(file_.parent_path());
    }
    // The trace holds message contents, so it is private like the configuration.
    out_.fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat info {};
    size_ = out_.fd >= 0 && ::fstat(out_.fd, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size)
                                                         : 0;
}

void DebugLog::rotate() {
    ::close(out_.fd);
    std::error_code ec;
    std::filesystem::rename(file_, file_.string() + ".1", ec);
    open();
}

void DebugLog::write(std::string_view lines) {
    bool rotated = false;
    while (!lines.empty()) {
        if (out_.fd < 0) {
            open();
            if (out_.fd < 0) {
                return;  // the next batch tries again
            }
        }
        // Whole lines that still fit under the cap; a single line longer than the cap gets a
        // file of its own. After a rotation that could not rename the file, the cap is not
        // enforced rather than rotating forever.
        const std::uintmax_t room = size_ < maxBytes_ ? maxBytes_ - size_ : 0;
        std::size_t take = 0;
        while (take < lines.size()) {
            const auto end = lines.find('\n', take);
            const std::size_t next = end == std::string_view::npos ? lines.size() : end + 1;
            if (next > room && (take > 0 || size_ > 0) && !rotated) {
                break;
            }
            take = next;
        }
        if (take == 0) {
            rotate();
            rotated = size_ > 0;
            continue;
        }
        if (writeAll(out_.fd, lines.substr(0, take))) {
            // A fresh descriptor is tried with the next batch.
            ::close(out_.fd);
            out_.fd = -1;
            return;
        }
        size_ += take;
        lines.remove_prefix(take);
    }
}

}  // namespace quindle
