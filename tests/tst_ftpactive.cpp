// Active mode against the scripted server: the PORT command, a peer other than the server refused
// on the listening data port, and the data port range.
#include "FtpDataTestFixture.h"
#include "support/ReservedPort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class TestFtpActive : public FtpDataTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { FtpDataTestFixture::init(); }
    void cleanup() { FtpDataTestFixture::cleanup(); }

    void activePortCommand_data();
    void activePortCommand();
    void activeForeignPeerRefused();
    void portRange_data();
    void portRange();
    void portRangeProperties();
};

// ---- Active mode -------------------------------------------------------------------------

void TestFtpActive::activePortCommand_data()
{
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<QByteArray>("goAhead");
    QTest::addColumn<bool>("append");
    for (bool append : {false, true}) {
        const char *verb = append ? "APPE" : "STOR";
        QTest::addRow("%s, 200 with the connection", verb) << 0 << QByteArray("150 Opening\r\n") << append;
        // As pyftpdlib does: it connects when it takes PORT and answers once connected, so the
        // client may have taken the connection before the 200; the store is then answered 125.
        QTest::addRow("%s, 200 after the connection was taken", verb)
            << 200 << QByteArray("125 Data connection already open\r\n") << append;
    }
}

void TestFtpActive::activePortCommand()
{
    QFETCH(int, answerAfterMs);
    QFETCH(QByteArray, goAhead);
    QFETCH(bool, append);
    openAndLogin();
    const QByteArray data = pattern(70000);
    m_srv->then([this, answerAfterMs](const QByteArray &cmd) {
        QVERIFY(m_srv->connectForPort(cmd));
        QTimer::singleShot(answerAfterMs, m_srv, [this] { m_srv->send("200 PORT ok\r\n"); });
    });
    m_srv->reply(goAhead);
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    m_ftp->setPassiveMode(false);
    m_ftp->setLocalFileName(writeLocal(data));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    if (append) {
        m_ftp->setResumePosition(1000);
        m_ftp->AppendAsync();
    } else {
        m_ftp->PutAsync();
    }
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_srv->dataReceived(), append ? data.mid(1000) : data);
    QCOMPARE(m_srv->commands().value(3), QString(append ? QStringLiteral("APPE plik.prn") : QStringLiteral("STOR plik.prn")));
    const QString port = m_srv->commands().at(2);
    QVERIFY2(QRegularExpression(QStringLiteral("^PORT 127,0,0,1,\\d+,\\d+$")).match(port).hasMatch(), qPrintable(port));
}

// In active mode a connection to the listening port from anyone but the server is closed at once
// and does not carry the upload; the server's own connection then does.
void TestFtpActive::activeForeignPeerRefused()
{
    openAndLogin();
    const QByteArray data = pattern(20000);
    QTcpSocket intruder;
    bool intruderClosed = false;
    connect(&intruder, &QTcpSocket::disconnected, this, [&intruderClosed] { intruderClosed = true; });
    m_srv->then([this, &intruder](const QByteArray &cmd) {
        const QList<QByteArray> f = cmd.mid(5).split(',');
        const quint16 p = quint16(f[4].toInt() * 256 + f[5].toInt());
        QVERIFY(intruder.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        intruder.connectToHost(QHostAddress::LocalHost, p);
        m_srv->send("200 PORT ok\r\n");
    });
    m_srv->then([this, &intruderClosed](const QByteArray &) {
        // The server connects only once the intruder has been turned away.
        QTRY_VERIFY_WITH_TIMEOUT(intruderClosed, 10000);
        m_srv->send("150 Opening\r\n");
    });
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    m_ftp->setPassiveMode(false);
    m_ftp->setLocalFileName(writeLocal(data));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QTRY_VERIFY_WITH_TIMEOUT(m_srv->commands().size() >= 4, 10000);
    QVERIFY(intruderClosed);
    QVERIFY(intruder.readAll().isEmpty());
    QVERIFY(!m_c->trace.filter(QStringLiteral("127.0.0.2")).isEmpty());
    // Now the server itself connects to the port it was given.
    QVERIFY(m_srv->connectForPort(m_srv->commands().at(2).toLatin1()));
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_srv->dataReceived(), data);
}

