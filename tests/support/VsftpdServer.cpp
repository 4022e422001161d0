#include "support/VsftpdServer.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
const QString Vsftpd = QStringLiteral("/usr/sbin/vsftpd");
}

VsftpdServer::~VsftpdServer()
{
    stop();
}

QString VsftpdServer::unavailable()
{
#ifdef Q_OS_WIN
    // Under Wine it would have to run on the Linux side as root, chrooted into a folder whose
    // owner and modes only the Linux side can set; the broker (ServerBroker.h) starts pyftpdlib
    // and openssl only.
    return QStringLiteral("vsftpd is a Linux server that the Windows tests do not start (it needs root "
                          "and a chroot folder set up on the Linux side)");
#endif
#ifndef Q_OS_WIN
    if (::geteuid() != 0)
        return QStringLiteral("vsftpd must be started as root (CI runs the tests as root)");
#endif
    if (!QFile::exists(Vsftpd))
        return QStringLiteral("vsftpd is not installed (scripts/install-deps)");
    return QString();
}

bool VsftpdServer::start(QString *why, const QString &tlsPem)
{
#ifdef Q_OS_WIN
    *why = unavailable();
    return false;
#endif
    if (ipv6Only) {
        // A port nobody uses on ::1: one the system hands out, let go just before vsftpd binds it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) {
            *why = QStringLiteral("no IPv6 loopback (::1) here");
            return false;
        }
        m_port = probe.serverPort();
    } else {
        if (!m_reserved.reserve()) {
            *why = QStringLiteral("no free loopback port");
            return false;
        }
        m_port = m_reserved.port();
    }
    const QString anon = root();
    QDir().mkpath(uploadFolder());
    QDir().mkpath(QStringLiteral("/var/run/vsftpd/empty"));
    // The anonymous root is chrooted into and must not be writable; uploads go below it.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(anon, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(uploadFolder(), QFileDevice::Permissions(0x7777));
    const QString conf = m_dir.filePath(QStringLiteral("vsftpd.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) {
        *why = f.errorString();
        return false;
    }
    QString lines = QStringLiteral(
                        "%3listen_port=%1\nbackground=NO\n"
                        "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                        "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_root=%2\n"
                        "pasv_enable=YES\nport_enable=YES\nseccomp_sandbox=NO\n"
                        // What an upload made may be listed (an order checks its sizes by LIST).
                        "anon_umask=022\n"
                        "secure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n")
                        .arg(m_port)
                        .arg(anon, ipv6Only ? QStringLiteral("listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n")
                                            : QStringLiteral("listen=YES\nlisten_address=127.0.0.1\n"));
    if (!tlsPem.isEmpty()) {
        lines += QStringLiteral(
                     "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                     "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                     // An upload must end with close_notify: a bare end of the TCP stream is refused.
                     "strict_ssl_read_eof=YES\n"
                     "rsa_cert_file=%1\nrsa_private_key_file=%1\n")
                     .arg(tlsPem);
    }
    f.write(lines.toLatin1());
    f.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(Vsftpd, {conf});
    if (!m_process.waitForStarted(10000)) {
        *why = m_process.errorString();
        return false;
    }
    // Up once it answers on its port.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(ipv6Only ? QHostAddress(QHostAddress::LocalHostIPv6) : QHostAddress(QHostAddress::LocalHost), m_port);
        if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QTest::qWait(50);
    }
    *why = QStringLiteral("vsftpd did not come up: ") + QString::fromLocal8Bit(m_process.readAll());
    return false;
}

void VsftpdServer::stop()
{
    // Does nothing when the process is not running, so a second call, or the destructor after
    // stop(), is harmless.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
