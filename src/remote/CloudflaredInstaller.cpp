#include "remote/CloudflaredInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/AsciiText.h"
#include "platform/Sha256.h"
#include "remote/TunnelError.h"

namespace quindle {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// A temporary file that is removed unless it has been renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::filesystem::path& beside) {
        std::string pattern =
            (beside.parent_path() / ("." + beside.filename().string() + ".download-XXXXXX"))
                .string();
        // mkostemp creates it 0600: nothing here is executable until the checksum matched.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throwErrno("Cannot create a file in " + beside.parent_path().string());
        }
        ::close(fd);
        path_ = pattern;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    const std::filesystem::path& path() const { return path_; }

    /// Makes the file executable, flushes it and renames it over @p destination.
    void installAs(const std::filesystem::path& destination) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throwErrno("Cannot open " + path_.string());
        }
        const bool flushed = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!flushed) {
            errno = error;
            throwErrno("Cannot prepare " + path_.string());
        }
        if (::rename(path_.c_str(), destination.c_str()) != 0) {
            throwErrno("Cannot install " + destination.string());
        }
        path_.clear();
        const int directory =
            ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
    }

  private:
    std::filesystem::path path_;
};

}  // namespace

void installCloudflared(HttpClient& http, const std::string& url, std::string_view expectedSha256,
                        const std::filesystem::path& destination,
                        const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
    std::filesystem::create_directories(destination.parent_path());
    TemporaryFile download(destination);

    HttpRequest request;
    request.url = url;
    // Release hosts answer with a redirect to their file store; the client only follows it
    // to https addresses.
    request.followRedirects = true;
    // The whole transfer shares one limit; tens of megabytes need longer than an API call.
    request.timeout = std::chrono::minutes(15);
    const HttpResponse response =
        http.download(request, download.path(), [&](std::uint64_t received, std::uint64_t total) {
            return !progress || progress(received, total);
        });
    if (response.status != 200) {
        throw TunnelError(TunnelError::Code::downloadFailed);
    }
    if (!equalIgnoringAsciiCase(sha256HexOfFile(download.path()), expectedSha256)) {
        throw TunnelError(TunnelError::Code::checksumMismatch);
    }
    download.installAs(destination);
}

}  // namespace quindle
