// STOR written together with PASV, and the paths that cannot take it. Firewalls with a strict FTP
// mode reset or silently drop the control connection when a command comes before the answer to
// the one before it; some servers read one command per read and lose what came with it; some
// answer such a command 500-503. Each sign ends the upload with ftpFailPipeline, drops the
// session, and the component writes one command at a time from then on: its next session writes
// PASV and STOR apart and stores the file whole. The signs are noticed within
// PipelineAnswerTimeout, not after the stall watch's StallTimeout.
#include "FtpDataTestFixture.h"

#include "support/FtpRelay.h"
#include "support/FtpTestClient.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace {
using Script = std::function<void(ScriptedFtpServer *srv)>;

const QString OneAtATime = QStringLiteral(
    "! The path to the server does not take two commands at once: one command at a time from now on");

// Every upload of `trace` wrote PASV alone: the line after each "> PASV" is its 227.
bool noneWrittenTogether(const QStringList &trace)
{
    for (qsizetype i = trace.indexOf(QStringLiteral("> PASV")); i >= 0;
         i = trace.indexOf(QStringLiteral("> PASV"), i + 1)) {
        if (!trace.value(i + 1).startsWith(QLatin1String("< 227")))
            return false;
    }
    return trace.contains(QStringLiteral("> PASV"));
}
} // namespace

Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(TFtpFailure)

class TestFtpPipelining : public FtpDataTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init() { FtpDataTestFixture::init(); }
    void cleanup() { FtpDataTestFixture::cleanup(); }

    void signsOfThePath_data();
    void signsOfThePath();
    void countedAgainFromThe227();
    void noSignOfThePath_data();
    void noSignOfThePath();
    void pipeliningSetting_data();
    void pipeliningSetting();
    void realServerPaths_data();
    void realServerPaths();
    void offFromTheStartWithARealServer();

private:
    // An upload in the running session of the scripted server, answered 150 and 226; it proves
    // the session for the next one.
    // The same component, in a new session with pyftpdlib at `port`: two uploads, each with PASV
    // alone, each stored byte for byte.
    void nextSessionOneAtATime(TFtpClient &ftp, quint16 port, QStringList *trace);

    PyFtpServer m_real;
};

void TestFtpPipelining::initTestCase()
{
    QVERIFY2(m_real.start(), qPrintable(m_real.serverOutput()));
}

void TestFtpPipelining::nextSessionOneAtATime(TFtpClient &ftp, quint16 port, QStringList *trace)
{
    ftp.setPort(QString::number(port));
    ftp.setUserName(m_real.user());
    ftp.setPassWord(m_real.password());
    trace->clear();
    QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace->join(u'\n')));
    for (const QString &name : {QStringLiteral("ponownie1.prn"), QStringLiteral("ponownie2.prn")}) {
        const QByteArray data = randomBytes(400009, quint32(name.size()) + 3);
        const QString local = m_dir.filePath(name);
        QVERIFY(writeBytes(local, data));
        QVERIFY2(storeOrAppend(ftp, local, name, -1), qPrintable(trace->join(u'\n')));
        QCOMPARE(fileContents(m_real.root() + QLatin1Char('/') + name), data);
    }
    QVERIFY2(noneWrittenTogether(*trace), qPrintable(trace->join(u'\n')));
    QVERIFY(!ftp.Pipelining());
    QVERIFY(ftp.Quit());
}

// ---- The signs, against the scripted server -----------------------------------------------

