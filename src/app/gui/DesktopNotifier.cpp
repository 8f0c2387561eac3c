/*
 * Sends desktop notifications as a D-Bus Notify call and turns changes in app, tunnel and cloud
 * state into notifications. DesktopNotifier checks the setting, then queues the call without
 * waiting for a reply. ShellNotifications registers one listener on each service at construction
 * and keeps the last value each one saw, so only a change into the notable state notifies. Its
 * destructor removes those listeners.
 */
#include "app/gui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "app/AppState.h"
#include "cloud/CloudSyncService.h"
#include "platform/Log.h"
#include "remote/TunnelService.h"

namespace quindle {

DesktopNotifier::DesktopNotifier(std::function<bool()> enabled, QDBusConnection bus)
    : enabled_(std::move(enabled)), bus_(std::move(bus)) {}

bool DesktopNotifier::notify(const QString& title, const QString& body) {
    // An empty enabled function counts as switched on; only a set function that returns false
    // suppresses the notification.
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
         << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("quindle")}} << -1;
    // Without a reply: the bus queues the call and the GUI never waits on the daemon.
    const bool sent = bus_.isConnected() && bus_.send(call);
    // A true result only means the call was queued on a connected bus; whether a daemon shows it
    // is not known here.
    if (!sent) {
        logLine("Notifications: no session bus to show \"" + title.toStdString() + "\"");
    }
    return sent;
}

ShellNotifications::ShellNotifications(DesktopNotifier& notifier, AppState& appState,
                                       TunnelService& tunnel, CloudSyncService& cloud)
    : notifier_(notifier), appState_(appState), tunnel_(tunnel), cloud_(cloud) {
    // The previous values start from the current state, so clients and a URL that already exist at
    // construction do not notify.
    lastClients_ = appState_.clientCount();
    hadURL_ = tunnel_.authenticatedURL().has_value();
    appStateListener_ = appState_.observe([this] {
        const std::size_t now = appState_.clientCount();
        // Only a rise notifies. Going from 2 clients to 3 shows "3 clients are connected"; a drop
        // to 1 only updates lastClients_, so a later rise to 2 notifies again.
        if (now > lastClients_) {
            notifier_.notify(
                QStringLiteral("A phone connected"),
                now == 1 ? QStringLiteral("1 client is connected to your deck.")
                         : QStringLiteral("%1 clients are connected to your deck.").arg(now));
        }
        lastClients_ = now;
    });
    tunnelListener_ = tunnel_.addListener([this] {
        const bool hasURL = tunnel_.authenticatedURL().has_value();
        if (hasURL && !hadURL_) {
            notifier_.notify(QStringLiteral("Remote access is ready"),
                             QStringLiteral("Scan the code in Quindle's panel to use your deck "
                                            "from anywhere."));
        }
        hadURL_ = hasURL;
    });
    cloudListener_ = cloud_.addListener([this] {
        const auto state = cloud_.state();
        // An error while not authenticated counts as no failure. hadError_ starts false, so a
        // failure present at the first callback notifies once.
        const bool failed = state.isAuthenticated && state.error.has_value();
        if (failed && !hadError_) {
            notifier_.notify(QStringLiteral("Cloud sync failed"),
                             QString::fromStdString(*state.error));
        }
        hadError_ = failed;
    });
}

// Removing all three listeners keeps the services from calling back into a destroyed object.
ShellNotifications::~ShellNotifications() {
    appState_.removeObserver(appStateListener_);
    tunnel_.removeListener(tunnelListener_);
    cloud_.removeListener(cloudListener_);
}

}  // namespace quindle
