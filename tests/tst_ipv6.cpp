// Servers reachable over IPv6: a whole order to pyftpdlib and to vsftpd listening on ::1 only,
// the data connection asked for with EPSV (and PASV for the rest of a session whose server
// refuses it), and a name with an IPv6 and an IPv4 address whose IPv6 address leads nowhere:
// the IPv4 one is tried after a head start, not after the connect timeout. On IPv4, EPSV where
// FEAT offers it, and PASV where the path does not let it through.
#include "ftp/FtpFullClient.h"
#include "order/OrderSender.h"
#include "platform/AsyncSocket.h"
#include "support/OrderTestSupport.h"
#include "support/PyFtpServer.h"
#include "support/ScriptedClient.h"
#include "support/TestFiles.h"
#include "support/VsftpdServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <memory>

namespace {

bool HaveIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// A port on ::1 (or 127.0.0.1) that takes no connection and answers none: its listening
// socket's backlog is full, so the system drops every further connection attempt without a
// word, as a route that leads nowhere does, or a firewall that drops what it did not open.
class SilentPort
{
public:
    ~SilentPort()
    {
        for (const auto fd : m_fds)
#ifdef Q_OS_WIN
            ::closesocket(fd);
#else
            ::close(fd);
#endif
    }
    // Binds `port` (0: any) on ::1, or on 127.0.0.1 with `ipv4`; false when it cannot, or when
    // the system still answers.
    bool open(quint16 port, bool ipv4 = false)
    {
        const auto listener = ::socket(ipv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
        m_fds.push_back(listener);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = htons(port);
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4.sin_port = htons(port);
        const bool bound = ipv4 ? ::bind(listener, reinterpret_cast<sockaddr *>(&a4), sizeof a4) == 0
                                : ::bind(listener, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0;
        if (!bound || ::listen(listener, 0) != 0)
            return false;
        sockaddr_storage got{};
        socklen_t len = sizeof got;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&got), &len);
        m_port = ntohs(ipv4 ? reinterpret_cast<sockaddr_in *>(&got)->sin_port
                            : reinterpret_cast<sockaddr_in6 *>(&got)->sin6_port);
        const QHostAddress host(ipv4 ? QHostAddress::LocalHost : QHostAddress::LocalHostIPv6);
        // Fill the backlog, then check that one more attempt gets no answer.
        for (int i = 0; i < 4; ++i) {
            auto *s = new QTcpSocket;
            s->connectToHost(host, m_port);
            m_fillers.emplace_back(s);
        }
        QTest::qWait(200);
        QTcpSocket probe;
        probe.connectToHost(host, m_port);
        // A refusal or a connection would come within the wait; a timeout is silence.
        return !probe.waitForConnected(500) && probe.error() == QAbstractSocket::SocketTimeoutError;
    }

    quint16 port() const { return m_port; }

private:
    quint16 m_port = 0;
    std::vector<decltype(::socket(0, 0, 0))> m_fds;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

class TestIPv6 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void wholeOrder_data();
    void wholeOrder();
    void extendedPassive_data();
    void extendedPassive();
    void dualStackName_data();
    void dualStackName();
    void ipv4FirstAfterDataFailsOnIPv6();
    void epsvWithoutDataConnectionOnIPv4();
    void laterFailureIsNotTheTransfersOnIPv4();

private:
    TSettings settings(const QString &host, quint16 port, const QString &login, const QString &password) const;
    // Sends `order` and waits for its end.
    void send(TOrder &order, const TSettings &s);

