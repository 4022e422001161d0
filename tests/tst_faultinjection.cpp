// The faults that other tests inject, shown against a client of the test's own that writes
// exactly the bytes it is told to: the real server's one-command-per-read and early-503 modes
// (scripts/ftpserver.py --fault) and the strict firewall of the test relay (FtpRelay). Each
// must hurt commands written together and leave a client that waits for every answer alone.
//
// The control connection is a bare socket, not a QTcpSocket: Qt reports a reset and an orderly
// close alike (RemoteHostClosedError), and the firewall's reset is the point here.
#include "support/FtpRelay.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// How the peer has ended the control connection, as far as the client has seen.
enum class PeerEnd { Open, Closed, Reset };

char *toString(PeerEnd end)
{
    return qstrdup(end == PeerEnd::Open ? "open" : end == PeerEnd::Closed ? "closed" : "reset");
}

// A control connection on a non-blocking socket. Waits run the event loop, so that a relay in
// this process keeps relaying.
class WireClient
{
public:
    ~WireClient()
    {
#ifdef Q_OS_WIN
        if (m_fd != INVALID_SOCKET)
            ::closesocket(m_fd);
#else
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }

    bool open(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef Q_OS_WIN
        // Qt's network module has started winsock by now (the test server's reservation).
        u_long nonBlocking = 1;
        return m_fd != INVALID_SOCKET && ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
               && ::ioctlsocket(m_fd, FIONBIO, &nonBlocking) == 0;
#else
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            return false;
        return ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK) == 0;
#endif
    }

    // Writes `bytes` in one call: one segment on loopback, one read for the peer.
    bool write(const QByteArray &bytes)
    {
#ifdef Q_OS_WIN
        return ::send(m_fd, bytes.constData(), int(bytes.size()), 0) == bytes.size();
#else
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
#endif
    }

    // The next reply's last line ("227 ...", "150 ..."; continuation lines skipped), or empty
    // when none came within `ms`.
    QByteArray reply(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            pump();
            while (m_received.contains('\n')) {
                const qsizetype end = m_received.indexOf('\n') + 1;
                const QByteArray line = m_received.left(end).trimmed();
                m_received.remove(0, end);
                if (line.size() >= 4 && line[3] == ' ')
                    return line;
            }
            if (m_end != PeerEnd::Open || deadline.hasExpired())
                return {};
            QTest::qWait(2);
        }
    }

    // Logs in to the test server and asks for binary transfers.
    bool logIn(const PyFtpServer &server)
    {
        return reply().startsWith("220") && write("USER " + server.user().toUtf8() + "\r\n")
               && reply().startsWith("331") && write("PASS " + server.password().toUtf8() + "\r\n")
               && reply().startsWith("230") && write("TYPE I\r\n") && reply().startsWith("200");
    }

    // Waits up to `ms` for the peer to end the connection; what it did by then.
    PeerEnd end(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        for (pump(); m_end == PeerEnd::Open && !deadline.hasExpired(); pump())
            QTest::qWait(2);
        return m_end;
    }

    // What has come and not been taken as a reply yet.
    QByteArray unread()
    {
        pump();
        return m_received;
    }

private:
    void pump()
    {
        char buffer[4096];
        while (m_end == PeerEnd::Open) {
#ifdef Q_OS_WIN
            const int n = ::recv(m_fd, buffer, int(sizeof buffer), 0);
            const bool reset = n < 0 && ::WSAGetLastError() == WSAECONNRESET;
#else
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            const bool reset = n < 0 && errno == ECONNRESET;
#endif
            if (n > 0)
                m_received.append(buffer, n);
            else if (n == 0)
                m_end = PeerEnd::Closed;
            else if (reset)
                m_end = PeerEnd::Reset;
            else
                return; // EAGAIN: nothing more for now
        }
    }

#ifdef Q_OS_WIN
    SOCKET m_fd = INVALID_SOCKET;
#else
    int m_fd = -1;
#endif
    QByteArray m_received;
    PeerEnd m_end = PeerEnd::Open;
};

// The data port of a 227 reply.
quint16 passivePort(const QByteArray &reply)
{
    const auto m = QRegularExpression(QStringLiteral("(\\d+),(\\d+)\\)")).match(QString::fromLatin1(reply));
    return m.hasMatch() ? quint16(m.captured(1).toUInt() * 256 + m.captured(2).toUInt()) : 0;
}

// Connects to the data port, writes `bytes` and closes: the upload's data connection.
bool sendData(quint16 port, const QByteArray &bytes)
{
    QTcpSocket data;
    data.connectToHost(QHostAddress::LocalHost, port);
    if (!data.waitForConnected(10000))
        return false;
    data.write(bytes);
    while (data.bytesToWrite() > 0)
        if (!data.waitForBytesWritten(10000))
            return false;
    data.disconnectFromHost();
    return data.state() == QAbstractSocket::UnconnectedState || data.waitForDisconnected(10000);
}

