#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/ReservedPort.h"

// A real FTP server (pyftpdlib, scripts/ftpserver.py) on a free loopback port with a temporary
// root folder, for the lifetime of the object. The port stays reserved for the object (see
// ReservedPort) from the first start on: while the server is killed, a connection to it is
// refused, and the server comes back on it, however many other test programs start servers in
// the meantime.
class PyFtpServer
{
public:
    explicit PyFtpServer(const QString &user = QStringLiteral("klient"),
                         const QString &password = QStringLiteral("demo123"));
    ~PyFtpServer();

    // Starts the server (on `port`, or on the object's reserved port when 0); false when it did
    // not come up.
    bool start(quint16 port = 0);
    // Kills the server process at once (SIGKILL): connections drop without any reply.
    void kill();
    // Starts it again on the same port with the same root.
    bool restart();

    // The address it listens on, from the next start: another one than 127.0.0.1 (::1) gets a
    // port of the system's choice at each start, without the reservation.
    QString host = QStringLiteral("127.0.0.1");

    // Misbehaviours of the server (scripts/ftpserver.py --fault), used by the next start.
    QStringList faults;

    quint16 port() const { return m_port; }
    QString root() const { return m_root.path(); }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString serverOutput() const { return m_output; }
    // What the server wrote to stderr so far, over all its starts (its log; every command with
    // --log-commands).
    QString log();

    // Whether the server process has the file at `path` open (its descriptors, as the system
    // lists them): a file it no longer holds receives nothing more.
    bool holdsOpen(const QString &path) const;

    // More options of scripts/ftpserver.py (--tls-cert, --tls-required, --log-commands, ...),
    // used by the next start.
    QStringList extraArguments;

private:
    QString m_user;
    QString m_password;
    QTemporaryDir m_root;
    QTemporaryDir m_logDir;
    QProcess m_process;
    // On Windows the server runs on the Linux side, started by the broker (ServerBroker.h):
    // its number there and its Linux process id; -1 and 0 while none runs.
    int m_brokerId = -1;
    qint64 m_pid = 0;
    ReservedPort m_reserved;
    quint16 m_port = 0;
    QString m_output;
};
