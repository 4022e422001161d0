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

// The server answers PASV with a usable 227.
void passive(ScriptedFtpServer *s)
{
    s->then([s](const QByteArray &) { s->send(s->passiveReply()); });
}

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
    void extraReplyBeforeTheNextCommand_data();
    void extraReplyBeforeTheNextCommand();
    void linesBeforeTheCloseAreAnswers();
    void uploadFailures_data();
    void uploadFailures();
    void passiveReplyForms_data();
    void passiveReplyForms();
    void sizeAnswers_data();
    void sizeAnswers();
    void stalls_data();
    void stalls();
    void floods_data();
    void floods();
    void pausedDownloadLeavesBytesInTheKernel();
    void callsDuringAnUpload_data();
    void callsDuringAnUpload();
    void abortFromANestedHandler();
    void deletedFromItsOwnEvent();
    void deletedWhenItsSessionCloses();
    void quitEndsASynchronousWait();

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
                   s->send("550-start\r\n" + flood + "550 No such file\r\n");
               });
           })
        << 550 << qint64(0) << true;
    // RFC 959: inside a multi-line reply only its own code and a space end it; an inner line
    // that merely begins with digits, or with another code, is part of the text.
    QTest::newRow("inner line beginning with digits")
        << Script([](ScriptedFtpServer *s) {
               s->reply("213-Size follows\r\n2 messages are waiting for you\r\n550 is no answer here\r\n"
                        "213-still going\r\n213 4096\r\n");
           })
        << 0 << qint64(4096) << true;
    QTest::newRow("a refusal whose text holds a success code")
        << Script([](ScriptedFtpServer *s) { s->reply("550-No such file\r\n213 77\r\n550 End\r\n"); })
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
        << Script([](ScriptedFtpServer *s) { s->reply("0-size follows\r\n0 1234\r\n"); }) << 500 << qint64(0)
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

// A server that sends one final line too many: the line arrives before the next command is
// written (here: it is in the client's socket, unread, when the next synchronous call starts),
// so it cannot be that command's answer. Taken for it, every later answer would be shifted by
// one (a refused CWD taken as accepted, an order stored in the wrong directory).
void TestHostile::extraReplyBeforeTheNextCommand_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::newRow("a second final line") << QByteArray("250 Extra line\r\n");
    QTest::newRow("a whole multi-line reply") << QByteArray("250-Extra\r\n250 Extra end\r\n");
    QTest::newRow("the start of a multi-line reply, ended later") << QByteArray("211-Status\r\n");
    QTest::newRow("half a line, ended later") << QByteArray("250 Ex");
}

void TestHostile::extraReplyBeforeTheNextCommand()
{
    QFETCH(QByteArray, extra);
    openAndLogin();
    m_srv->reply("250 CWD ok\r\n");
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(m_ftp->Cwd());
    m_srv->send(extra); // in the client's socket before the next command leaves
    QByteArray rest;
    if (extra.endsWith("-Status\r\n"))
        rest = "211 End of status\r\n";
    else if (!extra.endsWith('\n'))
        rest = "tra\r\n";
    m_srv->reply(rest + "550 No such directory\r\n");
    m_ftp->setHostDirName(QStringLiteral("2010-05-03_14-07"));
    QVERIFY2(!m_ftp->Cwd(), qPrintable(m_c->trace.join(u'\n')));
    QCOMPARE(m_ftp->ReplyCode(), 550);
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 No such directory"));
    QVERIFY(m_c->trace.contains(QStringLiteral("! Reply not asked for, discarded")));
    // The next answer is the next command's, not shifted.
    m_srv->reply("257 \"/zamowienia/x\" created\r\n");
    m_ftp->setHostFileName(QStringLiteral("x"));
    QVERIFY(m_ftp->Mkd());
    QCOMPARE(m_ftp->ReplyDirName(), QStringLiteral("/zamowienia/x"));
}

