// WebSocket load generator: measures a server that speaks the deck's ping/snapshot envelope.
//
//   quindle_loadgen <mode> --port N [--host H] [--raw] [--json] [options]
//   ping        sequential round trips of one client: --count N
//   throughput  --clients C --inflight K --seconds S (pings kept in flight per client)
//   broadcast   --clients C --rounds R --edit '<json>': one client sends the edit; time until
//               every client has received a new snapshot
//   execute     sequential "execute" round trips: --action ID --count N
//   edit        sequential edits of one client (--edit '<json>' --count N), timed until its own
//               reply, while --clients C others each keep one ping in flight: how long an edit
//               takes, and how long the others wait meanwhile
//   idle        opens --clients C connections, prints "ready", holds them until stdin closes
//
// --raw talks plain TCP instead (to the echo server): each "message" is a fixed block of the
// size of a ping frame, and the reply is its echo.
// --secret S presents a paired device's secret on every upgrade, as the page does: in the
// subprotocols "quindle.v1, quindle.auth.<S>". Without it no subprotocol is offered.
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Stats.h"

namespace quindle::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kPing = R"({"type":"ping"})";
// A masked client frame of kPing is 2 + 4 + 15 bytes; the raw mode echoes blocks of that size.
constexpr std::size_t kRawBlock = 21;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool hasType(const beast::flat_buffer& buffer, std::string_view type) {
    // Both servers put "type" first; looking at the head avoids parsing 200 KB snapshots.
    const auto data = buffer.cdata();
    const std::string_view text(static_cast<const char*>(data.data()),
                                std::min<std::size_t>(data.size(), 64));
    return text.find("\"" + std::string(type) + "\"") != std::string_view::npos;
}

struct Options {
    std::string mode;
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    bool raw = false;
    bool json = false;
    int count = 1000;
    int clients = 64;
    int inflight = 4;
    double seconds = 5;
    int rounds = 10;
    int threads = 2;
    std::string edit;
    std::string action;
    std::string secret;
};

using Ws = websocket::stream<beast::tcp_stream>;

/// A connected, upgraded client whose first frame (the snapshot) has been read.
std::unique_ptr<Ws> connectWs(asio::io_context& context, const Options& o) {
    auto ws = std::make_unique<Ws>(context);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address(o.host), o.port));
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    ws->read_message_max(64 * 1024 * 1024);
    if (!o.secret.empty()) {
        ws->set_option(websocket::stream_base::decorator(
            [offer = "quindle.v1, quindle.auth." + o.secret](websocket::request_type& request) {
                request.set(beast::http::field::sec_websocket_protocol, offer);
            }));
    }
    ws->handshake(o.host + ":" + std::to_string(o.port), "/");
    beast::flat_buffer first;
    ws->read(first);
    ws->text(true);
    return ws;
}

std::unique_ptr<tcp::socket> connectRaw(asio::io_context& context, const Options& o) {
    auto socket = std::make_unique<tcp::socket>(context);
    socket->connect(tcp::endpoint(asio::ip::make_address(o.host), o.port));
    socket->set_option(tcp::no_delay(true));
    return socket;
}

std::vector<Figure> runPing(const Options& o) {
    asio::io_context context;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(o.count));
    const int warmup = std::max(10, o.count / 10);
    if (o.raw) {
        auto socket = connectRaw(context, o);
        std::string block(kRawBlock, 'x');
        std::string back(kRawBlock, '\0');
        for (int i = 0; i < warmup + o.count; ++i) {
            const auto start = Clock::now();
            asio::write(*socket, asio::buffer(block));
            asio::read(*socket, asio::buffer(back));
            if (i >= warmup) {
                samples.push_back(microsSince(start));
            }
        }
    } else {
        auto ws = connectWs(context, o);
        beast::flat_buffer buffer;
        for (int i = 0; i < warmup + o.count; ++i) {
            const auto start = Clock::now();
            ws->write(asio::buffer(kPing));
            do {
                buffer.clear();
                ws->read(buffer);
            } while (!hasType(buffer, "pong"));
            if (i >= warmup) {
                samples.push_back(microsSince(start));
            }
        }
        ws->close(websocket::close_code::normal);
    }
    const auto p = percentiles(std::move(samples));
    return {{"ping_p50_us", p.p50, "us"}, {"ping_p99_us", p.p99, "us"}};
}

