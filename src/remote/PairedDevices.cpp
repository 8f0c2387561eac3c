#include "remote/PairedDevices.h"

#include <boost/json.hpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "model/Uuid.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Sha256.h"

namespace quindle {
namespace json = boost::json;

namespace {

/// A last-seen change alone is written at most this often; pairing, renaming and revoking
/// are written at once.
constexpr std::chrono::minutes kLastSeenWritePeriod{10};

std::string base64Url(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
        }
    }
    if (bits > 0) {
        out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
    }
    return out;
}

/// Printable, single-line and bounded: names are shown in terminals and logs.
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

PairedDevices::PairedDevices(std::filesystem::path file, const Clock& clock, SecureRandom& random,
                             WriteRunner runWrite)
    : file_(std::move(file)), clock_(clock), random_(random), runWrite_(std::move(runWrite)) {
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
                            text("address").value_or("")};
        devices_.emplace(device.id, std::move(device));
    }
}

std::string PairedDevices::serializeLocked() const {
    json::array devices;
    for (const auto& [id, device] : devices_) {
        json::object o;
        o["id"] = device.id;
        o["name"] = device.name;
        o["secretHash"] = device.secretHash;
        o["created"] = unixSeconds(device.created);
        o["lastSeen"] = unixSeconds(device.lastSeen);
        o["address"] = device.address;
        devices.push_back(std::move(o));
    }
    json::object root;
    root["devices"] = std::move(devices);
    return json::serialize(root);
}

void PairedDevices::saveLocked() {
    const std::uint64_t generation = ++generation_;
    auto write = [file = file_, text = serializeLocked(), generation,
                  writeMutex = writeMutex_, written = writtenGeneration_] {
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

PairedDevices::Issued PairedDevices::pair(std::string_view name, std::string_view address) {
    std::array<std::uint8_t, kSecretBytes> bytes{};
    random_.fill(bytes);
    Issued issued;
    issued.secret = base64Url(bytes);
    const auto now = clock_.now();
    issued.device = PairedDevice{newUuidString(), cleanName(name), sha256Hex(issued.secret), now, now,
                                 std::string(address)};
    {
        std::lock_guard lock(mutex_);
        devices_.emplace(issued.device.id, issued.device);
        saveLocked();
    }
    notify();
    return issued;
}

std::optional<PairedDevice> PairedDevices::authenticate(std::string_view secret,
                                                        std::string_view address) {
    if (secret.empty() || secret.size() > 256) {
        return std::nullopt;
    }
    // Compared by hash: the stored value is not the secret, so comparing it leaks nothing
    // an attacker could use to build one.
    const std::string hash = sha256Hex(secret);
    std::lock_guard lock(mutex_);
    for (auto& [id, device] : devices_) {
        if (device.secretHash == hash) {
            const auto now = clock_.now();
            const bool writeDue = now - device.lastSeen >= kLastSeenWritePeriod ||
                                  device.address != address;
            device.lastSeen = now;
            device.address = std::string(address);
            if (writeDue) {
                saveLocked();
            }
            return device;
        }
    }
    return std::nullopt;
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
    std::string system = has("iPhone")    ? "iPhone"
                         : has("iPad")    ? "iPad"
                         : has("Android") ? "Android"
                         : has("CrOS")    ? "ChromeOS"
                         : has("Mac OS X") || has("Macintosh") ? "Mac"
                         : has("Windows") ? "Windows"
                         : has("Linux")   ? "Linux"
                                          : "";
    return system.empty() ? browser : browser + " on " + system;
}

}  // namespace quindle
