// Hostile and broken servers against the FTP engine, on the control connection: odd greetings,
// control bytes, replies nobody asked for, odd SIZE answers, servers that stop answering, and
// floods (memory stays bounded).
#include "HostileTestFixture.h"

class TestHostile : public HostileTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { HostileTestFixture::init(); }
    void cleanup() { HostileTestFixture::cleanup(); }

    void greetings_data();
    void greetings();
    void oddReplies_data();
    void oddReplies();
    void unsolicitedReplyIsNotAnAnswer();
    void extraReplyBeforeTheNextCommand_data();
    void extraReplyBeforeTheNextCommand();
    void linesBeforeTheCloseAreAnswers();
    void sizeAnswers_data();
    void sizeAnswers();
    void stalls_data();
    void stalls();
    void floods_data();
    void floods();
    void pausedDownloadLeavesBytesInTheKernel();
};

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
    // "21" answers SIZE; the "550" behind it answers nothing: the session is dropped.
    QTest::newRow("NUL inside the code")
        << Script([](ScriptedFtpServer *s) { s->reply(QByteArray("21\0003 77\r\n550 no\r\n", 17)); })
        << 21 << qint64(0) << false;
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
    // One end only: once what the reply set off has been delivered (where the session was
    // dropped, once the server has seen the close).
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 1);
    checkReadyAfterwards();
}

// A late "226" from an earlier transfer, and a "150", while nothing was asked: the replies and
// the commands are out of step. The session is dropped at once, nothing more of it is read, and
// the stale lines are never taken for the next command's answer: that request fails as one on a
// lost connection, and nothing more is written.
void TestHostile::unsolicitedReplyIsNotAnAnswer()
{
    openAndLogin();
    m_srv->send("226 Transfer complete\r\n150 Opening data connection\r\n");
    QTRY_VERIFY(m_c->trace.contains(QStringLiteral("< 226 Transfer complete")));
    QVERIFY(!m_ftp->ControlConnected());
    QVERIFY(m_c->trace.contains(QStringLiteral(
        "! Reply not asked for: the replies and the commands are out of step, the connection is closed")));
    QVERIFY(!m_c->trace.contains(QStringLiteral("< 150 Opening data connection")));
    QTRY_VERIFY(!m_srv->controlConnected());
    QCOMPARE(m_c->done.size(), 0);
    const QByteArray transcript = m_srv->transcript();
    m_srv->reply("250 CWD ok\r\n");
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    m_ftp->CwdAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(550));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 not connected"));
    QCOMPARE(m_ftp->LastFailure(), ftpFailConnection);
    QCOMPARE(m_srv->transcript(), transcript);
    checkReadyAfterwards();
}

// A server that sends one final line too many: the line arrives before the next command is
// written (here: it is in the client's socket, unread, when the next synchronous call starts),
// so it cannot be that command's answer. Taken for it, every later answer would be shifted by
// one (a refused CWD taken as accepted, an order stored in the wrong directory). The replies and
// the commands are out of step: the request ends with 500 and ftpFailOutOfStep, the session is
// dropped, and nothing more is written on it.
void TestHostile::extraReplyBeforeTheNextCommand_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("written"); // whether CWD left before the extra line was complete
    QTest::newRow("a second final line") << QByteArray("250 Extra line\r\n") << false;
    QTest::newRow("a whole multi-line reply") << QByteArray("250-Extra\r\n250 Extra end\r\n") << false;
    QTest::newRow("the start of a multi-line reply, ended later") << QByteArray("211-Status\r\n") << true;
    QTest::newRow("half a line, ended later") << QByteArray("250 Ex") << true;
}

