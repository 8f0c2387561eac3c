#include "model/StoreWriter.h"

#include <exception>

#include "platform/Log.h"

namespace quindle {

StoreWriter::StoreWriter(WriteFile writeFile)
    : writeFile_(std::move(writeFile)), thread_([this] { run(); }) {}

StoreWriter::~StoreWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

SaveTicket StoreWriter::submit(const std::filesystem::path& path,
                               std::function<std::string()> encode) {
    SaveTicket ticket{path, 0};
    {
        std::lock_guard lock(mutex_);
        ticket.sequence = nextSequence_++;
        pending_[path] = Pending{std::move(encode), ticket.sequence};
    }
    changed_.notify_all();
    return ticket;
}

void StoreWriter::addWaiter(SaveTicket ticket, Waiting waiting) {
    std::unique_lock lock(mutex_);
    if (auto done = written_.find(ticket.path);
        done != written_.end() && done->second.sequence >= ticket.sequence) {
        const auto error = done->second.error;
        lock.unlock();
        complete(std::move(waiting), error);
        return;
    }
    waiters_.push_back(Waiter{std::move(ticket), std::move(waiting)});
}

std::error_code StoreWriter::wait(const SaveTicket& ticket) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        auto done = written_.find(ticket.path);
        return done != written_.end() && done->second.sequence >= ticket.sequence;
    });
    return written_[ticket.path].error;
}

void StoreWriter::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_.empty() && !writing_ && waiters_.empty(); });
}

void StoreWriter::abandonWaiters() {
    std::list<Waiter> abandoned;
    {
        std::lock_guard lock(mutex_);
        abandoned.swap(waiters_);
    }
    changed_.notify_all();
}

void StoreWriter::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void StoreWriter::complete(Waiting waiting, std::error_code error) {
    boost::asio::post(waiting.executor, [handler = std::move(waiting.handler), error]() mutable {
        std::move(handler)(SaveResult{error});
    });
}

void StoreWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) {
            return;  // stopping, and everything queued has been written
        }
        auto next = pending_.begin();
        const std::filesystem::path path = next->first;
        Pending version = std::move(next->second);
        pending_.erase(next);
        writing_ = true;
        lock.unlock();

        std::error_code error;
        try {
            const std::string bytes = version.encode();
            error = writeFile_(path, bytes);
        } catch (const std::bad_alloc&) {
            error = std::make_error_code(std::errc::not_enough_memory);
        } catch (const std::exception& e) {
            logLine("StoreWriter: could not encode " + path.filename().string() + ": " + e.what());
            error = std::make_error_code(std::errc::invalid_argument);
        }

        // The observer hears of the outcome before any waiter does, so whoever is answered
        // finds the store's save state already up to date.
        lock.lock();
        Observer observer = observer_;
        lock.unlock();
        if (observer) {
            observer(path, error);
        }
        lock.lock();
        written_[path] = Outcome{version.sequence, error};
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->ticket.path == path && it->ticket.sequence <= version.sequence) {
                complete(std::move(it->waiting), error);
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace quindle
