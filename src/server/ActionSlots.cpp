#include "server/ActionSlots.h"

#include <utility>

#include "server/AccessControl.h"

namespace quindle {

ActionSlots::Slot::Slot(std::shared_ptr<ActionSlots> owner, std::string device)
    : owner_(std::move(owner)), device_(std::move(device)) {}

ActionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(std::move(other.owner_)), device_(std::move(other.device_)) {}

void ActionSlots::Slot::release() {
    if (owner_) {
        owner_->giveBack(device_);
        owner_.reset();
    }
}

ActionSlots::ActionSlots(std::size_t capacity, std::size_t perDevice)
    : capacity_(capacity),
      perDevice_(perDevice),
      deviceFullMessage_("This device already has " + std::to_string(perDevice) +
                         " actions running") {}

ActionSlots::Taken ActionSlots::tryTake(const std::string& device) {
    {
        std::lock_guard lock(mutex_);
        const auto it = byDevice_.find(device);
        // The device's own limit first: it is the one its user can do something about.
        if (it != byDevice_.end() && it->second >= perDevice_) {
            return {std::nullopt, deviceFullMessage_};
        }
        if (running_ >= capacity_) {
            return {std::nullopt, kTooManyMessage};
        }
        ++running_;
        ++byDevice_[device];
    }
    return {Slot(shared_from_this(), device), {}};
}

void ActionSlots::giveBack(const std::string& device) {
    std::lock_guard lock(mutex_);
    --running_;
    const auto it = byDevice_.find(device);
    if (it != byDevice_.end() && --it->second == 0) {
        byDevice_.erase(it);
    }
}

std::size_t ActionSlots::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t ActionSlots::running(std::string_view device) const {
    std::lock_guard lock(mutex_);
    const auto it = byDevice_.find(device);
    return it == byDevice_.end() ? 0 : it->second;
}

std::string deviceKey(const Admission& admission, std::string_view address) {
    if (admission.kind == Admission::Kind::device) {
        return "device " + admission.deviceId;
    }
    // The port is what follows the last colon (IPv6 addresses are written without brackets).
    const auto colon = address.rfind(':');
    return "address " +
           std::string(colon == std::string_view::npos ? address : address.substr(0, colon));
}

}  // namespace quindle
