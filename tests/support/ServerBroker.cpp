/*
 * Lets a Windows test program have processes started, stopped and inspected on the Linux side by
 * asking a broker over a loopback TCP connection. Each request is a JSON object that names its
 * operation; one shared connection writes it as a line and waits for the answering line, one
 * request at a time across threads. The first failure of that connection is final: later requests
 * return the same reason at once. Two helpers rewrite Windows paths into Linux ones for programs
 * that run there.
 */
#include "support/ServerBroker.h"

#ifdef Q_OS_WIN

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace ServerBroker {

namespace {

// The one connection of this program, opened at the first request and never closed: when the
// program ends, the system closes it, and the broker ends what the program had it start.
class Connection
{
public:
    QJsonObject call(const QJsonObject &request, int timeoutMs)
    {
        // Held for the whole exchange, because nothing but their order matches an answer to its
        // request.
        QMutexLocker lock(&m_mutex);
        QString why;
        if (!connectOnce(&why))
            return failure(why);
        QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        while (!line.isEmpty()) {
            const int n = ::send(m_socket, line.constData(), int(line.size()), 0);
            if (n <= 0)
                return broken(QStringLiteral("cannot write to the broker"));
            line.remove(0, n);
        }
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // The buffer is searched before waiting, because an earlier recv() may already have
            // brought the full line, for which select() would wait in vain.
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                const QByteArray answer = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(answer, &error);
                if (!doc.isObject())
                    return broken(QStringLiteral("the broker answered no JSON object: ") + error.errorString());
                return doc.object();
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_socket, &readable);
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return broken(QStringLiteral("the broker did not answer %1 within %2 ms")
                                  .arg(request.value(QStringLiteral("op")).toString())
                                  .arg(timeoutMs));
            // With 2500 ms left this is 2 s and 500000 microseconds.
            timeval tv{long(left / 1000), long((left % 1000) * 1000)};
            if (::select(0, &readable, nullptr, nullptr, &tv) < 0)
                return broken(QStringLiteral("select failed on the broker's connection"));
            // The time ran out without data; the next round finds the deadline reached and gives
            // up.
            if (!FD_ISSET(m_socket, &readable))
                continue;
            char chunk[4096];
            const int n = ::recv(m_socket, chunk, int(sizeof chunk), 0);
            if (n <= 0)
                return broken(QStringLiteral("the broker closed the connection"));
            m_buffer.append(chunk, n);
        }
    }

private:
    static QJsonObject failure(const QString &why)
    {
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
    }

    // A connection that failed in the middle of a request is not used again: its answers would
    // be out of step with the requests.
    QJsonObject broken(const QString &why)
    {
        ::closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        // Kept for connectOnce(), which hands this reason to later calls instead of connecting
        // again.
        m_failed = why;
        return failure(why);
    }

    // ZVP_TEST_BROKER is read at the first request; success and failure are both remembered, so a
    // later change of the variable has no effect.
    bool connectOnce(QString *why)
    {
        if (m_socket != INVALID_SOCKET)
            return true;
        if (!m_failed.isEmpty()) {
            *why = m_failed;
            return false;
        }
        const QString address = qEnvironmentVariable("ZVP_TEST_BROKER");
        const auto m = QRegularExpression(QStringLiteral("^(127\\.0\\.0\\.1):(\\d+)$")).match(address);
        if (!m.hasMatch()) {
            m_failed = QStringLiteral("ZVP_TEST_BROKER is not set to 127.0.0.1:PORT (the Wine test wrapper "
                                      "tests/windows/run-tests starts the broker and sets it)");
            *why = m_failed;
            return false;
        }
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            m_failed = QStringLiteral("WSAStartup failed");
            *why = m_failed;
            return false;
        }
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(u_short(m.captured(2).toUInt()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            if (s != INVALID_SOCKET)
                ::closesocket(s);
            m_failed = QStringLiteral("nobody answers at ZVP_TEST_BROKER=%1").arg(address);
            *why = m_failed;
            return false;
        }
        // The socket is not inherited by the programs this one starts (zvp.exe in some tests):
        // the broker must see the connection close when this program ends.
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        m_socket = s;
        return true;
    }

    // Guards the three members below.
    QMutex m_mutex;
    SOCKET m_socket = INVALID_SOCKET;
    // Bytes received beyond the last answer taken, possibly the start of a next one.
    QByteArray m_buffer;
    // Empty until something fails; the text then stays for the life of the program.
    QString m_failed;
};

Connection &connection()
{
    // Never destroyed: the connection must outlive every server object, static ones included.
    static Connection *c = new Connection;
    return *c;
}

QJsonArray toArray(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

} // namespace

// An empty string means the broker answered the ping with ok; otherwise the text is the reason.
QString unavailable()
{
    const QJsonObject answer = call(QJsonObject{{QStringLiteral("op"), QStringLiteral("ping")}}, 10000);
    return answer.value(QStringLiteral("ok")).toBool() ? QString()
                                                       : answer.value(QStringLiteral("error")).toString();
}

QJsonObject call(const QJsonObject &request, int timeoutMs)
{
    return connection().call(request, timeoutMs);
}

