// The order in which an upload's replies, its data connection and its data meet. In passive mode
// in clear, STOR or APPE leaves while the data connection is being made; the data waits for the
// server's go-ahead (150/125). Whatever order the server answers in, the upload ends as a
// success only with 226/250 after all the data went and
// the data connection closed cleanly; a refusal before, during or after the data ends it with the
// server's words; a failed data connection ends it once the command's answer is in; and the next
// command gets its own answer. Against pyftpdlib where a real server shows the case, against the
// scripted server for the orders a real server does not give on demand.
#include "FtpDataTestFixture.h"

#include "support/FtpTestClient.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"
#include "support/TlsFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
using Script = std::function<void(ScriptedFtpServer *srv)>;

// The command's answer comes `ms` after the command, and `*answered` says whether it went.
void answerLater(ScriptedFtpServer *s, const QByteArray &reply, int ms, std::shared_ptr<bool> answered)
{
    s->then([s, reply, ms, answered](const QByteArray &) {
        QTimer::singleShot(ms, s, [s, reply, answered] {
            *answered = true;
            s->send(reply);
        });
    });
}

// The command is refused with `reply` before the server takes the data connection (it never
// reads a byte of it).
Script refusedBeforeAccepted(const QByteArray &reply)
{
    return [reply](ScriptedFtpServer *s) {
        s->dataReadLimit = 0;
        s->passive();
        s->reply(reply);
    };
}

// The go-ahead, then, once the data flows, the data connection closed and `reply`.
Script refusedWhileFlowing(const QByteArray &reply)
{
    return [reply](ScriptedFtpServer *s) {
        s->passive();
        s->then([s, reply](const QByteArray &) {
            s->send("150 Opening data connection\r\n");
            s->onceDataFlows([s, reply] {
                s->closeData();
                s->send(reply);
            });
        });
    };
}

const QString RefusedConnection = QStringLiteral("Unable to establish data connection - ");

// pyftpdlib in clear, or with explicit TLS required, and a client logged in to it (TYPE I).
struct RealSession {
    TlsFiles certs;
    PyFtpServer server;
    TFtpClient ftp;
    QStringList trace;

    // Empty when the client is logged in; otherwise why not, with `*missing` set when the
    // machine lacks what TLS needs (the case is then skipped, not failed).
    QString open(bool tls, bool *missing)
    {
        *missing = false;
        if (tls) {
            QString why;
            *missing = true;
            if (!certs.make(&why))
                return QStringLiteral("cannot make certificates: ") + why;
            if (const QString missing = TlsFiles::serverTlsMissing(); !missing.isEmpty())
                return missing;
            *missing = false;
            server.extraArguments = {QStringLiteral("--tls-cert"), certs.selfSignedPem(),
                                     QStringLiteral("--tls-required")};
        }
        if (!server.start())
            return server.serverOutput();
        aimAtLoopback(ftp, server.port(), server.user(), server.password(), &trace);
        if (tls) {
            ftp.setSecureMode(ftpSecureExplicitTls);
            ftp.setTlsFingerprint(
                QSslCertificate::fromPath(certs.selfSignedPem()).value(0).digest(QCryptographicHash::Sha256));
        }
        if (!(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType()))
            return QStringLiteral("no log-in:\n") + trace.join(u'\n');
        return QString();
    }
    QString onServer(const QString &name) const { return server.root() + QLatin1Char('/') + name; }
};

// Opens `session` from the running test function: skipped where the machine lacks what TLS needs.
#define OPEN_SESSION(session, tls)                                                                 \
    do {                                                                                           \
        bool missing = false;                                                                      \
        const QString why = (session).open((tls), &missing);                                       \
        if (missing)                                                                               \
            QSKIP(qPrintable(why));                                                                \
        QVERIFY2(why.isEmpty(), qPrintable(why));                                                  \
    } while (false)

} // namespace

Q_DECLARE_METATYPE(Script)

