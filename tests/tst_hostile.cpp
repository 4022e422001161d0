// Hostile and broken servers against the FTP engine: odd greetings, floods, control bytes,
// replies nobody asked for, nonsense to PASV, data connections that fail in every way, refused
// APPE, odd SIZE answers. Each case must end in a clear error or a correct parse, never report a
// failure as success, keep memory bounded, and leave the component ready for the next request.
#include "ftp/FtpClient.h"
#include "platform/AsyncSocket.h"
#include "support/ScriptedClient.h"
#include "support/ScriptedFtpServer.h"

#include <QBuffer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
using Script = std::function<void(ScriptedFtpServer *srv)>;

} // namespace

Q_DECLARE_METATYPE(Script)

class TestHostile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void greetings_data();
    void greetings();
    void oddReplies_data();
    void oddReplies();
    void unsolicitedReplyIsNotAnAnswer();
    void uploadFailures_data();
    void uploadFailures();
    void sizeAnswers_data();
    void sizeAnswers();

private:
    void openAndLogin();
    // The component is ready: a fresh connection to a good server logs in and answers CWD.
    void checkReadyAfterwards();

    std::unique_ptr<ScriptedClient> m_c;
    ScriptedFtpServer *m_srv = nullptr; // m_c's
    TFtpClient *m_ftp = nullptr;        // m_c's
};

void TestHostile::init()
{
    m_c = std::make_unique<ScriptedClient>();
    QVERIFY(m_c->start());
    m_srv = m_c->srv.get();
    m_ftp = m_c->ftp.get();
    m_ftp->setTimeout(5);
}

void TestHostile::cleanup()
{
    m_c.reset();
    m_srv = nullptr;
    m_ftp = nullptr;
}

void TestHostile::openAndLogin()
{
    m_c->openConnection();
    m_srv->login();
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    QTRY_COMPARE(m_c->done.size(), 2);
    m_c->done.clear();
}

void TestHostile::checkReadyAfterwards()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_ftp->EngineState() == ftpStIdle || m_ftp->EngineState() == ftpStStepDone
                                 || m_ftp->EngineState() == ftpStClosed,
                             10000);
    if (m_ftp->ControlConnected()) {
        // Still connected: the next command is answered as it should be.
        m_c->done.clear();
        m_srv->reply("250 CWD ok\r\n");
        m_ftp->setHostDirName(QStringLiteral("zamowienia"));
        m_ftp->CwdAsync();
        QVERIFY(m_c->waitDone());
        QCOMPARE(m_c->done.last().rq, ftpCwdAsync);
        QCOMPARE(m_c->done.last().code, quint16(0));
        QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("250 CWD ok"));
        return;
    }
    auto *good = new ScriptedFtpServer(this);
    QVERIFY(good->start());
    good->login();
    good->reply("250 CWD ok\r\n");
    m_ftp->setPort(QString::number(good->port()));
    QVERIFY(m_ftp->Open());
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(m_ftp->Cwd());
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("250 CWD ok"));
    QVERIFY(m_ftp->Quit() || !m_ftp->ControlConnected());
    delete good;
}

// ---- Greetings ---------------------------------------------------------------------------

void TestHostile::greetings_data()
{
    QTest::addColumn<QList<QByteArray>>("greeting");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("error");

    QTest::newRow("HTTP banner, then the close")
        << QList<QByteArray>{"HTTP/1.1 400 Bad Request\r\nServer: nginx\r\nContent-Length: 0\r\n\r\n"}
        << true << "500 Control connection closed by the server";
    QTest::newRow("HTTP banner, then silence") << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n<html>\r\n"}
                                               << false << QString();
    QTest::newRow("nothing, then the close") << QList<QByteArray>{} << true
                                             << "500 Control connection closed by the server";
    QTest::newRow("nothing, then silence") << QList<QByteArray>{} << false << QString();
    QTest::newRow("421 and the close") << QList<QByteArray>{"421 Service not available\r\n"} << true
                                       << "421 Service not available";
    QTest::newRow("421 and the connection left open")
        << QList<QByteArray>{"421 Service not available\r\n"} << false << "421 Service not available";
    QTest::newRow("blank lines only") << QList<QByteArray>{"\r\n\r\n\n"} << true
                                      << "500 Control connection closed by the server";
}

void TestHostile::greetings()
{
    QFETCH(QList<QByteArray>, greeting);
    QFETCH(bool, closeAfter);
    QFETCH(QString, error);
    m_srv->greeting = greeting;
    if (closeAfter) {
        // The server hangs up once its greeting is out.
        QTimer::singleShot(300, m_srv, [this] { m_srv->closeControl(); });
    }
    m_ftp->setTimeout(2);
    const bool opened = m_ftp->Open();
    QVERIFY(!opened);
    QVERIFY(!m_ftp->ErrorMessage().isEmpty());
    if (!error.isEmpty())
        QCOMPARE(m_ftp->ErrorMessage(), error);
    QVERIFY(m_ftp->StepResult() != 0 || m_ftp->ReplyCode() != 220);
    checkReadyAfterwards();
}

