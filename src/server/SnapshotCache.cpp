#include "server/SnapshotCache.h"

#include <boost/json/serialize.hpp>

#include "model/JsonCodec.h"
#include "platform/Log.h"
#include "server/Replies.h"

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
        encodedFrom_ = std::move(profiles);
    } catch (const std::exception& e) {
        // Never an empty deck in place of the real one: clients keep the last snapshot that
        // could be made, or are told why there is none; the next call tries again.
        logLine(std::string("SnapshotCache: could not encode the deck: ") + e.what());
        if (!text_) {
            return std::make_shared<const std::string>(
                errorReply(std::string("Could not prepare the deck: ") + e.what()));
        }
    }
    return text_;
}

}  // namespace quindle
