#include "transfer/DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

void ShowDesktopNotice(const QString &summary, const QString &body, const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // service's own).
    call << QStringLiteral("ZVP") << uint(0) << QStringLiteral("zvp") << summary << body << QStringList()
         << QVariantMap() << int(-1);
    call.setAutoStartService(false);
    bus.asyncCall(call);
}