    QTemporaryDir m_deployment;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<TOrderSender> m_sender;
    QStringList m_trace;
    QStringList m_states;
    bool m_haveIPv6 = false;
};

void TestIPv6::initTestCase()
{
    m_haveIPv6 = HaveIPv6Loopback();
    QVERIFY(useDeploymentFile(m_deployment, "InternalAddress=::1\r\nCodePage=windows-1250\r\nRetries=0\r\n"));
}

void TestIPv6::init()
{
    // The IPv4 cases run wherever there is loopback at all.
    const QByteArray function(QTest::currentTestFunction());
    const bool ipv4 = function.endsWith("OnIPv4") || QByteArray(QTest::currentDataTag()).startsWith("IPv4");
    if (!m_haveIPv6 && !ipv4)
        QSKIP("no IPv6 loopback (::1) on this machine");
    m_local = std::make_unique<QTemporaryDir>();
    m_sender = std::make_unique<TOrderSender>();
    m_trace.clear();
    m_states.clear();
    connect(m_sender.get(), &TOrderSender::trace, this, [this](const QString &line) { m_trace << line; });
    connect(m_sender.get(), &TOrderSender::stateChanged, this,
            [this](TOrderSender::State, TOrderSender::State to) { m_states << TOrderSender::StateName(to); });
}

void TestIPv6::cleanup()
{
    m_sender.reset();
    m_local.reset();
    TAsyncSocket::SetFixedLookups({});
}

TSettings TestIPv6::settings(const QString &host, quint16 port, const QString &login, const QString &password) const
{
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = host;
    s.Ftp2 = host;
    s.Port = QString::number(port);
    s.Login = login;
    s.Password = password;
    s.InternalAddress = host;
    s.Retries = 0;
    return s;
}

void TestIPv6::send(TOrder &order, const TSettings &s)
{
    QCOMPARE(m_sender->Send(order, s), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 60000);
}

// ---- A whole order over IPv6 -----------------------------------------------------------------

void TestIPv6::wholeOrder_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("host"); // Ftp1 and Ftp2 as the deployment file writes them
    QTest::newRow("pyftpdlib on ::1") << "pyftpdlib" << "::1";
    QTest::newRow("pyftpdlib on ::1, in brackets") << "pyftpdlib" << "[::1]";
    QTest::newRow("vsftpd on ::1 only") << "vsftpd" << "::1";
}

// Every file byte for byte, the data connections asked for with EPSV (no PASV, which speaks of
// IPv4), and the location in start.txt with the address in brackets.
void TestIPv6::wholeOrder()
{
    QFETCH(QString, server);
    QFETCH(QString, host);
    PyFtpServer py;
    VsftpdServer vsftpd;
    QString root;
    TSettings s;
    if (server == QLatin1String("pyftpdlib")) {
        py.host = QStringLiteral("::1");
        QVERIFY2(py.start(), qPrintable(py.serverOutput()));
        root = py.root();
        s = settings(host, py.port(), py.user(), py.password());
    } else {
        const QString unavailable = VsftpdServer::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        vsftpd.ipv6Only = true;
        QString why;
        QVERIFY2(vsftpd.start(&why), qPrintable(why));
        // The anonymous root is not writable: the orders' folder is there already.
        root = vsftpd.root();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/zamowienia")));
        QFile::setPermissions(root + QStringLiteral("/zamowienia"), QFileDevice::Permissions(0x7777));
        s = settings(host, vsftpd.port(), QStringLiteral("anonymous"), QStringLiteral("zvp@example.test"));
        // Nothing answers on 127.0.0.1 at that port.
        QTcpSocket v4;
        v4.connectToHost(QHostAddress::LocalHost, vsftpd.port());
        QVERIFY(!v4.waitForConnected(2000) || !v4.waitForReadyRead(500));
    }
    TOrder order;
    const QString a = makeVariedFile(m_local->filePath(QStringLiteral("okladka.pdf")), 300000, 1);
    const QString b = makeVariedFile(m_local->filePath(QStringLiteral("srodek.prn")), 2 * 1024 * 1024 + 3, 2);
    QVERIFY(order.Add(a, stPrepared));
    QVERIFY(order.Add(b, stPrepared));
    send(order, s);
    QVERIFY2(m_sender->EndedAs() == TOrderSender::Outcome::Completed, qPrintable(m_trace.join(u'\n')));
    const QString dir = root + QStringLiteral("/zamowienia/") + order.OrderDirName;
    QCOMPARE(fileContents(dir + QStringLiteral("/okladka.pdf")), fileContents(a));
    QCOMPARE(fileContents(dir + QStringLiteral("/srodek.prn")), fileContents(b));
    QVERIFY(QFile::exists(dir + QStringLiteral("/koniec.txt")));
    QVERIFY2(m_trace.contains(QStringLiteral("> EPSV")), qPrintable(m_trace.join(u'\n')));
    QVERIFY2(!m_trace.contains(QStringLiteral("> PASV")), qPrintable(m_trace.join(u'\n')));
    const QByteArray manifest = fileContents(dir + QStringLiteral("/start.txt"));
    QVERIFY2(manifest.contains(QByteArray("tu: ftp://" + s.Login.toLatin1() + "@[::1]/zamowienia/" + order.OrderDirName.toLatin1() + "\r\n")),
             manifest.constData());
}

