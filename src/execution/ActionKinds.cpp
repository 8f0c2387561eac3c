#include "execution/ActionKinds.h"

namespace quindle {

ActionKinds::ActionKinds(KindRunner unregistered) : unregistered_(std::move(unregistered)) {}

void ActionKinds::add(ActionType type, KindRunner runner) {
    runners_[type] = std::move(runner);
}

const KindRunner& ActionKinds::runnerFor(ActionType type) const {
    const auto it = runners_.find(type);
    return it != runners_.end() ? it->second : unregistered_;
}

}  // namespace quindle