void TestHostile::extraReplyBeforeTheNextCommand()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, written);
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
    QCOMPARE(m_ftp->StepResult(), 500);
    QCOMPARE(m_ftp->LastFailure(), ftpFailOutOfStep);
    QVERIFY2(m_ftp->LastReplyLine().startsWith(QLatin1String("500 Reply out of step with the commands: ")),
             qPrintable(m_ftp->LastReplyLine()));
    QVERIFY(m_c->trace.contains(QStringLiteral(
        "! Reply not asked for: the replies and the commands are out of step, the connection is closed")));
    // Neither the stale line nor CWD's own answer behind it was taken for CWD's answer.
    QVERIFY(!m_c->trace.contains(QStringLiteral("< 550 No such directory")));
    QVERIFY(!m_ftp->ControlConnected());
    QCOMPARE(m_srv->commands().contains(QStringLiteral("CWD 2010-05-03_14-07")), written);
    // Nothing more is written on that connection: the next request fails as on a lost one.
    const QByteArray transcript = m_srv->transcript();
    m_srv->reply("257 \"/zamowienia/x\" created\r\n");
    m_ftp->setHostFileName(QStringLiteral("x"));
    QVERIFY(!m_ftp->Mkd());
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 not connected"));
    QCOMPARE(m_ftp->ReplyDirName(), QString());
    QCOMPARE(m_srv->transcript(), transcript);
    checkReadyAfterwards();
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
    // The close comes after the answer: it ends nothing more, once it has been delivered.
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 1);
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
    // SIZE cannot have 200: some other command's answer (replies out of step, the session dropped).
    QTest::newRow("wrong success code") << QByteArray("200 1234\r\n") << 500 << qint64(0);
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
        << Script([](ScriptedFtpServer *s) { s->passive(); s->silent(); }) << 1000000 << "no reply to STOR plik.prn";
    QTest::newRow("the data connection is no longer read")
        << Script([](ScriptedFtpServer *s) {
               s->dataReadLimit = 1000000;
               s->passive();
               s->reply("150 Opening data connection\r\n");
           })
        << 24000000 << "no byte moved on the data connection";
    QTest::newRow("no final reply after the last byte")
        << Script([](ScriptedFtpServer *s) { s->passive(); s->reply("150 Opening data connection\r\n"); })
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
               s->passive();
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
    // Whatever the server sends late is no answer to anything: once the server has seen the
    // close (the late line can reach nobody after it) and what came before has been delivered.
    m_srv->send("213 99\r\n");
    QVERIFY(m_c->settled());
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
               s->passive();
               s->onDataConnected = [s] { s->floodData(QByteArray(1 << 20, 'J')); };
               s->reply("150 Opening data connection\r\n");
               s->onDataEof = [s] { s->send("226 Transfer complete\r\n"); };
           })
        << true;
    // Continuation lines of a reply that never ends: cut at 1 MiB, the connection closed,
    // while the data still flows (the server takes it at 64 MB/s, far less than a fast
    // program sends 8 MB in).
    QTest::newRow("control connection during an upload")
        << Script([](ScriptedFtpServer *s) {
               s->dataReadChunk = 65536;
               s->dataReadGapMs = 1;
               s->passive();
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
    m_srv->passive();
    m_srv->onDataConnected = [this, &content] { m_srv->sendData(content); };
    m_srv->reply("150 Opening data connection\r\n");
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    m_ftp->setTransferStream(&target);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->GetAsync();
    // The limiter lets about 100 KB through each second. Once it has let 150 KB through (about
    // 1.5 s), a program that took the bytes as fast as they come would long have held megabytes:
    // the limited download is no event of its own, so its progress marks the moment.
    QTRY_VERIFY_WITH_TIMEOUT(m_ftp->TransferredBytes() >= 150 * 1000, 30000);
    // The rest of the 64 MB waits on the server's side.
    QVERIFY2(m_ftp->TransferredBytes() < 1024 * 1024, qPrintable(QString::number(m_ftp->TransferredBytes())));
    QVERIFY2(m_srv->dataPending() > 32 * 1024 * 1024, qPrintable(QString::number(m_srv->dataPending())));
    m_ftp->AbortSession();
    m_ftp->setTransferStream(nullptr);
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
