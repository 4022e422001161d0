#include "support/ProftpdServer.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace {
QString binary()
{
    return ProftpdServer::installedAt() + QStringLiteral("/usr/sbin/proftpd");
}

#ifndef Q_OS_WIN
// The passwd file's password field for `password`: SHA-512 crypt, as proftpd's AuthUserFile
// takes it.
QByteArray passwordHash(const QString &password)
{
    crypt_data data{};
    const char *hash = ::crypt_r(password.toUtf8().constData(), "$6$zvptest$", &data);
    return hash && hash[0] == '$' ? QByteArray(hash) : QByteArray();
}
#endif
} // namespace

ProftpdServer::~ProftpdServer()
{
    stop();
}

QString ProftpdServer::installedAt()
{
    const QString dir = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ZVP_PROFTPD_DIR"));
    return dir.isEmpty() ? QStringLiteral("/var/cache/zvp/proftpd") : dir;
}

QString ProftpdServer::unavailable()
{
#ifdef Q_OS_WIN
    // It would have to run on the Linux side with a passwd file and a home handed to its
    // session user there; the broker (ServerBroker.h) starts pyftpdlib and openssl only.
    return QStringLiteral("proftpd is a Linux server that the Windows tests do not start (its login and "
                          "home are set up with Linux users and modes)");
#endif
    if (!QFile::exists(binary()))
        return QStringLiteral("proftpd is not unpacked in %1 (scripts/install-deps)").arg(installedAt());
    // The program runs (every library it links is there) and knows its version.
    QProcess probe;
    probe.start(binary(), {QStringLiteral("-v")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return QStringLiteral("proftpd in %1 does not run: %2")
            .arg(installedAt(), QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
    return QString();
}

bool ProftpdServer::start(QString *why)
{
#ifdef Q_OS_WIN
    *why = unavailable();
    return false;
#else
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    if (!m_reserved.held() && !m_reserved.reserve()) {
        *why = QStringLiteral("no free loopback port");
        return false;
    }
    m_port = m_reserved.port();
    const bool root = ::geteuid() == 0;
    // As root the sessions run as nobody, who must reach the home through the temporary folder.
    const uint uid = root ? 65534 : ::getuid();
    const uint gid = root ? 65534 : ::getgid();
    QDir().mkpath(this->root());
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::ExeOther);
    if (root && ::chown(QFile::encodeName(this->root()).constData(), uid, gid) != 0) {
        *why = QStringLiteral("cannot hand the home to nobody");
        return false;
    }

    const QByteArray hash = passwordHash(password());
    if (hash.isEmpty()) {
        *why = QStringLiteral("crypt() gave no SHA-512 hash");
        return false;
    }
    // proftpd refuses a passwd file that others may read.
    const QString passwd = m_dir.filePath(QStringLiteral("passwd"));
    {
        QFile f(passwd);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(user().toUtf8() + ':' + hash + ':' + QByteArray::number(uid) + ':' + QByteArray::number(gid)
                       + "::" + QFile::encodeName(this->root()) + ":/bin/sh\n")
                   < 0) {
            *why = f.errorString();
            return false;
        }
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    const QString conf = m_dir.filePath(QStringLiteral("proftpd.conf"));
    QString lines = QStringLiteral(
                        "ServerType standalone\n"
                        "ServerName \"ZVP test proftpd\"\n"
                        // Only on loopback, only this port (never 21), IPv4.
                        "DefaultAddress 127.0.0.1\n"
                        "SocketBindTight on\n"
                        "UseIPv6 off\n"
                        "Port %1\n"
                        "PassivePorts 49152 65534\n"
                        "UseReverseDNS off\n"
                        // Nothing outside the temporary folder: no pid file, scoreboard, control
                        // socket, transfer log or wtmp of the system's; the log goes to stderr.
                        "PidFile %2/proftpd.pid\n"
                        "ScoreboardFile %2/proftpd.scoreboard\n"
                        "ControlsEngine off\n"
                        "TransferLog NONE\n"
                        "WtmpLog off\n"
                        "DelayEngine off\n"
                        // The one login, from a passwd file of its own (not PAM, not /etc/passwd).
                        "AuthOrder mod_auth_file.c\n"
                        "AuthUserFile %3\n"
                        "RequireValidShell off\n"
                        "AllowOverwrite on\n"
                        "AllowStoreRestart on\n"
                        "Umask 022\n"
                        "ModulePath %4/usr/lib/proftpd\n"
                        "LoadModule mod_digest.c\n"
                        "DigestEngine on\n"
                        "DigestAlgorithms all\n"
                        // Every digest from the file as it is now: a file sent again within the
                        // same second must not be answered from a cache.
                        "DigestCache off\n")
                        .arg(m_port)
                        .arg(m_dir.path(), passwd, installedAt());
    // The sessions' user and group: as root nobody's, else the caller's own (proftpd would try
    // to become root otherwise).
    const struct passwd *pw = ::getpwuid(uid);
    const struct group *gr = ::getgrgid(gid);
    if (!pw || !gr) {
        *why = QStringLiteral("no user or group %1:%2 on this system").arg(uid).arg(gid);
        return false;
    }
    lines += QStringLiteral("User %1\nGroup %2\n").arg(QString::fromLocal8Bit(pw->pw_name), QString::fromLocal8Bit(gr->gr_name));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(lines.toUtf8()) < 0) {
        *why = f.errorString();
        return false;
    }
    f.close();

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process.start(binary(), {QStringLiteral("-n"), QStringLiteral("-c"), conf});
    if (!m_process.waitForStarted(10000)) {
        *why = m_process.errorString();
        return false;
    }
    // Up once it greets on its port.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
        if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QTest::qWait(50);
    }
    *why = QStringLiteral("proftpd did not come up: ") + log();
    stop();
    return false;
#endif
}

QString ProftpdServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

void ProftpdServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM: the master process ends its sessions too.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
