// Arbitrary text frames against the message dispatcher. Each input is split at newlines into
// frames sent on one fresh connection, starting from the default deck. Besides the sanitizers,
// it checks that every frame the server sends back is a JSON object with a string "type".
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "model/ConfigManager.h"
#include "server/WebSocketHandler.h"
#include "server/WebSocketServer.h"

namespace {

using namespace quindle;

class CheckingConnection final : public ClientConnection {
  public:
    void send(std::shared_ptr<const std::string> text) override {
        boost::system::error_code ec;
        const auto value = boost::json::parse(*text, ec);
        if (ec || !value.is_object() || !value.get_object().contains("type") ||
            !value.get_object().at("type").is_string()) {
            std::fprintf(stderr,
                         "fuzz_dispatch: the server sent a frame that is not a typed "
                         "JSON object: %.300s\n",
                         text->c_str());
            std::abort();
        }
    }
    void close() override {}
    void closeForPolicy(std::string) override {}
    boost::asio::any_io_executor executor() override { return context.get_executor(); }

    boost::asio::io_context context;
};

boost::asio::awaitable<std::string> runNothing(Action action) {
    co_return "ran " + action.name;
}

std::filesystem::path scratchFolder() {
    // tmpfs keeps the per-input saves of the deck cheap.
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quindle-fuzz-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

struct Harness {
    Harness() {
        // The dispatcher prints one console line per message; the fuzzer reports on stderr.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::abort();
        }
        ServerServices services;
        services.config = &config;
        services.executeAction = runNothing;
        services.testAction = runNothing;
        initial = config.loadProfiles();
        server = std::make_unique<WebSocketServer>(0, std::move(services));
    }
    ~Harness() {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir = scratchFolder();
    boost::asio::thread_pool background{1};
    ConfigManager config{dir / "config", background.get_executor()};
    ConfigManager::ProfileList initial;
    std::unique_ptr<WebSocketServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.config.saveProfiles(harness.initial);

    auto connection = std::make_shared<CheckingConnection>();
    auto handler = std::make_shared<WebSocketHandler>(*harness.server);
    handler->start(connection, Admission{Admission::Kind::localNetwork, {}, {}, {}}, "127.0.0.1");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = std::min(input.find('\n', start), input.size());
        handler->onFrame("WebSocketOpcode.text");
        handler->onText(std::string(input.substr(start, end - start)));
        start = end + 1;
    }
    // Replies of spawned tasks ("execute", "testAction") come from the connection's loop.
    connection->context.run_for(std::chrono::seconds(1));
    handler->onClosed();
    return 0;
}
