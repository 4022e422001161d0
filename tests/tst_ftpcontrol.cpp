// The control connection and the command requests against the scripted server: how replies are
// cut into lines and judged, what goes over the wire byte for byte (in the code page too), the
// FEAT bits, and the sequences.
#include "FtpControlTestFixture.h"

// Plays scripted replies to the client and compares what it reports with what it sent. Replies are
// queued on m_srv before a request starts, m_ftp issues the request, and m_c waits for the
// request-done and records it in done. openConnection leaves both done and the server's transcript
// empty, so a test counts from its first own request. The code in a request-done is 0 for success
// and otherwise the refusing reply's code, or 500 when the client judges the replies out of step.
// Where nothing further should happen, a harmless CWD sent as a mark shows that no other command
// or request-done came before it.
class TestFtpControl : public FtpControlTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before and cleanup after each data row, not only once for each function,
    // so no row sees the replies, options or records of the one before.
    void init() { FtpControlTestFixture::init(); }
    void cleanup() { FtpControlTestFixture::cleanup(); }

    // QtTest pairs a slot ending in _data with the test of the same name and runs the test once
    // for each row. Both names must change together, or QFETCH finds no data.
    void replyLines_data();
    void replyLines();
    void greeting_data();
    void greeting();
    void commandRequests_data();
    void commandRequests();
    void replyResults_data();
    void replyResults();
    void loginSequences_data();
    void loginSequences();
    void transmitStopsAtRefusedCwd();
    void featBits();
    void codePageOfCommandsAndReplies();
};

// ---- Cutting and judging replies ---------------------------------------------------------

void TestFtpControl::replyLines_data()
{
    // Each entry of packets is handed to the server as a separate piece, so the places where the
    // text is cut are part of the case. The code column is 0 for an accepted reply, otherwise the
    // code the client must report.
    QTest::addColumn<bool>("acceptLF");
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("lastLine");

    // Nothing may be judged before the line has ended: the first piece holds only "25", and the
    // code 250 exists once both pieces are joined.
    QTest::newRow("line split over two packets")
        << true << QList<QByteArray>{"25", "0 CWD command successful\r\n"} << 0 << "250 CWD command successful";
    QTest::newRow("bare LF ends a line")
        << true << QList<QByteArray>{"250 ok\n"} << 0 << "250 ok";
    // Only CR LF ends a line here, so the three pieces make one line and the LF after "first"
    // stays inside it as text.
    QTest::newRow("bare LF does not end a line without the option")
        << false << QList<QByteArray>{"250 fir", "st\n", "more\r\n"} << 0 << "250 first\nmore";
    // Cutting at the LF leaves "250 done" with two CRs behind it. Removing just one of them would
    // leave a stray CR in LastReplyLine.
    QTest::newRow("several CR and LF at the end are all removed")
        << true << QList<QByteArray>{"250 done\r\r\n"} << 0 << "250 done";
    // RFC 959: only the opening code followed by a space ends a multi-line reply; lines with
    // other codes inside it are text.
    QTest::newRow("a line with another code inside a multi-line reply")
        << true << QList<QByteArray>{"250-opening\r\n no code here\r\n550 refused\r\n250 ok\r\n"} << 0
        << "250 ok";
    // The middle line has the form of a final line, a code and a space, but the reply was opened
    // with 550. Judging it by its own code would turn a refusal into a success.
    QTest::newRow("a success code inside a multi-line refusal")
        << true << QList<QByteArray>{"550-refused\r\n250 looks like success\r\n550 End\r\n"} << 550
        << "550 End";
    // The second line's code arrives as "25" and "0-b", so the multi-line state has to survive
    // from one packet to the next while a line is still incomplete.
    QTest::newRow("continuation line split inside its code")
        << true << QList<QByteArray>{"250-a\r\n25", "0-b\r\n", "250 c\r\n"} << 0 << "250 c";
    QTest::newRow("refused code")
        << true << QList<QByteArray>{"550 No such directory\r\n"} << 550 << "550 No such directory";
}

