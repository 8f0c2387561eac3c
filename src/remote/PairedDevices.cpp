#include "remote/PairedDevices.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cstdint>
#include <set>
#include <span>

#include "model/Uuid.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Log.h"
#include "platform/Sha256.h"

namespace quindle {
namespace json = boost::json;

namespace {

/// Printable, single-line and bounded: names are shown in terminals and logs.
const std::set<std::string_view> kKnownMembers = {"id",       "name",    "secretHash", "created",
                                                  "lastSeen", "address", "origin",     "viaToken"};

std::string cleanName(std::string_view name) {
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.front() == ' ') {
        out.erase(out.begin());
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    if (out.size() > PairedDevices::kMaxNameLength) {
        std::size_t cut = PairedDevices::kMaxNameLength;
        // Never inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) {
            --cut;
        }
        out.resize(cut);
    }
    return out.empty() ? "Browser" : out;
}

}  // namespace

std::string tokenFingerprint(std::string_view token) {
    return sha256Hex(token).substr(0, 16);
}

PairedDevices::PairedDevices(std::filesystem::path file, const Clock& clock, SecureRandom& random,
                             WriteRunner runWrite, Lifetimes lifetimes)
    : file_(std::move(file)),
      clock_(clock),
      random_(random),
      runWrite_(std::move(runWrite)),
      lifetimes_(lifetimes) {
    if (!runWrite_) {
        runWrite_ = [](std::function<void()> write) { write(); };
    }
    load();
}

void PairedDevices::load() {
    std::string contents;
    if (readWholeFile(file_, contents)) {
        return;  // no registry yet
    }
    fileExisted_ = true;
    boost::system::error_code ec;
    const json::value parsed = json::parse(contents, ec);
    const json::array* devices = nullptr;
    if (!ec && parsed.is_object()) {
        if (const auto* member = parsed.get_object().if_contains("devices")) {
            devices = member->if_array();
        }
    }
    if (devices == nullptr) {
        // Refusing every device is the safe reading of a damaged registry; pairing again
        // writes a fresh one.
        logLine("Paired devices: " + file_.string() + " cannot be read; no device is paired");
        return;
    }
    for (const auto& entry : *devices) {
        const auto* object = entry.if_object();
        if (object == nullptr) {
            continue;
        }
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (const auto* v = object->if_contains(key); v != nullptr && v->is_string()) {
                return std::string(v->get_string());
            }
            return std::nullopt;
        };
        auto number = [&](const char* key) -> std::int64_t {
            if (const auto* v = object->if_contains(key); v != nullptr && v->is_int64()) {
                return v->get_int64();
            }
            return 0;
        };
        auto id = text("id");
        auto hash = text("secretHash");
        if (!id || !hash || hash->size() != 64) {
            continue;
        }
        PairedDevice device{*id,
                            cleanName(text("name").value_or("")),
                            *hash,
                            fromUnixSeconds(number("created")),
                            fromUnixSeconds(number("lastSeen")),
                            text("address").value_or(""),
                            text("origin").value_or(""),
                            text("viaToken").value_or(""),
                            {}};
        for (const auto& member : *object) {
            if (!kKnownMembers.contains(member.key())) {
                device.unknownMembers.insert_or_assign(member.key(), member.value());
            }
        }
        devices_.emplace(device.id, std::move(device));
    }
    const auto now = clock_.now();
    const bool cookies = std::any_of(devices_.begin(), devices_.end(), [](const auto& entry) {
        return entry.second.hasCookieCredential();
    });
    bool changed = false;
    if (const auto* until = parsed.get_object().if_contains("cookieMigrationUntil");
        until != nullptr && until->is_int64()) {
        cookieMigrationUntil_ = fromUnixSeconds(until->get_int64());
    } else if (cookies) {
        // The first start of this version: the older version's cookies can be traded for a
        // while, then they are worth nothing.
        cookieMigrationUntil_ = now + lifetimes_.cookieMigration;
        changed = true;
    }
    changed = forgetExpiredLocked(now) || changed;
    if (changed) {
        saveLocked();
    }
}

