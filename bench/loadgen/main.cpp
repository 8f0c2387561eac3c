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
//   states      --clients C view --profile P (whose states print the time they changed) for
//               --seconds S after --warmup W: from each change to the last client having it,
//               bytes per client per second, and the CPU of the server --cpu-pid
//   snapshots   the same fan-out of plain snapshots: one more client renames --profile P to a
//               name holding the time, as often as makes --bytes-per-second per client
//
// --raw talks plain TCP instead (to the echo server): each "message" is a fixed block of the
// size of a ping frame, and the reply is its echo.
// --secret S presents a paired device's secret on every upgrade, as the page does: in the
// subprotocols "quindle.v1, quindle.auth.<S>". Without it no subprotocol is offered.
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FanOut.h"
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
    std::string profile = "bench";
    double warmup = 1.5;
    double bytesPerSecond = 0;
    int cpuPid = 0;
};

using Ws = websocket::stream<beast::tcp_stream>;

/// A connected, upgraded client whose first frame (the snapshot) has been read.
/// @p firstBytes, when given, receives the size of the first frame.
std::unique_ptr<Ws> connectWs(asio::io_context& context, const Options& o,
                              std::size_t* firstBytes = nullptr) {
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
    if (firstBytes != nullptr) {
        *firstBytes = first.size();
    }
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

std::int64_t realtimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The integer right after @p marker in @p text, if there is one.
std::optional<std::int64_t> numberAfter(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char* begin = text.data() + at + marker.size();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end == begin) {
        return std::nullopt;
    }
    return value;
}

/// CPU time of process @p pid, all its threads, in seconds (utime + stime of /proc/<pid>/stat).
double cpuSeconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The command name (field 2) may hold spaces; the fields after its ')' never do.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    }
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;  // fields[0] is field 3, the state
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    if (fields.size() < 13) {
        throw std::runtime_error("short /proc/" + std::to_string(pid) + "/stat");
    }
    const auto ticks = std::stod(fields[11]) + std::stod(fields[12]);  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The span whose changes count, in CLOCK_REALTIME nanoseconds.
struct Window {
    std::int64_t fromNs = 0;
    std::int64_t toNs = 0;
    [[nodiscard]] bool holds(std::int64_t ns) const { return ns >= fromNs && ns < toNs; }
    [[nodiscard]] double seconds() const { return static_cast<double>(toNs - fromNs) / 1e9; }
};

/// Sleeps until the window opens, then through it: the server's CPU in % of one core.
double serverCpuOver(const Window& window, int pid) {
    const auto sleepUntil = [](std::int64_t ns) {
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(ns))));
    };
    sleepUntil(window.fromNs);
    const double before = pid > 0 ? cpuSeconds(pid) : 0;
    sleepUntil(window.toNs);
    const double after = pid > 0 ? cpuSeconds(pid) : 0;
    return 100.0 * (after - before) / window.seconds();
}

// The profile name the snapshot baseline's edits set: this prefix and the time of the edit.
constexpr std::string_view kStampPrefix = "Bench@";

/// What carries a change's time to a fan-out client.
enum class Carrier {
    buttonState,  ///< a live state whose text is the time its command printed it
    snapshot,     ///< a snapshot whose profile is named kStampPrefix + the time of the edit
};

/// One client of a fan-out run: keeps a receipt for every change made inside the window, and
/// counts the bytes it receives while the window is open.
class FanOutClient : public std::enable_shared_from_this<FanOutClient> {
  public:
    FanOutClient(std::unique_ptr<Ws> ws, Carrier carrier, const Window& window)
        : ws_(std::move(ws)), carrier_(carrier), window_(window) {}

    void start() {
        asio::post(ws_->get_executor(), [self = shared_from_this()] { self->read(); });
    }
    /// Sends @p text once the previous send is written.
    void send(std::string text) {
        asio::post(ws_->get_executor(), [self = shared_from_this(), text = std::move(text)] {
            self->queue_.push_back(text);
            if (self->queue_.size() == 1) {
                self->writeNext();
            }
        });
    }

    std::vector<Receipt> receipts;
    std::uint64_t bytes = 0;

  private:
    void writeNext() {
        ws_->async_write(asio::buffer(queue_.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->queue_.erase(self->queue_.begin());
                             if (!ec && !self->queue_.empty()) {
                                 self->writeNext();
                             }
                         });
    }

    void read() {
        buffer_.clear();
        ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                return;
            }
            self->received();
            self->read();
        });
    }

    void received() {
        const auto now = realtimeNs();
        const auto data = buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (window_.holds(now)) {
            bytes += text.size();
        }
        std::uint64_t key = 0;
        std::optional<std::int64_t> made;
        if (carrier_ == Carrier::buttonState) {
            if (!hasType(buffer_, "buttonState")) {
                return;
            }
            constexpr std::string_view kId = R"("actionId":")";
            const auto at = text.find(kId);
            if (at == std::string_view::npos) {
                return;
            }
            const auto begin = at + kId.size();
            key = std::hash<std::string_view>()(text.substr(begin, text.find('"', begin) - begin));
            made = numberAfter(text, R"("text":")");
        } else {
            if (!hasType(buffer_, "sync")) {
                return;
            }
            made = numberAfter(text, kStampPrefix);
        }
        if (made && window_.holds(*made)) {
            receipts.push_back({key, *made, now});
        }
    }

    std::unique_ptr<Ws> ws_;
    Carrier carrier_;
    const Window& window_;
    beast::flat_buffer buffer_;
    std::vector<std::string> queue_;
};

