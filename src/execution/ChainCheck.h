#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/Action.h"

namespace quindle {

/// How many chains may sit inside one another, the outermost counting as the first.
inline constexpr std::size_t kMaxChainDepth = 8;

/// @brief A chain was refused: it contains itself, or its chains nest too deeply.
class ChainError : public std::runtime_error {
  public:
    explicit ChainError(const std::string& message) : std::runtime_error(message) {}
};

using ActionLookup = std::function<std::optional<Action>(const std::string& id)>;

/// Walks every chain reachable from @p chain (a "multi" action) through @p lookup and throws
/// ChainError when one of them contains itself, directly or through other chains, or when
/// chains nest more than kMaxChainDepth deep. Run before the first step, so a refused chain
/// runs nothing.
void checkChain(const Action& chain, const ActionLookup& lookup);

/// @brief The chains running around the current step, outermost first. Guards against a chain
/// that came to contain itself while it was running (the deck was edited meanwhile).
class ChainTrail {
  public:
    /// Throws ChainError when @p chain is already running or the trail is full.
    void enter(const Action& chain);
    void leave() { ids_.pop_back(); }
    bool empty() const { return ids_.empty(); }

  private:
    std::vector<std::string> ids_;
};

/// Leaves the trail when the step ends, however it ends.
class ChainTrailScope {
  public:
    ChainTrailScope(ChainTrail& trail, const Action& chain) : trail_(trail) { trail_.enter(chain); }
    ~ChainTrailScope() { trail_.leave(); }
    ChainTrailScope(const ChainTrailScope&) = delete;
    ChainTrailScope& operator=(const ChainTrailScope&) = delete;

  private:
    ChainTrail& trail_;
};

}  // namespace quindle