class TestFtpReplyOrder : public FtpDataTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { FtpDataTestFixture::init(); }
    void cleanup() { FtpDataTestFixture::cleanup(); }

    void scriptedOrders_data();
    void scriptedOrders();
    void failedConnectionAwaitsTheAnswer_data();
    void failedConnectionAwaitsTheAnswer();
    void realServer_data();
    void realServer();
    void commandAndConnection_data();
    void commandAndConnection();
    void commandWithPassive_data();
    void commandWithPassive();
    void commandWithPassiveRefused_data();
    void commandWithPassiveRefused();
    void commandWithPassiveUnanswered();

private:
    // The session goes on after the upload: the next command gets its own answer.
    void nextCommandAnswered();
    // An upload in the running session of the scripted server, answered 150 and 226.
};

void TestFtpReplyOrder::nextCommandAnswered()
{
    QCOMPARE(m_c->done.size(), 1);
    QVERIFY(m_ftp->ControlConnected());
    m_srv->reply("250 CWD ok\r\n");
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    m_ftp->CwdAsync();
    QVERIFY(m_c->waitDone(2));
    // One end of the upload, however the replies came: what it set off would have come before
    // the CWD's request-done.
    QCOMPARE(m_c->done.size(), 2);
    QCOMPARE(m_c->done.last().rq, ftpCwdAsync);
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("250 CWD ok"));
}

// ---- Replies and data in every order (scripted server) ------------------------------------

void TestFtpReplyOrder::scriptedOrders_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("code");       // the request's end: 0, a reply code, or -1 for any failure
    QTest::addColumn<QString>("error");  // ErrorMessage, when it is known

    // The data waits for the go-ahead: a server may drop a data connection whose bytes come
    // before it has taken the command.
    QTest::newRow("no data before the go-ahead")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->then([s](const QByteArray &) {
                   QTimer::singleShot(200, s, [s] {
                       QCOMPARE(s->dataReceived().size(), 0);
                       s->send("150 Opening data connection\r\n");
                   });
               });
               s->onDataEof = [s] { s->send("226 Transfer complete\r\n"); };
           })
        << 0 << QString();
    // Without the go-ahead first, 226 is no success.
    QTest::newRow("226 without 150, at once")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->reply("226 Done\r\n");
           })
        << 226 << QStringLiteral("226 Done");
    // Refusals before the server takes the data connection (it never reads a byte of it).
    QTest::newRow("553 before the data connection is accepted")
        << refusedBeforeAccepted("553 Name not allowed\r\n") << 553 << QStringLiteral("553 Name not allowed");
    QTest::newRow("550 before the data connection is accepted")
        << refusedBeforeAccepted("550 Permission denied\r\n") << 550 << QStringLiteral("550 Permission denied");
    QTest::newRow("425 instead of the go-ahead")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->reply("425 Can't open data connection\r\n");
           })
        << 425 << QStringLiteral("425 Can't open data connection");
    // Refusals while the data flows, and after it.
    QTest::newRow("552 during the data")
        << refusedWhileFlowing("552 Exceeded storage allocation\r\n") << 552 << QStringLiteral("552 Exceeded storage allocation");
    // A server that refuses while the data flows and reads no more of it: the connection is let
    // go all the same, not held open behind the unread data.
    QTest::newRow("552 during the data, no more read")
        << Script([](ScriptedFtpServer *s) {
               s->dataReadLimit = 65536;
               s->passive();
               s->then([s](const QByteArray &) {
                   s->send("150 Opening data connection\r\n");
                   s->onceDataFlows([s] { s->send("552 Exceeded storage allocation\r\n"); });
               });
           })
        << 552 << QStringLiteral("552 Exceeded storage allocation");
    QTest::newRow("426 during the data")
        << refusedWhileFlowing("426 Connection closed; transfer aborted\r\n") << 426 << QStringLiteral("426 Connection closed; transfer aborted");
    QTest::newRow("550 after the data")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->reply("150 Opening data connection\r\n");
               s->onDataEof = [s] { s->send("550 Could not store the file\r\n"); };
           })
        << 550 << QStringLiteral("550 Could not store the file");
    // A reset data connection is a failure, whatever the server says afterwards.
    QTest::newRow("data connection reset, then 226")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->then([s](const QByteArray &) {
                   s->send("150 Opening data connection\r\n");
                   s->onceDataFlows([s] {
                       s->resetData();
                       s->send("226 Transfer complete\r\n");
                   });
               });
           })
        << -1 << QString();
    // No STOR without a usable passive reply.
    QTest::newRow("PASV refused")
        << Script([](ScriptedFtpServer *s) { s->reply("502 Command not implemented\r\n"); })
        << 502 << QStringLiteral("502 Command not implemented");
    // (Lines nobody asked for behind the 227: tst_ftpoutofstep, the replies are out of step.)
}

