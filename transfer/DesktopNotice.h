#pragma once

// A word on the desktop when an order ends while its dialog is not in front.
// Linux: a notification through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. Where no bus or no such service runs,
// nothing is shown and nothing waits: the call is sent without waiting for its answer.
// Windows: a balloon of the program's icon in the notification area. The icon is there only
// for the notice and goes when the notice has been shown (or was clicked); where the system has
// no notification area, nothing is shown.

#include <QString>

#ifdef Q_OS_WIN
class QSystemTrayIcon;
// Where a notice goes: the notification area, for this long.
struct NoticeChannel
{
    int shownMs = 10000;
};
// The icon that shows the notices; null before the first notice.
QSystemTrayIcon *NoticeTrayIcon();
#else
#include <QDBusConnection>
// Where a notice goes: a D-Bus connection (the session bus, or a test's own).
using NoticeChannel = QDBusConnection;
#endif

// The channel of the user's desktop (on Linux the session bus).
NoticeChannel DefaultNoticeChannel();

// Shows the notice `summary` / `body` on `channel`.
void ShowDesktopNotice(const QString &summary, const QString &body,
                       const NoticeChannel &channel = DefaultNoticeChannel());