bool PairedDevices::forgetExpiredLocked(Clock::TimePoint now) {
    const bool cookiesExpired = cookieMigrationUntil_ && !(now < *cookieMigrationUntil_);
    const auto erased = std::erase_if(devices_, [&](const auto& entry) {
        const PairedDevice& device = entry.second;
        const bool unused = now - device.lastSeen > lifetimes_.unused;
        if (unused || (device.hasCookieCredential() && cookiesExpired)) {
            logLine("Paired devices: '" + device.name + "' is no longer paired (" +
                    (unused ? "unused for " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::hours>(
                                                     lifetimes_.unused)
                                                     .count() /
                                                 24) +
                                  " days"
                            : std::string("its old-style credential was not renewed in time")) +
                    ")");
            return true;
        }
        return false;
    });
    return erased != 0;
}

std::string PairedDevices::serializeLocked() const {
    json::array devices;
    for (const auto& [id, device] : devices_) {
        json::object o = device.unknownMembers;
        o["id"] = device.id;
        o["name"] = device.name;
        o["secretHash"] = device.secretHash;
        o["created"] = unixSeconds(device.created);
        o["lastSeen"] = unixSeconds(device.lastSeen);
        o["address"] = device.address;
        if (!device.origin.empty()) {
            o["origin"] = device.origin;
        }
        if (!device.viaToken.empty()) {
            o["viaToken"] = device.viaToken;
        }
        devices.push_back(std::move(o));
    }
    json::object root;
    root["devices"] = std::move(devices);
    if (cookieMigrationUntil_) {
        root["cookieMigrationUntil"] = unixSeconds(*cookieMigrationUntil_);
    }
    return json::serialize(root);
}

void PairedDevices::saveLocked() {
    const std::uint64_t generation = ++generation_;
    auto write = [file = file_, text = serializeLocked(), generation, writeMutex = writeMutex_,
                  written = writtenGeneration_] {
        std::lock_guard lock(*writeMutex);
        if (*written >= generation) {
            return;  // a newer state has been written already
        }
        if (auto ec = ensurePrivateDirectory(file.parent_path())) {
            logLine("Paired devices: cannot create " + file.parent_path().string() + ": " +
                    ec.message());
            return;
        }
        if (auto ec = writeFileAtomically(file, text)) {
            logLine("Paired devices: cannot write " + file.string() + ": " + ec.message());
            return;
        }
        *written = generation;
    };
    runWrite_(std::move(write));
}

void PairedDevices::flush() {
    std::lock_guard lock(mutex_);
    if (*writtenGeneration_ < generation_ || !fileExisted_) {
        const auto keep = std::move(runWrite_);
        runWrite_ = [](std::function<void()> write) { write(); };
        saveLocked();
        runWrite_ = keep;
    }
}

PairedDevices::Issued PairedDevices::pair(std::string_view name, std::string_view address,
                                          std::string_view origin, std::string_view viaToken) {
    Issued issued;
    issued.secret = newSecret();
    const auto now = clock_.now();
    issued.device =
        PairedDevice{newUuidString(),      cleanName(name),      sha256Hex(issued.secret), now, now,
                     std::string(address), toLowerAscii(origin), std::string(viaToken),    {}};
    {
        std::lock_guard lock(mutex_);
        devices_.emplace(issued.device.id, issued.device);
        saveLocked();
    }
    notify();
    return issued;
}

PairedDevices::Issued PairedDevices::reissueLocked(PairedDevice& device, std::string_view address,
                                                   std::string_view origin, Clock::TimePoint now) {
    Issued issued;
    issued.secret = newSecret();
    device.secretHash = sha256Hex(issued.secret);
    device.origin = toLowerAscii(origin);
    device.lastSeen = now;
    device.address = std::string(address);
    issued.device = device;
    return issued;
}

std::string PairedDevices::newSecret() {
    std::array<std::uint8_t, kSecretBytes> bytes{};
    random_.fill(bytes);
    return base64UrlEncode(bytes);
}

std::optional<PairedDevice> PairedDevices::authenticate(std::string_view secret,
                                                        std::string_view address,
                                                        std::optional<std::string_view> origin) {
    if (secret.empty() || secret.size() > 256) {
        return std::nullopt;
    }
    // Compared by hash: the stored value is not the secret, so comparing it leaks nothing
    // an attacker could use to build one.
    const std::string hash = sha256Hex(secret);
    bool forgotten = false;
    bool expired = false;
    std::optional<PairedDevice> found;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& entry) { return entry.second.secretHash == hash; });
        if (it == devices_.end() || it->second.hasCookieCredential()) {
            return std::nullopt;
        }
        if (origin && !equalIgnoringAsciiCase(trimAscii(*origin), it->second.origin)) {
            return std::nullopt;
        }
        const std::string id = it->second.id;
        if (forgetExpiredLocked(now)) {
            expired = true;
            saveLocked();
            it = devices_.find(id);
            forgotten = it == devices_.end();
        }
        if (!forgotten) {
            PairedDevice& device = it->second;
            const bool writeDue = now - device.lastSeen >= lifetimes_.lastSeenWrite;
            device.lastSeen = now;
            device.address = std::string(address);
            if (writeDue) {
                saveLocked();
            }
            found = device;
        }
    }
    if (expired) {
        notify();
    }
    return found;
}