// CWD stands in for any command here, as the rows are about the reply. The same result is read in
// several places, the request-done, StepResult and LastReplyLine, which must agree.
void TestFtpControl::replyLines()
{
    QFETCH(bool, acceptLF);
    QFETCH(QList<QByteArray>, packets);
    QFETCH(int, code);
    QFETCH(QString, lastLine);
    m_ftp->setOptions(acceptLF ? ftpAcceptLF : 0);
    m_c->openConnection();
    m_srv->replyPackets(packets);
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    m_ftp->CwdAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().rq, ftpCwdAsync);
    QCOMPARE(int(m_c->done.last().code), code);
    QCOMPARE(m_ftp->LastReplyLine(), lastLine);
    QCOMPARE(m_ftp->StepResult(), code);
    QCOMPARE(m_srv->transcript(), QByteArray("CWD zamowienia\r\n"));
    // ErrorMessage is compared only after a refusal, where it must hold the whole final line, code
    // included.
    if (code != 0)
        QCOMPARE(m_ftp->ErrorMessage(), lastLine);
    // One reply ends one request, however many lines or packets it was made of.
    QCOMPARE(m_c->done.size(), 1);
}

void TestFtpControl::greeting_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<int>("code");
    QTest::newRow("three-line greeting")
        << QList<QByteArray>{"220-Welcome\r\n", "to the print shop\r\n", "220 ready\r\n"} << 0;
    // This test sets no options, so the row also needs the bare LF to be accepted by the options
    // the client starts with.
    QTest::newRow("greeting split and bare LF") << QList<QByteArray>{"22", "0 ready\n"} << 0;
    // The TCP connection does succeed in this row. It is the greeting's code that makes the open
    // fail, with 421 passed on as the request's result.
    QTest::newRow("421 greeting ends the open when the close is reported")
        << QList<QByteArray>{"421 Too many users\r\n"} << 421;
}

void TestFtpControl::greeting()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(int, code);
    // The greeting has to be in place before OpenAsync, because the server speaks first on a new
    // connection.
    m_srv->greeting = packets;
    int connectedEvents = 0;
    connect(m_ftp, &TCustomFtpCli::sessionConnected, m_ftp, [&connectedEvents](quint16) { ++connectedEvents; });
    m_ftp->OpenAsync();
    // OpenAsync returns with the work still ahead: the state is already resolving, while the
    // result can arrive only through the event loop.
    QCOMPARE(m_ftp->EngineState(), ftpStResolving);
    QVERIFY(m_c->done.isEmpty()); // never from inside the call
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().rq, ftpOpenAsync);
    QCOMPARE(int(m_c->done.last().code), code);
    QCOMPARE(m_ftp->ResolvedAddress(), QStringLiteral("127.0.0.1"));
    if (code == 0) {
        QVERIFY(m_ftp->ControlConnected());
        QCOMPARE(connectedEvents, 1);
        // The trace must end with the greeting's last line. Joined, the three-line greeting has 3
        // LFs, so split gives four parts, the last one empty; part 3 - 1 = 2 is "220 ready" with
        // its CR, which trimmed removes.
        QCOMPARE(m_c->trace.last(), QStringLiteral("< ") + QString::fromLatin1(packets.join().split('\n').at(packets.join().count('\n') - 1)).trimmed());
    } else {
        QVERIFY(!m_ftp->ControlConnected());
        // sessionConnected tells of an accepted session, not of a TCP connection, so a 421
        // greeting must not emit it.
        QCOMPARE(connectedEvents, 0);
        QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("421 Too many users"));
    }
    if (code == 0) {
        // The session goes on: the next request-done is the mark's, not a second one of the open.
        QVERIFY(m_c->markWithCwd());
        // Two records: the open's and the mark's.
        QCOMPARE(m_c->done.size(), 2);
    } else {
        // Once the server has seen the close, and the close's events have been delivered.
        QVERIFY(m_c->settled());
        QCOMPARE(m_c->done.size(), 1);
    }
}

