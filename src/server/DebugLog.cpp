#include "server/DebugLog.h"

#include <fcntl.h>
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
    if (!folderReady_) {
        folderReady_ = !ensurePrivateDirectory(file_.parent_path());
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    if (!ec && size + line.size() > maxBytes_) {
        std::filesystem::rename(file_, file_.string() + ".1", ec);
    }
    // The trace holds message contents, so it is private like the configuration.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

}  // namespace quindle
