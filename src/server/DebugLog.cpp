#include "server/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace quindle {

std::string debugLogTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return text;
}

DebugLog::DebugLog(std::filesystem::path file, std::uintmax_t maxBytes)
    : file_(std::move(file)), maxBytes_(maxBytes) {}

std::filesystem::path DebugLog::defaultPath() {
    return Paths::stateDirectory() / "quindle-debug.log";
}

void DebugLog::log(std::string_view message) {
    std::string line = debugLogTimestamp();
    line += ": ";
    line += message;
    line += '\n';

    std::lock_guard lock(mutex_);
    const auto open = [this] {
        if (!folderReady_) {
            folderReady_ = !ensurePrivateDirectory(file_.parent_path());
        }
        // The trace holds message contents, so it is private like the configuration.
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct stat info {};
        size_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    };
    if (fd_ < 0) {
        open();
    }
    if (fd_ >= 0 && size_ > 0 && size_ + line.size() > maxBytes_) {
        ::close(fd_);
        std::error_code ec;
        std::filesystem::rename(file_, file_.string() + ".1", ec);
        open();
    }
    if (fd_ < 0) {
        return;
    }
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
        // A fresh descriptor is tried with the next line.
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ += static_cast<std::uintmax_t>(written);
}

DebugLog::~DebugLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace quindle
