#include "server/DescriptorReserve.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

namespace quindle {

DescriptorReserve::~DescriptorReserve() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool DescriptorReserve::release() {
    if (fd_ < 0) {
        return false;
    }
    ::close(fd_);
    fd_ = -1;
    return true;
}

bool DescriptorReserve::restore() {
    if (fd_ < 0) {
        fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return fd_ >= 0;
}

std::uint64_t raiseDescriptorLimit() {
    // Once per process: a later server in the same process must not undo a limit someone
    // lowered on purpose in between.
    static std::once_flag raised;
    std::call_once(raised, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX
                                           : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace quindle