// Each request's command line and the codes it takes as success.
void TestFtpControl::commandRequests_data()
{
    // The request column is a key into the ops table of commandRequests, and line is the complete
    // expected transcript with its CR LF. The code is 0 when the reply must be accepted, and rq is
    // the request that the request-done must name.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rq");

    const auto row = [](const char *name, const char *rqName, const char *line, const char *reply, int code, TFtpRequest rq) {
        QTest::newRow(name) << QString::fromLatin1(rqName) << QByteArray(line) << QByteArray(reply) << code << int(rq);
    };
    row("TYPE I", "TypeSet", "TYPE I\r\n", "200 Type set\r\n", 0, ftpTypeSetAsync);
    row("TYPE refused", "TypeSet", "TYPE I\r\n", "504 no\r\n", 504, ftpTypeSetAsync);
    row("CDUP 250", "CDup", "CDUP\r\n", "250 ok\r\n", 0, ftpCDupAsync);
    // Success is decided by each command's own list of codes, not by the first digit. A 200 is
    // therefore a failure for CDUP, and the request ends with code 200.
    row("CDUP 200 is not 250/257", "CDup", "CDUP\r\n", "200 ok\r\n", 200, ftpCDupAsync);
    row("MKD 257", "Mkd", "MKD nowy katalog\r\n", "257 \"nowy katalog\" created\r\n", 0, ftpMkdAsync);
    row("MKD 550", "Mkd", "MKD nowy katalog\r\n", "550 exists\r\n", 550, ftpMkdAsync);
    // SIZE: tst_hostile's sizeAnswers, with every answer a server can give.
    row("PWD", "Pwd", "PWD\r\n", "257 \"/\"\r\n", 0, ftpPwdAsync);
    row("SYST", "Syst", "SYST\r\n", "215 UNIX Type: L8\r\n", 0, ftpSystAsync);
    row("RMD", "Rmd", "RMD plik.prn\r\n", "250 removed\r\n", 0, ftpRmdAsync);
    row("DELE refused", "Dele", "DELE plik.prn\r\n", "450 busy\r\n", 450, ftpDeleAsync);
    row("RNFR 350", "RenFrom", "RNFR plik.prn\r\n", "350 ready\r\n", 0, ftpRenFromAsync);
    row("RNTO takes LocalFileName", "RenTo", "RNTO nowa.prn\r\n", "250 renamed\r\n", 0, ftpRenToAsync);
    // A quoted command has no list of its own, so codes below 500 pass: 350 gives 0 here, while
    // the 502 of the next row is reported as it is.
    row("quote: 350 is below 500", "Quote", "SITE IDLE 60\r\n", "350 whatever\r\n", 0, ftpQuoteAsync);
    row("quote: 502 refused", "Quote", "NOOP\r\n", "502 no\r\n", 502, ftpQuoteAsync);
    // A quoted command is judged as any other: NOOP cannot have 350 (replies out of step).
    row("quote: NOOP answered 350", "Quote", "NOOP\r\n", "350 whatever\r\n", 500, ftpQuoteAsync);
    row("ABOR", "AbortXfer", "ABOR\r\n", "226 aborted\r\n", 0, ftpAbortXferAsync);
    // The number is the resume position that commandRequests sets for every row.
    row("REST from ResumePosition", "Rest", "REST 1000\r\n", "350 Restarting\r\n", 0, ftpRestAsync);
    row("FEAT", "Feat", "FEAT\r\n", "211 End\r\n", 0, ftpFeatAsync);
    row("MLST", "Mlst", "MLST plik.prn\r\n", "250 ok\r\n", 0, ftpMlstAsync);
    row("MDTM", "Mdtm", "MDTM plik.prn\r\n", "213 20240102030405\r\n", 0, ftpMdtmAsync);
    row("MD5", "Md5", "MD5 plik.prn\r\n", "251 plik.prn 0123abcd\r\n", 0, ftpMd5Async);
    row("XMD5 quoted", "XMd5", "XMD5 \"plik.prn\"\r\n", "250 0123abcd\r\n", 0, ftpXMd5Async);
    row("XCRC quoted", "XCrc", "XCRC \"plik.prn\"\r\n", "250 XCRC 89ABCDEF\r\n", 0, ftpXCrcAsync);
    row("MODE S", "ModeZ", "MODE S\r\n", "200 ok\r\n", 0, ftpModeZAsync);
    row("OPTS", "Opts", "OPTS MODE Z LEVEL 8\r\n", "200 ok\r\n", 0, ftpOptsAsync);
    // The space before CR LF belongs to the command, and the transcript is compared byte for byte.
    row("CLNT", "Clnt", "CLNT ZVP FTP Client V1.0 \r\n", "200 ok\r\n", 0, ftpClntAsync);
    // 215 is SYST's answer: the replies are out of step.
    row("CLNT answered 215", "Clnt", "CLNT ZVP FTP Client V1.0 \r\n", "215 ok\r\n", 500, ftpClntAsync);
    row("ALLO", "Allo", "ALLO 0\r\n", "200 ok\r\n", 0, ftpAlloAsync);
    row("COMB", "Comb", "COMB plik.prn\r\n", "200 ok\r\n", 0, ftpCombAsync);
    row("SITE PSWD", "SitePaswd", "SITE PSWD tajne123 plik.prn\r\n", "200 ok\r\n", 0, ftpSitePaswdAsync);
    row("SITE EXEC", "SiteExec", "SITE EXEC plik.prn\r\n", "200 ok\r\n", 0, ftpSiteExecAsync);
    row("SITE ZONE", "SiteZone", "SITE ZONE\r\n", "210 UTC+60\r\n", 0, ftpSiteZoneAsync);
    row("SITE MSG", "SiteMsg", "SITE MSG plik.prn\r\n", "200 ok\r\n", 0, ftpSiteMsgAsync);
    row("REIN", "Rein", "REIN\r\n", "220 ready\r\n", 0, ftpReinAsync);
    // A server that does not know HOST answers 502, and the session can go on without it, so this
    // refusal is reported as 0.
    row("HOST 502 counts as success", "Host", "HOST [127.0.0.1]\r\n", "502 unknown\r\n", 0, ftpHostAsync);
    row("LANG", "Lang", "LANG EN\r\n", "200 ok\r\n", 0, ftpLangAsync);
}

