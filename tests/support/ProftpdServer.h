#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "support/ReservedPort.h"

// proftpd with its digest module, a server that proves what it holds: FEAT lists HASH (CRC32,
// MD5, SHA-1, SHA-256, SHA-512; SHA-1 is its default until OPTS HASH chooses another), XSHA256,
// XSHA1, XMD5 and XCRC, and they hash the file on the server's disk. On a free loopback port (reserved, see
// ReservedPort) for the lifetime of the object, in the foreground, with a configuration of its
// own in a temporary folder: one login (klient / demo123, from a passwd file of its own, not
// the system's) whose home, the server's current folder after the login, takes the uploads; no
// chroot (names are relative to the home); passive ports 49152-65534; no syslog, no scoreboard,
// pid or control socket outside the temporary folder.
//
// The server is Debian 12's proftpd-core unpacked, not installed, by scripts/install-proftpd
// into /var/cache/zvp/proftpd (another folder through the environment variable
// ZVP_PROFTPD_DIR). As root the sessions run as nobody (the home belongs to nobody); as another
// user they run as that user.
class ProftpdServer
{
public:
    ~ProftpdServer();

    // The folder proftpd was unpacked into.
    static QString installedAt();
    // Why proftpd cannot run here (not unpacked, a library missing), or empty when it can.
    static QString unavailable();

    // Starts the server; false (with the reason in `why`) when it did not come up.
    bool start(QString *why);
    // Stops the server and its sessions (SIGTERM, then SIGKILL after 5 s).
    void stop();

    quint16 port() const { return m_port; }
    // The login's home: "/" of nothing (no chroot), the current folder after the login, and
    // where the uploads of relative names go.
    QString root() const { return m_dir.filePath(QStringLiteral("home")); }
    QString uploadFolder() const { return root(); }
    QString user() const { return QStringLiteral("klient"); }
    QString password() const { return QStringLiteral("demo123"); }
    // What the server wrote (its log, stderr in the foreground), over all its starts.
    QString log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    ReservedPort m_reserved;
    quint16 m_port = 0;
};
