// Replies that do not belong to their command. RFC 959 gives each command the replies it can
// have; a reply its command cannot have, or a final reply while no command awaits one, means that
// the server answered something twice (or ahead of its command), and every later answer would be
// taken for the wrong command: a refused CWD for an accepted one, an order stored in the wrong
// folder. The session is dropped at once, the request ends with 500 and ftpFailOutOfStep, and
// nothing more is written on that connection.
#include "FtpDataTestFixture.h"

#include "ftp/FtpReplyTable.h"
#include "support/TestFiles.h"

#include <functional>
#include <memory>

class TestFtpOutOfStep : public FtpDataTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { FtpDataTestFixture::init(); }
    void cleanup() { FtpDataTestFixture::cleanup(); }

    void replyTable_data();
    void replyTable();
    void answeredTwice_data();
    void answeredTwice();
    void wrongAnswerEndsTheRequest_data();
    void wrongAnswerEndsTheRequest();
    void unaskedReplyWhileIdle_data();
    void unaskedReplyWhileIdle();

private:
    // After the session was dropped: nothing more reaches the server, and the next request fails
    // as one on a lost connection. `lateAnswerSent`, where the server sends one more answer
    // late, tells when it has.
    void nothingMoreWritten(const std::function<bool()> &lateAnswerSent = {});
};

// ---- The table ------------------------------------------------------------------------------

void TestFtpOutOfStep::replyTable_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("afterPreliminary");
    QTest::addColumn<bool>("fits");

    const auto row = [](const char *command, int code, bool after, bool fits) {
        QTest::addRow("%s %s%d", command, after ? "after 1xx, " : "", code)
            << QString::fromLatin1(command) << code << after << fits;
    };
    // The answers each command of an order can have.
    row("USER klient", 331, false, true);
    row("USER klient", 230, false, true);
    row("PASS ******", 230, false, true);
    row("PASS ******", 332, false, true);
    row("PASS ******", 331, false, false);  // USER's answer, a second time
    row("ACCT konto", 202, false, true);
    row("TYPE I", 200, false, true);
    row("CWD zamowienia", 250, false, true);
    row("CWD zamowienia", 200, false, false); // TYPE's answer
    row("CWD zamowienia", 257, false, false); // MKD's answer
    row("CDUP", 200, false, true);
    row("MKD 2024-05-03_14-07", 257, false, true);
    row("MKD 2024-05-03_14-07", 250, false, false); // CWD's answer
    row("PWD", 257, false, true);
    row("SIZE plik.prn", 213, false, true);
    row("SIZE plik.prn", 200, false, false);
    row("PASV", 227, false, true);
    row("PASV", 250, false, false);
    row("PASV", 226, false, false); // the end of the upload before
    row("PASV", 213, false, false);
    row("PORT 127,0,0,1,4,1", 200, false, true);
    row("PORT 127,0,0,1,4,1", 227, false, false);
    row("REST 1000", 350, false, true);
    row("STOR plik.prn", 150, false, true);
    row("STOR plik.prn", 125, false, true);
    row("STOR plik.prn", 110, false, true);
    row("STOR plik.prn", 226, false, true); // a server that took the data before it answered
    row("STOR plik.prn", 227, false, false);
    row("STOR plik.prn", 226, true, true);
    row("STOR plik.prn", 250, true, true);
    row("STOR plik.prn", 150, true, false); // a second go-ahead
    row("APPE plik.prn", 150, false, true);
    row("APPE plik.prn", 125, true, false);
    row("FEAT", 211, false, true);
    row("AUTH TLS", 234, false, true);
    row("PBSZ 0", 200, false, true);
    row("PROT P", 200, false, true);
    row("OPTS UTF8 ON", 200, false, true);
    row("CLNT ZVP", 200, false, true);
    row("CLNT ZVP", 215, false, false); // SYST's answer
    row("NOOP", 200, false, true);
    row("NOOP", 350, false, false);
    row("SYST", 215, false, true);
    // Refusals can answer any command; QUIT, commands the table does not know and what is no
    // reply code at all are not judged.
    row("CWD zamowienia", 550, false, true);
    row("PASV", 421, false, true);
    row("STOR plik.prn", 451, true, true);
    row("QUIT", 200, false, true);
    row("SITE CHMOD 644 plik.prn", 200, false, true);
    row("RETR plik.prn", 227, false, true);
    row("SIZE plik.prn", 0, false, true);
    row("SIZE plik.prn", 21, false, true);
    row("SIZE plik.prn", 65536, false, true);
    // The command word in any case, as a server reads it.
    row("cwd zamowienia", 200, false, false);
}