// Sets every property that some row's command needs, then runs the one request the row names. The
// fixture supplies the rest, such as the password seen in SITE PSWD.
void TestFtpControl::commandRequests()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(int, rq);
    m_c->openConnection();
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    // QuoteAsync takes its command text from LocalFileName. The last two characters, CR LF, are
    // cut off because the client adds them itself: "NOOP\r\n" is set as "NOOP".
    m_ftp->setLocalFileName(request == QLatin1String("Quote") ? QString::fromLatin1(line.chopped(2))
                                                             : QStringLiteral("nowa.prn"));
    if (request == QLatin1String("Mkd"))
        m_ftp->setHostFileName(QStringLiteral("nowy katalog"));
    m_ftp->setResumePosition(1000);
    m_ftp->setOptions(ftpAcceptLF | ftpNoAutoResumeAt);
    m_srv->reply(reply);
    // Keys must match the first argument of the client's request in the data rows, so a new row
    // with a new request needs an entry here as well.
    const QHash<QString, std::function<void()>> ops = {
        {"TypeSet", [this] { m_ftp->TypeSetAsync(); }}, {"CDup", [this] { m_ftp->CDupAsync(); }},
        {"Mkd", [this] { m_ftp->MkdAsync(); }},
        {"Pwd", [this] { m_ftp->PwdAsync(); }}, {"Syst", [this] { m_ftp->SystAsync(); }},
        {"Rmd", [this] { m_ftp->RmdAsync(); }}, {"Dele", [this] { m_ftp->DeleAsync(); }},
        {"RenFrom", [this] { m_ftp->RenFromAsync(); }}, {"RenTo", [this] { m_ftp->RenToAsync(); }},
        {"Quote", [this] { m_ftp->QuoteAsync(); }}, {"AbortXfer", [this] { m_ftp->AbortXferAsync(); }},
        {"Rest", [this] { m_ftp->RestAsync(); }}, {"Feat", [this] { m_ftp->FeatAsync(); }},
        {"Mlst", [this] { m_ftp->MlstAsync(); }}, {"Mdtm", [this] { m_ftp->MdtmAsync(); }},
        {"Md5", [this] { m_ftp->Md5Async(); }}, {"XMd5", [this] { m_ftp->XMd5Async(); }},
        {"XCrc", [this] { m_ftp->XCrcAsync(); }}, {"ModeZ", [this] { m_ftp->ModeZAsync(); }},
        {"Opts", [this] { m_ftp->OptsAsync(); }}, {"Clnt", [this] { m_ftp->ClntAsync(); }},
        {"Allo", [this] { m_ftp->AlloAsync(); }}, {"Comb", [this] { m_ftp->CombAsync(); }},
        {"SitePaswd", [this] { m_ftp->SitePaswdAsync(); }}, {"SiteExec", [this] { m_ftp->SiteExecAsync(); }},
        {"SiteZone", [this] { m_ftp->SiteZoneAsync(); }}, {"SiteMsg", [this] { m_ftp->SiteMsgAsync(); }},
        {"Rein", [this] { m_ftp->ReinAsync(); }}, {"Host", [this] { m_ftp->HostAsync(); }},
        {"Lang", [this] { m_ftp->LangAsync(); }},
    };
    // For an unknown key value() returns an empty std::function, and calling that would throw.
    // This reports a mistyped row as a plain failure instead.
    QVERIFY(ops.contains(request));
    ops.value(request)();
    QVERIFY(m_c->waitDone());
    // Equality also catches extra traffic: a request that sent a second command would fail here
    // even with the right result.
    QCOMPARE(m_srv->transcript(), line);
    QCOMPARE(int(m_c->done.last().code), code);
    QCOMPARE(int(m_c->done.last().rq), rq);
    if (request == QLatin1String("SitePaswd")) // the password never reaches the trace
        QVERIFY(m_c->trace.contains(QStringLiteral("> SITE PSWD ******")));
}

