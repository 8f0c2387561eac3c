/*
 * Serves the per-configuration control socket on its own thread. start() checks that the socket's
 * folder and entry can be trusted, replaces a socket left behind by a crash, then binds, restricts
 * and listens; accept() keeps one accept pending and hands each connection to a Connection. A
 * Connection accepts only a peer with this process's effective uid, reads one newline-terminated
 * JSON request within five seconds and 4096 bytes, answers through handle() and shuts the socket
 * down. handle() is static, maps the "command" field to AppCore calls and always returns an object
 * with "ok". stop() ends the thread and removes only the socket inode this instance bound.
 */
#include "app/ControlServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>

#include "app/AppCore.h"
#include "app/LanTls.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"

namespace quindle {
namespace asio = boost::asio;
namespace json = boost::json;
using local = asio::local::stream_protocol;

namespace {

// Also bounds the streambuf: a request with no newline in its first 4096 bytes fails the read and
// gets no answer.
constexpr std::size_t kMaxRequestBytes = 4096;
// The timer is cancelled only after the answer is written, so this limit covers both reading the
// request and writing the answer.
constexpr std::chrono::seconds kRequestTimeout{5};

/// The device named by a full id or an unambiguous start of one (at least 4 characters).
std::optional<std::string> resolveDevice(AppCore& core, const std::string& given) {
    // An exact id wins at once, while a prefix of 4 or more characters must match exactly one id.
    // With ids "abcd12" and "abcd34", "abcd" is ambiguous and returns nothing, "abcd1" gives
    // "abcd12", and "abc" is too short to match either.
    std::optional<std::string> found;
    for (const auto& device : core.devices().list()) {
        if (device.id == given) {
            return device.id;
        }
        if (given.size() >= 4 && device.id.rfind(given, 0) == 0) {
            if (found) {
                return std::nullopt;  // ambiguous
            }
            found = device.id;
        }
    }
    return found;
}

// Each connection keeps itself alive through shared_ptr: the pending read, write and timer
// handlers hold copies, so it lives until the last of them has run.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(local::socket s, AppCore& c)
        : socket(std::move(s)), timer(socket.get_executor()), core(c) {}

    void run() {
        // Only this user may ask: the folder is private already, this also covers a
        // folder whose permissions someone loosened.
        if (peerUid(socket.native_handle()) != ::geteuid()) {
            logLine("Control socket: refusing a connection from another user");
            return;
        }
        timer.expires_after(kRequestTimeout);
        timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            // A cancelled wait reports an error and leaves the socket open. Only a real expiry
            // closes it, which also ends a pending read or write.
            if (!ec) {
                boost::system::error_code ignored;
                self->socket.close(ignored);
            }
        });
        asio::async_read_until(
            socket, buffer, '\n',
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                self->onRequest(ec, n);
            });
    }

    void onRequest(boost::system::error_code ec, std::size_t n) {
        // A read error, such as an overlong request or a close by the timer, ends the connection
        // with no answer.
        if (ec) {
            timer.cancel();
            return;
        }
        // n counts up to and including the newline. Bytes after it are ignored.
        std::string line(asio::buffers_begin(buffer.data()),
                         asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n));
        json::object reply;
        boost::system::error_code parseError;
        const json::value request = json::parse(line, parseError);
        if (parseError || !request.is_object()) {
            reply["ok"] = false;
            reply["error"] = "Invalid request";
        } else {
            reply = ControlServer::handle(core, request.get_object());
        }
        // The answer is kept in a member because async_write reads from it after this function
        // returns.
        answer = json::serialize(reply) + "\n";
        asio::async_write(socket, asio::buffer(answer),
                          [self = shared_from_this()](boost::system::error_code, std::size_t) {
                              self->timer.cancel();
                              boost::system::error_code ignored;
                              // The shutdown lets the client's read_until see end of stream.
                              // Errors from the write itself are ignored.
                              self->socket.shutdown(local::socket::shutdown_both, ignored);
                          });
    }

    local::socket socket;
    asio::steady_timer timer;
    asio::streambuf buffer{kMaxRequestBytes};
    std::string answer;
    AppCore& core;
};

}  // namespace

ControlServer::ControlServer(AppCore& core, std::filesystem::path socketPath)
    : core_(core), path_(std::move(socketPath)) {}

ControlServer::~ControlServer() {
    stop();
}