/// The figures of a fan-out run, each named @p prefix + what it is.
std::vector<Figure> fanOutFigures(const std::string& prefix,
                                  const std::vector<std::shared_ptr<FanOutClient>>& clients,
                                  const Window& window, double cpuPercent) {
    std::vector<std::vector<Receipt>> receipts;
    std::uint64_t bytes = 0;
    for (const auto& c : clients) {
        receipts.push_back(std::move(c->receipts));
        bytes += c->bytes;
    }
    const FanOut f = fanOut(receipts, clients.size());
    const double seconds = window.seconds();
    return {{prefix + "p50_ms", f.lastClient.p50 / 1000, "ms"},
            {prefix + "p99_ms", f.lastClient.p99 / 1000, "ms"},
            {prefix + "complete_per_s", static_cast<double>(f.complete) / seconds, "changes/s"},
            {prefix + "partial_per_s", static_cast<double>(f.partial) / seconds, "changes/s"},
            {prefix + "bytes_per_client_s",
             static_cast<double>(bytes) / static_cast<double>(clients.size()) / seconds, "B/s"},
            {prefix + "server_cpu_pct", cpuPercent, "% of a core"}};
}

Window windowFromNow(const Options& o) {
    Window window;
    window.fromNs = realtimeNs() + static_cast<std::int64_t>(o.warmup * 1e9);
    window.toNs = window.fromNs + static_cast<std::int64_t>(o.seconds * 1e9);
    return window;
}

// Changes made at the end of the window still count: this is how long they may take to arrive.
constexpr auto kFanOutGrace = std::chrono::seconds(1);

std::vector<Figure> runStates(const Options& o) {
    Loops loops(o.threads);
    Window window;
    std::vector<std::shared_ptr<FanOutClient>> clients;
    for (int i = 0; i < o.clients; ++i) {
        clients.push_back(std::make_shared<FanOutClient>(connectWs(loops.next(), o),
                                                         Carrier::buttonState, window));
    }
    window = windowFromNow(o);
    loops.start();
    const std::string view = R"({"type":"viewProfile","profileId":")" + o.profile + "\"}";
    for (auto& c : clients) {
        c->start();
        c->send(view);
    }
    const double cpu = serverCpuOver(window, o.cpuPid);
    std::this_thread::sleep_for(kFanOutGrace);
    loops.join();
    return fanOutFigures("states_", clients, window, cpu);
}

std::vector<Figure> runSnapshots(const Options& o) {
    Loops loops(o.threads);
    Window window;
    std::vector<std::shared_ptr<FanOutClient>> clients;
    std::size_t snapshotBytes = 0;
    for (int i = 0; i < o.clients; ++i) {
        clients.push_back(std::make_shared<FanOutClient>(connectWs(loops.next(), o, &snapshotBytes),
                                                         Carrier::snapshot, window));
    }
    const Window never;
    auto editor =
        std::make_shared<FanOutClient>(connectWs(loops.next(), o), Carrier::snapshot, never);
    const double rate =
        std::clamp(o.bytesPerSecond / static_cast<double>(std::max<std::size_t>(snapshotBytes, 1)),
                   0.5, 200.0);
    window = windowFromNow(o);
    loops.start();
    for (auto& c : clients) {
        c->start();
    }
    editor->start();
    std::thread sender([&] {
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        auto next = Clock::now();
        while (realtimeNs() < window.toNs) {
            editor->send(R"({"type":"renameProfile","profileId":")" + o.profile + R"(","name":")" +
                         std::string(kStampPrefix) + std::to_string(realtimeNs()) + "\"}");
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    const double cpu = serverCpuOver(window, o.cpuPid);
    sender.join();
    std::this_thread::sleep_for(kFanOutGrace);
    loops.join();
    auto figures = fanOutFigures("snapshots_", clients, window, cpu);
    figures.push_back({"snapshots_rate_per_s", rate, "snapshots/s"});
    figures.push_back({"snapshots_frame_bytes", static_cast<double>(snapshotBytes), "B"});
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
        << "usage: quindle_loadgen ping|throughput|broadcast|execute|edit|idle|states|snapshots"
           " --port N [--host H] [--raw] [--json] [--count N] [--clients C] [--inflight K]"
           " [--seconds S] [--rounds R] [--threads T] [--edit JSON] [--action ID] [--secret S]"
           " [--profile P] [--warmup S] [--bytes-per-second B] [--cpu-pid PID]\n";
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
            } else if (arg == "--profile") {
                o.profile = value();
            } else if (arg == "--warmup") {
                o.warmup = std::stod(value());
            } else if (arg == "--bytes-per-second") {
                o.bytesPerSecond = std::stod(value());
            } else if (arg == "--cpu-pid") {
                o.cpuPid = std::stoi(value());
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
        } else if (o.mode == "states") {
            figures = runStates(o);
        } else if (o.mode == "snapshots") {
            figures = runSnapshots(o);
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