void TestFtpControl::replyResults_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    // Inside a quoted name two quotes stand for one, so the name does not end at the first of
    // them: "a""b" is read as a"b.
    QTest::newRow("MKD quoted name with doubled quote")
        << QByteArray("MKD") << QByteArray("257 \"a\"\"b\" created\r\n") << "dir" << "a\"b";
    // Without quotes there is no name to take, and the text after the code must not be used as
    // one.
    QTest::newRow("CWD without quoted name") << QByteArray("CWD") << QByteArray("250 OK\r\n") << "dir" << "";
    QTest::newRow("MDTM") << QByteArray("MDTM") << QByteArray("213 20240229120000\r\n") << "date" << "2024-02-29T12:00:00";
    // A full time has 14 digits. Four are too few, and the date must stay invalid rather than be
    // filled up from the year alone.
    QTest::newRow("MDTM short word") << QByteArray("MDTM") << QByteArray("213 2024\r\n") << "date" << "0";
}

// Checks only what is parsed out of the reply; whether the request succeeded is not compared.
void TestFtpControl::replyResults()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    m_c->openConnection();
    m_srv->reply(reply);
    // An empty name is refused before anything is sent, so both are filled and whichever command
    // the row picks can go out.
    m_ftp->setHostFileName(QStringLiteral("x"));
    m_ftp->setHostDirName(QStringLiteral("x"));
    if (command == "MKD")
        m_ftp->MkdAsync();
    else if (command == "CWD")
        m_ftp->CwdAsync();
    else
        m_ftp->MdtmAsync();
    QVERIFY(m_c->waitDone());
    QString got;
    if (field == QLatin1String("dir")) {
        got = m_ftp->ReplyDirName();
    } else {
        const QDateTime d = m_ftp->RemoteFileDate();
        // "0" is this test's own word for an invalid date, matched by the expected column.
        got = !d.isValid() ? QStringLiteral("0") : d.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    }
    QCOMPARE(got, expected);
}