// ---- EPSV, and PASV where it is refused ------------------------------------------------------

void TestIPv6::extendedPassive_data()
{
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<QByteArray>("featAnswer"); // IPv4: FEAT's answer
    QTest::addColumn<QByteArray>("epsvAnswer"); // empty: a 229
    QTest::addColumn<QStringList>("commands");  // of two uploads in one session
    const QStringList extended{"EPSV", "STOR a.prn", "EPSV", "STOR b.prn"};
    const QStringList fallback{"EPSV", "PASV", "STOR a.prn", "PASV", "STOR b.prn"};
    const QStringList plain{"PASV", "STOR a.prn", "PASV", "STOR b.prn"};
    const QByteArray offered("211-Features:\r\n MDTM\r\n EPSV\r\n SIZE\r\n211 End\r\n");
    QTest::newRow("EPSV taken") << false << QByteArray() << QByteArray() << extended;
    QTest::newRow("502, not implemented") << false << QByteArray() << QByteArray("502 Command not implemented.\r\n") << fallback;
    QTest::newRow("500, not understood") << false << QByteArray() << QByteArray("500 Unknown command.\r\n") << fallback;
    QTest::newRow("IPv4: offered and taken") << true << offered << QByteArray() << extended;
    QTest::newRow("IPv4: offered, then 502") << true << offered << QByteArray("502 Command not implemented.\r\n") << fallback;
    QTest::newRow("IPv4: not offered") << true << QByteArray("211-Features:\r\n SIZE\r\n EPRT\r\n211 End\r\n")
                                       << QByteArray() << plain;
    QTest::newRow("IPv4: FEAT not known") << true << QByteArray("500 Unknown command.\r\n") << QByteArray() << plain;
}

// On an IPv6 control connection the data connection is asked for with EPSV; on IPv4 where FEAT
// offers it. A server that does not take it is asked with PASV, once, and then for the rest of
// the session. Either way the data connection goes to the control connection's address.
void TestIPv6::extendedPassive()
{
    QFETCH(bool, ipv4);
    QFETCH(QByteArray, featAnswer);
    QFETCH(QByteArray, epsvAnswer);
    QFETCH(QStringList, commands);
    ScriptedClient c;
    QVERIFY(c.start(QHostAddress(ipv4 ? QHostAddress::LocalHost : QHostAddress::LocalHostIPv6)));
    ScriptedFtpServer &srv = *c.srv;
    srv.login();
    QVERIFY(c.ftp->Open());
    QVERIFY(c.ftp->User());
    QVERIFY(c.ftp->Pass());
    QCOMPARE(c.ftp->FeaturesDecidePassive(), ipv4);
    c.done.clear();
    if (ipv4) {
        srv.reply(featAnswer);
        c.ftp->FeatAsync();
        QVERIFY(c.waitDone());
        c.done.clear();
    }
    c.ftp->setPassiveMode(true);
    QTemporaryDir dir;
    for (const char *name : {"a.prn", "b.prn"}) {
        const bool first = name[0] == 'a';
        if (!epsvAnswer.isEmpty() && first) {
            srv.reply(epsvAnswer);
        }
        srv.then([&srv](const QByteArray &command) {
            // The 227 names an address of its own; the client goes to the server's.
            srv.send(command.startsWith("EPSV") ? srv.extendedPassiveReply() : srv.passiveReply("10,9,8,7"));
        });
        srv.reply("150 Ok to send data.\r\n");
        srv.onDataEof = [&srv] { srv.send("226 Transfer complete.\r\n"); };
        const QByteArray data = randomBytes(first ? 70000 : 1234, first ? 1 : 2);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QVERIFY(writeFile(path, data));
        const qsizetype before = srv.dataReceived().size();
        c.ftp->setLocalFileName(path);
        c.ftp->setHostFileName(QString::fromLatin1(name));
        c.ftp->PutAsync();
        QVERIFY(c.waitDone());
        QVERIFY2(c.done.last().code == 0, qPrintable(c.trace.join(u'\n')));
        c.done.clear();
        QTRY_COMPARE(srv.dataReceived().size() - before, data.size());
        QVERIFY(srv.dataReceived().mid(before) == data);
    }
    QStringList sent = srv.commands();
    sent = sent.mid(sent.indexOf(QStringLiteral("PASS tajne123")) + 1);
    sent.removeAll(QStringLiteral("FEAT"));
    QCOMPARE(sent, commands);
}