/// Threads, each running its own io_context; connections are spread over them.
class Loops {
  public:
    explicit Loops(int count) {
        for (int i = 0; i < count; ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
        }
    }
    ~Loops() { join(); }
    asio::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }
    void start() {
        for (auto& c : contexts_) {
            threads_.emplace_back([context = c.get()] {
                auto work = asio::make_work_guard(*context);
                context->run();
            });
        }
    }
    void stop() {
        for (auto& c : contexts_) {
            c->stop();
        }
    }
    void join() {
        stop();
        for (auto& t : threads_) {
            t.join();
        }
        threads_.clear();
    }

  private:
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<std::thread> threads_;
    std::size_t next_ = 0;
};

/// One throughput client: K messages in flight, a new one sent for every reply.
class Pinger : public std::enable_shared_from_this<Pinger> {
  public:
    Pinger(std::unique_ptr<Ws> ws, std::unique_ptr<tcp::socket> raw, int inflight,
           std::atomic<long>& replies, std::atomic<bool>& running)
        : ws_(std::move(ws)),
          raw_(std::move(raw)),
          toSend_(inflight),
          replies_(replies),
          running_(running),
          block_(kRawBlock, 'x'),
          back_(kRawBlock, '\0') {}

    void start() {
        auto self = shared_from_this();
        asio::post(executor(), [self] {
            self->read();
            self->pump();
        });
    }

  private:
    asio::any_io_executor executor() { return ws_ ? ws_->get_executor() : raw_->get_executor(); }

    void pump() {
        if (writing_ || toSend_ == 0) {
            return;
        }
        writing_ = true;
        --toSend_;
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (!ec) {
                self->pump();
            }
        };
        if (ws_) {
            ws_->async_write(asio::buffer(kPing), done);
        } else {
            asio::async_write(*raw_, asio::buffer(block_), done);
        }
    }

    void onReply(beast::error_code ec) {
        if (ec) {
            return;
        }
        if (raw_ || hasType(buffer_, "pong")) {
            replies_.fetch_add(1, std::memory_order_relaxed);
            if (running_) {
                ++toSend_;
                pump();
            }
        }
        read();
    }

    void read() {
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onReply(ec);
        };
        if (ws_) {
            buffer_.clear();
            ws_->async_read(buffer_, done);
        } else {
            asio::async_read(*raw_, asio::buffer(back_), done);
        }
    }

    std::unique_ptr<Ws> ws_;
    std::unique_ptr<tcp::socket> raw_;
    int toSend_;
    bool writing_ = false;
    std::atomic<long>& replies_;
    std::atomic<bool>& running_;
    beast::flat_buffer buffer_;
    std::string block_;
    std::string back_;
};

std::vector<Figure> runThroughput(const Options& o) {
    Loops loops(o.threads);
    std::atomic<long> replies{0};
    std::atomic<bool> running{true};
    std::vector<std::shared_ptr<Pinger>> pingers;
    for (int i = 0; i < o.clients; ++i) {
        auto& context = loops.next();
        pingers.push_back(std::make_shared<Pinger>(o.raw ? nullptr : connectWs(context, o),
                                                   o.raw ? connectRaw(context, o) : nullptr,
                                                   o.inflight, replies, running));
    }
    loops.start();
    for (auto& p : pingers) {
        p->start();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up
    const long before = replies.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    const long after = replies.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    running = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loops.join();
    return {{"throughput_msgs_per_s", static_cast<double>(after - before) / elapsed, "msg/s"}};
}

/// Broadcast rounds: every client counts the first snapshot it receives in the current round.
class BroadcastRun {
  public:
    explicit BroadcastRun(int clients) : clients_(clients) {}

    void onSnapshot(int& seenRound) {
        const int round = round_.load();
        if (round == 0 || seenRound == round) {
            return;
        }
        seenRound = round;
        if (remaining_.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex_);
            finished_ = Clock::now();
            done_.notify_all();
        }
    }

    /// Starts round @p round and waits for every client; microseconds, or -1 on time-out.
    double round(int round, const std::function<void()>& sendEdit) {
        std::unique_lock lock(mutex_);
        finished_.reset();
        remaining_ = clients_;
        round_ = round;
        const auto start = Clock::now();
        sendEdit();
        if (!done_.wait_for(lock, std::chrono::seconds(60),
                            [&] { return finished_.has_value(); })) {
            return -1;
        }
        return std::chrono::duration<double, std::micro>(*finished_ - start).count();
    }

  private:
    int clients_;
    std::atomic<int> round_{0};
    std::atomic<int> remaining_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Clock::time_point> finished_;
};

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(std::unique_ptr<Ws> ws, BroadcastRun& run) : ws_(std::move(ws)), run_(run) {}
    void start() {
        asio::post(ws_->get_executor(), [self = shared_from_this()] { self->read(); });
    }
    void send(std::string text) {
        asio::post(ws_->get_executor(), [self = shared_from_this(), text = std::move(text)] {
            self->outgoing_ = text;
            self->ws_->async_write(asio::buffer(self->outgoing_),
                                   [self](beast::error_code, std::size_t) {});
        });
    }

  private:
    void read() {
        buffer_.clear();
        ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                return;
            }
            if (hasType(self->buffer_, "sync")) {
                self->run_.onSnapshot(self->seenRound_);
            }
            self->read();
        });
    }

    std::unique_ptr<Ws> ws_;
    BroadcastRun& run_;
    beast::flat_buffer buffer_;
    std::string outgoing_;
    int seenRound_ = 0;
};

