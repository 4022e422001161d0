#pragma once

// A word on the desktop when an order ends while its dialog is not in front: a notification
// through the freedesktop notification service (org.freedesktop.Notifications) on the session
// bus. Where no bus or no such service runs, nothing is shown and nothing waits: the call is
// sent without waiting for its answer.

#include <QDBusConnection>
#include <QString>

// Sends the notification `summary` / `body` on `bus` (default: the session bus).
void ShowDesktopNotice(const QString &summary, const QString &body,
                       const QDBusConnection &bus = QDBusConnection::sessionBus());
