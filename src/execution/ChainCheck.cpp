#include "execution/ChainCheck.h"

#include <algorithm>
#include <map>

#include "model/ActionType.h"

namespace quindle {
namespace {

const std::string kNothingRun = "; nothing was run";

std::string depthMessage(const std::string& name) {
    return "Chain \"" + name + "\" nests chains more than " + std::to_string(kMaxChainDepth) +
           " levels deep" + kNothingRun;
}

class ChainWalker {
  public:
    explicit ChainWalker(const ActionLookup& lookup) : lookup_(lookup) {}

    /// Nesting height of @p chain: 1 for a chain whose steps are no chains.
    std::size_t height(const Action& chain, std::vector<const Action*>& path) {
        if (auto known = heights_.find(chain.id); known != heights_.end()) {
            return known->second;
        }
        path.push_back(&chain);
        std::size_t below = 0;
        for (const auto& id : chain.actions.value_or(std::vector<std::string>{})) {
            auto step = lookup_(id);
            if (!step || step->type != ActionType::multiAction) {
                continue;
            }
            const auto repeated = std::find_if(path.begin(), path.end(),
                                               [&](const Action* a) { return a->id == step->id; });
            if (repeated != path.end()) {
                std::string route;
                for (auto it = repeated; it != path.end(); ++it) {
                    route += "\"" + (*it)->name + "\" \u2192 ";
                }
                route += "\"" + step->name + "\"";
                throw ChainError("Chain \"" + step->name + "\" contains itself (" + route + ")" +
                                 kNothingRun);
            }
            if (path.size() >= kMaxChainDepth) {
                throw ChainError(depthMessage(path.front()->name));
            }
            below = std::max(below, height(*step, path));
        }
        path.pop_back();
        heights_[chain.id] = below + 1;
        return below + 1;
    }

  private:
    const ActionLookup& lookup_;
    std::map<std::string, std::size_t> heights_;
};

}  // namespace

void checkChain(const Action& chain, const ActionLookup& lookup) {
    ChainWalker walker(lookup);
    std::vector<const Action*> path;
    if (walker.height(chain, path) > kMaxChainDepth) {
        throw ChainError(depthMessage(chain.name));
    }
}

void ChainTrail::enter(const Action& chain) {
    if (std::find(ids_.begin(), ids_.end(), chain.id) != ids_.end()) {
        throw ChainError("Chain \"" + chain.name + "\" contains itself");
    }
    if (ids_.size() >= kMaxChainDepth) {
        throw ChainError("Chains are nested more than " + std::to_string(kMaxChainDepth) +
                         " levels deep");
    }
    ids_.push_back(chain.id);
}

}  // namespace quindle
