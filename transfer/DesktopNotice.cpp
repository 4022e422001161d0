/*
 * Shows a short notice on the desktop and returns without waiting for the user. On Windows one
 * tray icon, made at the first notice and owned by the application, serves them all; a timer or a
 * click on the balloon hides it. Elsewhere the notice is a single asynchronous D-Bus call on the
 * given connection. With no notification area or no connected bus the call returns quietly, and
 * the caller is not told.
 */
#include "transfer/DesktopNotice.h"

#ifdef Q_OS_WIN

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// The QPointer turns null when the application deletes the icon, so nobody is handed a dangling
// pointer.
QPointer<QSystemTrayIcon> &trayIcon()
{
    static QPointer<QSystemTrayIcon> icon;
    return icon;
}

// The program's icon: the one its windows carry, else the one Windows shows for the program's
// file (its icon resource), else the system's information sign.
QIcon programIcon()
{
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileInfo(QCoreApplication::applicationFilePath()));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    return icon;
}
} // namespace

QSystemTrayIcon *NoticeTrayIcon()
{
    return trayIcon();
}

NoticeChannel DefaultNoticeChannel()
{
    return {};
}

void ShowDesktopNotice(const QString &summary, const QString &body, const NoticeChannel &channel)
{
    if (!qApp || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QPointer<QSystemTrayIcon> &tray = trayIcon();
    if (!tray) {
        tray = new QSystemTrayIcon(qApp);
        tray->setToolTip(QStringLiteral("ZVP"));
        // A child of the icon, found again by its name on later notices. Starting it anew restarts
        // the count: with 1500 ms, a second notice after 1000 ms keeps the icon until 2500.
        auto *hide = new QTimer(tray);
        hide->setObjectName(QStringLiteral("NoticeEnd"));
        hide->setSingleShot(true);
        QObject::connect(hide, &QTimer::timeout, tray, &QSystemTrayIcon::hide);
        QObject::connect(tray, &QSystemTrayIcon::messageClicked, tray, &QSystemTrayIcon::hide);
    }
    const QIcon icon = programIcon();
    tray->setIcon(icon);
    // Must come before showMessage, which shows nothing for a hidden icon.
    tray->show();
    tray->showMessage(summary, body, icon, channel.shownMs);
    // A later notice keeps the icon for its own full time.
    if (auto *hide = tray->findChild<QTimer *>(QStringLiteral("NoticeEnd")))
        hide->start(channel.shownMs);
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
    // Keeps the bus from launching a notification service just for this call.
    call.setAutoStartService(false);
    bus.asyncCall(call);
}

#endif
