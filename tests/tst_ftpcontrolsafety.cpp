// The control connection's usage errors, waits and closes, and its safety rules: a request while
// one runs, the synchronous wait's time-out, a server that hangs up, no command injection, no
// endless line, keep-alive, and handlers that throw.
#include "FtpControlTestFixture.h"

class TestFtpControlSafety : public FtpControlTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { FtpControlTestFixture::init(); }
    void cleanup() { FtpControlTestFixture::cleanup(); }

    void requestWhileBusy();
    void synchronousTimeoutLeavesReady();
    void quitWhileDisconnected();
    void serverHangsUpDuringRequest();
    void lineBreakInNameRefused_data();
    void lineBreakInNameRefused();
    void overlongReplyLineClosesConnection();
    void keepAliveOnControlConnection();
    void requestDoneHandlerMayThrow_data();
    void requestDoneHandlerMayThrow();
    void usageErrorInsideSocketEventAborts();
};

// ---- Usage errors, waits, closes ---------------------------------------------------------

void TestFtpControlSafety::requestWhileBusy()
{
    m_c->openConnection();
    m_srv->silent();
    m_ftp->setHostFileName(QStringLiteral("a"));
    m_ftp->SizeAsync();
    QCOMPARE(m_ftp->EngineState(), ftpStAwaitReply);
    // Without a slot of usageError the refusal raises; the synchronous form returns false.
    bool raised = false;
    try {
        m_ftp->CDupAsync();
    } catch (const FtpException &e) {
        raised = e.Message() == QLatin1String("FTP component not ready");
    }
    QVERIFY(raised);
    QVERIFY(!m_ftp->Cwd());
    connect(m_ftp, &TCustomFtpCli::usageError, this, [this](const QString &msg) { m_errors << msg; });
    m_ftp->OpenAsync();
    QCOMPARE(m_errors, QStringList{QStringLiteral("FTP component not ready")});
    // Once SIZE is answered and has ended: the refused calls ended no request of their own (the
    // first request-done is SIZE's, and the only one), and wrote nothing.
    m_srv->send("213 5\r\n");
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.size(), 1);
    QCOMPARE(m_c->done.first().rq, ftpSizeAsync);
    QCOMPARE(m_srv->transcript(), QByteArray("SIZE a\r\n"));
    // Open while connected is refused too.
    m_ftp->OpenAsync();
    QCOMPARE(m_errors.last(), QStringLiteral("FTP component already connected"));
    // A refusal reported as a usageError signal makes a synchronous call fail at once.
    m_ftp->setHostDirName(QString());
    QVERIFY(!m_ftp->Cwd());
    QCOMPARE(m_errors.last(), QStringLiteral("HostDirName empty"));
}

void TestFtpControlSafety::synchronousTimeoutLeavesReady()
{
    QVERIFY(m_ftp->Open());
    m_srv->silent();
    m_ftp->setTimeout(1);
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(!m_ftp->Cwd());
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
    QVERIFY(!m_ftp->ControlConnected());
    QVERIFY(!m_ftp->ControlSocketOpen());
    QCOMPARE(m_ftp->ReplyCode(), 426);
    QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("426 Timeout"));
    // Ready for a new session.
    m_ftp->setTimeout(15);
    QTRY_VERIFY(!m_srv->controlConnected());
    QVERIFY(m_ftp->Open());
    QCOMPARE(m_srv->controlConnections(), 2);
}

void TestFtpControlSafety::quitWhileDisconnected()
{
    QVERIFY(!m_ftp->Quit());
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().rq, ftpQuitAsync);
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("200 not connected"));
    QCOMPARE(m_ftp->StepResult(), 200);
    // Any other command while disconnected ends at once with 550, without traffic.
    m_c->done.clear();
    m_ftp->setHostFileName(QStringLiteral("x"));
    connect(m_ftp, &TCustomFtpCli::usageError, this, [this](const QString &msg) { m_errors << msg; });
    m_ftp->SizeAsync();
    QCOMPARE(m_errors, QStringList{QStringLiteral("FTP component not connected")});
    QCOMPARE(m_srv->controlConnections(), 0);
}

