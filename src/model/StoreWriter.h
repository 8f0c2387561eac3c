#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace quindle {

/// @brief Identifies one queued version of a file: the write that carries it, or a later one
/// of the same file, completes it.
struct SaveTicket {
    std::filesystem::path path;
    std::uint64_t sequence = 0;
};

/// @brief How a write ended; an empty error on success. (Not a bare error code, so that an
/// awaiting coroutine receives it as a value instead of an exception.)
struct SaveResult {
    std::error_code error;
};

/// @brief Writes the store's documents on a thread of its own, so that no caller ever waits
/// for a disk.
///
/// Each file has at most one pending version: a version queued while an earlier one is waiting
/// or being written replaces it, so a burst of changes lands in one write and the file always
/// ends as the newest version. Every ticket learns the outcome of the write that covered it.
/// Destruction writes what is still queued and then stops the thread.
class StoreWriter {
  public:
    /// Writes @p bytes to @p path atomically; an empty error code on success.
    using WriteFile =
        std::function<std::error_code(const std::filesystem::path&, std::string_view)>;
    /// Told, on the writer thread, the outcome of every write.
    using Observer = std::function<void(const std::filesystem::path&, std::error_code)>;
    using Completion = boost::asio::any_completion_handler<void(SaveResult)>;

    explicit StoreWriter(WriteFile writeFile);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    /// Queues a new version of @p path. @p encode runs on the writer thread and must only read
    /// data it owns (an immutable snapshot).
    [[nodiscard]] SaveTicket submit(const std::filesystem::path& path,
                                    std::function<std::string()> encode);

    /// Completes with the outcome of the write that covered @p ticket, on the executor
    /// associated with the completion handler. Never blocks the caller.
    template <typename CompletionToken>
    auto asyncWait(SaveTicket ticket, CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(SaveResult)>(
            [this](auto handler, SaveTicket t) {
                // The handler runs where it belongs (an awaiting coroutine's own thread), never
                // on the writer thread.
                boost::asio::any_io_executor executor =
                    boost::asio::get_associated_executor(handler, boost::asio::system_executor());
                addWaiter(std::move(t),
                          Waiting{Completion(std::move(handler)), std::move(executor)});
            },
            token, std::move(ticket));
    }

    /// Blocks until the write that covered @p ticket has finished; for threads that may block
    /// (the desktop's main thread, the task pool, tests), never for a network thread.
    [[nodiscard]] std::error_code wait(const SaveTicket& ticket);

    /// Blocks until nothing is queued or being written and every waiter has been completed.
    void drain();

    /// Destroys the handlers still waiting without running them; for a server whose event loops
    /// have stopped and will not run them again.
    void abandonWaiters();

    void setObserver(Observer observer);

  private:
    struct Pending {
        std::function<std::string()> encode;
        std::uint64_t sequence = 0;
    };
    struct Outcome {
        std::uint64_t sequence = 0;
        std::error_code error;
    };
    struct Waiting {
        Completion handler;
        boost::asio::any_io_executor executor;
    };
    struct Waiter {
        SaveTicket ticket;
        Waiting waiting;
    };

    void addWaiter(SaveTicket ticket, Waiting waiting);
    void run();
    static void complete(Waiting waiting, std::error_code error);

    WriteFile writeFile_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::filesystem::path, Pending> pending_;
    std::map<std::filesystem::path, Outcome> written_;
    // A list: the type-erased handler must never be copied, and a vector that grows would try
    // (its move constructor is not noexcept).
    std::list<Waiter> waiters_;
    Observer observer_;
    std::uint64_t nextSequence_ = 1;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quindle
