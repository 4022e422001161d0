// The socket layer the FTP engine stands on: events come from the event loop and never inside the
// call that caused them, pause holds events back, the sending side can be shut down while
// receiving goes on, and error texts carry their number. (The engine's own later calls, and an
// exception that escapes a handler, are tried in tst_ftpcontrol and tst_ftpcontrolsafety.)
#include "platform/AsyncSocket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "support/EventLoop.h"
#include "support/ReservedPort.h"

#include <cerrno>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#endif

namespace {

// Bytes received on the socket `fd` that the kernel still holds.
qint64 kernelQueued(qintptr fd)
{
#ifdef Q_OS_WIN
    u_long n = 0;
    return fd >= 0 && ::ioctlsocket(SOCKET(fd), FIONREAD, &n) == 0 ? qint64(n) : 0;
#else
    int n = 0;
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &n) == 0 ? qint64(n) : 0;
#endif
}

// The named group of the first key share a TLS ClientHello offers (RFC 8446 4.2.8), or -1 when
// `hello` is no whole ClientHello with a key share.
int firstKeyShareGroup(const QByteArray &hello)
{
    const auto u8 = [&](qsizetype i) { return i < hello.size() ? int(quint8(hello[i])) : -1; };
    const auto u16 = [&](qsizetype i) { return u8(i) < 0 || u8(i + 1) < 0 ? -1 : u8(i) << 8 | u8(i + 1); };
    if (u8(0) != 0x16 || u8(5) != 0x01)
        return -1;
    qsizetype i = 5 + 4 + 2 + 32;      // handshake header, version, random
    i += 1 + u8(i);                    // session id
    i += 2 + u16(i);                   // cipher suites
    i += 1 + u8(i);                    // compression methods
    const qsizetype end = i + 2 + u16(i);
    for (i += 2; i + 4 <= end && i + 4 <= hello.size(); i += 4 + u16(i + 2)) {
        if (u16(i) == 0x0033)          // key_share: the client shares' length, then the first group
            return u16(i + 6);
    }
    return -1;
}

} // namespace

class TestFtpSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eventsComeFromTheEventLoop();
    void pauseHoldsEvents();
    void halfCloseKeepsReceiving();
    void listenReportsPortInUse();
    void errorText_data();
    void errorText();
    void keyShareOfTheAgreedGroup_data();
    void keyShareOfTheAgreedGroup();
};

void TestFtpSocket::eventsComeFromTheEventLoop()
{
    // The server's port stays reserved once it has closed, so that the connection made then is
    // refused and no other test program can start a server there in between.
    ReservedPort port;
    QVERIFY(port.reserve());
    port.yieldToServer(); // (on Windows the port is the server's alone: see ReservedPort)
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port.port()));
    TAsyncSocket s;
    int depth = 0;
    QList<QString> events;
    auto record = [&](const char *name) {
        return [&, name](TAsyncSocket *, int e) {
            QCOMPARE(depth, 0);
            events << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(e);
        };
    };
    s.OnDnsLookupDone = record("lookup");
    s.OnSessionConnected = record("connected");
    s.OnDataSent = record("sent");
    s.OnSessionClosed = record("closed");
    ++depth;
    s.DnsLookup(QStringLiteral("127.0.0.1"));
    --depth;
    QTRY_COMPARE(events, QStringList{QStringLiteral("lookup 0")});
    QCOMPARE(s.DnsResult(), QStringLiteral("127.0.0.1"));
    s.Addr = s.DnsResult();
    s.Port = QString::number(server.serverPort());
    ++depth;
    s.Connect();
    --depth;
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.last(), QStringLiteral("connected 0"));
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    ++depth;
    QCOMPARE(s.SendStr("hello"), qint64(5));
    --depth;
    QTRY_COMPARE(events.last(), QStringLiteral("sent 0"));
    QCOMPARE(s.BufferedByteCount(), qint64(0));
    QByteArray atPeer;
    QTRY_COMPARE((atPeer += peer->readAll()), QByteArray("hello"));
    ++depth;
    s.Close();
    --depth;
    QTRY_COMPARE(events.last(), QStringLiteral("closed 0"));
    // A refused connection is reported through the connected event with its number.
    events.clear();
    server.close();
    ++depth;
    s.Connect();
    --depth;
    QTRY_COMPARE(events, QStringList{QStringLiteral("connected %1").arg(ECONNREFUSED)});
    // An aborted socket fires nothing.
    events.clear();
    s.Abort();
    // Whatever the abort queued has been delivered by now.
    QVERIFY(deliverPosted());
    QVERIFY(events.isEmpty());
}

void TestFtpSocket::pauseHoldsEvents()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TAsyncSocket s;
    QByteArray got;
    s.OnDataAvailable = [&got](TAsyncSocket *sock, int) {
        char buf[4];
        const qint64 n = sock->Receive(buf, sizeof buf); // a small read: the rest is offered again
        if (n > 0)
            got.append(buf, int(n));
    };
    s.Addr = QStringLiteral("127.0.0.1");
    s.Port = QString::number(server.serverPort());
    s.Connect();
    QTRY_VERIFY(server.hasPendingConnections());
    QTRY_VERIFY(s.Connected());
    QTcpSocket *peer = server.nextPendingConnection();
    s.Pause();
    peer->write("0123456789");
    peer->flush();
    // The bytes have arrived (in the kernel, or taken into the layer's buffer), and what their
    // arrival set off has been delivered: no data event while paused.
    QTRY_COMPARE(kernelQueued(s.Descriptor()) + s.BytesAvailable(), qint64(10));
    QVERIFY(deliverPosted());
    QVERIFY(got.isEmpty());
    s.Resume();
    QTRY_COMPARE(got, QByteArray("0123456789"));
}

