#include "execution/ActionExecutor.h"

namespace quindle {

boost::asio::awaitable<std::string> ActionRun::run(const Action& step) {
    co_return co_await kinds_.runnerFor(step.type)(step, *this);
}

void ActionRun::log(const std::string& line) const {
    if (services_.debugLog) {
        services_.debugLog(line);
    }
}

boost::asio::awaitable<std::string> ActionExecutor::execute(Action action) {
    ChainTrail trail;
    ActionRun run(services_, kinds_, trail);
    co_return co_await run.run(action);
}

}  // namespace quindle