std::filesystem::path ControlServer::defaultSocketPath(
    const std::filesystem::path& configDirectory) {
    // A runtime directory is used only when it is an absolute path. Otherwise the socket lives
    // under the state directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder = runtime != nullptr && runtime[0] == '/'
                                             ? std::filesystem::path(runtime) / "quindle"
                                             : Paths::stateDirectory() / "run";
    // The first 12 hex digits of the SHA-256 of the configuration path give each configuration its
    // own socket name, so instances with different configurations never share a socket.
    return folder / ("control-" + sha256Hex(configDirectory.string()).substr(0, 12) + ".sock");
}

void ControlServer::start() {
    auto folder = ControlSocketFolder::open(path_, true);
    const auto refuse = [](const std::filesystem::path& what, const std::string& reason) {
        logLine("Control socket: " + what.string() + " " + reason + "; not using it");
    };
    if (folder.state() != ControlSocketFolder::State::ready) {
        refuse(folder.folder(), folder.reason());
        return;
    }
    const auto entry = folder.socketEntry();
    if (entry.kind == ControlSocketFolder::Entry::Kind::refused) {
        refuse(path_, entry.reason);
        return;
    }
    boost::system::error_code ec;
    // The probe's peer check only decides which message is logged. Either way this instance then
    // runs without a control socket.
    if (entry.kind == ControlSocketFolder::Entry::Kind::ours) {
        // A socket that answers belongs to another running instance; one that does not is
        // left over from a crash and is replaced.
        local::socket probe(context_);
        probe.connect(local::endpoint(folder.address()), ec);
        if (!ec) {
            const auto peer = peerUid(probe.native_handle());
            if (peer == ::geteuid()) {
                logLine("Control socket: another Quindle serves this configuration (" +
                        path_.string() + ")");
            } else {
                refuse(path_, "is served by another user" +
                                  (peer ? " (uid " + std::to_string(*peer) + ")" : std::string()));
            }
            return;
        }
        // The inode read by socketEntry is passed along to name the entry that is removed.
        folder.removeSocket(entry.inode);
    }
    auto acceptor = std::make_unique<local::acceptor>(context_);
    acceptor->open(local(), ec);
    if (!ec) {
        // Asio opens sockets without close-on-exec; children must not inherit the socket.
        ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
        acceptor->bind(local::endpoint(folder.address()), ec);
    }
    // Only a name bound here is ever removed: a failed bind may have met another instance's.
    const auto bound = ec ? ControlSocketFolder::Entry{} : folder.socketEntry();
    // restrictSocket reports failure through errno. That is turned into an error code, so it takes
    // the same cleanup path as a failed bind.
    if (!ec && !folder.restrictSocket()) {
        ec = boost::system::error_code(errno, boost::system::system_category());
    }
    if (!ec) {
        acceptor->listen(16, ec);
    }
    // On any failure the name bound here is removed and no member is set, so a later stop()
    // removes nothing.
    if (ec) {
        logLine("Control socket: cannot listen on " + path_.string() + ": " + ec.message());
        if (bound.kind == ControlSocketFolder::Entry::Kind::ours) {
            folder.removeSocket(bound.inode);
        }
        return;
    }
    // The members are set only after listening succeeds, which is what stop() relies on to know
    // there is something to undo.
    socketInode_ = bound.inode;
    folder_ = std::move(folder);
    acceptor_ = std::move(acceptor);
    accept();
    // Every socket handler, including those of each Connection, runs on this one thread, so
    // connections are handled one step at a time.
    thread_ = std::thread([this] { context_.run(); });
}

void ControlServer::accept() {
    acceptor_->async_accept([this](boost::system::error_code ec, local::socket socket) {
        // operation_aborted comes from closing the acceptor and ends the accept loop. Any other
        // error just re-arms the accept.
        if (ec == asio::error::operation_aborted) {
            return;
        }
        if (!ec) {
            // Set at once; children started meanwhile close it anyway (the launcher closes
            // every descriptor above 2).
            ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
            std::make_shared<Connection>(std::move(socket), core_)->run();
        }
        accept();
    });
}

void ControlServer::stop() {
    // The thread exists only after a successful start, so stop() on a server that never started
    // touches neither acceptor nor thread. A second call, as from the destructor, finds nothing
    // left to do.
    if (thread_.joinable()) {
        asio::post(context_, [this] {
            boost::system::error_code ignored;
            acceptor_->close(ignored);
        });
        context_.stop();
        thread_.join();
    }
    if (folder_) {
        folder_->removeSocket(socketInode_);
        folder_.reset();
    }
}

