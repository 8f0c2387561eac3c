/*
 * Client side of the control socket. Each command builds one JSON request, and ask() checks that
 * the socket and its folder belong to this user and that this user serves the socket. It then
 * sends the request as a single line and parses the one-line answer into an object. pair, devices
 * and renewAuthority print the answer for a person and return an exit status, while
 * findRunningInstance, tellRunningInstance and waitUntilEnded let a launch find, instruct or wait
 * for the instance already running. Missing or mistyped reply fields read as empty strings, zero
 * or "-" instead of failing.
 */
#include "app/ControlClient.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include "app/ControlServer.h"
#include "app/ControlSocketFolder.h"
#include "platform/Paths.h"
#include "platform/VisibleText.h"
#include "remote/QRCode.h"

namespace quindle {
namespace json = boost::json;
using local = boost::asio::local::stream_protocol;

namespace {

/// One request and its answer; @p quiet leaves the explanations of a failure unsaid.
/// Nothing is sent to, nor believed from, a socket that another user could have put or serves.
std::optional<json::object> ask(const json::object& request, bool quiet = false) {
    // The path is derived from the configuration directory, so only an instance using the same
    // configuration is reached.
    const auto path = ControlServer::defaultSocketPath(Paths::configDirectory());
    const auto notRunning = [&] {
        if (!quiet) {
            std::cerr << "quindle: no running Quindle answers on " << path.string()
                      << " (start it with `quindle` or `quindle --headless` first)\n";
        }
        return std::nullopt;
    };
    const auto untrusted = [&](const std::string& what) {
        if (!quiet) {
            std::cerr << "quindle: The control socket " << what << "; not trusting it\n";
        }
        return std::nullopt;
    };
    const auto folder = ControlSocketFolder::open(path, false);
    // An absent folder or socket and a failed connect all read as not running. A refused folder or
    // entry, or a peer of another user, reads as untrusted, and in those cases nothing is written
    // to the socket.
    if (folder.state() == ControlSocketFolder::State::absent) {
        return notRunning();
    }
    if (folder.state() == ControlSocketFolder::State::refused) {
        return untrusted("folder " + folder.folder().string() + " " + folder.reason());
    }
    const auto entry = folder.socketEntry();
    if (entry.kind == ControlSocketFolder::Entry::Kind::absent) {
        return notRunning();
    }
    if (entry.kind == ControlSocketFolder::Entry::Kind::refused) {
        return untrusted("at " + path.string() + " " + entry.reason);
    }
    boost::asio::io_context context;
    local::socket socket(context);
    boost::system::error_code ec;
    socket.connect(local::endpoint(folder.address()), ec);
    if (ec) {
        return notRunning();
    }
    // An unknown peer uid compares unequal to the effective uid and is refused as well. Its number
    // is printed only when it is known.
    if (const auto peer = peerUid(socket.native_handle()); peer != ::geteuid()) {
        return untrusted("at " + path.string() + " is served by another user" +
                         (peer ? " (uid " + std::to_string(*peer) + ")" : std::string()));
    }
    // The request goes out as one newline-terminated JSON line, the framing the server reads with
    // read_until.
    const std::string line = json::serialize(request) + "\n";
    boost::asio::write(socket, boost::asio::buffer(line), ec);
    // Caps the answer at 64 KiB. A longer answer stops read_until with an error.
    boost::asio::streambuf buffer(64 * 1024);
    if (!ec) {
        boost::asio::read_until(socket, buffer, '\n', ec);
    }
    // A read error after some bytes have arrived still goes on to parsing, so an answer cut short
    // by the server closing its end is judged by its content.
    if (ec && buffer.size() == 0) {
        if (quiet) {
            return std::nullopt;
        }
        std::cerr << "quindle: the running Quindle did not answer (" << ec.message() << ")\n";
        return std::nullopt;
    }
    const std::string text(boost::asio::buffers_begin(buffer.data()),
                           boost::asio::buffers_end(buffer.data()));
    boost::system::error_code parseError;
    auto value = json::parse(text, parseError);
    if (parseError || !value.is_object()) {
        if (quiet) {
            return std::nullopt;
        }
        std::cerr << "quindle: the running Quindle answered something unexpected\n";
        return std::nullopt;
    }
    return value.get_object();
}

// A missing or non-string field yields an empty string, which callers treat as not given.
std::string str(const json::object& o, const char* key) {
    if (const auto* v = o.if_contains(key); v != nullptr && v->is_string()) {
        return std::string(v->get_string());
    }
    return {};
}

// Formats a Unix-seconds field as local time "YYYY-MM-DD HH:MM". A missing or non-integer field
// prints "-".
std::string when(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    if (v == nullptr || !v->is_int64()) {
        return "-";
    }
    const std::time_t t = static_cast<std::time_t>(v->get_int64());
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// Exit status 0 only when "ok" is the boolean true. Any other reply prints the server's "error"
// text, which may be empty, and returns 1.
int report(const json::object& reply) {
    if (const auto* ok = reply.if_contains("ok");
        ok != nullptr && ok->is_bool() && ok->get_bool()) {
        std::cout << "Done.\n";
        return 0;
    }
    std::cerr << "quindle: " << str(reply, "error") << "\n";
    return 1;
}

// Exit 2 when no instance answers. A reply without a code is treated as a refusal and goes through
// report().
int pair() {
    const auto reply = ask({{"command", "pair"}});
    if (!reply) {
        return 2;
    }
    const std::string code = str(*reply, "code");
    if (code.empty()) {
        return report(*reply);
    }
    std::vector<std::string> addresses;
    if (const auto* list = reply->if_contains("addresses"); list != nullptr && list->is_array()) {
        for (const auto& a : list->get_array()) {
            if (a.is_string()) {
                addresses.emplace_back(a.get_string());
            }
        }
    }
    // With https required the QR code opens the https address, and a phone that does not trust
    // this computer yet scans the first one, which tells it how.
    const std::string secure = str(*reply, "secureLink");
    const std::string trust = str(*reply, "trustLink");
    // Preference order for the QR code: the https link, else the first plain address, else no QR
    // code at all.
    const std::string link = !secure.empty() ? secure : addresses.empty() ? "" : addresses.front();
    auto printQRCode = [](const std::string& text) {
        if (auto qr = QRCode::encode(text)) {
            // Whether standard output is a terminal is passed to the renderer. If encoding fails,
            // no QR code and no error are printed.
            for (const auto& line : renderQRCodeForTerminal(*qr, ::isatty(STDOUT_FILENO) == 1)) {
                std::cout << line << "\n";
            }
        }
    };
    // The trust QR code is printed before the pairing one, so the phone is set up for https before
    // it opens the https link.
    if (!trust.empty()) {
        std::cout << "Trust this computer first: on a new phone, scan this and follow its steps\n  "
                  << trust << "\n";
        printQRCode(trust);
        std::cout << "Then scan this to pair over https:\n";
    }
    if (!link.empty()) {
        printQRCode(link);
    }
    // Splits the code after its third character: "123456" prints as "123 456".
    std::cout << "Pairing code: " << code.substr(0, 3) << " " << code.substr(3) << "\n"
              << "Scan the QR code with the phone, or open one of these addresses on it and type"
                 " the code:\n";
    for (const auto& address : addresses) {
        // Keeps each address only up to its first "/pair" and appends "/pair" again, so whatever
        // followed is not printed. An address without "/pair" is printed whole with "/pair" added.
        std::cout << "  " << address.substr(0, address.find("/pair")) << "/pair\n";
    }
    if (!link.empty()) {
        std::cout << "The QR code's link pairs at once, without the code:\n  " << link << "\n";
    }
    std::cout << "The code and the link work once and expire in 5 minutes.\n";
    if (const std::string fingerprint = str(*reply, "authorityFingerprint"); !fingerprint.empty()) {
        // Read from this screen, never from a page that came over plain http.
        std::cout << "For https, install this computer's certificate authority on the phone "
                     "(/ca.crt on Android, /ca.mobileconfig in Safari on an iPhone) and check "
                     "that the phone shows this SHA-256 fingerprint:\n  "
                  << fingerprint << "\n";
    }
    // The note appears only when requirePairing is explicitly false. A missing field prints
    // nothing.
    if (const auto* required = reply->if_contains("requirePairing");
        required != nullptr && required->is_bool() && !required->get_bool()) {
        std::cout << "Note: pairing is switched off (\"requirePairing\": false), so devices on the "
                     "local network connect without it.\n";
    }
    return 0;
}

int devices(const std::vector<std::string>& arguments) {
    // No arguments means "list". "list" with an extra argument falls through to the usage text.
    const std::string sub = arguments.empty() ? "list" : arguments[0];
    if (sub == "list" && arguments.size() <= 1) {
        const auto reply = ask({{"command", "devices"}});
        if (!reply) {
            return 2;
        }
        const auto* list = reply->if_contains("devices");
        // A missing, mistyped or empty list all print the same message and still exit 0.
        if (list == nullptr || !list->is_array() || list->get_array().empty()) {
            std::cout << "No paired devices. Pair one with `quindle pair`.\n";
            return 0;
        }
        for (const auto& entry : list->get_array()) {
            const auto& d = entry.as_object();
            const std::string origin = str(d, "origin");
            const auto* remote = d.if_contains("viaRemoteAccess");
            std::cout << str(d, "id") << "  " << visibleText(str(d, "name")) << "\n"
                      << "    paired " << when(d, "created")
                      << (remote != nullptr && remote->is_bool() && remote->get_bool()
                              ? " via remote access"
                              : "")
                      << ", last seen " << when(d, "lastSeen") << " from " << str(d, "address")
                      << "\n"
                      << "    for "
                      << (origin.empty() ? std::string("(an earlier version's browser cookie)")
                                         : origin)
                      << "\n";
        }
        return 0;
    }
    if (sub == "rename" && arguments.size() == 3) {
        const auto reply =
            ask({{"command", "rename"}, {"id", arguments[1]}, {"name", arguments[2]}});
        return reply ? report(*reply) : 2;
    }
    // This is tested before the plain revoke branch, so "--remote" is never sent as a device id.
    if (sub == "revoke" && arguments.size() == 2 && arguments[1] == "--remote") {
        const auto reply = ask({{"command", "revokeRemote"}});
        if (!reply) {
            return 2;
        }
        const auto* removed = reply->if_contains("removed");
        // A missing count reads as 0, and the noun follows the number: 1 prints "device", while 0
        // or 2 print "devices".
        const auto count = removed != nullptr && removed->is_int64() ? removed->get_int64() : 0;
        std::cout << "Removed " << count << (count == 1 ? " device" : " devices")
                  << " paired through remote access.\n";
        return 0;
    }
    if (sub == "revoke" && arguments.size() == 2) {
        const auto reply = ask({{"command", "revoke"}, {"id", arguments[1]}});
        return reply ? report(*reply) : 2;
    }
    std::cerr
        << "Usage: quindle devices [list | rename <id> <name> | revoke <id> | revoke --remote]\n";
    // 64 is the usage-error exit status of sysexits.h.
    return 64;
}

/// `quindle ca renew`.
int renewAuthority() {
    const auto reply = ask({{"command", "caRenew"}});
    if (!reply) {
        return 2;
    }
    const auto* ok = reply->if_contains("ok");
    // Any reply other than ok true, including a failed renewal, is printed by report() and exits
    // 1.
    if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) {
        return report(*reply);
    }
    std::cout << "This computer has a new certificate authority. Its SHA-256 fingerprint:\n  "
              << str(*reply, "authorityFingerprint") << "\n"
              << "No device is paired again, but each phone that uses the deck over https must "
                 "trust the new authority: on the phone, open\n";
    if (const auto* pages = reply->if_contains("trustPages");
        pages != nullptr && pages->is_array()) {
        // Entries of trustPages that are not strings are skipped.
        for (const auto& page : pages->get_array()) {
            if (page.is_string()) {
                std::cout << "  " << std::string(page.get_string()) << "\n";
            }
        }
    }
    std::cout << "install the new certificate, and check that the phone shows the fingerprint "
                 "above. Remove the old authority from the phone as well (the README says how).\n";
    return 0;
}

}  // namespace

std::string RunningInstance::describe() const {
    // Any shell other than "tray" is described as headless, and a port of 0 or less reads as not
    // listening.
    return std::string(shell == "tray" ? "the Quindle tray app" : "the headless Quindle service") +
           " (process " + std::to_string(pid) + ", " +
           (port > 0 ? "port " + std::to_string(port) : std::string("not listening on its port")) +
           ")";
}

std::optional<RunningInstance> findRunningInstance() {
    // Quiet, so finding no instance prints nothing. A pid or port missing from the reply stays 0.
    const auto reply = ask({{"command", "status"}}, true);
    if (!reply) {
        return std::nullopt;
    }
    RunningInstance instance;
    instance.shell = str(*reply, "shell");
    if (const auto* pid = reply->if_contains("pid"); pid != nullptr && pid->is_int64()) {
        instance.pid = pid->get_int64();
    }
    if (const auto* port = reply->if_contains("port"); port != nullptr && port->is_int64()) {
        instance.port = static_cast<int>(port->get_int64());
    }
    return instance;
}

bool tellRunningInstance(const std::string& command) {
    const auto reply = ask({{"command", command}}, true);
    // No answer, or an answer without a boolean "ok", counts as refused.
    const auto* ok = reply ? reply->if_contains("ok") : nullptr;
    return ok != nullptr && ok->is_bool() && ok->get_bool();
}

bool waitUntilEnded(const RunningInstance& running, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto pid = static_cast<pid_t>(running.pid);
    // Without a process id (an older reply) the closed socket is all there is to go by.
    const auto stillRuns = [pid] {
        // kill with signal 0 only checks that the process exists: success or EPERM (it exists but
        // cannot be signalled) means it still runs. A pid of 0 falls back to asking the control
        // socket.
        return pid > 0 ? (::kill(pid, 0) == 0 || errno == EPERM)
                       : findRunningInstance().has_value();
    };
    // The check runs before the deadline test, so a zero limit still looks once. With a limit of
    // 1000 ms the loop checks about ten times, 100 ms apart.
    while (stillRuns()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Any command other than "pair" or "ca" is taken as "devices", which prints usage for arguments it
// does not know.
int runControlCommand(const std::string& command, const std::vector<std::string>& arguments) {
    if (command == "pair") {
        return pair();
    }
    if (command == "ca") {
        return renewAuthority();
    }
    return devices(arguments);
}

}  // namespace quindle
