#include "platform/linux/WatchThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quindle {

void WatchThread::start(std::function<void()> body) {
    stopping_ = false;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread(std::move(body));
}

void WatchThread::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    wake_ = -1;
}

bool WatchThread::waitFor(int fd, short events, std::chrono::milliseconds limit) const {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, events, 0}};
    const nfds_t count = fd < 0 ? 1 : 2;
    while (::poll(fds, count, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    return !stopping_;
}

std::chrono::milliseconds retryDelay(std::chrono::milliseconds first,
                                     std::chrono::milliseconds longest, int failures) {
    auto delay = first;
    for (int i = 1; i < failures && delay < longest; ++i) {
        delay *= 2;
    }
    return std::min(delay, longest);
}

}  // namespace quindle
