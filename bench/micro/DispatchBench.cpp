#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "BenchDeck.h"
#include "platform/Log.h"
#include "server/WebSocketHandler.h"
#include "server/WebSocketServer.h"

namespace quindle::bench {
namespace {

/// Swallows what the handler sends, counting frames.
class NullConnection final : public ClientConnection {
  public:
    void send(std::shared_ptr<const std::string>) override { ++frames; }
    void close() override {}
    void closeForPolicy(std::string) override {}
    boost::asio::any_io_executor executor() override { return context.get_executor(); }

    boost::asio::io_context context;
    std::size_t frames = 0;
};

/// A handler on a server that is constructed but never started (no sockets).
struct DispatchSetup {
    explicit DispatchSetup(bool withDebugLog)
        : deck(10), debugLog(deck.dir() / "state/quindle-debug.log") {
        ServerServices services;
        services.config = deck.config.get();
        services.debugLog = withDebugLog ? &debugLog : nullptr;
        server = std::make_unique<WebSocketServer>(0, std::move(services));
        handler = std::make_shared<WebSocketHandler>(*server);
        handler->start(connection, Admission{Admission::Kind::localNetwork, {}, {}, {}},
                       "127.0.0.1");
    }

    BenchDeck deck;
    DebugLog debugLog;
    std::unique_ptr<WebSocketServer> server;
    std::shared_ptr<NullConnection> connection = std::make_shared<NullConnection>();
    std::shared_ptr<WebSocketHandler> handler;
};

void dispatchLoop(benchmark::State& state, bool withDebugLog, const std::string& message) {
    DispatchSetup setup(withDebugLog);
    for (auto _ : state) {
        setup.handler->onText(message);
    }
    state.counters["frames"] = static_cast<double>(setup.connection->frames);
}

// Parse, route and reply for "ping", as each connection's thread does it, with and without the
// per-message trace lines written to the debug log.
void BM_DispatchPing(benchmark::State& state) {
    dispatchLoop(state, false, R"({"type":"ping"})");
}
BENCHMARK(BM_DispatchPing);

void BM_DispatchPingWithDebugLog(benchmark::State& state) {
    dispatchLoop(state, true, R"({"type":"ping"})");
}
BENCHMARK(BM_DispatchPingWithDebugLog);

void BM_DispatchGetConfig(benchmark::State& state) {
    dispatchLoop(state, false, R"({"type":"getConfig"})");
}
BENCHMARK(BM_DispatchGetConfig);

void BM_DispatchInvalid(benchmark::State& state) {
    dispatchLoop(state, false, R"({"type":)");
}
BENCHMARK(BM_DispatchInvalid);

}  // namespace
}  // namespace quindle::bench

namespace quindle::bench {
namespace {

// The console lines one broadcast to 200 clients prints ("Sending to client..." per
// recipient), to compare with the broadcast figure of bench/run.
void BM_BroadcastConsoleLines200(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            logLine("Sending to client...");
        }
    }
}
BENCHMARK(BM_BroadcastConsoleLines200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quindle::bench
