#include "FanOut.h"

#include <algorithm>
#include <unordered_map>

namespace quindle::bench {
namespace {

struct ChangeKey {
    std::uint64_t key;
    std::int64_t madeNs;
    bool operator==(const ChangeKey&) const = default;
};

struct ChangeKeyHash {
    std::size_t operator()(const ChangeKey& k) const {
        return std::hash<std::uint64_t>()(k.key * 0x9E3779B97F4A7C15ULL ^
                                          static_cast<std::uint64_t>(k.madeNs));
    }
};

struct Seen {
    std::size_t clients = 0;
    std::int64_t lastNs = 0;
};

}  // namespace

FanOut fanOut(const std::vector<std::vector<Receipt>>& perClient, std::size_t clients) {
    std::unordered_map<ChangeKey, Seen, ChangeKeyHash> changes;
    for (const auto& receipts : perClient) {
        for (const auto& r : receipts) {
            Seen& seen = changes[{r.key, r.madeNs}];
            ++seen.clients;
            seen.lastNs = std::max(seen.lastNs, r.receivedNs);
        }
    }
    FanOut result;
    std::vector<double> latencies;
    latencies.reserve(changes.size());
    for (const auto& [change, seen] : changes) {
        if (seen.clients >= clients) {
            ++result.complete;
            latencies.push_back(static_cast<double>(seen.lastNs - change.madeNs) / 1000.0);
        } else {
            ++result.partial;
        }
    }
    result.lastClient = percentiles(std::move(latencies));
    return result;
}

}  // namespace quindle::bench
