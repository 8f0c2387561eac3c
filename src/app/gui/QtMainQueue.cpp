#include "app/gui/QtMainQueue.h"

#include <QMetaObject>

namespace quindle {

void QtMainQueue::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&anchor_, std::move(fn), Qt::QueuedConnection);
}

}  // namespace quindle