json::object ControlServer::handle(AppCore& core, const json::object& request) {
    json::object reply;
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (const auto* v = request.if_contains(key); v != nullptr && v->is_string()) {
            return std::string(v->get_string());
        }
        return std::nullopt;
    };
    const auto command = text("command").value_or("");
    if (command == "pair") {
        // expiresInSeconds is the time left until the code's expiry, in whole seconds.
        const auto code = core.pairingCodes().issue();
        reply["ok"] = true;
        reply["code"] = code.digits;
        reply["expiresInSeconds"] = std::chrono::duration_cast<std::chrono::seconds>(
                                        code.expiry - std::chrono::system_clock::now())
                                        .count();
        json::array addresses;
        // The addresses are built with the code's link secret. The client prints them as the QR
        // link and again cut at "/pair".
        const auto links = core.pairingAddresses(code.linkSecret);
        for (const auto& address : links) {
            addresses.emplace_back(address);
        }
        reply["addresses"] = std::move(addresses);
        // With https required, the QR code opens the https address, beside the page that
        // tells the phone how to trust this computer first.
        if (const auto secure = core.lanTls().secureAddress(links); !secure.empty()) {
            reply["secureLink"] = secure;
            reply["trustLink"] = LanTls::trustAddress(secure);
        }
        reply["requirePairing"] = core.access().requirePairing();
        reply["authorityFingerprint"] = core.lanTls().fingerprintForReading();
        logLine("Pairing: a pairing code was shown by `quindle pair`");
        return reply;
    }
    if (command == "caRenew") {
        try {
            // An exception from renewal becomes ok false carrying its message, so the client
            // prints it and exits 1.
            reply["authorityFingerprint"] = core.lanTls().renewAuthority();
            json::array pages;
            for (const auto& address : core.localAddresses()) {
                pages.emplace_back(address + "secure");
            }
            reply["trustPages"] = std::move(pages);
            reply["ok"] = true;
        } catch (const std::exception& error) {
            reply["ok"] = false;
            reply["error"] = error.what();
        }
        return reply;
    }
    if (command == "status") {
        // What a second launch needs to hand over to this instance or to name it.
        reply["ok"] = true;
        reply["shell"] = core.shellName();
        // The pid lets a second launch wait for this process to end rather than only for the
        // socket to close.
        reply["pid"] = static_cast<std::int64_t>(::getpid());
        reply["port"] = core.listeningPort();
        return reply;
    }
    if (command == "show" || command == "quit") {
        const bool show = command == "show";
        // A false result from either request becomes ok false with an explanation chosen by the
        // command.
        const bool done = show ? core.requestShowPanel() : core.requestQuit();
        reply["ok"] = done;
        if (!done) {
            reply["error"] = show ? "This Quindle runs headless and has no panel"
                                  : "This Quindle cannot be stopped this way";
        } else if (!show) {
            logLine("Stopping: another Quindle takes over this configuration");
        }
        return reply;
    }
    if (command == "devices") {
        json::array devices;
        for (const auto& device : core.devices().list()) {
            json::object o;
            o["id"] = device.id;
            o["name"] = device.name;
            // Timestamps go out as Unix seconds, which the client formats in local time.
            o["created"] = unixSeconds(device.created);
            o["lastSeen"] = unixSeconds(device.lastSeen);
            o["address"] = device.address;
            o["origin"] = device.origin;
            // Only a flag is sent, never the token itself.
            o["viaRemoteAccess"] = !device.viaToken.empty();
            devices.push_back(std::move(o));
        }
        reply["ok"] = true;
        reply["devices"] = std::move(devices);
        return reply;
    }
    if (command == "revokeRemote") {
        const auto removed = core.devices().revokePairedVia("");
        logLine("Pairing: " + std::to_string(removed) +
                " devices paired through remote access revoked by `quindle devices`");
        reply["ok"] = true;
        reply["removed"] = removed;
        return reply;
    }
    if (command == "rename" || command == "revoke") {
        // The id may be a full id or a unique prefix of 4 or more characters. Rename also needs a
        // non-empty name.
        const auto id = resolveDevice(core, text("id").value_or(""));
        const auto name = text("name");
        bool done = false;
        if (id && command == "rename" && name && !name->empty()) {
            done = core.devices().rename(*id, *name);
        } else if (id && command == "revoke") {
            done = core.devices().revoke(*id);
            if (done) {
                logLine("Pairing: device " + *id + " revoked by `quindle devices`");
            }
        }
        reply["ok"] = done;
        if (!done) {
            // The error text depends only on whether the id resolved.
            reply["error"] =
                !id ? "No such device (give its id, or the start of it)" : "Give the new name";
        }
        return reply;
    }
    reply["ok"] = false;
    reply["error"] = "Unknown command";
    return reply;
}

}  // namespace quindle