// The server answers with a long multi-line reply (more than one buffer of lines) and closes the
// connection: every line that came before the close is read, the final one included, and the
// request ends with the server's answer, not with the close.
void TestHostile::linesBeforeTheCloseAreAnswers()
{
    openAndLogin();
    m_srv->then([this](const QByteArray &) {
        QByteArray lines = "213-Size of the file follows\r\n";
        for (int i = 0; i < 4000; ++i)
            lines += " line " + QByteArray::number(i) + " of a long answer to a short question\r\n";
        m_srv->sendAllAndClose(lines + "213 4096\r\n");
    });
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_ftp->RemoteFileSize(), qint64(4096));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("213 4096"));
    QTRY_VERIFY(!m_ftp->ControlConnected());
    QTest::qWait(50);
    QCOMPARE(m_c->done.size(), 1);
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
    // A refusal nobody asked for while the data connection is made: no guessing what it
    // answers, the upload ends with it and STOR is never sent.
    QTest::newRow("227, then an unasked 421")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->send(s->passiveReply() + "421 Timeout, closing\r\n"); });
           })
        << true;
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

void TestHostile::passiveReplyForms_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("close");
    QTest::newRow("in parentheses") << QByteArray("127,0,0,1") << QByteArray("(") << QByteArray(")");
    // A reply that names some other machine must not aim the data connection there: it goes to
    // the server the control connection talks to.
    QTest::newRow("naming another host") << QByteArray("10,99,0,1") << QByteArray("(") << QByteArray(")");
    // RFC 1123 allows the numbers anywhere after the code.
    QTest::newRow("without parentheses") << QByteArray("127,0,0,1") << QByteArray() << QByteArray();
    QTest::newRow("after an equals sign") << QByteArray("127,0,0,1") << QByteArray("=") << QByteArray();
    QTest::newRow("with blanks and a full stop") << QByteArray("127, 0, 0, 1") << QByteArray("(") << QByteArray(").");
}

void TestHostile::passiveReplyForms()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, close);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    m_srv->then([&](const QByteArray &) {
        QByteArray r = m_srv->passiveReply(host);
        r.replace("(", open).replace(")\r\n", QByteArray(close + "\r\n"));
        m_srv->send(r);
    });
    m_srv->reply("150 Opening data connection\r\n");
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    QByteArray content("zawartość pliku do druku");
    QBuffer source(&content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_ftp->setTransferStream(&source);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 20000));
    QVERIFY2(m_c->done.last().code == 0, qPrintable(m_c->trace.join(u'\n')));
    QCOMPARE(m_srv->dataReceived(), content);
    m_ftp->setTransferStream(nullptr);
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

// ---- Nothing moves: the request ends after StallTimeout ------------------------------------

void TestHostile::stalls_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("uploadSize"); // 0: a SIZE request
    QTest::addColumn<QString>("awaited"); // empty: the request succeeds

    QTest::newRow("silence after SIZE") << Script([](ScriptedFtpServer *s) { s->silent(); }) << 0
                                        << "no reply to SIZE plik.prn";
    QTest::newRow("a line without a code, then silence")
        << Script([](ScriptedFtpServer *s) { s->reply("Prosze czekac\r\n"); }) << 0 << "no reply to SIZE plik.prn";
    QTest::newRow("a multi-line reply that never ends")
        << Script([](ScriptedFtpServer *s) { s->reply("213-Size follows\r\n 213 is no end\r\n2130 nor this\r\n"); }) << 0
        << "no reply to SIZE plik.prn";
    QTest::newRow("STOR never answered")
        << Script([](ScriptedFtpServer *s) { passive(s); s->silent(); }) << 1000000 << "no reply to STOR plik.prn";
    QTest::newRow("the data connection is no longer read")
        << Script([](ScriptedFtpServer *s) {
               s->dataReadLimit = 1000000;
               passive(s);
               s->reply("150 Opening data connection\r\n");
           })
        << 24000000 << "no byte moved on the data connection";
    QTest::newRow("no final reply after the last byte")
        << Script([](ScriptedFtpServer *s) { passive(s); s->reply("150 Opening data connection\r\n"); })
        << 1000000 << "no reply to STOR plik.prn";
    // Slow but moving: never cut.
    QTest::newRow("one byte of the reply every 50 ms")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   QList<QByteArray> bytes;
                   for (char c : QByteArray("213-Size\r\n213 1234567\r\n"))
                       bytes << QByteArray(1, c);
                   s->sendPackets(bytes, 50);
               });
           })
        << 0 << QString();
    QTest::newRow("a server that reads 16 KB every 20 ms")
        << Script([](ScriptedFtpServer *s) {
               s->dataReadChunk = 16384;
               s->dataReadGapMs = 20;
               passive(s);
               s->reply("150 Opening data connection\r\n");
               s->onDataEof = [s] { s->send("226 Transfer complete\r\n"); };
           })
        << 1500000 << QString();
}