// ---- A name with an IPv6 and an IPv4 address ------------------------------------------------

void TestIPv6::dualStackName_data()
{
    QTest::addColumn<bool>("silent"); // the IPv6 address gives no answer; else it refuses at once
    QTest::newRow("IPv6 address that never answers") << true;
    QTest::newRow("IPv6 address that refuses") << false;
}

// The name gives ::1 first, where nothing can be reached, and 127.0.0.1, where the server is:
// the order goes to the IPv4 address within the first connect (a head start, or at once after a
// refusal), not after the log-in timeout and not through the secondary server.
void TestIPv6::dualStackName()
{
    QFETCH(bool, silent);
    PyFtpServer py;
    QVERIFY2(py.start(), qPrintable(py.serverOutput()));
    SilentPort dead;
    if (silent && !dead.open(py.port()))
        QSKIP("this system answers a connection to a full backlog: no silent address can be made here");
    TAsyncSocket::SetFixedLookups({{QStringLiteral("drukarnia.test"), {QStringLiteral("::1"), QStringLiteral("127.0.0.1")}}});
    TOrder order;
    const QString a = makeVariedFile(m_local->filePath(QStringLiteral("ulotka.pdf")), 5000, 3);
    QVERIFY(order.Add(a, stPrepared));
    TSettings s = settings(QStringLiteral("drukarnia.test"), py.port(), py.user(), py.password());
    s.InternalAddress = QStringLiteral("10.0.0.7");
    QCOMPARE(m_sender->Send(order, s), QString());
    // Well before the log-in step's timeout (TOrderSender::RequestTimeout) would have moved on.
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 10000);
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    QVERIFY2(!m_states.contains(QStringLiteral("ConnectingSecondary")), qPrintable(m_states.join(u' ')));
    QCOMPARE(m_sender->Ftp()->ResolvedAddresses(), (QStringList{"::1", "127.0.0.1"}));
    QCOMPARE(fileContents(py.root() + QStringLiteral("/zamowienia/") + order.OrderDirName + QStringLiteral("/ulotka.pdf")),
             fileContents(a));
}

// A name whose control connection gets through on IPv6 but whose data connection does not (a
// firewall that lets port 21 through on IPv6 and not the passive ports): from then on its IPv4
// addresses go first, so that the next attempt (the order's reconnection) gets through.
void TestIPv6::ipv4FirstAfterDataFailsOnIPv6()
{
    ScriptedClient c;
    QVERIFY(c.start(QHostAddress(QHostAddress::LocalHostIPv6)));
    ScriptedFtpServer &srv = *c.srv;
    TAsyncSocket::SetFixedLookups({{QStringLiteral("dual.test"), {QStringLiteral("::1"), QStringLiteral("127.0.0.1")}}});
    c.ftp->setHostName(QStringLiteral("dual.test"));
    c.ftp->setPassiveMode(true);
    srv.login();
    QVERIFY(c.ftp->Open());
    QCOMPARE(c.ftp->ResolvedAddresses(), (QStringList{"::1", "127.0.0.1"}));
    QVERIFY(c.ftp->User());
    QVERIFY(c.ftp->Pass());
    c.done.clear();
    // EPSV names a port where nothing listens on ::1.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHostIPv6, 0));
    const quint16 dead = closed.serverPort();
    closed.close();
    srv.reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(dead) + "|)\r\n");
    srv.reply("425 Can't open data connection.\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.prn"));
    QVERIFY(writeFile(path, "abc"));
    c.ftp->setLocalFileName(path);
    c.ftp->setHostFileName(QStringLiteral("a.prn"));
    c.ftp->PutAsync();
    QVERIFY(c.waitDone());
    QVERIFY(c.done.last().code != 0);
    QVERIFY2(c.trace.join(u'\n').contains(QStringLiteral("IPv4 addresses of dual.test go first")), qPrintable(c.trace.join(u'\n')));
    c.ftp->AbortSession();
    // The next session: 127.0.0.1 first (nothing listens there on the server's port, so ::1 is
    // taken at once after it).
    srv.login();
    c.done.clear();
    QVERIFY(c.ftp->Open());
    QCOMPARE(c.ftp->ResolvedAddresses(), (QStringList{"127.0.0.1", "::1"}));
}

