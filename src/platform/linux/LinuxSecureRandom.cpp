#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "platform/SecureRandom.h"

namespace quindle {
namespace {

class LinuxSecureRandom final : public SecureRandom {
  public:
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "getrandom");
            }
            done += static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

std::unique_ptr<SecureRandom> makeSystemSecureRandom() {
    return std::make_unique<LinuxSecureRandom>();
}

}  // namespace quindle