void TestHostile::stalls()
{
    QFETCH(Script, script);
    QFETCH(int, uploadSize);
    QFETCH(QString, awaited);
    openAndLogin();
    m_ftp->setStallTimeout(300);
    m_ftp->setPassiveMode(true);
    script(m_srv);
    QByteArray content(uploadSize, 'z');
    QBuffer source(&content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    if (uploadSize > 0) {
        m_ftp->setTransferStream(&source);
        m_ftp->PutAsync();
    } else {
        m_ftp->SizeAsync();
    }
    QVERIFY(m_c->waitDone(1, 30000));
    m_ftp->setTransferStream(nullptr);
    const QString trace = m_c->trace.join(u'\n');
    if (awaited.isEmpty()) {
        QVERIFY2(m_c->done.last().code == 0, qPrintable(trace));
        if (uploadSize > 0)
            QCOMPARE(m_srv->dataReceived(), content);
        else
            QCOMPARE(m_ftp->RemoteFileSize(), qint64(1234567));
        return;
    }
    QCOMPARE(int(m_c->done.last().code), 426);
    const QString line = QStringLiteral("426 Timeout: ") + awaited + QStringLiteral(" within 0.3 s");
    QCOMPARE(m_ftp->ErrorMessage(), line);
    QVERIFY2(m_c->trace.contains(QStringLiteral("! ") + line), qPrintable(trace));
    QVERIFY(!m_ftp->ControlConnected());
    QVERIFY(m_srv->dataReceived().size() <= content.size());
    // Whatever the server sends late is no answer to anything.
    m_srv->send("213 99\r\n");
    QTest::qWait(50);
    QCOMPARE(m_c->done.size(), 1);
    checkReadyAfterwards();
}

// ---- Floods: memory stays bounded ----------------------------------------------------------

void TestHostile::floods_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("succeeds");
    // The server sends bytes on the data connection of an upload as fast as they are taken:
    // they are read and dropped, the upload goes on.
    QTest::newRow("data connection of an upload")
        << Script([](ScriptedFtpServer *s) {
               passive(s);
               s->onDataConnected = [s] { s->floodData(QByteArray(1 << 20, 'J')); };
               s->reply("150 Opening data connection\r\n");
               s->onDataEof = [s] { s->send("226 Transfer complete\r\n"); };
           })
        << true;
    // Continuation lines of a reply that never ends: cut at 1 MiB, the connection closed.
    QTest::newRow("control connection during an upload")
        << Script([](ScriptedFtpServer *s) {
               passive(s);
               s->then([s](const QByteArray &) {
                   s->send("150 Opening data connection\r\n");
                   QByteArray lines;
                   while (lines.size() < (1 << 20))
                       lines += "226-the server keeps talking and talking\r\n";
                   s->floodControl(lines);
               });
           })
        << false;
    QTest::newRow("control connection, lines without a code")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) { s->floodControl(QByteArray(1 << 20, '\n')); });
           })
        << false;
}