void TestFtpPipelining::signsOfThePath_data()
{
    QTest::addColumn<Script>("script"); // what the server does with "PASV\r\nSTOR drugi.prn\r\n"
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // ErrorMessage; a prefix of it where it ends with '*'

    const QString closed = QStringLiteral("500 Control connection closed by the server");
    const QString reset = QStringLiteral("500 Control connection closed*");
    QTest::newRow("reset when the two arrive")
        << Script([](ScriptedFtpServer *s) { s->then([s](const QByteArray &) { s->resetControl(); }); })
        << 500 << reset;
    QTest::newRow("closed when the two arrive")
        << Script([](ScriptedFtpServer *s) { s->then([s](const QByteArray &) { s->closeControl(); }); })
        << 500 << closed;
    QTest::newRow("reset after the 227")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->then([s](const QByteArray &) { s->resetControl(); });
           })
        << 500 << reset;
    QTest::newRow("closed after the 227")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->then([s](const QByteArray &) { s->closeControl(); });
           })
        << 500 << closed;
    // A path that drops the two, or only the second: silence, bounded by PipelineAnswerTimeout.
    QTest::newRow("silence") << Script([](ScriptedFtpServer *s) { s->silent(); }) << 426
                             << QStringLiteral("426 Timeout: no reply to PASV within 0.3 s");
    QTest::newRow("silence after the 227")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->silent();
           })
        << 426 << QStringLiteral("426 Timeout: no reply to STOR drugi.prn within 0.3 s");
    // The command taken as part of PASV, or read before PASV was answered.
    for (const char *reply : {"500 Syntax error, command unrecognized", "501 Syntax error in arguments",
                              "502 Command not implemented", "503 Bad sequence of commands"}) {
        QTest::addRow("STOR answered %.3s", reply)
            << Script([reply](ScriptedFtpServer *s) {
                   s->passive();
                   s->reply(QByteArray(reply) + "\r\n");
               })
            << QByteArray(reply).left(3).toInt() << QString::fromLatin1(reply);
    }
    // PASV's answer cannot be used while STOR's is owed.
    QTest::newRow("PASV refused")
        << Script([](ScriptedFtpServer *s) {
               s->reply("502 PASV not allowed\r\n");
               s->reply("503 Bad sequence of commands\r\n");
           })
        << 502 << QStringLiteral("502 PASV not allowed");
    QTest::newRow("227 that cannot be used")
        << Script([](ScriptedFtpServer *s) {
               s->reply("227 Entering Passive Mode (127,0,0,1)\r\n");
               s->reply("150 Opening data connection\r\n");
           })
        << 426 << QStringLiteral("426 Invalid passive reply: *");
}

void TestFtpPipelining::signsOfThePath()
{
    QFETCH(Script, script);
    QFETCH(int, code);
    QFETCH(QString, error);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    // The stall watch would wait far longer than any test: only the short bound may end it.
    m_ftp->setStallTimeout(60000);
    m_ftp->setPipelineAnswerTimeout(300);
    QVERIFY(m_ftp->Pipelining());
    proveWithUpload(QStringLiteral("pierwszy.prn"));
    script(m_srv);
    m_ftp->setLocalFileName(writeLocal(randomBytes(300000, 2)));
    m_ftp->setHostFileName(QStringLiteral("drugi.prn"));
    QElapsedTimer clock;
    clock.start();
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 10000));
    const qint64 took = clock.elapsed();
    const QString trace = m_c->trace.join(u'\n');
    QVERIFY2(trace.contains(QStringLiteral("> PASV\n> STOR drugi.prn")), qPrintable(trace));
    QVERIFY2(m_c->done.last().code == code, qPrintable(trace));
    QVERIFY2(m_ftp->LastFailure() == ftpFailPipeline, FtpFailureName(m_ftp->LastFailure()));
    if (error.endsWith(u'*'))
        QVERIFY2(m_ftp->ErrorMessage().startsWith(error.chopped(1)), qPrintable(m_ftp->ErrorMessage()));
    else
        QCOMPARE(m_ftp->ErrorMessage(), error);
    QVERIFY2(m_c->trace.contains(OneAtATime), qPrintable(trace));
    QVERIFY(!m_ftp->Pipelining());
    QVERIFY(!m_ftp->ControlConnected());
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QTRY_VERIFY(!m_srv->controlConnected());
    // One end only, once what the close set off has been delivered.
    QVERIFY(deliverPosted());
    QCOMPARE(m_c->done.size(), 1);
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);

    // The same component's next session, with a real server: PASV and STOR apart.
    QStringList realTrace;
    // In place of the client's own trace recorder.
    m_c->onDisplay.set(m_ftp, &TCustomFtpCli::display, m_ftp,
                       [&realTrace](const QString &line) { realTrace << line; });
    nextSessionOneAtATime(*m_ftp, m_real.port(), &realTrace);
}