// A server that closes the connection (orderly) while a command waits for its reply: the
// request fails; it is not reported as a success.
void TestFtpControlSafety::serverHangsUpDuringRequest()
{
    m_c->openConnection();
    int closedEvents = 0;
    connect(m_ftp, &TCustomFtpCli::sessionClosed, m_ftp, [&closedEvents](quint16) { ++closedEvents; });
    m_srv->replyAndClose();
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(500));
    QVERIFY(!m_ftp->ControlConnected());
    QCOMPARE(closedEvents, 1);
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
    // QUIT's own close is the orderly end of QUIT.
    m_c->done.clear();
    m_c->srv = std::make_unique<ScriptedFtpServer>();
    m_srv = m_c->srv.get();
    QVERIFY(m_srv->start());
    m_ftp->setPort(QString::number(m_srv->port()));
    m_c->openConnection();
    m_srv->reply("221 Goodbye\r\n");
    QVERIFY(m_ftp->Quit());
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_c->done.last().rq, ftpQuitAsync);
}

// ---- Safety ------------------------------------------------------------------------------

void TestFtpControlSafety::lineBreakInNameRefused_data()
{
    // A name with a line break (or a NUL) would end the command early and smuggle another one
    // in: refused before anything reaches the server, in every command that carries a name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("commands"); // "names": SIZE, MKD and CWD; "STOR" / "APPE": an upload
    QTest::newRow("CR LF, SIZE MKD CWD") << QStringLiteral("plik\r\nDELE wszystko") << "names";
    QTest::newRow("bare LF, SIZE MKD CWD") << QStringLiteral("plik\nRMD x") << "names";
    QTest::newRow("bare CR, SIZE MKD CWD") << QStringLiteral("plik\rx") << "names";
    QTest::newRow("NUL, SIZE MKD CWD") << QString(QStringLiteral("plik")) + QChar(0) + QStringLiteral("x") << "names";
    QTest::newRow("LF, STOR") << QStringLiteral("plik\nDELE start.txt") << "STOR";
    QTest::newRow("CR LF, STOR") << QStringLiteral("plik\r\nRMD zamowienia") << "STOR";
    QTest::newRow("CR, APPE") << QStringLiteral("plik\r.prn") << "APPE";
}

