#pragma once

#include <QObject>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief The main queue on the Qt event loop: posted functions run on the thread that
/// created this object (the GUI thread). post() is safe from any thread; functions posted
/// after the object is gone are dropped.
class QtMainQueue final : public MainQueue {
  public:
    QtMainQueue() = default;
    void post(std::function<void()> fn) override;

  private:
    QObject anchor_;
};

}  // namespace quindle