void TestFtpReplyOrder::scriptedOrders()
{
    QFETCH(Script, script);
    QFETCH(int, code);
    QFETCH(QString, error);
    openAndLogin();
    script(m_srv);
    const QByteArray data = randomBytes(2 * 1024 * 1024 + 5, 17);
    const QString local = m_dir.filePath(QStringLiteral("plik.prn"));
    QVERIFY(writeBytes(local, data));
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(local);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    const QString trace = m_c->trace.join(u'\n');
    QCOMPARE(m_c->done.last().rq, ftpPutAsync);
    if (code >= 0)
        QVERIFY2(m_c->done.last().code == code, qPrintable(trace));
    else
        QVERIFY2(m_c->done.last().code != 0, qPrintable(trace));
    if (code == 0) {
        QCOMPARE(m_srv->dataReceived(), data);
        QCOMPARE(m_ftp->TransferredBytes(), qint64(data.size()));
    } else {
        QVERIFY(!m_ftp->ErrorMessage().isEmpty());
        if (!error.isEmpty())
            QCOMPARE(m_ftp->ErrorMessage(), error);
        // The data connection is let go at once, even by a server that reads nothing of it.
        QTRY_VERIFY_WITH_TIMEOUT(m_srv->dataLetGo(), 2000);
    }
    QCOMPARE(m_srv->commands().contains(QStringLiteral("STOR plik.prn")), code != 502);
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
    nextCommandAnswered();
}

// ---- A data connection that fails after the command left ----------------------------------

void TestFtpReplyOrder::failedConnectionAwaitsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("425") << QByteArray("425 Can't open data connection\r\n");
    QTest::newRow("150, then 425") << QByteArray("150 Opening data connection\r\n425 Can't open data connection\r\n");
    QTest::newRow("150, then 226") << QByteArray("150 Opening data connection\r\n226 Transfer complete\r\n");
}

