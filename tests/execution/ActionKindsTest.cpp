// Kinds of action as a table: a runner registered for a kind is what runs it, on both paths
// and for the steps of a chain, without the executor knowing the kind.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "DeckBuilders.h"
#include "ExecutionTestSupport.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "execution/ActionExecutor.h"
#include "execution/ServerExecution.h"
#include "model/ActionError.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::chainAction;
using test::runSync;
using test::shellAction;

/// Yields "ran <command>" and remembers each command it was given.
boost::asio::awaitable<std::string> recordingRunner(std::vector<std::string>& ran,
                                                    const Action& action) {
    ran.push_back(action.command.value_or(""));
    co_return "ran " + action.command.value_or("");
}

class ActionKindsTest : public ::testing::Test {
  protected:
    ActionKindsTest() {
        Profile profile = test::makeProfile(
            "p", {shellAction("a", "first", "A"), shellAction("b", "second", "B"),
                  chainAction("both", {"a", "b"}), chainAction("loop", {"a", "loop"})});
        config_.saveProfiles({profile});
        const KindRunner runner = [this](const Action& action, ActionRun&) {
            return recordingRunner(ran_, action);
        };
        services_.pressKinds.add(ActionType::shell, runner);
        services_.testKinds.add(ActionType::shell, runner);
    }

    test::TempDir dir_;
    boost::asio::io_context background_;
    ConfigManager config_{dir_ / "config", background_.get_executor()};
    test::FakeScriptRunner scripts_;
    ExecutionServices services_{config_, systemParts.processes(), systemParts.tasks(), scripts_,
                                {},      ProgramPaths{}};
    std::vector<std::string> ran_;
};

TEST_F(ActionKindsTest, ARegisteredRunnerRunsItsKindOnBothPathsAndInChains) {
    EXPECT_EQ(runSync(executeAction(services_, shellAction("x", "alone"))), "ran alone");
    EXPECT_EQ(runSync(executeTestAction(services_, shellAction("x", "tried"))), "ran tried");
    EXPECT_EQ(runSync(executeTestAction(services_, *config_.findActionById("both"))),
              "Multi-action completed: 2 actions");
    EXPECT_EQ(ran_, (std::vector<std::string>{"alone", "tried", "first", "second"}));
    // The chain's own guard still holds around the new runner: nothing of a loop runs.
    ran_.clear();
    EXPECT_THROW(runSync(executeTestAction(services_, *config_.findActionById("loop"))),
                 ChainError);
    EXPECT_TRUE(ran_.empty());
}

TEST_F(ActionKindsTest, AKindWithoutARunnerGetsTheTableFallback) {
    ActionKinds kinds([](const Action& action, ActionRun&) -> boost::asio::awaitable<std::string> {
        co_return "no runner for " + action.name;
    });
    kinds.add(ActionType::vscode,
              [](const Action&, ActionRun&) -> boost::asio::awaitable<std::string> {
                  co_return "vscode";
              });
    ActionExecutor executor(services_, kinds);
    EXPECT_EQ(runSync(executor.execute(test::makeAction("v", ActionType::vscode))), "vscode");
    EXPECT_EQ(runSync(executor.execute(shellAction("s", "x", "S"))), "no runner for S");
}

}  // namespace
}  // namespace quindle
