#include "app/ControlSocketFolder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace quindle {

namespace {

constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kSocketMode = S_IRUSR | S_IWUSR;

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777U));
    return text;
}

std::string errorText(int error) {
    return std::generic_category().message(error);
}

std::string otherUser(uid_t uid) {
    return "is owned by another user (uid " + std::to_string(uid) + ")";
}

}  // namespace

ControlSocketFolder ControlSocketFolder::open(const std::filesystem::path& socketPath,
                                              bool create) {
    const auto folder = socketPath.parent_path();
    auto refuse = [&](std::string reason) {
        return ControlSocketFolder(socketPath, State::refused, std::move(reason), -1);
    };
    bool made = false;
    if (create) {
        // Only the folder itself has to be private; its parents (the runtime or state folder)
        // are made as any other folder would be.
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) {
            return refuse("cannot be made: " + ec.message());
        }
        if (::mkdir(folder.c_str(), kFolderMode) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return refuse("cannot be made: " + errorText(errno));
        }
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !create) {
            return ControlSocketFolder(socketPath, State::absent, "does not exist", -1);
        }
        if (error == ELOOP || error == ENOTDIR) {
            // Which of the two a link to a folder gives depends on the flags' order of checks.
            struct stat link {};
            const bool isLink = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
            return refuse(isLink ? "is a symbolic link" : "is not a folder");
        }
        return refuse("cannot be opened: " + errorText(error));
    }
    ControlSocketFolder opened(socketPath, State::refused, {}, fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        opened.reason_ = "cannot be examined: " + errorText(errno);
        return opened;
    }
    if (info.st_uid != ::geteuid()) {
        opened.reason_ = otherUser(info.st_uid);
        return opened;
    }
    // The umask may have taken bits off a folder made just now; one found here keeps its mode.
    if (made && (info.st_mode & 07777U) != kFolderMode) {
        if (::fchmod(fd, kFolderMode) != 0) {
            opened.reason_ = "cannot be made private: " + errorText(errno);
            return opened;
        }
        info.st_mode = (info.st_mode & ~07777U) | kFolderMode;
    }
    if ((info.st_mode & 07777U) != kFolderMode) {
        opened.reason_ = "has mode " + octal(info.st_mode) + " instead of 0700";
        return opened;
    }
    opened.state_ = State::ready;
    // Through the descriptor the socket stays in this folder even if its path is pointed
    // elsewhere by whoever owns a parent; checked to be this folder, as /proc may be missing.
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    struct stat seen {};
    if (::stat(viaDescriptor.c_str(), &seen) == 0 && seen.st_dev == info.st_dev &&
        seen.st_ino == info.st_ino) {
        opened.address_ = viaDescriptor + "/" + socketPath.filename().string();
    }
    return opened;
}

ControlSocketFolder::ControlSocketFolder(std::filesystem::path socketPath, State state,
                                         std::string reason, int fd)
    : socketPath_(std::move(socketPath)),
      state_(state),
      reason_(std::move(reason)),
      fd_(fd),
      address_(socketPath_.string()) {}

ControlSocketFolder::~ControlSocketFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

ControlSocketFolder::ControlSocketFolder(ControlSocketFolder&& other) noexcept
    : socketPath_(std::move(other.socketPath_)),
      state_(other.state_),
      reason_(std::move(other.reason_)),
      fd_(std::exchange(other.fd_, -1)),
      address_(std::move(other.address_)) {}

ControlSocketFolder& ControlSocketFolder::operator=(ControlSocketFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        socketPath_ = std::move(other.socketPath_);
        state_ = other.state_;
        reason_ = std::move(other.reason_);
        fd_ = std::exchange(other.fd_, -1);
        address_ = std::move(other.address_);
    }
    return *this;
}

ControlSocketFolder::Entry ControlSocketFolder::socketEntry() const {
    Entry entry;
    struct stat info {};
    if (state_ != State::ready) {
        entry.kind = Entry::Kind::refused;
        entry.reason = "is in a folder that " + reason_;
        return entry;
    }
    if (::fstatat(fd_, socketPath_.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            entry.kind = Entry::Kind::refused;
            entry.reason = "cannot be examined: " + errorText(errno);
        }
        return entry;
    }
    entry.kind = Entry::Kind::refused;
    if (S_ISLNK(info.st_mode)) {
        entry.reason = "is a symbolic link";
    } else if (!S_ISSOCK(info.st_mode)) {
        entry.reason = "is not a socket";
    } else if (info.st_uid != ::geteuid()) {
        entry.reason = otherUser(info.st_uid);
    } else {
        entry.kind = Entry::Kind::ours;
        entry.inode = info.st_ino;
    }
    return entry;
}

bool ControlSocketFolder::restrictSocket() const {
    // The folder is private, so the name cannot have been swapped for a link since binding.
    return state_ == State::ready &&
           ::fchmodat(fd_, socketPath_.filename().c_str(), kSocketMode, 0) == 0;
}

void ControlSocketFolder::removeSocket(ino_t inode) const {
    const auto entry = socketEntry();
    if (entry.kind == Entry::Kind::ours && entry.inode == inode) {
        ::unlinkat(fd_, socketPath_.filename().c_str(), 0);
    }
}

std::optional<uid_t> peerUid(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace quindle