void TestHostile::floods()
{
    QFETCH(Script, script);
    QFETCH(bool, succeeds);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    script(m_srv);
    QByteArray content(8 * 1024 * 1024, 'z');
    QBuffer source(&content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_ftp->setTransferStream(&source);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    // What the program holds of what it received, looked at all along.
    qint64 held = 0;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        held = qMax(held, m_ftp->DataChannel()->BytesAvailable() + m_ftp->ControlSocket()->BytesAvailable());
    });
    look.start(1);
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 60000));
    look.stop();
    m_ftp->setTransferStream(nullptr);
    if (succeeds) {
        QCOMPARE(m_c->done.last().code, quint16(0));
        QCOMPARE(m_srv->dataReceived().size(), content.size());
        QVERIFY(m_c->trace.contains(
            QStringLiteral("! The server sends data on the data connection of an upload: discarded")));
    } else {
        QCOMPARE(int(m_c->done.last().code), 500);
        QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("500 Reply too long (more than 1048576 bytes)"));
        QVERIFY(m_srv->dataReceived().size() < content.size());
        QTRY_VERIFY(!m_ftp->ControlConnected());
        QVERIFY(m_c->trace.size() < 2000); // the trace is not flooded either
    }
    // The server sent far more (megabytes without end); the program kept no more than its
    // read buffers.
    QVERIFY2(held <= 256 * 1024, qPrintable(QString::number(held)));
}

// A download under the bandwidth limiter: what the limiter does not take yet stays with the
// sender (TCP pushes back), not in the program's memory.
void TestHostile::pausedDownloadLeavesBytesInTheKernel()
{
    openAndLogin();
    m_ftp->setPassiveMode(true);
    m_ftp->setOptions(m_ftp->Options() | ftpBandwidthControl);
    m_ftp->setBandwidthLimit(100000);
    m_ftp->setBandwidthSampling(100);
    const QByteArray content(64 * 1024 * 1024, 'd');
    passive(m_srv);
    m_srv->onDataConnected = [this, &content] { m_srv->sendData(content); };
    m_srv->reply("150 Opening data connection\r\n");
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    m_ftp->setTransferStream(&target);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->GetAsync();
    QTest::qWait(1500);
    // About 150 KB in 1.5 s; the rest of the 64 MB waits on the server's side.
    QVERIFY2(m_ftp->TransferredBytes() < 1024 * 1024, qPrintable(QString::number(m_ftp->TransferredBytes())));
    QVERIFY2(m_srv->dataPending() > 32 * 1024 * 1024, qPrintable(QString::number(m_srv->dataPending())));
    m_ftp->AbortSession();
    m_ftp->setTransferStream(nullptr);
}

// ---- Calls that would break a running request -------------------------------------------

namespace {
enum Interference { SizeWhileConnecting, QuitDuringData, AborDuringData, AbortInProgress };
}

void TestHostile::callsDuringAnUpload_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("code");   // of the upload's one request-done
    QTest::newRow("SIZE while the data connection is made") << int(SizeWhileConnecting) << 0;
    QTest::newRow("QUIT while the data flows") << int(QuitDuringData) << 0;
    QTest::newRow("ABOR while the data flows") << int(AborDuringData) << 0;
    QTest::newRow("Abort set in the progress event") << int(AbortInProgress) << 426;
}

void TestHostile::callsDuringAnUpload()
{
    QFETCH(int, call);
    QFETCH(int, code);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    passive(m_srv);
    m_srv->reply("150 Opening data connection\r\n");
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    QByteArray content(20 * 1024 * 1024, 'u');
    QBuffer source(&content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_ftp->setTransferStream(&source);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    int refused = 0;
    bool once = false;
    auto interfere = [&](auto &&what) {
        if (once)
            return;
        once = true;
        try {
            what();
        } catch (const FtpException &e) {
            QCOMPARE(e.Message(), QStringLiteral("FTP component not ready"));
            ++refused;
        }
    };
    if (call == SizeWhileConnecting) {
        m_ftp->OnStateChange = [&](QObject *) {
            if (m_ftp->EngineState() == ftpStPassiveReply)
                interfere([&] { m_ftp->setHostFileName(QStringLiteral("inny.prn")); m_ftp->SizeAsync(); });
        };
    }
    m_ftp->OnProgress64 = [&](QObject *, qint64 count, bool &abort) {
        if (count < 160 * 1024)
            return;
        if (call == QuitDuringData)
            interfere([&] { m_ftp->QuitAsync(); });
        else if (call == AborDuringData)
            interfere([&] { m_ftp->AbortXferAsync(); });
        else if (call == AbortInProgress)
            abort = true;
    };
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 30000));
    QTest::qWait(100);
    m_ftp->OnStateChange = nullptr;
    m_ftp->OnProgress64 = nullptr;
    m_ftp->setTransferStream(nullptr);
    QCOMPARE(m_c->done.size(), 1);
    QCOMPARE(m_c->done.last().rq, ftpPutAsync);
    QCOMPARE(int(m_c->done.last().code), code);
    QVERIFY(!m_srv->commands().contains(QStringLiteral("SIZE inny.prn")));
    QVERIFY(!m_srv->commands().contains(QStringLiteral("QUIT")));
    QVERIFY(!m_srv->commands().contains(QStringLiteral("ABOR")));
    if (code == 0) {
        QCOMPARE(refused, 1);
        QCOMPARE(m_srv->dataReceived().size(), content.size());
    } else {
        QVERIFY(m_srv->dataReceived().size() < content.size());
    }
}