// ---- Odd replies -------------------------------------------------------------------------

void TestHostile::oddReplies_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("connectedAfter");

    QTest::newRow("100 KB reply line")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->send("213 " + QByteArray(100 * 1024, '9') + "\r\n"); });
           })
        << 500 << qint64(0) << false;
    QTest::newRow("10,000 continuation lines, then the answer")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   QByteArray flood;
                   for (int i = 0; i < 10000; ++i)
                       flood += "213-line " + QByteArray::number(i) + " of a server that talks too much\r\n";
                   s->send(flood + "213 4096\r\n");
               });
           })
        << 0 << qint64(4096) << true;
    QTest::newRow("10,000 continuation lines, then a refusal")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   QByteArray flood;
                   for (int i = 0; i < 10000; ++i)
                       flood += " continuation without code " + QByteArray::number(i) + "\r\n";
                   s->send("213-start\r\n" + flood + "550 No such file\r\n");
               });
           })
        << 550 << qint64(0) << true;
    QTest::newRow("NUL and control bytes inside the line")
        << Script([](ScriptedFtpServer *s) { s->reply(QByteArray("213 77\0\x07\x1b[2J garbage\r\n", 22)); })
        << 0 << qint64(77) << true;
    QTest::newRow("NUL inside the code")
        << Script([](ScriptedFtpServer *s) { s->reply(QByteArray("21\0003 77\r\n550 no\r\n", 17)); })
        << 21 << qint64(0) << true;
    QTest::newRow("one byte at a time")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   QList<QByteArray> bytes;
                   for (char c : QByteArray("213-a\r\n213 1234567\r\n"))
                       bytes << QByteArray(1, c);
                   s->sendPackets(bytes, 5);
               });
           })
        << 0 << qint64(1234567) << true;
    // A code of 0 is no reply code at all; it must not pass for an accepted one.
    QTest::newRow("code 000") << Script([](ScriptedFtpServer *s) { s->reply("000 1234\r\n"); }) << 500
                              << qint64(0) << true;
    QTest::newRow("code 0 after continuation lines")
        << Script([](ScriptedFtpServer *s) { s->reply("213-size follows\r\n0 1234\r\n"); }) << 500 << qint64(0)
        << true;
    // A code that does not fit the 16-bit error code would wrap to 0, which reads as success.
    QTest::newRow("code 65536") << Script([](ScriptedFtpServer *s) { s->reply("65536 1234\r\n"); }) << 500
                                << qint64(0) << true;
    QTest::newRow("a bare CR in the middle of the line")
        << Script([](ScriptedFtpServer *s) { s->reply("213 12\r34\r\n"); }) << 0 << qint64(12) << true;
}

void TestHostile::oddReplies()
{
    QFETCH(Script, script);
    QFETCH(int, code);
    QFETCH(qint64, size);
    QFETCH(bool, connectedAfter);
    m_c->openConnection();
    script(m_srv);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().rq, ftpSizeAsync);
    QCOMPARE(int(m_c->done.last().code), code);
    QCOMPARE(m_ftp->RemoteFileSize(), size);
    QCOMPARE(m_ftp->ControlConnected(), connectedAfter);
    // Memory stays bounded whatever the server sends.
    QVERIFY(m_ftp->ReplyText().size() <= 65536 + 32768);
    QTest::qWait(50);
    QCOMPARE(m_c->done.size(), 1);
    checkReadyAfterwards();
}

void TestHostile::unsolicitedReplyIsNotAnAnswer()
{
    openAndLogin();
    // A late "226" from an earlier transfer, and a "150", while nothing was asked.
    m_srv->send("226 Transfer complete\r\n150 Opening data connection\r\n");
    QTRY_VERIFY(m_c->trace.contains(QStringLiteral("< 150 Opening data connection")));
    QCOMPARE(m_c->done.size(), 0);
    // The answer to the next command decides, not the stale line that came before it.
    m_srv->reply("550 No such directory\r\n");
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    m_ftp->CwdAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(550));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 No such directory"));
    checkReadyAfterwards();
}

// ---- Uploads over a data connection ------------------------------------------------------

