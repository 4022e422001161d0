#pragma once

#include <QString>
#include <QStringList>

class TFtpClient;

// Aims `ftp` at a server on 127.0.0.1:`port` with that login; its display lines go to `trace`.
void aimAtLoopback(TFtpClient &ftp, quint16 port, const QString &user, const QString &password,
                   QStringList *trace);

// Sends `local` as `remote` and waits for the end: APPE from `held` when `held` is 0 or more (the
// server holds that much of it), else STOR. True when the upload ended well.
bool storeOrAppend(TFtpClient &ftp, const QString &local, const QString &remote, qint64 held);

// The trace shows `command` ("> STOR name") written in the same write as PASV: its line comes
// right after "> PASV", before the 227.
bool writtenWithPassive(const QStringList &trace, const QString &command);
