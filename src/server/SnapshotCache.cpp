#include "server/SnapshotCache.h"

#include <boost/json/serialize.hpp>

#include "model/JsonCodec.h"

namespace quindle {

std::shared_ptr<const std::string> SnapshotCache::current() {
    // The store hands out a new list object on every change, so its identity tells whether
    // the cached text is still current.
    auto profiles = config_.profilesSnapshot();
    std::lock_guard lock(mutex_);
    if (profiles == encodedFrom_ && text_) {
        return text_;
    }
    try {
        boost::json::array list;
        list.reserve(profiles->size());
        for (const auto& profile : *profiles) {
            list.push_back(toJson(profile));
        }
        boost::json::object message;
        message["type"] = "sync";
        message["profiles"] = std::move(list);
        text_ = std::make_shared<const std::string>(boost::json::serialize(message));
    } catch (const std::exception&) {
        text_ = std::make_shared<const std::string>(kEmptySnapshot);
    }
    encodedFrom_ = std::move(profiles);
    return text_;
}

}  // namespace quindle