// The short bound counts again from the 227: a server that answers PASV slowly is not taken for
// one that lost STOR.
void TestFtpPipelining::countedAgainFromThe227()
{
    openAndLogin();
    m_ftp->setPassiveMode(true);
    m_ftp->setStallTimeout(60000);
    m_ftp->setPipelineAnswerTimeout(300);
    proveWithUpload(QStringLiteral("pierwszy.prn"));
    m_srv->then([this](const QByteArray &) {
        QTimer::singleShot(250, m_srv, [this] { m_srv->send(m_srv->passiveReply()); });
    });
    m_srv->silent();
    m_ftp->setLocalFileName(writeLocal(randomBytes(3000, 2)));
    m_ftp->setHostFileName(QStringLiteral("drugi.prn"));
    QElapsedTimer clock;
    clock.start();
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 10000));
    const qint64 took = clock.elapsed();
    QCOMPARE(m_c->done.last().code, quint16(426));
    QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("426 Timeout: no reply to STOR drugi.prn within 0.3 s"));
    QVERIFY2(took >= 500 && took < 5000, qPrintable(QString::number(took)));
    QVERIFY2(m_ftp->LastFailure() == ftpFailPipeline, FtpFailureName(m_ftp->LastFailure()));
}

// Answers that say nothing of the path: the upload ends with them, and the next upload is written
// with PASV again. A data connection that fails explains the server's silence (it answers STOR
// when it gives up waiting for the connection, long after PipelineAnswerTimeout); 421 says the
// server is closing whatever came; a refused STOR is a refusal like any other.
void TestFtpPipelining::noSignOfThePath_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<TFtpFailure>("kind");
    QTest::addColumn<QString>("error"); // ErrorMessage; a prefix of it where it ends with '*'
    QTest::addColumn<bool>("keepsSession");
    QTest::newRow("the data connection fails, 425 later")
        << Script([](ScriptedFtpServer *s) {
               s->then([s](const QByteArray &) {
                   const QByteArray r = s->passiveReply();
                   s->stopDataListening();
                   s->send(r);
               });
               s->then([s](const QByteArray &) {
                   QTimer::singleShot(500, s, [s] { s->send("425 Can't open data connection\r\n"); });
               });
           })
        << 550 << ftpFailConnection << QStringLiteral("Unable to establish data connection - *") << true;
    // STOR's answer is still owed: the session goes all the same.
    QTest::newRow("PASV answered 421")
        << Script([](ScriptedFtpServer *s) { s->reply("421 Service not available, closing control connection\r\n"); })
        << 421 << ftpFailRefused << QStringLiteral("421 Service not available, closing control connection") << false;
    QTest::newRow("STOR refused 553")
        << Script([](ScriptedFtpServer *s) {
               s->passive();
               s->reply("553 Name not allowed\r\n");
           })
        << 553 << ftpFailRefused << QStringLiteral("553 Name not allowed") << true;
}

