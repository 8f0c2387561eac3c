#include "server/AccessControl.h"

#include <vector>

#include "platform/Log.h"
#include "remote/AccessToken.h"

namespace quindle {

std::string Admission::label() const {
    switch (kind) {
        case Kind::device:
            return "device '" + deviceName + "'";
        case Kind::token:
            return "remote token";
        case Kind::localNetwork:
            return "local network (pairing off)";
    }
    return "";
}

AccessControl::AccessControl(PairedDevices& devices, PairingCodes& codes,
                             TokenValidator validateToken, bool requirePairing, const Clock& clock)
    : devices_(devices),
      codes_(codes),
      validateToken_(std::move(validateToken)),
      requirePairing_(requirePairing),
      clock_(clock) {
    devicesListener_ = devices_.addListener([this] { notifyChanged(); });
}

AccessControl::~AccessControl() {
    devices_.removeListener(devicesListener_);
}

std::optional<Admission> AccessControl::admit(const Request& request) {
    if (request.deviceSecret) {
        if (auto device =
                devices_.authenticate(*request.deviceSecret, request.address, request.origin)) {
            return Admission{Admission::Kind::device, device->id, device->name, {}};
        }
    }
    if (auto token = tokenFromTarget(request.target);
        token && validateToken_(std::string_view(*token))) {
        return Admission{Admission::Kind::token, {}, {}, *token};
    }
    if (!requirePairing_ && request.host && isLocalHostName(*request.host) &&
        isLocalPeer(request.peer)) {
        return Admission{Admission::Kind::localNetwork, {}, {}, {}};
    }
    return std::nullopt;
}

bool AccessControl::stillAdmitted(const Admission& admission) const {
    switch (admission.kind) {
        case Admission::Kind::device:
            return devices_.contains(admission.deviceId);
        case Admission::Kind::token:
            return validateToken_(std::string_view(admission.token));
        case Admission::Kind::localNetwork:
            return !requirePairing_;
    }
    return false;
}

void AccessControl::setRequirePairing(bool on) {
    if (requirePairing_.exchange(on) != on) {
        notifyChanged();
    }
}

AccessControl::PairingResult AccessControl::pairWithCode(std::string_view code, bool mayEnterCode,
                                                         const Pairer& who) {
    if (!mayEnterCode) {
        logRefusal(who.address, "codes are accepted only on this computer and the local network");
        return {std::nullopt,
                "Pairing codes work only on the same network as your computer. Through remote "
                "access, scan the QR code with the access token instead."};
    }
    const auto result = codes_.redeem(code, who.peerKey);
    if (result.outcome != PairingCodes::Outcome::accepted) {
        logRefusal(who.address, describe(result));
        return {std::nullopt, describe(result)};
    }
    return pairDevice(who, "with a pairing code", {});
}

AccessControl::PairingResult AccessControl::pairWithLink(std::string_view secret,
                                                         const Pairer& who) {
    if (!codes_.redeemLink(secret)) {
        logRefusal(who.address, "an unknown, used or expired pairing link");
        return {std::nullopt,
                "This pairing link has expired or was used already. Ask your computer for a new "
                "QR code."};
    }
    return pairDevice(who, "with a pairing link", {});
}

AccessControl::PairingResult AccessControl::pairWithToken(std::string_view token,
                                                          const Pairer& who) {
    if (!validateToken_(token)) {
        logRefusal(who.address, "invalid or expired access token");
        return {std::nullopt, "Invalid or expired access token."};
    }
    const std::string fingerprint = tokenFingerprint(token);
    if (devices_.countPairedVia(fingerprint) >= kMaxDevicesPerToken) {
        logRefusal(who.address, "this access token has paired " +
                                    std::to_string(kMaxDevicesPerToken) + " devices already");
        return {std::nullopt, "This remote access link has already paired " +
                                  std::to_string(kMaxDevicesPerToken) +
                                  " devices. Ask for a new one on your computer."};
    }
    return pairDevice(who, "via remote access", fingerprint);
}

AccessControl::PairingResult AccessControl::pairDevice(const Pairer& who, std::string_view how,
                                                       std::string_view viaToken) {
    auto issued = devices_.pair(who.name, who.address, who.origin, viaToken);
    logLine("Pairing: paired device '" + issued.device.name + "' from " + who.address + " " +
            std::string(how));
    reportPaired(issued.device);
    return {std::move(issued), {}};
}

AccessControl::PairingResult AccessControl::migrateCookie(std::string_view cookieSecret,
                                                          const Pairer& who) {
    auto issued = devices_.migrateCookie(cookieSecret, who.address, who.origin);
    if (!issued) {
        logRefusal(who.address, "an unknown or outdated device cookie");
        return {std::nullopt, "This device is not paired."};
    }
    logLine("Pairing: device '" + issued->device.name + "' moved its credential from a cookie to " +
            who.origin);
    return {std::move(issued), {}};
}

void AccessControl::logRefusal(const std::string& address, const std::string& reason) {
    int suppressed = 0;
    {
        std::lock_guard lock(refusalMutex_);
        const auto now = clock_.now();
        if (refusals_.size() > 4096) {
            std::erase_if(refusals_, [&](const auto& entry) {
                return now - entry.second.start >= kRefusalLogPeriod;
            });
        }
        auto [it, fresh] = refusals_.try_emplace(address, RefusalWindow{now, 0});
        if (!fresh && now - it->second.start < kRefusalLogPeriod) {
            ++it->second.suppressed;
            return;
        }
        suppressed = it->second.suppressed;
        it->second = RefusalWindow{now, 0};
    }
    std::string line = "Pairing: refused from " + address + " (" + reason + ")";
    if (suppressed > 0) {
        line += "; " + std::to_string(suppressed) + " more from there after the last such line";
    }
    logLine(line);
}

void AccessControl::reportPaired(const PairedDevice& device) {
    std::function<void(const PairedDevice&)> listener;
    {
        std::lock_guard lock(listenerMutex_);
        listener = onPaired_;
    }
    if (listener) {
        listener(device);
    }
}

void AccessControl::notifyChanged() {
    listeners_.notify();
}

void AccessControl::setPairedListener(std::function<void(const PairedDevice&)> listener) {
    std::lock_guard lock(listenerMutex_);
    onPaired_ = std::move(listener);
}

}  // namespace quindle