// The server answers STOR only when it gives up waiting for the connection: the request ends
// then, with the failed connection's words, and never as a success.
void TestFtpReplyOrder::failedConnectionAwaitsTheAnswer()
{
    QFETCH(QByteArray, answer);
    openAndLogin();
    m_srv->then([this](const QByteArray &) {
        const QByteArray r = m_srv->passiveReply();
        m_srv->stopDataListening();
        m_srv->send(r);
    });
    auto answered = std::make_shared<bool>(false);
    answerLater(m_srv, answer, 300, answered);
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(m_dir.filePath(QStringLiteral("plik.prn")));
    QVERIFY(writeBytes(m_ftp->LocalFileName(), randomBytes(1000, 3)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QVERIFY2(*answered, "the request ended before STOR was answered");
    QCOMPARE(m_c->done.last().code, quint16(550));
    QVERIFY2(m_ftp->LastReplyLine().startsWith(RefusedConnection), qPrintable(m_ftp->LastReplyLine()));
    QCOMPARE(m_ftp->ErrorMessage(), m_ftp->LastReplyLine());
    QCOMPARE(m_srv->commands().last(), QStringLiteral("STOR plik.prn"));
    QCOMPARE(m_srv->dataConnections(), 0);
    nextCommandAnswered();
}

// ---- A real server -------------------------------------------------------------------------

void TestFtpReplyOrder::realServer_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("held");   // bytes the server holds before; -1: STOR, else APPE from there
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("STOR into a folder that does not exist")
        << QStringLiteral("brak/plik.prn") << qint64(600000) << qint64(-1) << 550
        << QStringLiteral("550 No such file or directory.");
    QTest::newRow("STOR of an empty file") << QStringLiteral("pusty.prn") << qint64(0) << qint64(-1) << 0 << QString();
    QTest::newRow("STOR of several blocks") << QStringLiteral("duzy.prn") << qint64(3000017) << qint64(-1) << 0 << QString();
    QTest::newRow("APPE from an odd position")
        << QStringLiteral("wznowiony.prn") << qint64(700001) << qint64(123457) << 0 << QString();
    QTest::newRow("APPE from a block's end")
        << QStringLiteral("wznowiony2.prn") << qint64(800000) << qint64(262144) << 0 << QString();
    QTest::newRow("APPE with nothing left") << QStringLiteral("caly.prn") << qint64(5000) << qint64(5000) << 0 << QString();
}

// Uploads to pyftpdlib, each followed by SIZE of the file it stored: byte-exact, and the answer
// to the next command is its own.
void TestFtpReplyOrder::realServer()
{
    QFETCH(QString, remote);
    QFETCH(qint64, size);
    QFETCH(qint64, held);
    QFETCH(int, code);
    QFETCH(QString, error);
    RealSession session;
    OPEN_SESSION(session, false);
    TFtpClient &ftp = session.ftp;
    const QByteArray data = randomBytes(size, quint32(size));
    const QString local = m_dir.filePath(QStringLiteral("zrodlo.prn"));
    QVERIFY(writeBytes(local, data));
    if (held >= 0)
        QVERIFY(writeBytes(session.onServer(remote), data.left(held)));

    ftp.setPassiveMode(true);
    const bool ok = storeOrAppend(ftp, local, remote, held);
    QVERIFY2(ok == (code == 0), qPrintable(session.trace.join(u'\n')));
    QCOMPARE(ftp.StepResult(), code);
    if (code != 0) {
        QCOMPARE(ftp.ErrorMessage(), error);
        // The refused upload leaves the session as it was: the same file goes where it can.
        remote = QStringLiteral("plik.prn");
        ftp.setHostFileName(remote);
        QVERIFY2(ftp.RunSync([&ftp] { ftp.PutAsync(); }), qPrintable(session.trace.join(u'\n')));
    }
    QCOMPARE(fileContents(session.onServer(remote)), data);
    QVERIFY(ftp.RunSync([&ftp] { ftp.SizeAsync(); }));
    QCOMPARE(ftp.RemoteFileSize(), size);
    QVERIFY(ftp.Quit());
}

// ---- When the command leaves ---------------------------------------------------------------

void TestFtpReplyOrder::commandAndConnection_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("dataStateAtStor");
    // In clear STOR does not wait for the data connection.
    QTest::newRow("in clear") << false << int(wsConnecting);
    // Under PROT P it leaves once the connection stands, its TLS handshake under way.
    QTest::newRow("over TLS") << true << int(wsConnected);
}

void TestFtpReplyOrder::commandAndConnection()
{
    QFETCH(bool, tls);
    QFETCH(int, dataStateAtStor);
    RealSession session;
    OPEN_SESSION(session, tls);
    TFtpClient &ftp = session.ftp;
    const QByteArray data = randomBytes(300001, 5);
    const QString local = m_dir.filePath(QStringLiteral("kolejnosc.prn"));
    QVERIFY(writeBytes(local, data));
    QCOMPARE(ftp.DataProtected(), tls);
    int stateAtStor = -1;
    const QMetaObject::Connection watch =
        connect(&ftp, &TCustomFtpCli::sendingCommand, &ftp, [&ftp, &stateAtStor](const QString &cmd) {
            if (cmd.startsWith(QLatin1String("STOR ")))
                stateAtStor = int(ftp.DataChannel()->State());
        });
    ftp.setPassiveMode(true);
    QVERIFY2(storeOrAppend(ftp, local, QStringLiteral("kolejnosc.prn"), -1), qPrintable(session.trace.join(u'\n')));
    QCOMPARE(stateAtStor, dataStateAtStor);
    QCOMPARE(fileContents(session.onServer(QStringLiteral("kolejnosc.prn"))), data);
    disconnect(watch);
    QVERIFY(ftp.Quit());
}

// ---- The command written with PASV --------------------------------------------------------

void TestFtpReplyOrder::commandWithPassive_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("in clear") << false;
    QTest::newRow("over TLS") << true;
}

