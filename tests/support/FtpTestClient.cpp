/*
 * Sets up a TFtpClient for loopback, runs its uploads synchronously and examines the trace it
 * leaves.
 */
#include "support/FtpTestClient.h"

#include "ftp/FtpClient.h"

void aimAtLoopback(TFtpClient &ftp, quint16 port, const QString &user, const QString &password,
                   QStringList *trace)
{
    // The connection keeps the raw pointer, so the list must outlive the client's signals.
    QObject::connect(&ftp, &TCustomFtpCli::display, &ftp, [trace](const QString &line) { *trace << line; });
    ftp.setHostName(QStringLiteral("127.0.0.1"));
    ftp.setPort(QString::number(port));
    ftp.setUserName(user);
    ftp.setPassWord(password);
}

bool storeOrAppend(TFtpClient &ftp, const QString &local, const QString &remote, qint64 held)
{
    ftp.setLocalFileName(local);
    ftp.setHostFileName(remote);
    // A negative `held` means a plain upload from position 0, while 0 still appends.
    ftp.setResumePosition(qMax<qint64>(held, 0));
    return ftp.RunSync([&ftp, held] {
        if (held >= 0)
            ftp.AppendAsync();
        else
            ftp.PutAsync();
    });
}

bool writtenWithPassive(const QStringList &trace, const QString &command)
{
    const qsizetype pasv = trace.indexOf(QStringLiteral("> PASV"));
    // Only the first PASV counts, and a reply traced between the two commands gives false.
    return pasv >= 0 && trace.value(pasv + 1) == command;
}