void TestFtpControlSafety::lineBreakInNameRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, commands);
    m_c->openConnection();
    connect(m_ftp, &TCustomFtpCli::usageError, this, [this](const QString &msg) { m_errors << msg; });
    QByteArray content("dane");
    QBuffer source(&content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    int refusals = 0;
    if (commands == QLatin1String("names")) {
        m_ftp->setHostFileName(name);
        m_ftp->SizeAsync();
        m_ftp->MkdAsync();
        m_ftp->setHostDirName(name);
        QVERIFY(!m_ftp->Cwd());
        refusals = 3;
    } else {
        m_ftp->setPassiveMode(true);
        m_ftp->setTransferStream(&source);
        m_ftp->setHostFileName(name);
        if (commands == QLatin1String("APPE")) {
            m_ftp->setResumePosition(2);
            m_ftp->AppendAsync();
        } else {
            m_ftp->PutAsync();
        }
        refusals = 1;
    }
    // Refused before anything is sent: a clear reason, and the server saw no part of the name,
    // not even a data connection was asked for.
    QTRY_COMPARE(m_errors.size(), refusals);
    for (const QString &e : std::as_const(m_errors))
        QVERIFY2(e.contains(QLatin1String("line break")), qPrintable(e));
    QVERIFY(m_ftp->EngineState() == ftpStIdle || m_ftp->EngineState() == ftpStStepDone);
    // The next command the server receives is the mark's: nothing of the refused requests came
    // before it, no data connection either, and none of them ended with a request-done.
    const QByteArray mark = QByteArray(ScriptedClient::MarkCommand) + "\r\n";
    QVERIFY(m_c->markWithCwd());
    QVERIFY2(m_srv->transcript() == mark, m_srv->transcript().constData());
    QCOMPARE(m_srv->dataConnections(), 0);
    QCOMPARE(m_c->done.size(), 1); // the mark's
    m_c->done.clear();

    if (commands == QLatin1String("names")) {
        // A slot of sendingCommand cannot put one in either.
        const QMetaObject::Connection smuggler = connect(m_ftp, &TCustomFtpCli::sendingCommand, m_ftp,
                                                         [](QString &cmd) { cmd += QStringLiteral("\r\nQUIT"); });
        m_ftp->setHostFileName(QStringLiteral("ok.prn"));
        m_ftp->SizeAsync();
        QCOMPARE(m_errors.size(), refusals + 1);
        disconnect(smuggler);
        QVERIFY(m_c->markWithCwd());
        QCOMPARE(m_srv->transcript(), mark + mark);
        return;
    }
    // The session goes on: the next file with a sound name is uploaded whole.
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    m_srv->reply("150 Opening data connection\r\n");
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    source.seek(0);
    m_ftp->setResumePosition(0);
    m_ftp->setHostFileName(QStringLiteral("dobry.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QVERIFY(m_srv->commands().contains(QStringLiteral("STOR dobry.prn")));
    QCOMPARE(m_srv->dataReceived(), content);
    m_ftp->setTransferStream(nullptr);
}

void TestFtpControlSafety::overlongReplyLineClosesConnection()
{
    m_c->openConnection();
    m_srv->then([this](const QByteArray &) { m_srv->send("213 " + QByteArray(40000, '7')); });
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(500));
    QVERIFY(m_ftp->LastReplyLine().startsWith(QLatin1String("500 ")));
    QVERIFY(m_ftp->ErrorMessage().startsWith(QLatin1String("500 Reply line too long")));
    QVERIFY(!m_ftp->ControlConnected());
    QCOMPARE(m_ftp->RemoteFileSize(), qint64(0));
    QTRY_VERIFY(!m_srv->controlConnected());
}

static int socketIntOption(TAsyncSocket *s, int level, int name)
{
    // Zero first: Windows may write fewer bytes than an int (Wine writes one for SO_KEEPALIVE),
    // and the rest must not make the value.
    int value = 0;

    socklen_t len = sizeof value;
    if (::getsockopt(s->Descriptor(), level, name, reinterpret_cast<char *>(&value), &len) != 0)
        return -1;
    return value;
}

void TestFtpControlSafety::keepAliveOnControlConnection()
{
    m_ftp->setKeepAliveIdle(7);
    m_ftp->setKeepAliveInterval(3);
    m_ftp->setKeepAliveProbes(2);
    m_c->openConnection();
    TAsyncSocket *s = m_ftp->ControlSocket();
    QCOMPARE(socketIntOption(s, SOL_SOCKET, SO_KEEPALIVE), 1);
    // Commands are not held back waiting for the server's delayed acknowledgement.
    QCOMPARE(socketIntOption(s, IPPROTO_TCP, TCP_NODELAY), 1);
    // The defaults: about a minute idle and a few probes.
    TFtpClient fresh;
    QVERIFY(fresh.KeepAliveIdle() > 0 && fresh.KeepAliveIdle() <= 60);
    QVERIFY(fresh.KeepAliveIdle() + fresh.KeepAliveInterval() * fresh.KeepAliveProbes() <= 180);
#ifdef Q_OS_WIN
    if (socketIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE) == -1 && WSAGetLastError() == WSAENOPROTOOPT)
        QSKIP("the keep-alive times cannot be read back here: Wine 8 does not know the TCP_KEEPALIVE, "
              "TCP_KEEPINTVL and TCP_KEEPCNT socket options (WSAENOPROTOOPT), Windows 10 1709 does");
#endif
    QCOMPARE(socketIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE), 7);
    QCOMPARE(socketIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL), 3);
    QCOMPARE(socketIntOption(s, IPPROTO_TCP, TCP_KEEPCNT), 2);
}

void TestFtpControlSafety::requestDoneHandlerMayThrow_data()
{
    QTest::addColumn<bool>("canClose");
    QTest::newRow("session aborted") << true;
    QTest::newRow("handler keeps the session") << false;
}

void TestFtpControlSafety::requestDoneHandlerMayThrow()
{
    QFETCH(bool, canClose);
    m_c->openConnection();
    QString seen;
    connect(m_ftp, &TCustomFtpCli::backgroundException, m_ftp,
            [&seen, canClose](const std::exception &e, bool &close) {
                seen = QString::fromStdString(e.what());
                close = canClose;
            });
    // In place of the fixture's recorder: this one only throws.
    m_c->onDone.set(m_ftp, &TCustomFtpCli::requestDone, m_ftp,
                    [](TFtpRequest, quint16) { throw std::runtime_error("handler failed"); });
    m_srv->reply("200 ok\r\n");
    m_ftp->TypeSetAsync();
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringLiteral("handler failed"), 10000);
    QCOMPARE(m_ftp->ControlConnected(), !canClose);
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
}

// A usage error raised while a reply is handled (ACCT with no account, no slot of usageError) is
// caught by the socket layer: the control connection is aborted and the request ends with an
// error.
void TestFtpControlSafety::usageErrorInsideSocketEventAborts()
{
    m_srv->reply("230 in without password\r\n");
    m_ftp->ConnectAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().rq, ftpConnectAsync);
    QVERIFY(m_c->done.last().code != 0);
    QVERIFY(!m_ftp->ControlConnected());
}

QTEST_GUILESS_MAIN(TestFtpControlSafety)
#include "tst_ftpcontrolsafety.moc"
