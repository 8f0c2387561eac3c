#pragma once

#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "model/ConfigManager.h"

namespace quindle::bench {

/// A configuration store in a fresh temporary folder holding one profile of @p actions shell
/// actions, each on its own button; the folder is removed with it.
class BenchDeck {
  public:
    explicit BenchDeck(int actions) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quindle-bench-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        config = std::make_unique<ConfigManager>(dir_ / "config", pool_.get_executor());
        Profile profile;
        profile.id = "bench";
        profile.name = "Bench";
        profile.icon = "star.fill";
        profile.rows = 40;
        profile.columns = 25;
        for (int i = 0; i < actions; ++i) {
            Action action;
            action.id = "action-" + std::to_string(i);
            action.name = "Action " + std::to_string(i);
            action.icon = "terminal";
            action.color = "#3b82f6";
            action.type = ActionType::shell;
            action.command = "echo " + std::to_string(i);
            DeckButton button;
            button.id = "button-" + std::to_string(i);
            button.position = i;
            button.actionId = action.id;
            profile.actions.push_back(std::move(action));
            profile.buttons.push_back(std::move(button));
        }
        config->saveProfiles({std::move(profile)});
    }
    ~BenchDeck() {
        config.reset();
        pool_.join();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchDeck(const BenchDeck&) = delete;
    BenchDeck& operator=(const BenchDeck&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    std::unique_ptr<ConfigManager> config;

  private:
    std::filesystem::path dir_;
    boost::asio::thread_pool pool_{1};
};

}  // namespace quindle::bench
