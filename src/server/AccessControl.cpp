#include "server/AccessControl.h"

#include <vector>

#include "platform/Log.h"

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
                             TokenValidator validateToken, bool requirePairing)
    : devices_(devices),
      codes_(codes),
      validateToken_(std::move(validateToken)),
      requirePairing_(requirePairing) {
    devicesListener_ = devices_.addListener([this] { notifyChanged(); });
}

AccessControl::~AccessControl() {
    devices_.removeListener(devicesListener_);
}

std::optional<Admission> AccessControl::admit(const Request& request) {
    if (request.cookie) {
        if (auto secret = cookieValue(*request.cookie, kCookieName)) {
            if (auto device = devices_.authenticate(*secret, request.address)) {
                return Admission{Admission::Kind::device, device->id, device->name, {}};
            }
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
                                                         std::string_view name,
                                                         std::string_view address) {
    if (!mayEnterCode) {
        logLine("Pairing: code refused from " + std::string(address) +
                " (codes are accepted only on this computer and the local network)");
        return {std::nullopt,
                "Pairing codes work only on the same network as your computer. Through remote "
                "access, scan the QR code with the access token instead."};
    }
    const auto outcome = codes_.redeem(code);
    if (outcome != PairingCodes::Outcome::accepted) {
        logLine("Pairing: code refused from " + std::string(address) + " (" +
                std::string(describe(outcome)) + ")");
        return {std::nullopt, std::string(describe(outcome))};
    }
    auto issued = devices_.pair(name, address);
    logLine("Pairing: paired device '" + issued.device.name + "' from " + std::string(address) +
            " with a pairing code");
    reportPaired(issued.device);
    return {std::move(issued), {}};
}

AccessControl::PairingResult AccessControl::pairWithToken(std::string_view token,
                                                          std::string_view name,
                                                          std::string_view address) {
    if (!validateToken_(token)) {
        logLine("Pairing: invalid or expired access token from " + std::string(address));
        return {std::nullopt, "Invalid or expired access token."};
    }
    auto issued = devices_.pair(name, address);
    logLine("Pairing: paired device '" + issued.device.name + "' from " + std::string(address) +
            " with the remote access token");
    reportPaired(issued.device);
    return {std::move(issued), {}};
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
