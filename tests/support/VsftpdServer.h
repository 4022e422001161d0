#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "support/ReservedPort.h"

// vsftpd, the strict server many print shops run, on a free loopback port for the lifetime of
// the object: anonymous logins, uploads into "up" below the anonymous root, passive and active
// mode. In clear, or with explicit TLS required for logins and data. vsftpd must be started as
// root (it chroots into the anonymous root); the tests skip where it cannot run.
class VsftpdServer
{
public:
    ~VsftpdServer();

    // Why vsftpd cannot run here (not root, not installed), or empty when it can.
    static QString unavailable();

    // Starts the server; with a certificate (certificate and key in one PEM file) logins and data
    // must be encrypted, and an upload must end with close_notify. False (with the reason in
    // `why`) when it did not come up.
    bool start(QString *why, const QString &tlsPem = QString());
    // From the next start: listens on ::1 only (IPv6), not on 127.0.0.1.
    bool ipv6Only = false;
    // Kills the server process.
    void stop();

    quint16 port() const { return m_port; }
    // The anonymous root, as the server's "/" (not writable); uploads go to "up" below it.
    QString root() const { return m_dir.filePath(QStringLiteral("anon")); }
    QString uploadFolder() const { return root() + QStringLiteral("/up"); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    // The listening port, reserved before vsftpd binds it beside the reservation (vsftpd sets
    // SO_REUSEADDR): no other test program is handed it between the choice and the bind.
    ReservedPort m_reserved;
    quint16 m_port = 0;
};
