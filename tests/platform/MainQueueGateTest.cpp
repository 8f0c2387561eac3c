#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainQueueGate.h"

namespace quindle {
namespace {

/// A main queue that keeps what is posted until the test runs it.
class HeldQueue final : public MainQueue {
  public:
    void post(std::function<void()> fn) override { queued.push_back(std::move(fn)); }
    void runAll() {
        auto now = std::move(queued);
        queued.clear();
        for (auto& fn : now) {
            fn();
        }
    }
    std::vector<std::function<void()>> queued;
};

TEST(MainQueueGateTest, WorkRunsOnlyWhileTheGateIsOpenWhenItsTurnComes) {
    struct Case {
        const char* name;
        bool closeBeforePost;
        bool closeBeforeRun;
        std::size_t queued;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"open throughout", false, false, 1, {"work"}},
        {"closed while queued", false, true, 1, {}},
        {"closed before the post", true, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldQueue queue;
        auto gate = MainQueueGate::open(queue);
        std::vector<std::string> ran;
        if (c.closeBeforePost) {
            gate->close();
        }
        gate->post([&ran] { ran.push_back("work"); });
        EXPECT_EQ(queue.queued.size(), c.queued);
        if (c.closeBeforeRun) {
            gate->close();
        }
        EXPECT_EQ(gate->isOpen(), !c.closeBeforeRun);
        queue.runAll();
        EXPECT_EQ(ran, c.ran);
    }
}

TEST(MainQueueGateTest, QueuedWorkKeepsTheGateAliveAfterItsOwnerLetGo) {
    HeldQueue queue;
    bool ran = false;
    {
        auto gate = MainQueueGate::open(queue);
        std::thread poster([gate, &ran] { gate->post([&ran] { ran = true; }); });
        poster.join();
    }
    // The owner's pointer is gone; the queued work still reads a live gate (AddressSanitizer
    // would see a freed one) and runs, since nobody closed it.
    queue.runAll();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quindle
