#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quindle {

/// @brief The folder that holds the control socket, checked and then held open by descriptor,
/// so that both ends use the very folder they checked even if its path is swapped afterwards.
///
/// The folder is trusted only when it is a real folder (not a symbolic link), owned by this
/// user (the effective uid) and of mode exactly 0700: then nobody else can plant, replace or
/// remove the socket in it. A folder that fails is never repaired (a chmod of another user's
/// folder would only make it look private); a folder made here is set to 0700.
class ControlSocketFolder {
  public:
    enum class State {
        ready,    ///< checked and open
        absent,   ///< not there, and not to be made
        refused,  ///< there but not trusted, or could not be made; see reason()
    };

    /// @brief What is at the socket's name in the folder, seen without following a link.
    struct Entry {
        enum class Kind {
            absent,   ///< nothing
            ours,     ///< a socket file owned by this user
            refused,  ///< anything else; see reason
        };
        Kind kind = Kind::absent;
        std::string reason;  ///< e.g. "is a symbolic link"
        ino_t inode = 0;     ///< of a socket file of ours
    };

    /// @brief Opens and checks the folder of @p socketPath; with @p create it (and missing
    /// parents) is made first when it does not exist.
    [[nodiscard]] static ControlSocketFolder open(const std::filesystem::path& socketPath,
                                                  bool create);

    ~ControlSocketFolder();
    ControlSocketFolder(ControlSocketFolder&& other) noexcept;
    ControlSocketFolder& operator=(ControlSocketFolder&& other) noexcept;
    ControlSocketFolder(const ControlSocketFolder&) = delete;
    ControlSocketFolder& operator=(const ControlSocketFolder&) = delete;

    [[nodiscard]] State state() const { return state_; }
    /// @brief Why the folder is not ready, worded to follow its path: "is owned by another user
    /// (uid 1000)".
    [[nodiscard]] const std::string& reason() const { return reason_; }
    [[nodiscard]] std::filesystem::path folder() const { return socketPath_.parent_path(); }
    [[nodiscard]] const std::filesystem::path& socketPath() const { return socketPath_; }

    /// @brief What is at the socket's name now (only for a ready folder).
    [[nodiscard]] Entry socketEntry() const;

    /// @brief The address to bind or connect to: the socket's name reached through the open
    /// folder (/proc/self/fd/N/name) where /proc shows that folder, its path otherwise.
    [[nodiscard]] const std::string& address() const { return address_; }

    /// @brief Restricts the socket file to its owner (0600); false when that failed.
    [[nodiscard]] bool restrictSocket() const;

    /// @brief Removes the socket file if it is still the one with @p inode (a later instance
    /// may have put its own in its place).
    void removeSocket(ino_t inode) const;

  private:
    ControlSocketFolder(std::filesystem::path socketPath, State state, std::string reason, int fd);

    std::filesystem::path socketPath_;
    State state_;
    std::string reason_;
    int fd_ = -1;
    std::string address_;
};

/// @brief The user a connected local socket's other end ran as when it connected, or for a
/// listening server when it began to listen; nothing when the kernel does not say.
[[nodiscard]] std::optional<uid_t> peerUid(int socket);

}  // namespace quindle