void TestFtpPipelining::noSignOfThePath()
{
    QFETCH(Script, script);
    QFETCH(int, code);
    QFETCH(TFtpFailure, kind);
    QFETCH(QString, error);
    QFETCH(bool, keepsSession);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    m_ftp->setPipelineAnswerTimeout(100);
    proveWithUpload(QStringLiteral("pierwszy.prn"));
    script(m_srv);
    m_ftp->setLocalFileName(writeLocal(randomBytes(3000, 2)));
    m_ftp->setHostFileName(QStringLiteral("drugi.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    const QString trace = m_c->trace.join(u'\n');
    QVERIFY2(trace.contains(QStringLiteral("> PASV\n> STOR drugi.prn")), qPrintable(trace));
    QVERIFY2(m_c->done.last().code == code, qPrintable(trace));
    if (error.endsWith(u'*'))
        QVERIFY2(m_ftp->ErrorMessage().startsWith(error.chopped(1)), qPrintable(m_ftp->ErrorMessage()));
    else
        QCOMPARE(m_ftp->ErrorMessage(), error);
    QVERIFY2(m_ftp->LastFailure() == kind, FtpFailureName(m_ftp->LastFailure()));
    QVERIFY(m_ftp->Pipelining());
    QVERIFY(!m_c->trace.contains(OneAtATime));
    QCOMPARE(m_ftp->ControlConnected(), keepsSession);
    if (!keepsSession)
        return;
    // The next upload of the session goes with PASV again, and through.
    m_c->trace.clear();
    proveWithUpload(QStringLiteral("trzeci.prn"));
    QVERIFY2(m_c->trace.join(u'\n').contains(QStringLiteral("> PASV\n> STOR trzeci.prn")),
             qPrintable(m_c->trace.join(u'\n')));
}

// ---- The caller's setting ------------------------------------------------------------------

void TestFtpPipelining::pipeliningSetting_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("on (the default)") << true;
    QTest::newRow("off") << false;
}

// Whether STOR came in the same read as PASV, seen from the server: when PASV's turn comes,
// the transcript already holds STOR behind it.
void TestFtpPipelining::pipeliningSetting()
{
    QFETCH(bool, on);
    openAndLogin();
    m_ftp->setPassiveMode(true);
    if (!on)
        m_ftp->setPipelining(false);
    QList<bool> together;
    const QByteArray data = randomBytes(100003, 9);
    for (int i = 0; i < 4; ++i) {
        m_srv->then([this, &together](const QByteArray &) {
            together << m_srv->transcript().endsWith("STOR plik.prn\r\n");
            m_srv->send(m_srv->passiveReply());
        });
        m_srv->reply("150 Opening data connection\r\n");
        m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
        m_ftp->setLocalFileName(writeLocal(data));
        m_ftp->setHostFileName(QStringLiteral("plik.prn"));
        const qsizetype received = m_srv->dataReceived().size();
        QVERIFY2(m_ftp->RunSync([this] { m_ftp->PutAsync(); }), qPrintable(m_c->trace.join(u'\n')));
        QCOMPARE(m_srv->dataReceived().mid(received), data);
    }
    // The first upload of a session proves it; the later ones go with PASV only when on.
    QCOMPARE(together, (QList<bool>{false, on, on, on}));
    QCOMPARE(m_ftp->Pipelining(), on);
    QCOMPARE(m_ftp->LastFailure(), ftpFailNone);
}

// ---- Paths to a real server ----------------------------------------------------------------

void TestFtpPipelining::realServerPaths_data()
{
    QTest::addColumn<int>("firewall");    // FtpRelay::StrictAction in front of the server
    QTest::addColumn<QString>("fault");   // of the server; empty: none
    QTest::addColumn<int>("code");

    QTest::newRow("a firewall that resets")
        << int(FtpRelay::StrictAction::Reset) << QString() << 500;
    QTest::newRow("a firewall that drops everything")
        << int(FtpRelay::StrictAction::Drop) << QString() << 426;
    QTest::newRow("a server that reads one command per read")
        << int(FtpRelay::StrictAction::Off) << QStringLiteral("onecmdperread") << 426;
    QTest::newRow("a server that answers an early command 503")
        << int(FtpRelay::StrictAction::Off) << QStringLiteral("early503") << 503;
}

// pyftpdlib behind a relay: the first session stores a file, then the second upload (STOR with
// PASV) meets the path; the component's next session, through the same path, stores its files
// one command at a time, byte for byte.
void TestFtpPipelining::realServerPaths()
{
    QFETCH(int, firewall);
    QFETCH(QString, fault);
    QFETCH(int, code);
    PyFtpServer server;
    if (!fault.isEmpty())
        server.faults << fault;
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    FtpRelay relay;
    QVERIFY(relay.start(server.port()));
    relay.strictSequence(FtpRelay::StrictAction(firewall));

    TFtpClient ftp;
    QStringList trace;
    aimAtLoopback(ftp, relay.port(), server.user(), server.password(), &trace);
    ftp.setPassiveMode(true);
    ftp.setStallTimeout(60000);
    ftp.setPipelineAnswerTimeout(500);
    QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace.join(u'\n')));
    const QByteArray first = randomBytes(200001, 4);
    QVERIFY(writeBytes(m_dir.filePath(QStringLiteral("pierwszy.prn")), first));
    QVERIFY2(storeOrAppend(ftp, m_dir.filePath(QStringLiteral("pierwszy.prn")), QStringLiteral("pierwszy.prn"), -1),
             qPrintable(trace.join(u'\n')));
    QCOMPARE(fileContents(server.root() + QStringLiteral("/pierwszy.prn")), first);

    QVERIFY(writeBytes(m_dir.filePath(QStringLiteral("drugi.prn")), randomBytes(300000, 5)));
    trace.clear();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!storeOrAppend(ftp, m_dir.filePath(QStringLiteral("drugi.prn")), QStringLiteral("drugi.prn"), -1));
    const qint64 took = clock.elapsed();
    const QString text = trace.join(u'\n');
    QVERIFY2(writtenWithPassive(trace, QStringLiteral("> STOR drugi.prn")), qPrintable(text));
    QVERIFY2(ftp.StepResult() == code, qPrintable(text));
    QVERIFY2(ftp.LastFailure() == ftpFailPipeline, FtpFailureName(ftp.LastFailure()));
    QVERIFY2(trace.contains(OneAtATime), qPrintable(text));
    QVERIFY(!ftp.Pipelining());
    QVERIFY(!ftp.ControlConnected());
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    if (firewall != int(FtpRelay::StrictAction::Off))
        QCOMPARE(relay.strictActions(), 1);

    // The next session goes the same way: the firewall watches it too.
    trace.clear();
    QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace.join(u'\n')));
    for (const QString &name : {QStringLiteral("drugi.prn"), QStringLiteral("trzeci.prn"), QStringLiteral("czwarty.prn")}) {
        const QByteArray data = randomBytes(350003, quint32(name.size()) * 7);
        QVERIFY(writeBytes(m_dir.filePath(name), data));
        QVERIFY2(storeOrAppend(ftp, m_dir.filePath(name), name, -1), qPrintable(trace.join(u'\n')));
        QCOMPARE(fileContents(server.root() + QLatin1Char('/') + name), data);
    }
    QVERIFY2(noneWrittenTogether(trace), qPrintable(trace.join(u'\n')));
    QVERIFY(ftp.Quit());
    if (firewall != int(FtpRelay::StrictAction::Off))
        QCOMPARE(relay.strictActions(), 1);
}