// ---- Sequences ---------------------------------------------------------------------------

void TestFtpControl::loginSequences_data()
{
    // The replies begin with the answer to USER, since the greeting is sent separately. With
    // usageError set, the sequence stops without a request-done and the row's code is not
    // compared.
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("usageError");

    QTest::newRow("USER 331, PASS 230: no ACCT")
        << QList<QByteArray>{"331 pass\r\n", "230 in\r\n"} << QString()
        << QByteArray("USER klient\r\nPASS tajne123\r\n") << 0 << false;
    QTest::newRow("PASS 332 runs ACCT")
        << QList<QByteArray>{"331 pass\r\n", "332 account\r\n", "230 in\r\n"} << QStringLiteral("konto")
        << QByteArray("USER klient\r\nPASS tajne123\r\nACCT konto\r\n") << 0 << false;
    // A 230 to USER makes PASS needless and the sequence moves on to ACCT. The account is empty,
    // so the client reports a usage error and sends nothing more.
    QTest::newRow("USER 230 skips PASS, ACCT refused when empty")
        << QList<QByteArray>{"230 in\r\n"} << QString()
        << QByteArray("USER klient\r\n") << 0 << true;
    QTest::newRow("PASS refused ends the sequence")
        << QList<QByteArray>{"331 pass\r\n", "530 wrong\r\n"} << QString()
        << QByteArray("USER klient\r\nPASS tajne123\r\n") << 530 << false;
}

void TestFtpControl::loginSequences()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QString, account);
    QFETCH(QByteArray, transcript);
    QFETCH(int, code);
    QFETCH(bool, usageError);
    for (const QByteArray &r : replies)
        m_srv->reply(r);
    m_ftp->setAccount(account);
    // This slot has to be connected before the sequence runs: with no slot on usageError the
    // refusal is thrown instead, and inside a socket event that aborts the connection.
    connect(m_ftp, &TCustomFtpCli::usageError, this, [this](const QString &msg) { m_errors << msg; });
    m_ftp->ConnectAsync();
    if (usageError) {
        // No request-done is due in this case, so waitDone would have nothing to wait for; the
        // message itself is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(m_errors, QStringList{QStringLiteral("Account empty!")}, 10000);
        // Whatever the refusal set off (a request-done, a command) is delivered by now.
        QVERIFY(deliverPosted());
        QVERIFY(m_c->done.isEmpty());
    } else {
        QVERIFY(m_c->waitDone());
        QCOMPARE(m_c->done.last().rq, ftpConnectAsync);
        QCOMPARE(int(m_c->done.last().code), code);
        QVERIFY(m_errors.isEmpty());
    }
    QCOMPARE(m_srv->transcript(), transcript);
    // The trace must show PASS with its argument masked. The row that skips PASS has no such line
    // and passes by the second condition.
    QVERIFY(m_c->trace.contains(QStringLiteral("> PASS ******")) || !transcript.contains("PASS"));
}