// Once a session has stored a file with the command after the 227, the next uploads write STOR or
// APPE with PASV: a round trip less per file, each file byte for byte, the answers in step.
// Never under PROT P.
void TestFtpReplyOrder::commandWithPassive()
{
    QFETCH(bool, tls);
    RealSession session;
    OPEN_SESSION(session, tls);
    TFtpClient &ftp = session.ftp;
    QStringList &trace = session.trace;
    ftp.setPassiveMode(true);
    struct Upload {
        QString name;
        qint64 size;
        qint64 held; // -1: STOR, else APPE from there
    };
    const Upload uploads[] = {
        {QStringLiteral("pierwszy.prn"), 70001, -1},
        {QStringLiteral("drugi.prn"), 600013, -1},
        {QStringLiteral("pusty.prn"), 0, -1},
        {QStringLiteral("wznowiony.prn"), 300007, 123457},
        {QStringLiteral("trzeci.prn"), 5, -1},
    };
    for (const Upload &u : uploads) {
        const QByteArray data = randomBytes(u.size, quint32(u.size + 1));
        const QString local = m_dir.filePath(u.name);
        QVERIFY(writeBytes(local, data));
        if (u.held >= 0)
            QVERIFY(writeBytes(session.onServer(u.name), data.left(u.held)));
        trace.clear();
        QVERIFY2(storeOrAppend(ftp, local, u.name, u.held), qPrintable(trace.join(u'\n')));
        QCOMPARE(fileContents(session.onServer(u.name)), data);
        QVERIFY2(trace.contains(QStringLiteral("> PASV")), qPrintable(trace.join(u'\n')));
        const QString command = (u.held >= 0 ? QStringLiteral("> APPE ") : QStringLiteral("> STOR ")) + u.name;
        const bool together = writtenWithPassive(trace, command);
        QVERIFY2(together == (!tls && &u != &uploads[0]), qPrintable(trace.join(u'\n')));
    }
    QVERIFY(ftp.RunSync([&ftp] { ftp.SizeAsync(); }));
    QCOMPARE(ftp.RemoteFileSize(), qint64(5));
    QVERIFY(ftp.Quit());

    // A new session proves the server again: its first upload waits for the 227.
    QVERIFY(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType());
    trace.clear();
    ftp.setResumePosition(0);
    QVERIFY2(ftp.RunSync([&ftp] { ftp.PutAsync(); }), qPrintable(trace.join(u'\n')));
    QVERIFY2(trace.value(trace.indexOf(QStringLiteral("> PASV")) + 1).startsWith(QLatin1String("< 227")),
             qPrintable(trace.join(u'\n')));
    QVERIFY(ftp.Quit());
}

void TestFtpReplyOrder::commandWithPassiveRefused_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");   // ErrorMessage; a prefix of it where it ends with '*'
    QTest::addColumn<bool>("keepsSession");

    // The command's answer is owed and cannot be told from the next command's: the connection
    // goes, and the request ends with PASV's refusal (what the path made of the two commands,
    // maybe: one at a time from now on, tst_ftppipelining).
    QTest::newRow("PASV refused")
        << Script([](ScriptedFtpServer *s) {
               s->reply("502 PASV not allowed\r\n");
               s->reply("503 Bad sequence of commands\r\n");
           })
        << 502 << QStringLiteral("502 PASV not allowed") << false;
    // The server waits for a data connection to a port it did not name.
    QTest::newRow("227 that cannot be used")
        << Script([](ScriptedFtpServer *s) {
               s->reply("227 Entering Passive Mode (127,0,0,1)\r\n");
               s->reply("150 Opening data connection\r\n");
           })
        << 426 << QStringLiteral("426 Invalid passive reply: *") << false;
    // Answered as ever: the session goes on, the next command gets its own answer.
    QTest::newRow("refused behind the 227")
        << Script([](ScriptedFtpServer *s) {
               s->dataReadLimit = 0;
               s->passive();
               s->reply("553 Name not allowed\r\n");
           })
        << 553 << QStringLiteral("553 Name not allowed") << true;
    QTest::newRow("data connection fails, 425 later")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   const QByteArray r = s->passiveReply();
                   s->stopDataListening();
                   s->send(r);
               });
               answerLater(s, "425 Can't open data connection\r\n", 300, std::make_shared<bool>());
           })
        << 550 << RefusedConnection + QLatin1Char('*') << true;
}