// A synchronous call whose request is ended by AbortSession from a handler that runs inside its
// wait has failed.
void TestHostile::abortFromANestedHandler()
{
    openAndLogin();
    m_srv->silent();
    QTimer::singleShot(50, m_ftp, [this] { m_ftp->AbortSession(); });
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(!m_ftp->Cwd());
    QCOMPARE(m_c->done.size(), 1);
    QCOMPARE(int(m_c->done.last().code), 426);
    QTest::qWait(50);
    QCOMPARE(m_c->done.size(), 1);
}

// The owner may delete the component from the request-done of a synchronous call (ASan watches
// the rest of the call).
void TestHostile::deletedFromItsOwnEvent()
{
    QPointer<TFtpClient> ftp = new TFtpClient;
    ftp->setHostName(QStringLiteral("127.0.0.1"));
    ftp->setPort(QString::number(m_srv->port()));
    QVERIFY(ftp->Open());
    ftp->OnRequestDone = [&ftp](QObject *, TFtpRequest, quint16) { delete ftp.data(); };
    m_srv->reply("250 CWD ok\r\n");
    ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(ftp->Cwd());
    QVERIFY(ftp.isNull());
}

// A program that deletes its component when the server closes the session: nothing of the
// component runs after the handler, and the server's close reaches no freed memory.
void TestHostile::deletedWhenItsSessionCloses()
{
    QPointer<TFtpClient> ftp = new TFtpClient;
    ftp->setHostName(QStringLiteral("127.0.0.1"));
    ftp->setPort(QString::number(m_srv->port()));
    QVERIFY(ftp->Open());
    int closes = 0;
    ftp->OnSessionClosed = [&ftp, &closes](QObject *, quint16) {
        ++closes;
        delete ftp.data();
    };
    m_srv->closeControl();
    QTRY_VERIFY(ftp.isNull());
    QCOMPARE(closes, 1);
}

// The program is told to end (QCoreApplication::quit(), e.g. its last window closed) while a
// synchronous call waits for a server that does not answer: the wait ends at once, the call
// fails, and the program's event loop ends, instead of everything waiting for the time-out.
void TestHostile::quitEndsASynchronousWait()
{
    openAndLogin();
    m_ftp->setTimeout(120); // far longer than the test may take
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    bool result = true;
    QString error;
    QList<quint16> codes;
    m_ftp->OnRequestDone = [&codes](QObject *, TFtpRequest, quint16 code) { codes << code; };
    QTimer::singleShot(0, this, [&] {
        QTimer::singleShot(100, qApp, &QCoreApplication::quit);
        result = m_ftp->Cwd(); // the server never answers
        error = m_ftp->ErrorMessage();
    });
    QCoreApplication::exec(); // returns once the program has been told to end
    QVERIFY(!result);
    QCOMPARE(error, QStringLiteral("426 Aborted"));
    QCOMPARE(codes, QList<quint16>{426});
    QVERIFY(!m_ftp->ControlConnected());
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
