#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quindle {
namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace

std::error_code writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                    std::filesystem::perms mode) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    // Built by appending: g++ 12 at -O3 misreads `"." + name` as an overlapping copy.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();

    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return lastError();
    }
    auto fail = [&](std::error_code ec) {
        ::unlink(temporary.c_str());
        return ec;
    };
    if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) {
        return fail(lastError());
    }
    if (auto ec = writeAll(file.get(), contents)) {
        return fail(ec);
    }
    if (::fsync(file.get()) != 0) {
        return fail(lastError());
    }
    if (::close(file.release()) != 0) {
        return fail(lastError());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(lastError());
    }
    // Make the rename itself durable.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

std::error_code readWholeFile(const std::filesystem::path& path, std::string& out) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return lastError();
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return lastError();
        }
    }
    out = std::move(text);
    return {};
}

std::error_code ensurePrivateDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return ec;
    }
    if (::chmod(dir.c_str(), S_IRWXU) != 0) {
        return lastError();
    }
    return {};
}

}  // namespace quindle
