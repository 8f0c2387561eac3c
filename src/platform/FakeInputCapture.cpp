#include "platform/FakeInputCapture.h"

#include <atomic>

namespace quindle {

struct FakeInputCapture::Session {
    explicit Session(Handler h) : handler(std::move(h)) {}
    Handler handler;
    std::atomic<bool> active{true};
};

class FakeInputCapture::Tap final : public InputTap {
  public:
    explicit Tap(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~Tap() override { session_->active = false; }

  private:
    std::shared_ptr<Session> session_;
};

bool FakeInputCapture::emit(const InputEvent& event) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = current_.lock();
    }
    if (!session || !session->active) {
        return false;
    }
    mainQueue_.post([session, event] {
        if (session->active) {
            session->handler(event);
        }
    });
    return true;
}

bool FakeInputCapture::running() const {
    std::lock_guard lock(mutex_);
    const auto session = current_.lock();
    return session && session->active;
}

std::unique_ptr<InputTap> FakeInputCapture::start(Handler handler) {
    ++startCount_;
    if (!startSucceeds_) {
        return nullptr;
    }
    auto session = std::make_shared<Session>(std::move(handler));
    {
        std::lock_guard lock(mutex_);
        current_ = session;
    }
    for (const auto& event : script_) {
        emit(event);
    }
    return std::make_unique<Tap>(std::move(session));
}

}  // namespace quindle
