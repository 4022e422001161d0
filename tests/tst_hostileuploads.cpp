// Hostile and broken servers against the FTP engine's uploads: nonsense to PASV, data connections
// that fail in every way, refused APPE; and calls that would break a running request (a nested
// abort, the component deleted from its own event, the program told to quit).
#include "HostileTestFixture.h"
#include "support/SingleHandler.h"

class TestHostileUploads : public HostileTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { HostileTestFixture::init(); }
    void cleanup() { HostileTestFixture::cleanup(); }

    void uploadFailures_data();
    void uploadFailures();
    void passiveReplyForms_data();
    void passiveReplyForms();
    void callsDuringAnUpload_data();
    void callsDuringAnUpload();
    void abortFromANestedHandler();
    void deletedFromItsOwnEvent();
    void deletedWhenItsSessionCloses();
    void quitEndsASynchronousWait();
};

// ---- Uploads over a data connection ------------------------------------------------------

void TestHostileUploads::uploadFailures_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("connectedAfter");

    // (PASV answered with anything but a usable 227: tst_ftpdata's badPassiveReplies.)
    // STOR leaves while the connection is being made; the server gives up waiting for it.
    QTest::newRow("passive port refuses the connection")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   const QByteArray r = s->passiveReply();
                   s->stopDataListening();
                   s->send(r);
               });
               s->reply("425 Can't open data connection\r\n");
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
                   s->onceDataFlows([s] {
                       s->closeData();
                       s->send("552 Requested file action aborted: exceeded storage allocation\r\n");
                   });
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

void TestHostileUploads::uploadFailures()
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
    // One end only: once what the failure set off has been delivered (where the client let the
    // control connection go, once the server has seen the close).
    QVERIFY(m_c->settled());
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

void TestHostileUploads::passiveReplyForms_data()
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

void TestHostileUploads::passiveReplyForms()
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

// ---- Calls that would break a running request -------------------------------------------

namespace {
enum Interference { SizeWhileConnecting, QuitDuringData, AborDuringData, AbortInProgress };
}

void TestHostileUploads::callsDuringAnUpload_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("code");   // of the upload's one request-done
    QTest::newRow("SIZE while the data connection is made") << int(SizeWhileConnecting) << 0;
    QTest::newRow("QUIT while the data flows") << int(QuitDuringData) << 0;
    QTest::newRow("ABOR while the data flows") << int(AborDuringData) << 0;
    QTest::newRow("Abort set in the progress event") << int(AbortInProgress) << 426;
}

void TestHostileUploads::callsDuringAnUpload()
{
    QFETCH(int, call);
    QFETCH(int, code);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    m_srv->passive();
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
    SingleHandler stateWatch;
    SingleHandler progressWatch;
    if (call == SizeWhileConnecting) {
        stateWatch.set(m_ftp, &TCustomFtpCli::engineStateChanged, m_ftp, [&] {
            if (m_ftp->EngineState() == ftpStPassiveReply)
                interfere([&] { m_ftp->setHostFileName(QStringLiteral("inny.prn")); m_ftp->SizeAsync(); });
        });
    }
    progressWatch.set(m_ftp, &TCustomFtpCli::progress, m_ftp, [&](qint64 count, bool &abort) {
        if (count < 160 * 1024)
            return;
        if (call == QuitDuringData)
            interfere([&] { m_ftp->QuitAsync(); });
        else if (call == AborDuringData)
            interfere([&] { m_ftp->AbortXferAsync(); });
        else if (call == AbortInProgress)
            abort = true;
    });
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 30000));
    // What the refused calls and the end set off has been delivered by now (where the client let
    // the control connection go, once the server has seen the close).
    QVERIFY(m_c->settled());
    stateWatch.clear();
    progressWatch.clear();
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
void TestHostileUploads::abortFromANestedHandler()
{
    openAndLogin();
    m_srv->silent();
    QTimer::singleShot(50, m_ftp, [this] { m_ftp->AbortSession(); });
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(!m_ftp->Cwd());
    QCOMPARE(m_c->done.size(), 1);
    QCOMPARE(int(m_c->done.last().code), 426);
    // The aborted session is let go: once the server has seen the close and what it set off has
    // been delivered, there is still one end.
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 1);
}

// The owner may delete the component from the request-done of a synchronous call (ASan watches
// the rest of the call).
void TestHostileUploads::deletedFromItsOwnEvent()
{
    QPointer<TFtpClient> ftp = new TFtpClient;
    ftp->setHostName(QStringLiteral("127.0.0.1"));
    ftp->setPort(QString::number(m_srv->port()));
    QVERIFY(ftp->Open());
    connect(ftp, &TCustomFtpCli::requestDone, ftp, [&ftp](TFtpRequest, quint16) { delete ftp.data(); });
    m_srv->reply("250 CWD ok\r\n");
    ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(ftp->Cwd());
    QVERIFY(ftp.isNull());
}

// A program that deletes its component when the server closes the session: nothing of the
// component runs after the handler, and the server's close reaches no freed memory.
void TestHostileUploads::deletedWhenItsSessionCloses()
{
    QPointer<TFtpClient> ftp = new TFtpClient;
    ftp->setHostName(QStringLiteral("127.0.0.1"));
    ftp->setPort(QString::number(m_srv->port()));
    QVERIFY(ftp->Open());
    int closes = 0;
    connect(ftp, &TCustomFtpCli::sessionClosed, ftp, [&ftp, &closes](quint16) {
        ++closes;
        delete ftp.data();
    });
    m_srv->closeControl();
    QTRY_VERIFY(ftp.isNull());
    QCOMPARE(closes, 1);
}

// The program is told to end (QCoreApplication::quit(), e.g. its last window closed) while a
// synchronous call waits for a server that does not answer: the wait ends at once, the call
// fails, and the program's event loop ends, instead of everything waiting for the time-out.
void TestHostileUploads::quitEndsASynchronousWait()
{
    openAndLogin();
    m_ftp->setTimeout(120); // far longer than the test may take
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    bool result = true;
    QString error;
    QList<quint16> codes;
    // In place of the client's own recorder.
    m_c->onDone.set(m_ftp, &TCustomFtpCli::requestDone, m_ftp,
                    [&codes](TFtpRequest, quint16 code) { codes << code; });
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

QTEST_MAIN(TestHostileUploads)
#include "tst_hostileuploads.moc"
