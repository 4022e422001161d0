#include "transfer/DesktopNotice.h"

#ifdef Q_OS_WIN

NoticeChannel DefaultNoticeChannel()
{
    return {};
}

void ShowDesktopNotice(const QString &, const QString &, const NoticeChannel &)
{
    // The notification area's balloon comes with the program's tray icon.
}

#else

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

NoticeChannel DefaultNoticeChannel()
{
    return QDBusConnection::sessionBus();
}

void ShowDesktopNotice(const QString &summary, const QString &body, const NoticeChannel &bus)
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

#endif