void TestHostile::uploadFailures_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("connectedAfter");

    // (PASV answered with anything but a usable 227: tst_ftpdata's badPassiveReplies.)
    QTest::newRow("passive port refuses the connection")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   const QByteArray r = s->passiveReply();
                   s->stopDataListening();
                   s->send(r);
               });
           })
        << true;
    const auto storThen = [](const QByteArray &after, bool close) {
        return Script([after, close](ScriptedFtpServer *s) {
            s->then([s](const QByteArray &) { s->send(s->passiveReply()); });
            s->then([s, after, close](const QByteArray &) {
                s->send("150 Opening data connection\r\n");
                if (close)
                    s->closeControl();
                else
                    s->send(after);
            });
        });
    };
    QTest::newRow("STOR answered 000")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->send(s->passiveReply()); });
               s->reply("000 ok\r\n");
           })
        << true;
    QTest::newRow("STOR 150 then 65536") << storThen("65536 done\r\n", false) << true;
    QTest::newRow("STOR 150 then 425") << storThen("425 Can't open data connection\r\n", false) << true;
    QTest::newRow("STOR 150 then 421") << storThen("421 Service shutting down\r\n", false) << true;
    QTest::newRow("STOR 150 then the control connection closes") << storThen(QByteArray(), true) << false;
    QTest::newRow("data closed after the first block, then 552")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->send(s->passiveReply()); });
               s->then([s](const QByteArray &) {
                   s->send("150 Opening data connection\r\n");
                   auto *poll = new QTimer(s);
                   QObject::connect(poll, &QTimer::timeout, s, [s, poll] {
                       if (s->dataReceived().isEmpty())
                           return;
                       poll->deleteLater();
                       s->closeData();
                       s->send("552 Requested file action aborted: exceeded storage allocation\r\n");
                   });
                   poll->start(1);
               });
           })
        << true;
    QTest::newRow("APPE refused with 502")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->send(s->passiveReply()); });
               s->reply("502 Command not implemented\r\n");
           })
        << true;
    QTest::newRow("APPE refused with 550")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->send(s->passiveReply()); });
               s->reply("550 Permission denied\r\n");
           })
        << true;
}

void TestHostile::uploadFailures()
{
    QFETCH(Script, script);
    QFETCH(bool, connectedAfter);
    const bool append = QByteArray(QTest::currentDataTag()).startsWith("APPE");
    openAndLogin();
    m_ftp->setPassiveMode(true);
    script(m_srv);
    QByteArray content(3 * 1024 * 1024, 'z');
    QBuffer source(&content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_ftp->setTransferStream(&source);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    if (append) {
        m_ftp->setResumePosition(1024);
        m_ftp->AppendAsync();
    } else {
        m_ftp->PutAsync();
    }
    QVERIFY(m_c->waitDone(1, 20000));
    QCOMPARE(m_c->done.last().rq, append ? ftpAppendAsync : ftpPutAsync);
    // Never reported as a success, and the reason is there for the user.
    QVERIFY2(m_c->done.last().code != 0, qPrintable(m_c->trace.join(u'\n')));
    QVERIFY(!m_ftp->ErrorMessage().isEmpty());
    // The whole file never arrived.
    QVERIFY(m_srv->dataReceived().size() < content.size());
    QTest::qWait(100);
    QCOMPARE(m_c->done.size(), 1);
    m_ftp->setTransferStream(nullptr);
    // Whether the session survives the refused upload: a refusal on the control connection
    // leaves it usable; losing the control connection ends it on both sides.
    if (connectedAfter) {
        QVERIFY(m_ftp->ControlConnected());
        QVERIFY(m_srv->controlConnected());
    } else {
        QTRY_VERIFY(!m_ftp->ControlConnected());
    }
    checkReadyAfterwards();
}

// ---- SIZE answers ------------------------------------------------------------------------

void TestHostile::sizeAnswers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("size");
    QTest::newRow("213") << QByteArray("213 1048576\r\n") << 0 << qint64(1048576);
    QTest::newRow("213 0") << QByteArray("213 0\r\n") << 0 << qint64(0);
    QTest::newRow("above 4 GiB") << QByteArray("213 5000000000\r\n") << 0 << qint64(5000000000);
    QTest::newRow("213 garbage") << QByteArray("213 garbage\r\n") << 0 << qint64(0);
    QTest::newRow("negative") << QByteArray("213 -5\r\n") << 0 << qint64(-5);
    QTest::newRow("beyond 64 bits") << QByteArray("213 99999999999999999999999\r\n") << 0
                                    << std::numeric_limits<qint64>::max();
    QTest::newRow("refused") << QByteArray("550 Could not get file size\r\n") << 550 << qint64(0);
    QTest::newRow("wrong success code") << QByteArray("200 1234\r\n") << 200 << qint64(0);
}

void TestHostile::sizeAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(qint64, size);
    openAndLogin();
    m_srv->reply(reply);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_srv->commands().last(), QStringLiteral("SIZE plik.prn"));
    QCOMPARE(m_c->done.last().rq, ftpSizeAsync);
    QCOMPARE(int(m_c->done.last().code), code);
    QCOMPARE(m_ftp->RemoteFileSize(), size);
    checkReadyAfterwards();
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