void TestFtpSocket::halfCloseKeepsReceiving()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TAsyncSocket s;
    QByteArray got;
    bool closed = false;
    s.OnDataAvailable = [&got](TAsyncSocket *sock, int) {
        char buf[64];
        const qint64 n = sock->Receive(buf, sizeof buf);
        if (n > 0)
            got.append(buf, int(n));
    };
    s.OnSessionClosed = [&closed](TAsyncSocket *, int) { closed = true; };
    s.Addr = QStringLiteral("127.0.0.1");
    s.Port = QString::number(server.serverPort());
    s.Connect();
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(s.Connected());
    s.SendStr("last bytes");
    // Everything has left the socket's own buffer before the sending side is shut, so the shutdown
    // cannot overtake the data.
    QTRY_COMPARE(s.BufferedByteCount(), qint64(0));
    s.ShutDown(1);
    // The peer reads the data and then the end of it.
    QByteArray atPeer;
    // The comma expression drains the peer before it looks at the state, so bytes that arrive
    // together with the end of the stream are still collected.
    QTRY_VERIFY((atPeer += peer->readAll(), peer->state() != QAbstractSocket::ConnectedState));
    QCOMPARE(atPeer, QByteArray("last bytes"));
    // Receiving stayed open: the close comes from the peer's side.
    QTRY_VERIFY(closed);
}

void TestFtpSocket::listenReportsPortInUse()
{
    QTcpServer taken;
    // Held on all IPv4 addresses, the same address the socket asks for below, so that the two
    // really collide.
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 0));
    TAsyncSocket s;
    s.Addr = QStringLiteral("0.0.0.0");
    s.Port = QString::number(taken.serverPort());
    bool thrown = false;
    try {
        s.Listen();
    } catch (const ESocketException &e) {
        thrown = e.code() == EADDRINUSE;
    }
    QVERIFY(thrown);
    QCOMPARE(s.LastError, EADDRINUSE);
    // Port 0 lets the system choose a free port, which GetXPort() then reports. The success must
    // also clear the LastError left by the failed attempt.
    s.Port = QStringLiteral("0");
    s.Listen();
    QCOMPARE(s.LastError, 0);
    QVERIFY(s.GetXPort() != 0);
    QCOMPARE(s.State(), wsListening);
}

void TestFtpSocket::errorText_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("number");
    // Built from the constant because the value of ECONNREFUSED differs between systems.
    QTest::newRow("refused") << int(ECONNREFUSED) << QStringLiteral(" (#%1)").arg(ECONNREFUSED);
    QTest::newRow("lookup") << 11001 << QStringLiteral(" (#11001)");
}

void TestFtpSocket::errorText()
{
    QFETCH(int, error);
    QFETCH(QString, number);
    const QString text = TAsyncSocket::ErrorDesc(error);
    QVERIFY2(text.endsWith(number), qPrintable(text));
    // There must be some words before the number; which ones is left open, as the wording may
    // depend on the system.
    QVERIFY(text.size() > number.size());
}

QTEST_GUILESS_MAIN(TestFtpSocket)
// A data connection's handshake leads with the key share of the group its control connection
// agreed on: a server that takes only that group (vsftpd takes P-256) would otherwise answer with
// a HelloRetryRequest, one round trip more per file. Without a group the usual order stands.
void TestFtpSocket::keyShareOfTheAgreedGroup_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("named"); // RFC 8446 NamedGroup of the first key share
    QTest::newRow("P-256 agreed") << "P-256" << 0x0017;
    QTest::newRow("P-384 agreed") << "P-384" << 0x0018;
    QTest::newRow("X25519 agreed") << "X25519" << 0x001d;
    QTest::newRow("none known: the default") << "" << 0x001d;
}

void TestFtpSocket::keyShareOfTheAgreedGroup()
{
    QFETCH(QString, group);
    QFETCH(int, named);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TAsyncSocket s;
    bool connected = false;
    s.OnSessionConnected = [&](TAsyncSocket *, int e) { connected = e == 0; };
    s.SetTlsCapable(true);
    s.Addr = QStringLiteral("127.0.0.1");
    s.Port = QString::number(server.serverPort());
    s.Connect();
    QTRY_VERIFY(connected);
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    TTlsClientSettings settings;
    settings.peerName = QStringLiteral("localhost");
    settings.keyGroup = group;
    QVERIFY(s.StartTls(settings));
    QByteArray hello;
    QTRY_VERIFY((hello += peer->readAll(), firstKeyShareGroup(hello) >= 0));
    QCOMPARE(firstKeyShareGroup(hello), named);
}

#include "tst_ftpsocket.moc"