bool start(const QString &program, const QStringList &arguments, const QString &stderrFile,
           const QString &readyPattern, int timeoutMs, int *id, qint64 *pid, QString *captured,
           QString *why)
{
    // The broker gets timeoutMs itself and is waited for 10 s longer, 15 s for 5000 ms, so that
    // its own report of a failed start still arrives. Giving up first would break the connection
    // for the rest of the program.
    const QJsonObject answer = call(QJsonObject{{QStringLiteral("op"), QStringLiteral("start")},
                                                {QStringLiteral("program"), program},
                                                {QStringLiteral("args"), toArray(arguments)},
                                                {QStringLiteral("stderr"), stderrFile},
                                                {QStringLiteral("ready"), readyPattern},
                                                {QStringLiteral("timeout_ms"), timeoutMs}},
                                    timeoutMs + 10000);
    // On failure `why` alone is set; id, pid and captured keep their values.
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        *why = answer.value(QStringLiteral("error")).toString() + QLatin1Char('\n')
               + answer.value(QStringLiteral("output")).toString();
        return false;
    }
    *id = answer.value(QStringLiteral("id")).toInt();
    *pid = qint64(answer.value(QStringLiteral("pid")).toDouble());
    *captured = answer.value(QStringLiteral("captured")).toString();
    return true;
}

void stop(int id, bool terminate)
{
    // The answer is ignored, but waiting for it means the broker has dealt with the stop by the
    // time this returns, unless the request failed.
    call(QJsonObject{{QStringLiteral("op"), QStringLiteral("stop")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("terminate"), terminate}},
         20000);
}

int run(const QString &program, const QStringList &arguments, const QString &workingDir,
        int timeoutMs, QByteArray *output)
{
    const QJsonObject answer = call(QJsonObject{{QStringLiteral("op"), QStringLiteral("run")},
                                                {QStringLiteral("program"), program},
                                                {QStringLiteral("args"), toArray(arguments)},
                                                {QStringLiteral("cwd"), workingDir},
                                                {QStringLiteral("timeout_ms"), timeoutMs}},
                                    timeoutMs + 10000);
    // Filled before the check below, so a caller that gets -1 can read the broker's error here.
    if (output)
        *output = (answer.value(QStringLiteral("output")).toString() + answer.value(QStringLiteral("error")).toString())
                      .toLocal8Bit();
    if (!answer.value(QStringLiteral("ok")).toBool())
        return -1;
    return answer.value(QStringLiteral("exit")).toInt(-1);
}

bool holdsOpen(qint64 pid, const QString &path)
{
    // JSON numbers are doubles here, which hold whole numbers up to 2^53 exactly, so a process id
    // passes unchanged.
    const QJsonObject answer = call(QJsonObject{{QStringLiteral("op"), QStringLiteral("holds_open")},
                                                {QStringLiteral("pid"), double(pid)},
                                                {QStringLiteral("path"), path}},
                                    10000);
    // A failed request also gives false, so false alone does not prove the file closed.
    return answer.value(QStringLiteral("ok")).toBool() && answer.value(QStringLiteral("open")).toBool();
}

bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

namespace {
const QRegularExpression &drivePath()
{
    // The slash after the colon is required: "C:\x" and "C:/x" match, "C:x" does not.
    static const QRegularExpression re(QStringLiteral("^([A-Za-z]):[\\\\/]"));
    return re;
}
} // namespace

// Wine reaches a drive through the link of that name in the prefix's dosdevices folder, while z:
// is taken as the root of the Linux file system. "Z:\tmp\x" becomes "/tmp/x"; "C:\a" with
// WINEPREFIX=/w becomes "/w/dosdevices/c:/a".
QString linuxPath(const QString &windowsPath)
{
    QString path = QDir::fromNativeSeparators(windowsPath);
    if (!drivePath().match(path).hasMatch()) {
        if (path.startsWith(QLatin1Char('/')) || path.isEmpty())
            return path; // already a Linux path (or a path on the current drive's root)
        path = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
        if (!drivePath().match(path).hasMatch())
            return path;
    }
    // Lower case, as the links in dosdevices are named and Linux tells the cases apart.
    const QChar drive = path.at(0).toLower();
    const QString rest = path.mid(2); // "/tmp/x"
    if (drive == QLatin1Char('z'))
        return rest;
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    return (prefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.wine") : prefix)
           + QStringLiteral("/dosdevices/") + drive + QLatin1Char(':') + rest;
}

QStringList linuxArguments(const QStringList &arguments)
{
    QStringList out;
    static const QRegularExpression option(QStringLiteral("^(--[A-Za-z0-9-]+=)([A-Za-z]:[\\\\/].*)$"));
    // Arguments without a drive are not passed to linuxPath(), which would turn a plain word such
    // as "--port" into an absolute path. "--tls-cert=Z:\c.pem" keeps its option part and becomes
    // "--tls-cert=/c.pem".
    for (const QString &a : arguments) {
        if (drivePath().match(a).hasMatch()) {
            out << linuxPath(a);
        } else if (const auto m = option.match(a); m.hasMatch()) {
            out << m.captured(1) + linuxPath(m.captured(2));
        } else {
            out << a;
        }
    }
    return out;
}

} // namespace ServerBroker

#endif // Q_OS_WIN