std::optional<PairedDevices::Issued> PairedDevices::migrateCookie(std::string_view cookieSecret,
                                                                  std::string_view address,
                                                                  std::string_view origin) {
    if (cookieSecret.empty() || cookieSecret.size() > 256) {
        return std::nullopt;
    }
    const std::string hash = sha256Hex(cookieSecret);
    Issued issued;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        if (forgetExpiredLocked(now)) {
            saveLocked();
        }
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& entry) {
            return entry.second.hasCookieCredential() && entry.second.secretHash == hash;
        });
        if (it == devices_.end()) {
            return std::nullopt;
        }
        issued = reissueLocked(it->second, address, origin, now);
        saveLocked();
    }
    notify();
    return issued;
}

std::optional<PairedDevices::Issued> PairedDevices::moveToOrigin(const std::string& id,
                                                                 std::string_view address,
                                                                 std::string_view origin) {
    Issued issued;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end()) {
            return std::nullopt;
        }
        issued = reissueLocked(it->second, address, origin, clock_.now());
        saveLocked();
    }
    notify();
    return issued;
}

std::size_t PairedDevices::countPairedVia(std::string_view fingerprint) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(devices_.begin(), devices_.end(), [&](const auto& entry) {
            return !fingerprint.empty() && entry.second.viaToken == fingerprint;
        }));
}

std::size_t PairedDevices::revokePairedVia(std::string_view fingerprint) {
    std::size_t erased = 0;
    {
        std::lock_guard lock(mutex_);
        erased = std::erase_if(devices_, [&](const auto& entry) {
            const std::string& via = entry.second.viaToken;
            return !via.empty() && (fingerprint.empty() || via == fingerprint);
        });
        if (erased != 0) {
            saveLocked();
        }
    }
    if (erased != 0) {
        notify();
    }
    return erased;
}

bool PairedDevices::contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return devices_.count(id) != 0;
}

std::optional<PairedDevice> PairedDevices::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    if (auto it = devices_.find(id); it != devices_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::vector<PairedDevice> PairedDevices::list() const {
    std::lock_guard lock(mutex_);
    std::vector<PairedDevice> out;
    for (const auto& [id, device] : devices_) {
        out.push_back(device);
    }
    std::sort(out.begin(), out.end(),
              [](const PairedDevice& a, const PairedDevice& b) { return a.created < b.created; });
    return out;
}

bool PairedDevices::empty() const {
    std::lock_guard lock(mutex_);
    return devices_.empty();
}

bool PairedDevices::rename(const std::string& id, std::string_view name) {
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end()) {
            return false;
        }
        it->second.name = cleanName(name);
        saveLocked();
    }
    notify();
    return true;
}

bool PairedDevices::revoke(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (devices_.erase(id) == 0) {
            return false;
        }
        saveLocked();
    }
    notify();
    return true;
}

void PairedDevices::notify() {
    listeners_.notify();
}

std::string PairedDevices::nameFromUserAgent(std::string_view ua) {
    auto has = [&](std::string_view text) { return ua.find(text) != std::string_view::npos; };
    std::string browser = has("Firefox/")                   ? "Firefox"
                          : has("Edg/")                     ? "Edge"
                          : has("OPR/")                     ? "Opera"
                          : has("Chrome/") || has("CriOS/") ? "Chrome"
                          : has("Safari/")                  ? "Safari"
                                                            : "Browser";
    std::string system = has("iPhone")                         ? "iPhone"
                         : has("iPad")                         ? "iPad"
                         : has("Android")                      ? "Android"
                         : has("CrOS")                         ? "ChromeOS"
                         : has("Mac OS X") || has("Macintosh") ? "Mac"
                         : has("Windows")                      ? "Windows"
                         : has("Linux")                        ? "Linux"
                                                               : "";
    return system.empty() ? browser : browser + " on " + system;
}

}  // namespace quindle
