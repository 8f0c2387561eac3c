#pragma once

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "execution/ScriptRunner.h"
#include "platform/KeyInjector.h"
#include "platform/WindowActivator.h"

namespace quindle::test {

/// Runs @p operation on a single-threaded io_context until it finishes and returns its
/// result (or rethrows its exception). A guard of 60 s turns a hang into a failure.
template <typename T>
T runSync(boost::asio::awaitable<T> operation) {
    // One context for the whole test program: a pool thread that has just posted a completion
    // may still be inside the context's post() when the operation is over.
    static boost::asio::io_context context;
    context.restart();
    auto guard = boost::asio::make_work_guard(context);
    std::exception_ptr error;
    std::optional<T> value;
    bool done = false;
    boost::asio::co_spawn(context, std::move(operation), [&](std::exception_ptr e, T result) {
        error = e;
        if (!e) {
            value.emplace(std::move(result));
        }
        done = true;
        guard.reset();
        context.stop();  // leftover work (a background job's pipe) is not ours to wait for
    });
    context.run_for(std::chrono::seconds(60));
    if (!done) {
        throw std::runtime_error("operation did not finish within 60 s");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void runSync(boost::asio::awaitable<void> operation) {
    auto wrapped = [](boost::asio::awaitable<void> op) -> boost::asio::awaitable<bool> {
        co_await std::move(op);
        co_return true;
    };
    runSync(wrapped(std::move(operation)));
}

/// The what() of the exception @p operation ends with; fails the test when it succeeds.
template <typename T>
std::string errorOf(boost::asio::awaitable<T> operation) {
    try {
        runSync(std::move(operation));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

/// Writes an executable shell script.
inline std::filesystem::path writeScript(const std::filesystem::path& path,
                                         const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Records what would have been sent, one readable line per call.
class FakeKeyInjector final : public KeyInjector {
  public:
    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        record("key 0x" + hex(keysym) + suffix(modifiers));
    }
    void typeText(std::string_view text, KeyModifiers modifiers) override {
        record("type '" + std::string(text) + "'" + suffix(modifiers));
    }
    void click(int x, int y) override {
        record("click " + std::to_string(x) + "," + std::to_string(y));
    }
    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        record(std::string(pressed ? "down " : "up ") + std::to_string(evdevCode));
    }
    void moveTo(int x, int y) override {
        record("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void moveBy(int dx, int dy) override {
        record("move by " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void button(PointerButton which, bool pressed) override {
        record(std::string(pressed ? "button down " : "button up ") +
               std::to_string(static_cast<int>(which)));
    }
    void scroll(int vertical, int horizontal) override {
        record("scroll " + std::to_string(vertical) + "," + std::to_string(horizontal));
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    static std::string hex(std::uint32_t value) {
        std::ostringstream out;
        out << std::hex << value;
        return out.str();
    }
    static std::string suffix(const KeyModifiers& m) { return m.empty() ? "" : " " + m.describe(); }
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

/// Applications "running" are those named in running; every call is recorded.
class FakeWindowActivator final : public WindowActivator {
  public:
    bool activate(std::string_view applicationName) override {
        std::lock_guard lock(mutex_);
        calls.emplace_back(applicationName);
        return running.count(std::string(applicationName)) > 0;
    }
    std::set<std::string> running;
    std::vector<std::string> calls;

  private:
    std::mutex mutex_;
};

/// A script runner with a fixed outcome, for the error forms of the two runner families.
class FakeScriptRunner final : public ScriptRunner {
  public:
    std::optional<std::string> result;
    std::optional<ScriptError> error;
    std::vector<std::string> sources;

    boost::asio::awaitable<std::optional<std::string>> run(std::string source) override {
        sources.push_back(source);
        if (error) {
            throw *error;
        }
        co_return result;
    }
};

}  // namespace quindle::test