void TestFtpOutOfStep::replyTable()
{
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(bool, afterPreliminary);
    QFETCH(bool, fits);
    QCOMPARE(FtpReplyCanAnswer(command, code, afterPreliminary), fits);
}

// ---- A server that answers one command twice, at each step of an order ---------------------

namespace {

// The requests of an order on its way through the server, in order, and the commands the server
// receives for them.
enum OrderRequest { User, Pass, Type, CwdRoot, Mkd, CwdOrder, Size, PutFirst, PutSecond, RequestCount };

struct OrderCommand {
    OrderRequest request;
    QByteArray line;    // as the server receives it
    QByteArray answer;  // empty: the 227 of the scripted data port; for STOR the go-ahead
};

const QList<OrderCommand> &orderCommands()
{
    static const QList<OrderCommand> commands = {
        {User, "USER klient", "331 Password required\r\n"},
        {Pass, "PASS tajne123", "230 Logged in\r\n"},
        {Type, "TYPE I", "200 Type set to I\r\n"},
        {CwdRoot, "CWD zamowienia", "250 CWD ok\r\n"},
        {Mkd, "MKD 2024-05-03_14-07", "257 \"/zamowienia/2024-05-03_14-07\" created\r\n"},
        {CwdOrder, "CWD 2024-05-03_14-07", "250 CWD ok\r\n"},
        {Size, "SIZE a.prn", "213 0\r\n"},
        {PutFirst, "PASV", QByteArray()},
        {PutFirst, "STOR a.prn", "150 Opening data connection\r\n"},
        // Written together with PASV: the session has stored a file with STOR after the 227.
        {PutSecond, "PASV", QByteArray()},
        {PutSecond, "STOR b.prn", "150 Opening data connection\r\n"},
    };
    return commands;
}

} // namespace

void TestFtpOutOfStep::answeredTwice_data()
{
    QTest::addColumn<int>("twice");   // the command (index in orderCommands) answered twice
    QTest::addColumn<QByteArray>("again"); // its second answer, to the command after it
    QTest::addColumn<int>("failing"); // the request that gets the second answer
    QTest::addColumn<QString>("verb"); // of the command it does not fit

    QTest::newRow("USER, then PASS") << 0 << QByteArray("331 Password required\r\n") << int(Pass) << "PASS";
    QTest::newRow("TYPE, then CWD") << 2 << QByteArray("200 Type set to I\r\n") << int(CwdRoot) << "CWD";
    QTest::newRow("CWD, then MKD") << 3 << QByteArray("250 CWD ok\r\n") << int(Mkd) << "MKD";
    QTest::newRow("MKD, then CWD")
        << 4 << QByteArray("257 \"/zamowienia/2024-05-03_14-07\" created\r\n") << int(CwdOrder) << "CWD";
    QTest::newRow("SIZE, then PASV") << 6 << QByteArray("213 0\r\n") << int(PutFirst) << "PASV";
    QTest::newRow("PASV, then STOR") << 7 << QByteArray() << int(PutFirst) << "STOR";
    QTest::newRow("STOR's 226, then the next PASV")
        << 8 << QByteArray("226 Transfer complete\r\n") << int(PutSecond) << "PASV";
}

