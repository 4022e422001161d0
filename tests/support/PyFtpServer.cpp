#include "support/PyFtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QRegularExpression>

#include "support/ServerBroker.h"

PyFtpServer::PyFtpServer(const QString &user, const QString &password)
    : m_user(user), m_password(password)
{
}

PyFtpServer::~PyFtpServer()
{
    kill();
}

bool PyFtpServer::start(quint16 port)
{
    const bool reserved = host == QLatin1String("127.0.0.1");
    if (port == 0 && reserved) {
        // The script could bind port 0 itself and report the port it got, but a server that is
        // killed and started again must find its port free: the port is reserved first and
        // kept, and the script binds it beside the reservation.
        if (!m_reserved.held() && !m_reserved.reserve()) {
            m_output = QStringLiteral("no free loopback port");
            return false;
        }
        port = m_reserved.port();
    }
    QStringList arguments{QStringLiteral(ZVP_SOURCE_DIR "/scripts/ftpserver.py"),
                          QStringLiteral("--host"), host,
                          QStringLiteral("--port"), QString::number(port),
                          QStringLiteral("--root"), m_root.path(),
                          QStringLiteral("--user"), m_user,
                          QStringLiteral("--password"), m_password,
                          QStringLiteral("--quiet")};
    arguments += extraArguments;
    for (const QString &f : faults)
        arguments << QStringLiteral("--fault") << f;
#ifdef Q_OS_WIN
    // Under Wine the script runs on the Linux side (see ServerBroker.h), with the folders as
    // Linux paths; the log goes to the same file, which this side reads.
    kill();
    QString captured;
    QString why;
    if (!ServerBroker::start(QStringLiteral(ZVP_PYTHON), ServerBroker::linuxArguments(arguments),
                             ServerBroker::linuxPath(m_logDir.filePath(QStringLiteral("server.log"))),
                             QStringLiteral("PORT (\\d+)"), 15000, &m_brokerId, &m_pid, &captured, &why)) {
        m_brokerId = -1;
        m_pid = 0;
        m_output = why + log();
        return false;
    }
    if (captured.toUInt() == port || (port == 0 && captured.toUInt() > 0)) {
        m_port = quint16(captured.toUInt());
        return true;
    }
    m_output = QStringLiteral("listening on another port (%1) than %2\n").arg(captured).arg(port) + log();
    kill();
    return false;
#else
    m_process.setProgram(QStringLiteral(ZVP_PYTHON));
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The log goes to a file: a pipe that nobody reads while the test waits for a program of its
    // own would fill and stop the server in the middle of a command.
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    // The script prints "PORT <n>" once it listens (on the port it was given).
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        out += m_process.readAllStandardOutput();
        const auto m = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromLatin1(out));
        if (m.hasMatch()) {
            if (m.captured(1).toUInt() == port || (port == 0 && m.captured(1).toUInt() > 0)) {
                m_port = quint16(m.captured(1).toUInt());
                return true;
            }
            out += "\nlistening on another port than " + QByteArray::number(port);
            break;
        }
    }
    m_output = QString::fromLocal8Bit(out) + log();
    kill();
    return false;
#endif
}

QString PyFtpServer::log()
{
    QFile file(m_logDir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool PyFtpServer::holdsOpen(const QString &path) const
{
#ifdef Q_OS_WIN
    return m_pid > 0 && ServerBroker::holdsOpen(m_pid, ServerBroker::linuxPath(path));
#endif
    const qint64 pid = m_process.processId();
    if (pid <= 0)
        return false;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == wanted)
            return true;
    }
    return false;
}

void PyFtpServer::kill()
{
#ifdef Q_OS_WIN
    if (m_brokerId >= 0)
        ServerBroker::stop(m_brokerId);
    m_brokerId = -1;
    m_pid = 0;
    return;
#endif
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PyFtpServer::restart()
{
    kill();
    // The port is still reserved (nobody else could take it); the listening socket uses
    // SO_REUSEADDR, and a few tries cover a slow release of the killed process's socket.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (start(m_reserved.held() ? 0 : m_port))
            return true;
        QThread::msleep(100);
    }
    return false;
}