void TestFtpActive::portRange_data()
{
    QTest::addColumn<int>("busy");        // offset of the occupied port, -1 none
    QTest::addColumn<int>("rangeLength");
    QTest::addColumn<int>("next");        // offset of NextDataPort, -1 for 0
    QTest::addColumn<int>("expected");    // offset of the port used, -1 for "all in use"
    QTest::addColumn<int>("expectedNext");
    QTest::newRow("single port free") << -1 << 1 << -1 << 0 << 0;
    QTest::newRow("single port in use") << 0 << 1 << -1 << -1 << 0;
    QTest::newRow("NextDataPort 0 starts at the range start") << -1 << 3 << -1 << 0 << 1;
    QTest::newRow("busy last port wraps to the start") << 2 << 3 << 2 << 0 << 1;
}

void TestFtpActive::portRange()
{
    QFETCH(int, busy);
    QFETCH(int, rangeLength);
    QFETCH(int, next);
    QFETCH(int, expected);
    QFETCH(int, expectedNext);
    // Three ports in a row, reserved for this program (see ReservedPort): the engine binds them
    // beside the reservations, and no other test program is handed one of them meanwhile.
    ReservedPort held[3];
    quint16 base = 0;
    for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
        QVERIFY(held[0].reserve(true));
        const quint16 p = held[0].port();
        if (p > 65000)
            continue;
        if (held[1].reserve(quint16(p + 1), true) && held[2].reserve(quint16(p + 2), true))
            base = p;
    }
    QVERIFY(base != 0);
    for (ReservedPort &h : held)
        h.yieldToServer(); // (on Windows the engine and the occupier bind them alone)
    QTcpServer occupier;
    if (busy >= 0)
        QVERIFY(occupier.listen(QHostAddress::AnyIPv4, quint16(base + busy)));

    openAndLogin();
    connect(m_ftp, &TCustomFtpCli::usageError, this, [this](const QString &msg) { m_errors << msg; });
    m_ftp->setPassiveMode(false);
    m_ftp->setDataPortRangeStart(base);
    m_ftp->setDataPortRangeEnd(base + rangeLength - 1);
    m_ftp->setNextDataPort(next < 0 ? 0 : base + next);
    if (expected >= 0) {
        m_srv->reply("200 PORT ok\r\n");
        m_srv->reply("150 Opening\r\n");
    }
    m_ftp->setLocalFileName(writeLocal(pattern(10)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    if (expected < 0) {
        QCOMPARE(m_errors, QStringList{QStringLiteral("All ports in DataPortRange are in use")});
        // The next command the server receives is the mark's, and its request-done is the
        // first: the refused upload wrote no PORT and ended no request.
        QVERIFY(m_c->markWithCwd());
        QCOMPARE(m_c->done.size(), 1);
        QCOMPARE(m_srv->commands().size(), 3); // USER, PASS and the mark: no PORT sent
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_srv->commands().size() >= 3, 10000);
    const int port = base + expected;
    QCOMPARE(m_srv->commands().at(2), QStringLiteral("PORT 127,0,0,1,%1,%2").arg(port / 256).arg(port % 256));
    QCOMPARE(m_ftp->NextDataPort(), quint32(base + expectedNext));
}

void TestFtpActive::portRangeProperties()
{
    connect(m_ftp, &TCustomFtpCli::usageError, this, [this](const QString &msg) { m_errors << msg; });
    m_ftp->setDataPortRangeStart(5000);
    m_ftp->setDataPortRangeStart(70000);
    m_ftp->setDataPortRangeEnd(65536);
    QCOMPARE(m_ftp->DataPortRangeStart(), 5000u);
    QCOMPARE(m_ftp->DataPortRangeEnd(), 0u);
    QCOMPARE(m_errors, (QStringList{QStringLiteral("DataPortRangeStart must be in the range 0..65535"),
                                    QStringLiteral("DataPortRangeEnd must be in the range 0..65535")}));
    // Start above End is refused when the port is needed.
    m_errors.clear();
    openAndLogin();
    m_ftp->setDataPortRangeEnd(4000);
    m_ftp->setPassiveMode(false);
    m_ftp->setLocalFileName(writeLocal(pattern(10)));
    m_ftp->setHostFileName(QStringLiteral("a"));
    m_ftp->PutAsync();
    QCOMPARE(m_errors, QStringList{QStringLiteral("DataPortRangeEnd must be greater than DataPortRangeStart")});
    // Passive mode is forced on by a connection through a proxy.
    m_ftp->setConnectionType(ftpSocks5);
    m_ftp->setPassiveMode(false);
    QVERIFY(m_ftp->PassiveMode());
}

QTEST_MAIN(TestFtpActive)
#include "tst_ftpactive.moc"