void TestFtpOutOfStep::answeredTwice()
{
    QFETCH(int, twice);
    QFETCH(QByteArray, again);
    QFETCH(int, failing);
    QFETCH(QString, verb);
    const QList<OrderCommand> &commands = orderCommands();
    const auto lateSent = std::make_shared<bool>(false);
    for (int i = 0; i < commands.size(); ++i) {
        const OrderCommand c = commands[i];
        m_srv->then([this, i, twice, again, c, lateSent](const QByteArray &line) {
            QCOMPARE(line, c.line);
            if (i == twice + 1) {
                // The second answer leaves once the next command has come; the right answer to
                // that command follows later, and must find nobody listening.
                m_srv->send(again.isEmpty() ? m_srv->passiveReply() : again);
                QTimer::singleShot(100, m_srv, [this, c, lateSent] {
                    m_srv->send(c.answer.isEmpty() ? m_srv->passiveReply() : c.answer);
                    *lateSent = true;
                });
                return;
            }
            m_srv->send(c.answer.isEmpty() ? m_srv->passiveReply() : c.answer);
        });
    }
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    QVERIFY(m_ftp->Open());
    m_ftp->setPassiveMode(true);

    const QByteArray a = randomBytes(70001, 1), b = randomBytes(5000, 2);
    const QString localA = writeLocal(a), localB = writeLocal(b);
    const std::function<void()> requests[RequestCount] = {
        [this] { m_ftp->UserAsync(); },
        [this] { m_ftp->PassAsync(); },
        [this] { m_ftp->TypeBinaryAsync(); },
        [this] { m_ftp->setHostDirName(QStringLiteral("zamowienia")); m_ftp->CwdAsync(); },
        [this] { m_ftp->setHostFileName(QStringLiteral("2024-05-03_14-07")); m_ftp->MkdAsync(); },
        [this] { m_ftp->setHostDirName(QStringLiteral("2024-05-03_14-07")); m_ftp->CwdAsync(); },
        [this] { m_ftp->setHostFileName(QStringLiteral("a.prn")); m_ftp->SizeAsync(); },
        [this, localA] {
            m_ftp->setLocalFileName(localA);
            m_ftp->setHostFileName(QStringLiteral("a.prn"));
            m_ftp->PutAsync();
        },
        [this, localB] {
            m_ftp->setLocalFileName(localB);
            m_ftp->setHostFileName(QStringLiteral("b.prn"));
            m_ftp->PutAsync();
        },
    };
    for (int r = 0; r < failing; ++r)
        QVERIFY2(m_ftp->RunSync(requests[r]), qPrintable(m_c->trace.join(u'\n')));
    if (failing > PutFirst)
        QCOMPARE(m_srv->dataReceived(), a); // the first upload went through whole

    const qsizetype written = m_srv->commands().size();
    QVERIFY(!m_ftp->RunSync(requests[failing]));
    const QString trace = m_c->trace.join(u'\n');
    QCOMPARE(m_ftp->StepResult(), 500);
    QVERIFY2(m_ftp->LastFailure() == ftpFailOutOfStep, FtpFailureName(m_ftp->LastFailure()));
    QVERIFY2(m_c->trace.contains(QStringLiteral("! The reply does not fit the command ") + verb
                                 + QStringLiteral(": the replies and the commands are out of step, the "
                                                  "connection is closed")),
             qPrintable(trace));
    QVERIFY2(m_ftp->ErrorMessage().startsWith(QLatin1String("500 Reply out of step with the commands: ")),
             qPrintable(m_ftp->ErrorMessage()));
    QVERIFY(!m_ftp->ControlConnected());
    QTRY_VERIFY(!m_srv->controlConnected());
    // The command that got the second answer was the last one written (STOR written together
    // with that PASV aside): nothing after it.
    QStringList expected;
    for (int i = 0; i <= twice + 1; ++i)
        expected << QString::fromLatin1(commands[i].line);
    if (commands[twice + 1].request == PutSecond)
        expected << QString::fromLatin1(commands[twice + 2].line);
    QCOMPARE(m_srv->commands(), expected);
    QVERIFY(written < expected.size());
    if (failing == PutSecond)
        QVERIFY2(trace.contains(QStringLiteral("> PASV\n> STOR b.prn")), qPrintable(trace));
    // Replies out of step say nothing of whether the path takes two commands at once.
    QVERIFY(m_ftp->Pipelining());
    nothingMoreWritten([lateSent] { return *lateSent; });
}

void TestFtpOutOfStep::nothingMoreWritten(const std::function<bool()> &lateAnswerSent)
{
    const QByteArray transcript = m_srv->transcript();
    if (lateAnswerSent) {
        // The right answer comes late: nobody reads it. Once the server has sent it and what
        // that set off has been delivered, the next request must still find no connection.
        QTRY_VERIFY(lateAnswerSent());
        QVERIFY(deliverPosted());
    }
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(!m_ftp->Cwd());
    QCOMPARE(m_ftp->StepResult(), 550);
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("550 not connected"));
    QVERIFY2(m_ftp->LastFailure() == ftpFailConnection, FtpFailureName(m_ftp->LastFailure()));
    // A command or a new connection that the refused request set off has reached the server
    // once what is queued has been delivered.
    QVERIFY(deliverPosted());
    QCOMPARE(m_srv->transcript(), transcript);
    QCOMPARE(m_srv->controlConnections(), 1);
}

// ---- A reply its command cannot have, in any request ---------------------------------------