// STOR written with PASV, and PASV refused, its reply unusable, or the command refused: the
// request ends with the server's words, never as a success, and no answer is left over to be
// taken for a later command's.
void TestFtpReplyOrder::commandWithPassiveRefused()
{
    QFETCH(Script, script);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(bool, keepsSession);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    // A first upload with the command after the 227 proves the server.
    proveWithUpload(QStringLiteral("pierwszy.prn"));
    script(m_srv);
    const int connectionsBefore = m_srv->dataConnections();
    m_ftp->setLocalFileName(writeLocal(randomBytes(300000, 2)));
    m_ftp->setHostFileName(QStringLiteral("drugi.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    const QString trace = m_c->trace.join(u'\n');
    QVERIFY2(m_c->done.last().code == code, qPrintable(trace));
    if (error.endsWith(u'*'))
        QVERIFY2(m_ftp->ErrorMessage().startsWith(error.chopped(1)), qPrintable(m_ftp->ErrorMessage()));
    else
        QCOMPARE(m_ftp->ErrorMessage(), error);
    const QStringList commands = m_srv->commands();
    QVERIFY2(commands.size() >= 2 && commands.last() == QStringLiteral("STOR drugi.prn")
                 && commands.at(commands.size() - 2) == QStringLiteral("PASV"),
             qPrintable(commands.join(u',')));
    QVERIFY2(trace.contains(QStringLiteral("> PASV\n> STOR drugi.prn")), qPrintable(trace));
    // Only a session that had to go says the path may not take two commands at once.
    QVERIFY2(m_ftp->LastFailure() == (keepsSession ? (code == 550 ? ftpFailConnection : ftpFailRefused) : ftpFailPipeline),
             FtpFailureName(m_ftp->LastFailure()));
    QCOMPARE(m_ftp->Pipelining(), keepsSession);
    if (keepsSession) {
        nextCommandAnswered();
        return;
    }
    QTRY_VERIFY(!m_ftp->ControlConnected());
    // One end only, and no data connection: once the server has seen the close and what the
    // close set off has been delivered.
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 1);
    QCOMPARE(m_srv->dataConnections(), connectionsBefore);
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
}

// A server that drops what comes before its answer to PASV leaves STOR unanswered: the stall
// watch (here shorter than PipelineAnswerTimeout) ends the upload, and this component never
// writes the two together again (the order's next attempt goes the old way).
void TestFtpReplyOrder::commandWithPassiveUnanswered()
{
    openAndLogin();
    m_ftp->setPassiveMode(true);
    m_ftp->setStallTimeout(500);
    m_ftp->setPipelineAnswerTimeout(60000);
    proveWithUpload(QStringLiteral("pierwszy.prn"));
    m_srv->passive(); // and nothing for STOR
    m_ftp->setLocalFileName(writeLocal(randomBytes(3000, 2)));
    m_ftp->setHostFileName(QStringLiteral("drugi.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(426));
    QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("426 Timeout: no reply to STOR drugi.prn within 0.5 s"));
    QVERIFY(m_c->trace.join(u'\n').contains(QStringLiteral("> PASV\n> STOR drugi.prn")));
    QCOMPARE(m_ftp->LastFailure(), ftpFailPipeline);
    QVERIFY(!m_ftp->Pipelining());

    m_c->trace.clear();
    openAndLogin();
    proveWithUpload(QStringLiteral("trzeci.prn"));
    proveWithUpload(QStringLiteral("czwarty.prn"));
    const QString trace = m_c->trace.join(u'\n');
    QVERIFY2(trace.contains(QStringLiteral("> STOR czwarty.prn")), qPrintable(trace));
    QVERIFY2(!trace.contains(QStringLiteral("> PASV\n> STOR")), qPrintable(trace));
}

QTEST_MAIN(TestFtpReplyOrder)
#include "tst_ftpreplyorder.moc"
