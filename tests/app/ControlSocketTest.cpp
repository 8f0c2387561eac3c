/*
 * Runs the built Quindle binary in throwaway user folders and checks how it treats the control
 * socket under its runtime folder. Home lays out the XDG folders and computes the socket path the
 * way the instance does. Helpers plant socket files, read modes and owners, and fetch the deck
 * page. ForeignServer forks a child that switches to another uid, serves our socket and pipes back
 * the byte count of each connection. The tests check that planted folders, links, files and
 * foreign sockets are refused and left as they were, while a stale socket of our own is replaced.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "ChildProcess.h"
#include "TempDir.h"
#include "app/ControlServer.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The uid and gid the tests treat as another user. Giving files to it (chown, lchown) and
// switching to it (setresuid) need privileges, so the test process must have them.
constexpr uid_t kNobody = 65534;

/// A user's folders for one Quindle, with the runtime folder (and so the control socket's
/// folder) under it.
struct Home {
    // serverPort 0 lets each launch listen on any free port. The run folder is created but
    // run/quindle is not, so each test decides what stands at the socket's folder.
    Home() {
        fs::create_directories(dir / "config/Quindle");
        std::ofstream(dir / "config/Quindle/settings.json") << R"({"serverPort":0})";
        fs::create_directories(dir / "run");
    }

    // Points every XDG folder into dir, so child processes never touch the real user's
    // configuration or runtime folder.
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                "XDG_STATE_HOME=" + (dir / "state").string(),
                "XDG_DATA_HOME=" + (dir / "data").string(),
                "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    }

    fs::path socketFolder() const { return dir / "run/quindle"; }

    /// The socket's path as the instance derives it from this configuration folder.
    fs::path socketPath() const {
        // The path is computed while XDG_RUNTIME_DIR points at dir/run, as the child processes
        // will see it. Afterwards this process's own value is restored, or unset if it had none.
        const char* before = std::getenv("XDG_RUNTIME_DIR");
        const std::optional<std::string> saved =
            before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        auto path = ControlServer::defaultSocketPath(dir / "config/Quindle");
        if (saved) {
            ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        return path;
    }

    test::TempDir dir;
};

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied and the address was zeroed, so the last byte
    // stays a terminator; a longer path is cut short rather than overflowing.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

/// A socket file at @p path with nobody listening, as a crashed process leaves it.
void leaveSocketFile(const fs::path& path) {
    // Binding creates the socket file. Closing without listen or unlink leaves a file that refuses
    // connections, as a crashed process would.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = addressOf(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(fd);
}

// lstat rather than stat, so a symbolic link is described itself and not its target. Only the
// permission, setuid, setgid and sticky bits are kept, and a failed lstat leaves the zeroed
// struct, giving 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777U;
}

uid_t ownerOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_uid;
}

// Returns 0 when the startup line is not in the output, which callers treat as failure.
int startedPort(const std::string& output) {
    std::smatch match;
    return std::regex_search(output, match, std::regex("WebSocket server started on port (\\d+)"))
               ? std::stoi(match[1])
               : 0;
}

/// The status of GET / on the deck's port: the deck works without the control socket.
int pageStatus(int port) {
    // A plain HTTP/1.1 GET over loopback. connect, write and read throw on failure, which fails
    // the test.
    boost::asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)));
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.result_int();
}

/// A control socket in our own private folder whose listening end belongs to another user: it
/// is bound here, and a child that has become nobody starts listening on it and answers every
/// request line with @p reply. Only another user's process can be what answers there, which is
/// what the client must notice. Each connection's count of received bytes is reported back.
class ForeignServer {
  public:
    // This process binds the socket and makes its file owner-only, so the file belongs to the test
    // user. Only listen and accept happen in the child, after it has changed user.
    ForeignServer(const fs::path& path, std::string reply) : reply_(std::move(reply)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = addressOf(path);
        // If any setup step fails, the test is marked failed and nothing is forked; pid_ stays -1,
        // so the destructor kills nothing.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::pipe2(report_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot set up the foreign server: " << std::strerror(errno);
            ::close(fd);
            return;
        }
        pid_ = ::fork();
        // serve never returns in the child. The parent then closes its copy of the listening
        // socket and the pipe's write end.
        if (pid_ == 0) {
            serve(fd);
        }
        ::close(fd);
        ::close(report_[1]);
    }
    // SIGKILL because the child loops forever; waitpid reaps it before the read end is closed.
    ~ForeignServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_[0]);
    }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    /// The byte counts of the next @p connections connections (fewer if they do not come).
    std::vector<std::size_t> received(std::size_t connections) {
        std::vector<std::size_t> counts;
        pollfd ready{report_[0], POLLIN, 0};
        while (counts.size() < connections && ::poll(&ready, 1, 2000) == 1) {
            std::size_t count = 0;
            if (::read(report_[0], &count, sizeof count) != sizeof count) {
                break;
            }
            counts.push_back(count);
        }
        return counts;
    }

  private:
    // Groups are dropped first, then the gid, then the uid, because after setresuid the process
    // could no longer change its groups. Any failure ends the child with _exit(1), which skips the
    // parent's cleanup.
    [[noreturn]] void serve(int fd) {
        // System calls only from here on: this test process may have other threads.
        const gid_t group = kNobody;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::listen(fd, 8) != 0) {
            ::_exit(1);
        }
        for (;;) {
            // A failed accept is simply retried.
            const int connection = ::accept(fd, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            char buffer[1024];
            std::size_t got = 0;
            // Reads until a newline arrives, the buffer fills or the peer closes. memchr looks
            // only at the got bytes already read, so a client that sends nothing reports 0.
            while (got < sizeof buffer && std::memchr(buffer, '\n', got) == nullptr) {
                const ssize_t n = ::read(connection, buffer + got, sizeof buffer - got);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            // Replies only to a complete request line. The count is reported either way, so a test
            // can prove that a client sent nothing.
            if (std::memchr(buffer, '\n', got) != nullptr) {
                (void)!::write(connection, reply_.data(), reply_.size());
            }
            (void)!::write(report_[1], &got, sizeof got);
            ::close(connection);
        }
    }

    std::string reply_;
    pid_t pid_ = -1;
    // [0] is read by received in the parent; [1] is written by the child.
    int report_[2] = {-1, -1};
};

// Whatever another user planted at the socket's folder or name, Quindle says what it found,
// leaves it as it is and serves the deck without the control socket; the commands do not use it.
TEST(ControlSocketTest, AFolderOrNameThatIsNotOursIsRefusedAndQuindleServesWithoutIt) {
    // Each case plants something at the socket's folder or at its name before the launch. The
    // refusal must name the planted path and give the reason.
    struct Case {
        const char* name;
        std::function<void(const Home&)> plant;
        bool inFolder;  ///< the refusal names the socket rather than its folder
        const char* reason;
        std::function<void(const Home&)> expectIntact;
    };
    // Planted links point into this folder. It must stay empty, which proves nothing was created
    // through a link.
    const auto elsewhere = [](const Home& home) { return home.dir / "elsewhere"; };
    const std::vector<Case> cases{
        {"another user's folder",
         [](const Home& home) {
             fs::create_directory(home.socketFolder());
             fs::permissions(home.socketFolder(), fs::perms::owner_all);
             ASSERT_EQ(::chown(home.socketFolder().c_str(), kNobody, kNobody), 0);
         },
         false, "is owned by another user (uid 65534)",
         [](const Home& home) {
             EXPECT_EQ(ownerOf(home.socketFolder()), kNobody);
             EXPECT_EQ(modeOf(home.socketFolder()), 0700U);
             EXPECT_TRUE(fs::is_empty(home.socketFolder()));
         }},
        {"a symbolic link in the folder's place",
         [&](const Home& home) {
             fs::create_directory(elsewhere(home));
             fs::permissions(elsewhere(home), fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere(home), home.socketFolder());
         },
         false, "is a symbolic link",
         [&](const Home& home) {
             EXPECT_TRUE(fs::is_symlink(home.socketFolder()));
             EXPECT_TRUE(fs::is_empty(elsewhere(home)));
         }},
        {"a folder open to others",
         [](const Home& home) {
             fs::create_directory(home.socketFolder());
             ASSERT_EQ(::chmod(home.socketFolder().c_str(), 0755), 0);
         },
         false, "has mode 0755 instead of 0700",
         [](const Home& home) {
             EXPECT_EQ(modeOf(home.socketFolder()), 0755U);
             EXPECT_TRUE(fs::is_empty(home.socketFolder()));
         }},
        {"a symbolic link at the socket's name",
         [&](const Home& home) {
             fs::create_directory(home.socketFolder());
             fs::permissions(home.socketFolder(), fs::perms::owner_all);
             fs::create_directory(elsewhere(home));
             fs::create_symlink(elsewhere(home) / "target.sock", home.socketPath());
         },
         true, "is a symbolic link",
         [&](const Home& home) {
             EXPECT_TRUE(fs::is_symlink(home.socketPath()));
             EXPECT_TRUE(fs::is_empty(elsewhere(home)));
         }},
        {"a regular file at the socket's name",
         [](const Home& home) {
             fs::create_directory(home.socketFolder());
             fs::permissions(home.socketFolder(), fs::perms::owner_all);
             std::ofstream(home.socketPath()) << "kept";
         },
         true, "is not a socket",
         [](const Home& home) { EXPECT_TRUE(fs::is_regular_file(home.socketPath())); }},
        {"another user's socket file",
         [](const Home& home) {
             fs::create_directory(home.socketFolder());
             fs::permissions(home.socketFolder(), fs::perms::owner_all);
             leaveSocketFile(home.socketPath());
             // lchown changes the socket file itself, not a link target. The folder stays ours, so
             // only the file's owner is wrong.
             ASSERT_EQ(::lchown(home.socketPath().c_str(), kNobody, kNobody), 0);
         },
         true, "is owned by another user (uid 65534)",
         [](const Home& home) { EXPECT_EQ(ownerOf(home.socketPath()), kNobody); }},
    };
    // Each case gets a fresh Home, so what one case plants cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        c.plant(home);
        // For example, in a folder case this reads "<home>/run/quindle is a symbolic link". The
        // same text is expected in the instance's "not using it" line and in pair's "not trusting
        // it" line.
        const auto refused =
            (c.inFolder ? home.socketPath() : home.socketFolder()).string() + " " + c.reason;

        test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, home.environment());
        ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s))
            << quindle.output();
        EXPECT_NE(quindle.output().find("Control socket: " + refused + "; not using it\n"),
                  std::string::npos)
            << quindle.output();
        const int port = startedPort(quindle.output());
        ASSERT_GT(port, 0) << quindle.output();
        // The deck page still answers 200 although the control socket was refused.
        EXPECT_EQ(pageStatus(port), 200);

        test::ChildProcess pair(QUINDLE_BINARY, {"pair"}, home.environment());
        // pair exits with status 2 instead of talking to whatever is there.
        EXPECT_EQ(pair.wait(), 2) << pair.output();
        EXPECT_NE(pair.output().find(refused + "; not trusting it"), std::string::npos)
            << pair.output();

        quindle.signal(SIGTERM);
        EXPECT_EQ(quindle.wait(), 0) << quindle.output();
        // This runs after the instance has stopped, so it checks the shutdown as well as the
        // start.
        c.expectIntact(home);
    }
}

// The listening end of a socket in our own folder belongs to another user: the commands send
// it nothing and believe nothing, and a start is not talked out of running by its "status".
TEST(ControlSocketTest, ASocketServedByAnotherUserIsNotBelieved) {
    Home home;
    fs::create_directory(home.socketFolder());
    fs::permissions(home.socketFolder(), fs::perms::owner_all);
    // The reply imitates a successful pairing answer. A client that believed it would print the
    // code, which fakeAnswer looks for.
    ForeignServer foreign(home.socketPath(),
                          R"({"ok":true,"code":"424242","addresses":["http://203.0.113.9:1/)"
                          R"(pair?code=424242"],"shell":"headless","pid":1,"port":1})"
                          "\n");
    const std::string untrusted = "The control socket at " + home.socketPath().string() +
                                  " is served by another user (uid 65534); not trusting it";

    struct Command {
        std::vector<std::string> arguments;
        const char* fakeAnswer;  ///< what printing the fake reply would show
    };
    // For each command, the foreign server sees exactly one connection carrying zero bytes. The
    // client connects, yet refuses before writing anything.
    for (const auto& command :
         std::vector<Command>{{{"pair"}, "424 242"},
                              {{"devices", "revoke", "abcd"}, "Done."},
                              {{"devices", "rename", "abcd", "x"}, "Done."}}) {
        SCOPED_TRACE(command.arguments.back());
        test::ChildProcess client(QUINDLE_BINARY, command.arguments, home.environment());
        EXPECT_EQ(client.wait(), 2) << client.output();
        EXPECT_NE(client.output().find(untrusted), std::string::npos) << client.output();
        EXPECT_EQ(client.output().find(command.fakeAnswer), std::string::npos) << client.output();
        EXPECT_EQ(foreign.received(1), std::vector<std::size_t>{0}) << "the request was sent";
    }

    // The headless start is not stopped by what the foreign socket would say: it logs the refusal
    // and starts anyway.
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, home.environment());
    ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s)) << quindle.output();
    EXPECT_NE(quindle.output().find("Control socket: " + home.socketPath().string() +
                                    " is served by another user (uid 65534); not using it"),
              std::string::npos)
        << quindle.output();
    EXPECT_EQ(foreign.received(2), (std::vector<std::size_t>{0, 0}))
        << "the launch's own check and the server's probe send nothing";
    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0) << quindle.output();
    EXPECT_TRUE(fs::is_socket(home.socketPath())) << "another process's socket is not removed";
}

// What a crash leaves, a socket file of ours that nobody serves, is replaced at the next start.
TEST(ControlSocketTest, AStaleSocketOfOursIsReplaced) {
    // A socket file owned by us, in an owner-only folder, with nobody listening.
    Home home;
    fs::create_directory(home.socketFolder());
    fs::permissions(home.socketFolder(), fs::perms::owner_all);
    leaveSocketFile(home.socketPath());

    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, home.environment());
    ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s)) << quindle.output();
    // There is no "Control socket:" line at all, because a stale socket of ours is replaced
    // without a warning.
    EXPECT_EQ(quindle.output().find("Control socket:"), std::string::npos) << quindle.output();
    test::ChildProcess pair(QUINDLE_BINARY, {"pair"}, home.environment());
    // pair succeeding shows that the instance now listens where the stale file was.
    EXPECT_EQ(pair.wait(), 0) << pair.output();
    EXPECT_TRUE(std::regex_search(pair.output(), std::regex("Pairing code: [0-9]{3} [0-9]{3}")))
        << pair.output();
    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0) << quindle.output();
    // symlink_status counts even a dangling link as existing. After a clean stop, nothing is left
    // at the path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.socketPath())));
}

}  // namespace
}  // namespace quindle