void TestFtpControl::transmitStopsAtRefusedCwd()
{
    m_srv->login();
    m_srv->reply("550 No such directory\r\n");
    m_ftp->setHostDirName(QStringLiteral("brak"));
    // The sequence ends at CWD, before the upload, so the file need not exist.
    m_ftp->setLocalFileName(QStringLiteral("/nonexistent/plik.prn"));
    m_ftp->TransmitAsync();
    QVERIFY(m_c->waitDone());
    // The request-done names the whole sequence, not the CWD step that failed, but carries that
    // step's code.
    QCOMPARE(m_c->done.last().rq, ftpTransmitAsync);
    QCOMPARE(int(m_c->done.last().code), 550);
    QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("550 No such directory"));
    // No QUIT after the refusal, and the connection is left open: the next command the server
    // receives is the mark's, on the same connection.
    QVERIFY(m_ftp->ControlConnected());
    QVERIFY(m_c->markWithCwd());
    QCOMPARE(m_srv->transcript(), QByteArray("USER klient\r\nPASS tajne123\r\nCWD brak\r\n")
                                      + ScriptedClient::MarkCommand + "\r\n");
    // Without this count a client that had dropped the connection and opened a new one for the
    // mark could go unnoticed.
    QCOMPARE(m_srv->controlConnections(), 1);
}

// ---- What the server offers, and the code page ------------------------------------------

void TestFtpControl::featBits()
{
    m_c->openConnection();
    // The SITE line lists two subcommands and must set two bits, so eight feature lines give nine
    // bits. What follows a name, such as the facts after MLST or the list after LANG, must not
    // hinder its recognition.
    m_srv->reply("211-Features:\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n MLST type*;size*;\r\n"
                 " AUTH TLS\r\n SITE PSWD;EXEC\r\n UTF8\r\n LANG EN*\r\n211 End\r\n");
    m_ftp->FeatAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    const quint32 expected = ftpFeatSize | ftpFeatMdtm | ftpFeatRest | ftpFeatMlst | ftpFeatAuthTls
                             | ftpFeatSitePswd | ftpFeatSiteExec | ftpFeatUtf8 | ftpFeatLang;
    // The whole mask is compared, so a bit set without its line in the reply fails as well as a
    // missing one.
    QCOMPARE(m_ftp->ServerFeatures(), expected);
}

void TestFtpControl::codePageOfCommandsAndReplies()
{
    m_ftp->setCodePage(1250);
    QCOMPARE(m_ftp->CodePage(), 0u); // the program's ANSI code page is stored as 0
    m_ftp->setCodePage(65001);
    QCOMPARE(m_ftp->CodePage(), 65001u);
    // Back to the ANSI code page, which the byte comparisons below rely on.
    m_ftp->setCodePage(0);
    m_c->openConnection();
    // The bytes bf, f3 and b3 are ż, ó and ł. A hex escape runs on for as long as hex digits
    // follow, and the w after b3 ends it.
    m_srv->reply("550 Brak pliku \xbf\xf3\xb3w\r\n"); // windows-1250
    m_ftp->setHostFileName(QStringLiteral("żółw.prn"));
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    // The name is converted on the way out too, one byte for each letter; in UTF-8 the three
    // Polish letters would take two bytes each.
    QCOMPARE(m_srv->transcript(), QByteArray("SIZE \xbf\xf3\xb3w.prn\r\n"));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 Brak pliku żółw"));
    // With auto-detection a UTF-8 line is read as UTF-8.
    m_c->done.clear();
    m_ftp->setOptions(ftpAcceptLF | ftpAutoDetectCodePage);
    // The same text in UTF-8, with the code page unchanged: c5 bc, c3 b3 and c5 82 must be read as
    // three letters, not as six windows-1250 characters.
    m_srv->reply("550 Brak pliku \xc5\xbc\xc3\xb3\xc5\x82w\r\n");
    m_ftp->SizeAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 Brak pliku żółw"));
}

// The guiless main creates a QCoreApplication: sockets and timers get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestFtpControl)
#include "tst_ftpcontrol.moc"