void TestFtpOutOfStep::wrongAnswerEndsTheRequest_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");

    // CwdAsync takes 200 and 257 as success when they fit; CWD can have neither.
    QTest::newRow("CWD answered 200") << "CWD" << QByteArray("200 Command okay\r\n");
    QTest::newRow("CWD answered 257") << "CWD" << QByteArray("257 \"/x\" created\r\n");
    QTest::newRow("CWD answered 150") << "CWD" << QByteArray("150 Opening data connection\r\n");
    QTest::newRow("MKD answered 250") << "MKD" << QByteArray("250 ok\r\n");
    QTest::newRow("SIZE answered 200") << "SIZE" << QByteArray("200 1234\r\n");
    QTest::newRow("a multi-line 230 to SIZE") << "SIZE" << QByteArray("230-Welcome\r\n more\r\n230 Logged in\r\n");
    QTest::newRow("STOR answered 227") << "STOR" << QByteArray("227 Entering Passive Mode (127,0,0,1,4,1)\r\n");
    QTest::newRow("a second go-ahead")
        << "STOR" << QByteArray("150 Opening data connection\r\n150 Opening data connection\r\n");
    // Lines nobody asked for behind the 227, in the same packet: read as such before STOR leaves
    // (STOR waits for them), none of them taken for STOR's answer, and STOR never sent.
    QTest::newRow("227 with two lines nobody asked for")
        << "PASV" << QByteArray("200 Pierwsza linia\r\n200 Druga linia\r\n");
}

void TestFtpOutOfStep::wrongAnswerEndsTheRequest()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, reply);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    const QByteArray data = randomBytes(300000, 7);
    if (request == QLatin1String("STOR"))
        m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    if (request == QLatin1String("PASV"))
        m_srv->then([this, reply](const QByteArray &) { m_srv->send(m_srv->passiveReply() + reply); });
    else
        m_srv->reply(reply);
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->setLocalFileName(writeLocal(data));
    if (request == QLatin1String("CWD"))
        m_ftp->CwdAsync();
    else if (request == QLatin1String("MKD"))
        m_ftp->MkdAsync();
    else if (request == QLatin1String("SIZE"))
        m_ftp->SizeAsync();
    else
        m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(int(m_c->done.last().code), 500);
    QVERIFY2(m_ftp->LastFailure() == ftpFailOutOfStep, FtpFailureName(m_ftp->LastFailure()));
    QVERIFY(!m_ftp->ControlConnected());
    QCOMPARE(m_ftp->RemoteFileSize(), qint64(0));
    // Nothing more is read of the data connection either: the upload never passes for done.
    QTRY_VERIFY(m_srv->dataLetGo());
    QVERIFY(m_srv->dataReceived().size() < data.size());
    QCOMPARE(m_srv->commands().contains(QStringLiteral("STOR plik.prn")), request == QLatin1String("STOR"));
    // One end only, once the server has seen the close and what the end set off is delivered.
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 1);
    nothingMoreWritten();
}

// ---- A reply nobody asked for, while no request runs ----------------------------------------

void TestFtpOutOfStep::unaskedReplyWhileIdle_data()
{
    QTest::addColumn<QByteArray>("unasked");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("a final reply") << QByteArray("226 Transfer complete\r\n") << true;
    QTest::newRow("a refusal") << QByteArray("550 No such file\r\n") << true;
    QTest::newRow("a whole multi-line reply") << QByteArray("211-Status\r\n of nothing\r\n211 End\r\n") << true;
    // Shown only: they answer nothing.
    QTest::newRow("a line without a code") << QByteArray("Prosze czekac\r\n") << false;
    // A server about to close says so whenever it must (RFC 959); it closes then.
    QTest::newRow("421") << QByteArray("421 Timeout, closing\r\n") << false;
}

void TestFtpOutOfStep::unaskedReplyWhileIdle()
{
    QFETCH(QByteArray, unasked);
    QFETCH(bool, dropped);
    openAndLogin();
    m_srv->send(unasked);
    QTRY_VERIFY(m_c->trace.contains(QStringLiteral("< ") + QString::fromLatin1(unasked.split('\r').first())));
    // What the line set off has been delivered (where it cost the session, once the server has
    // seen the close): no request-done, since none ran.
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 0);
    QCOMPARE(m_ftp->ControlConnected(), !dropped);
    if (dropped) {
        QVERIFY(m_c->trace.contains(
            QStringLiteral("! Reply not asked for: the replies and the commands are out of step, the connection is closed")));
        QTRY_VERIFY(!m_srv->controlConnected());
        nothingMoreWritten();
        return;
    }
    // The next command gets its own answer.
    m_srv->reply("250 CWD ok\r\n");
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(m_ftp->Cwd());
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("250 CWD ok"));
    QCOMPARE(m_ftp->LastFailure(), ftpFailNone);
}

QTEST_MAIN(TestFtpOutOfStep)
#include "tst_ftpoutofstep.moc"