// Off from the start (the deployment's choice, or a fallback remembered from an earlier send):
// nothing is ever written together, in any session.
void TestFtpPipelining::offFromTheStartWithARealServer()
{
    TFtpClient ftp;
    QStringList trace;
    aimAtLoopback(ftp, m_real.port(), m_real.user(), m_real.password(), &trace);
    ftp.setPassiveMode(true);
    ftp.setPipelining(false);
    for (int session = 0; session < 2; ++session) {
        QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace.join(u'\n')));
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("wylaczone%1_%2.prn").arg(session).arg(i);
            const QByteArray data = randomBytes(150000 + i, quint32(i + 10 * session));
            QVERIFY(writeBytes(m_dir.filePath(name), data));
            const qint64 held = i == 3 ? 70001 : -1; // APPE too
            if (held >= 0)
                QVERIFY(writeBytes(m_real.root() + QLatin1Char('/') + name, data.left(held)));
            QVERIFY2(storeOrAppend(ftp, m_dir.filePath(name), name, held), qPrintable(trace.join(u'\n')));
            QCOMPARE(fileContents(m_real.root() + QLatin1Char('/') + name), data);
        }
        QVERIFY(ftp.Quit());
    }
    QVERIFY2(noneWrittenTogether(trace), qPrintable(trace.join(u'\n')));
    QCOMPARE(trace.count(QStringLiteral("> PASV")), 8);
    QVERIFY(!ftp.Pipelining());
}

QTEST_MAIN(TestFtpPipelining)
#include "tst_ftppipelining.moc"