std::vector<Figure> runBroadcast(const Options& o) {
    Loops loops(o.threads);
    BroadcastRun run(o.clients);
    std::vector<std::shared_ptr<Listener>> listeners;
    for (int i = 0; i < o.clients; ++i) {
        listeners.push_back(std::make_shared<Listener>(connectWs(loops.next(), o), run));
    }
    loops.start();
    for (auto& l : listeners) {
        l->start();
    }
    std::vector<double> samples;
    int timeouts = 0;
    for (int r = 1; r <= o.rounds + 1; ++r) {
        const double us = run.round(r, [&] { listeners.front()->send(o.edit); });
        if (us < 0) {
            ++timeouts;
        } else if (r > 1) {  // the first round warms up
            samples.push_back(us);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    loops.join();
    const auto p = percentiles(samples);
    return {{"broadcast_p50_ms", p.p50 / 1000, "ms"},
            {"broadcast_max_ms", p.max / 1000, "ms"},
            {"broadcast_timeouts", static_cast<double>(timeouts), "rounds"}};
}

std::vector<Figure> runExecute(const Options& o) {
    asio::io_context context;
    auto ws = connectWs(context, o);
    const std::string request = R"({"type":"execute","actionId":")" + o.action + R"("})";
    std::vector<double> samples;
    int failures = 0;
    beast::flat_buffer buffer;
    const int warmup = std::max(5, o.count / 10);
    for (int i = 0; i < warmup + o.count; ++i) {
        const auto start = Clock::now();
        ws->write(asio::buffer(request));
        do {
            buffer.clear();
            ws->read(buffer);
        } while (!hasType(buffer, "result") && !hasType(buffer, "error"));
        const std::string text = beast::buffers_to_string(buffer.data());
        if (text.find("\"success\":true") == std::string::npos) {
            ++failures;
            if (failures == 1) {
                std::cerr << "loadgen: execute failed: " << text << "\n";
            }
        }
        if (i >= warmup) {
            samples.push_back(microsSince(start));
        }
    }
    ws->close(websocket::close_code::normal);
    const auto p = percentiles(samples);
    return {{"execute_p50_us", p.p50, "us"},
            {"execute_p99_us", p.p99, "us"},
            {"execute_failures", static_cast<double>(failures), ""}};
}

std::vector<Figure> runEdit(const Options& o) {
    std::atomic<bool> editing{true};
    std::mutex mutex;
    std::vector<double> pings;
    std::vector<std::thread> pingers;
    for (int i = 0; i < o.clients; ++i) {
        pingers.emplace_back([&] {
            asio::io_context context;
            auto ws = connectWs(context, o);
            beast::flat_buffer buffer;
            std::vector<double> mine;
            while (editing) {
                const auto start = Clock::now();
                ws->write(asio::buffer(kPing));
                do {
                    buffer.clear();
                    ws->read(buffer);  // snapshots of the others' edits come in between
                } while (!hasType(buffer, "pong"));
                mine.push_back(microsSince(start));
            }
            ws->close(websocket::close_code::normal);
            std::lock_guard lock(mutex);
            pings.insert(pings.end(), mine.begin(), mine.end());
        });
    }
    asio::io_context context;
    auto ws = connectWs(context, o);
    std::vector<double> edits;
    int failures = 0;
    beast::flat_buffer buffer;
    const int warmup = std::max(3, o.count / 10);
    for (int i = 0; i < warmup + o.count; ++i) {
        const auto start = Clock::now();
        ws->write(asio::buffer(o.edit));
        bool failed = false;
        for (;;) {
            buffer.clear();
            ws->read(buffer);
            if (hasType(buffer, "error")) {
                failed = true;
                break;
            }
            if (!hasType(buffer, "sync") && !hasType(buffer, "pong")) {
                break;
            }
        }
        if (failed && ++failures == 1) {
            std::cerr << "loadgen: edit failed: " << beast::buffers_to_string(buffer.data())
                      << "\n";
        }
        if (i >= warmup) {
            edits.push_back(microsSince(start));
        }
    }
    editing = false;
    for (auto& t : pingers) {
        t.join();
    }
    ws->close(websocket::close_code::normal);
    const auto e = percentiles(edits);
    std::vector<Figure> figures{{"edit_p50_ms", e.p50 / 1000, "ms"},
                                {"edit_p99_ms", e.p99 / 1000, "ms"},
                                {"edit_failures", static_cast<double>(failures), ""}};
    if (!pings.empty()) {
        const auto p = percentiles(pings);
        figures.push_back({"edit_others_ping_p50_ms", p.p50 / 1000, "ms"});
        figures.push_back({"edit_others_ping_p99_ms", p.p99 / 1000, "ms"});
    }
    return figures;
}

int runIdle(const Options& o) {
    asio::io_context context;
    std::vector<std::unique_ptr<Ws>> held;
    for (int i = 0; i < o.clients; ++i) {
        held.push_back(connectWs(context, o));
    }
    std::cout << "ready " << held.size() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int usage() {
    std::cerr
        << "usage: quindle_loadgen ping|throughput|broadcast|execute|edit|idle --port N [--host H]"
           " [--raw] [--json] [--count N] [--clients C] [--inflight K] [--seconds S]"
           " [--rounds R] [--threads T] [--edit JSON] [--action ID] [--secret S]\n";
    return 2;
}

}  // namespace
}  // namespace quindle::bench

int main(int argc, char** argv) {
    using namespace quindle::bench;
    if (argc < 2) {
        return usage();
    }
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(arg + " needs a value");
            }
            return argv[++i];
        };
        try {
            if (arg == "--raw") {
                o.raw = true;
            } else if (arg == "--json") {
                o.json = true;
            } else if (arg == "--host") {
                o.host = value();
            } else if (arg == "--port") {
                o.port = static_cast<unsigned short>(std::stoi(value()));
            } else if (arg == "--count") {
                o.count = std::stoi(value());
            } else if (arg == "--clients") {
                o.clients = std::stoi(value());
            } else if (arg == "--inflight") {
                o.inflight = std::stoi(value());
            } else if (arg == "--seconds") {
                o.seconds = std::stod(value());
            } else if (arg == "--rounds") {
                o.rounds = std::stoi(value());
            } else if (arg == "--threads") {
                o.threads = std::stoi(value());
            } else if (arg == "--edit") {
                o.edit = value();
            } else if (arg == "--action") {
                o.action = value();
            } else if (arg == "--secret") {
                o.secret = value();
            } else {
                return usage();
            }
        } catch (const std::exception& e) {
            std::cerr << "quindle_loadgen: " << e.what() << "\n";
            return usage();
        }
    }
    if (o.port == 0) {
        return usage();
    }
    try {
        std::vector<Figure> figures;
        if (o.mode == "ping") {
            figures = runPing(o);
        } else if (o.mode == "throughput") {
            figures = runThroughput(o);
        } else if (o.mode == "broadcast") {
            figures = runBroadcast(o);
        } else if (o.mode == "execute") {
            figures = runExecute(o);
        } else if (o.mode == "edit") {
            figures = runEdit(o);
        } else if (o.mode == "idle") {
            return runIdle(o);
        } else {
            return usage();
        }
        printFigures(figures, o.json);
    } catch (const std::exception& e) {
        std::cerr << "quindle_loadgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