const QByteArray Upload = "STOR wynik.bin\r\n";

// How the client writes PASV and the upload's command.
enum class Writing {
    Together,        // "PASV\r\nSTOR name\r\n" in one write
    OneAtATime,      // STOR once the 227 has come
    NoopDuringReply, // one at a time, then NOOP after the 150, before the transfer's 226
};

} // namespace

Q_DECLARE_METATYPE(Writing)
Q_DECLARE_METATYPE(FtpRelay::StrictAction)

class TestFaultInjection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void serverFault_data();
    void serverFault();
    void serverFaultRestOfRead_data();
    void serverFaultRestOfRead();
    void strictFirewall_data();
    void strictFirewall();

private:
    // pyftpdlib with `fault` ("": none), and `control` logged in to it.
    void startLoggedIn(PyFtpServer &server, WireClient &control, const QString &fault);
};

// ---- The real server's faults ----------------------------------------------------------------

void TestFaultInjection::startLoggedIn(PyFtpServer &server, WireClient &control, const QString &fault)
{
    if (!fault.isEmpty())
        server.faults = QStringList{fault};
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    QVERIFY(control.open(server.port()));
    QVERIFY(control.logIn(server));
}

void TestFaultInjection::serverFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<Writing>("writing");
    QTest::addColumn<QByteArray>("afterPassive"); // reply code after the 227, before a NOOP
    QTest::addColumn<bool>("stored");

    // A sound server takes both commands of one write: the upload runs.
    QTest::newRow("sound server, together") << QString() << Writing::Together << QByteArray("150") << true;
    // STOR is lost: the next reply is the NOOP's.
    QTest::newRow("one per read, together") << "onecmdperread" << Writing::Together << QByteArray("200") << false;
    QTest::newRow("early 503, together") << "early503" << Writing::Together << QByteArray("503") << false;
    QTest::newRow("one per read, one at a time") << "onecmdperread" << Writing::OneAtATime << QByteArray("150") << true;
    QTest::newRow("early 503, one at a time") << "early503" << Writing::OneAtATime << QByteArray("150") << true;
}

void TestFaultInjection::serverFault()
{
    QFETCH(QString, fault);
    QFETCH(Writing, writing);
    QFETCH(QByteArray, afterPassive);
    QFETCH(bool, stored);

    PyFtpServer server;
    WireClient control;
    startLoggedIn(server, control, fault);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(control.write(writing == Writing::Together ? "PASV\r\n" + Upload : QByteArray("PASV\r\n")));
    const QByteArray passive = control.reply();
    QVERIFY2(passive.startsWith("227"), passive.constData());
    if (writing == Writing::OneAtATime)
        QVERIFY(control.write(Upload));
    const QByteArray bytes = randomBytes(100000, 7);
    if (stored) {
        QVERIFY(sendData(passivePort(passive), bytes));
        const QByteArray first = control.reply();
        QVERIFY2(first.startsWith(afterPassive), first.constData());
        const QByteArray done = control.reply();
        QVERIFY2(done.startsWith("226"), done.constData());
        QCOMPARE(fileContents(server.root() + QStringLiteral("/wynik.bin")), bytes);
        return;
    }
    // The data connection is there for an upload that the server never began: a STOR that had
    // been taken would answer 150 now, before the NOOP's 200.
    QTcpSocket data;
    data.connectToHost(QHostAddress::LocalHost, passivePort(passive));
    QVERIFY(data.waitForConnected(10000));
    if (afterPassive != "200") {
        const QByteArray refusal = control.reply();
        QVERIFY2(refusal.startsWith(afterPassive), refusal.constData());
    }
    QVERIFY(control.write("NOOP\r\n"));
    const QByteArray noop = control.reply();
    QVERIFY2(noop.startsWith("200"), noop.constData());
    QVERIFY(!QFile::exists(server.root() + QStringLiteral("/wynik.bin")));
    // The connection goes on with commands one at a time.
    QVERIFY(control.write("PWD\r\n"));
    QVERIFY(control.reply().startsWith("257"));
}

void TestFaultInjection::serverFaultRestOfRead_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("second"); // the answer to the line completed in the next read

    // "NOOP\r\nNO" then "OP\r\n": the second NOOP began in the first read.
    QTest::newRow("sound server") << QString() << QByteArray("200");
    // Its start was lost with the read; what is left is no command.
    QTest::newRow("one per read") << "onecmdperread" << QByteArray("500");
    QTest::newRow("early 503") << "early503" << QByteArray("503");
}

void TestFaultInjection::serverFaultRestOfRead()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, second);

    PyFtpServer server;
    WireClient control;
    startLoggedIn(server, control, fault);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(control.write("NOOP\r\nNO"));
    QVERIFY(control.reply().startsWith("200"));
    QVERIFY(control.write("OP\r\n"));
    const QByteArray answer = control.reply();
    QVERIFY2(answer.startsWith(second), answer.constData());
}