// An EPSV answered on IPv4 whose data connection the path drops without a word (a firewall that
// opened nothing for a 229): the upload ends within PipelineAnswerTimeout, not after the stall
// watch, with the failure that says a new session with PASV gets through; PASV it is from then on.
void TestIPv6::epsvWithoutDataConnectionOnIPv4()
{
    SilentPort dropped;
    if (!dropped.open(0, true))
        QSKIP("this system answers a connection to a full backlog: no silent port can be made here");
    ScriptedClient c;
    QVERIFY(c.start());
    ScriptedFtpServer &srv = *c.srv;
    srv.login();
    QVERIFY(c.ftp->Open());
    QVERIFY(c.ftp->User());
    QVERIFY(c.ftp->Pass());
    c.done.clear();
    srv.reply("211-Features:\r\n EPSV\r\n211 End\r\n");
    c.ftp->FeatAsync();
    QVERIFY(c.waitDone());
    c.done.clear();
    c.ftp->setPassiveMode(true);
    c.ftp->setPipelineAnswerTimeout(500);
    srv.reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(dropped.port()) + "|)\r\n");
    srv.silent(); // STOR: the server waits for the data connection, as servers do
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.prn"));
    QVERIFY(writeFile(path, "abc"));
    c.ftp->setLocalFileName(path);
    c.ftp->setHostFileName(QStringLiteral("a.prn"));
    QElapsedTimer clock;
    clock.start();
    c.ftp->PutAsync();
    QVERIFY(c.waitDone());
    QVERIFY(clock.elapsed() < 10000); // far from StallTimeout (120 s)
    QCOMPARE(c.done.last().code, 426);
    QCOMPARE(c.ftp->LastFailure(), ftpFailExtendedPassive);
    QVERIFY(!c.ftp->ExtendedPassiveOnIPv4());
    QVERIFY2(c.trace.join(u'\n').contains(QStringLiteral("no data connection after EPSV")), qPrintable(c.trace.join(u'\n')));
    QVERIFY(!c.ftp->ControlSocketOpen()); // a late answer can reach nobody
    // The next session asks with PASV, though FEAT offers EPSV.
    srv.login();
    c.done.clear();
    QVERIFY(c.ftp->Open());
    QVERIFY(c.ftp->User());
    QVERIFY(c.ftp->Pass());
    QVERIFY(!c.ftp->FeaturesDecidePassive());
}

// A transfer on probation that the server refused before its data connection stood (553 to STOR)
// has ended with its request: a connection lost later, at another command, says nothing of EPSV.
void TestIPv6::laterFailureIsNotTheTransfersOnIPv4()
{
    SilentPort dropped;
    if (!dropped.open(0, true))
        QSKIP("this system answers a connection to a full backlog: no silent port can be made here");
    ScriptedClient c;
    QVERIFY(c.start());
    ScriptedFtpServer &srv = *c.srv;
    srv.login();
    QVERIFY(c.ftp->Open());
    QVERIFY(c.ftp->User());
    QVERIFY(c.ftp->Pass());
    c.done.clear();
    srv.reply("211-Features:\r\n EPSV\r\n211 End\r\n");
    c.ftp->FeatAsync();
    QVERIFY(c.waitDone());
    c.done.clear();
    c.ftp->setPassiveMode(true);
    srv.reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(dropped.port()) + "|)\r\n");
    srv.reply("553 Requested action not taken.\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.prn"));
    QVERIFY(writeFile(path, "abc"));
    c.ftp->setLocalFileName(path);
    c.ftp->setHostFileName(QStringLiteral("a.prn"));
    c.ftp->PutAsync();
    QVERIFY(c.waitDone());
    QCOMPARE(c.done.last().code, 553);
    c.done.clear();
    srv.replyAndClose(); // CWD: the connection goes
    c.ftp->setHostDirName(QStringLiteral("dalej"));
    c.ftp->CwdAsync();
    QVERIFY(c.waitDone());
    QVERIFY(c.done.last().code != 0);
    QVERIFY2(c.ftp->LastFailure() == ftpFailConnection, qPrintable(c.trace.join(u'\n')));
    QVERIFY(c.ftp->ExtendedPassiveOnIPv4());
}

QTEST_GUILESS_MAIN(TestIPv6)
#include "tst_ipv6.moc"
