#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quindle::test {

/// A network namespace joined to this one by a veth pair, for peers that are not loopback: the
/// host side is 10.213.<n>.1/24, the inside holds 10.213.<n>.2 and @p peers - 1 further
/// addresses after it. Sockets are made inside it by a thread that joins it, so they can be
/// used from any thread of the test. Removed again when destroyed. Needs root (CAP_NET_ADMIN).
class NetworkNamespace {
  public:
    explicit NetworkNamespace(int peers = 1) : subnet_(std::to_string(1 + ::getpid() % 250)) {
        const std::string id = std::to_string(::getpid());
        name_ = "quindle-test-" + id;
        hostLink_ = "qt" + id + "h";
        const std::string inside = "qt" + id + "p";
        // Left over from a run that was killed: removed before anything is made.
        run("ip link del " + hostLink_);
        run("ip netns del " + name_);
        std::string steps = "ip netns add " + name_ + " && ip link add " + hostLink_ +
                            " type veth peer name " + inside + " && ip link set " + inside +
                            " netns " + name_ + " && ip addr add " + hostAddress() + "/24 dev " +
                            hostLink_ + " && ip link set " + hostLink_ + " up && ip -n " + name_ +
                            " link set lo up && ip -n " + name_ + " link set " + inside + " up";
        for (int i = 0; i < peers; ++i) {
            steps += " && ip -n " + name_ + " addr add " + peerAddress(i) + "/24 dev " + inside;
        }
        ready_ = run(steps);
    }
    ~NetworkNamespace() {
        run("ip link del " + hostLink_);
        run("ip netns del " + name_);
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    /// False when the namespace could not be made (not root, no `ip`).
    bool ready() const { return ready_; }
    /// The namespace's name, for `ip netns exec`.
    const std::string& name() const { return name_; }
    std::string hostAddress() const { return "10.213." + subnet_ + ".1"; }
    std::string peerAddress(int i = 0) const {
        return "10.213." + subnet_ + "." + std::to_string(2 + i);
    }

    /// @p count TCP sockets (close-on-exec) that live in the namespace; -1 for any that could
    /// not be made.
    std::vector<int> socketsInside(int count, int type = SOCK_STREAM) const {
        std::vector<int> sockets;
        std::thread maker([&] {
            const int self = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            const bool joined = self >= 0 && ::setns(self, CLONE_NEWNET) == 0;
            if (self >= 0) {
                ::close(self);
            }
            for (int i = 0; i < count; ++i) {
                sockets.push_back(joined ? ::socket(AF_INET, type | SOCK_CLOEXEC, 0) : -1);
            }
        });
        maker.join();
        return sockets;
    }

  private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string subnet_;
    std::string name_;
    std::string hostLink_;
    bool ready_ = false;
};

}  // namespace quindle::test