// ---- The relay's strict firewall ---------------------------------------------------------------

void TestFaultInjection::strictFirewall_data()
{
    QTest::addColumn<FtpRelay::StrictAction>("action");
    QTest::addColumn<Writing>("writing");
    QTest::addColumn<bool>("acts");

    using A = FtpRelay::StrictAction;
    QTest::newRow("off, together") << A::Off << Writing::Together << false;
    QTest::newRow("reset, together") << A::Reset << Writing::Together << true;
    QTest::newRow("drop, together") << A::Drop << Writing::Together << true;
    QTest::newRow("reset, one at a time") << A::Reset << Writing::OneAtATime << false;
    QTest::newRow("drop, one at a time") << A::Drop << Writing::OneAtATime << false;
    // A 150 is no answer: the NOOP comes before STOR's answer.
    QTest::newRow("reset, NOOP after 150") << A::Reset << Writing::NoopDuringReply << true;
    QTest::newRow("drop, NOOP after 150") << A::Drop << Writing::NoopDuringReply << true;
}

void TestFaultInjection::strictFirewall()
{
    QFETCH(FtpRelay::StrictAction, action);
    QFETCH(Writing, writing);
    QFETCH(bool, acts);

    PyFtpServer server;
    server.extraArguments << QStringLiteral("--log-commands");
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    FtpRelay relay;
    QVERIFY(relay.start(server.port()));
    relay.strictSequence(action);
    WireClient control;
    QVERIFY(control.open(relay.port()));
    QVERIFY(control.logIn(server));

    const QByteArray bytes = randomBytes(70000, 11);
    const QString stored = server.root() + QStringLiteral("/wynik.bin");
    QByteArray passive;
    if (writing == Writing::Together) {
        QVERIFY(control.write("PASV\r\n" + Upload));
    } else {
        QVERIFY(control.write("PASV\r\n"));
        passive = control.reply();
        QVERIFY2(passive.startsWith("227"), passive.constData());
        QVERIFY(control.write(Upload));
        // pyftpdlib answers 150 at once and then waits for the data connection.
        QVERIFY(control.reply().startsWith("150"));
        if (writing == Writing::NoopDuringReply)
            QVERIFY(control.write("NOOP\r\n"));
    }

    if (!acts) {
        if (writing == Writing::Together) {
            passive = control.reply();
            QVERIFY2(passive.startsWith("227"), passive.constData());
            QVERIFY(control.reply().startsWith("150"));
        }
        QVERIFY(sendData(passivePort(passive), bytes));
        const QByteArray done = control.reply();
        QVERIFY2(done.startsWith("226"), done.constData());
        QCOMPARE(fileContents(stored), bytes);
        QCOMPARE(relay.strictActions(), 0);
        QCOMPARE(control.end(0), PeerEnd::Open);
        return;
    }

    // The command that came too early never reaches the server.
    const QByteArray early = writing == Writing::Together ? QByteArray("<- STOR") : QByteArray("<- NOOP");
    if (action == FtpRelay::StrictAction::Reset) {
        QCOMPARE(control.end(), PeerEnd::Reset);
    } else if (writing == Writing::Together) {
        // The server's answer to PASV is swallowed.
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("-> 227")), 10000);
    } else {
        // The data connection goes straight to the server: the upload ends there, and its 226
        // is swallowed. The relay has taken the NOOP first (else the 226 could reach it before
        // the NOOP, which would then no longer come too early).
        QTRY_COMPARE_WITH_TIMEOUT(relay.strictActions(), 1, 10000);
        QVERIFY(sendData(passivePort(passive), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("-> 226")), 10000);
        QCOMPARE(fileContents(stored), bytes);
    }
    QCOMPARE(relay.strictActions(), 1);

    // A new connection is relayed as any other, and watched again. The round trips of its
    // log-in also give the relay time to pass on anything it wrongly still would.
    WireClient next;
    QVERIFY(next.open(relay.port()));
    QVERIFY(next.logIn(server));
    QVERIFY(next.write("PWD\r\n"));
    QVERIFY(next.reply().startsWith("257"));
    QVERIFY(!server.log().contains(QString::fromLatin1(early)));
    if (action == FtpRelay::StrictAction::Drop) {
        QCOMPARE(control.unread(), QByteArray());
        QCOMPARE(control.end(0), PeerEnd::Open);
    }
    QVERIFY(next.write("PASV\r\n" + Upload));
    if (action == FtpRelay::StrictAction::Reset)
        QCOMPARE(next.end(), PeerEnd::Reset);
    else
        QTRY_COMPARE_WITH_TIMEOUT(relay.strictActions(), 2, 10000);
    QCOMPARE(relay.strictActions(), 2);
}

QTEST_GUILESS_MAIN(TestFaultInjection)
#include "tst_faultinjection.moc"
