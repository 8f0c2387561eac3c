#include "app/gui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "platform/Log.h"

namespace quindle {

DesktopNotifier::DesktopNotifier(std::function<bool()> enabled) : enabled_(std::move(enabled)) {}

bool DesktopNotifier::notify(const QString& title, const QString& body) {
    if (enabled_ && !enabled_()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    call << QStringLiteral("Quindle") << 0u << QStringLiteral("quindle") << title << body
         << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("quindle")}}
         << -1;
    // Without a reply: the bus queues the call and the GUI never waits on the daemon.
    const bool sent = QDBusConnection::sessionBus().send(call);
    if (!sent) {
        logLine("Notifications: no session bus to show \"" + title.toStdString() + "\"");
    }
    return sent;
}

}  // namespace quindle
