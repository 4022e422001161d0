// Orders that finish by themselves (Qt Core and Qt Network only): TOrderSender against a real
// FTP server (pyftpdlib) that dies, resets, answers out of step, or sits behind a firewall that
// does not take two commands at once. Each order completes in one send, byte for byte, in one
// order directory of its own; what a reconnection cannot mend is not tried again; "Przerwij"
// during a wait ends the send at once.
#include "ftp/FtpClient.h"
#include "order/OrderSender.h"
#include "support/FtpRelay.h"
#include "support/PyFtpServer.h"
#include "support/ScriptedFtpServer.h"
#include "order/ServerPolicyStore.h"
#include "platform/SettingsStore.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"
#include "support/OrderTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
const QString NewDir = QStringLiteral("2010-05-03_14-07"); // the name the fixed clock gives
const QString CommError = QStringLiteral("Błąd komunikacji z serwerem drukarni");
} // namespace

class TestOrderRetry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void oneCommandAtATime_data();
    void oneCommandAtATime();
    void pipeliningOff();
    void pathKnowledgeKept();
    void pathKnowledgeStore_data();
    void pathKnowledgeStore();
    void extendedPassiveOrPasv_data();
    void extendedPassiveOrPasv();
    void serverDiesInTheMiddle();
    void serverFaults_data();
    void serverFaults();
    void unlistedFilesAskedTogether_data();
    void unlistedFilesAskedTogether();
    void notRetried_data();
    void notRetried();
    void abortDuringTheWait();
    void attemptsUsedUp();
    void orderDirectoryIsOwnOrNone_data();
    void orderDirectoryIsOwnOrNone();
    void lostMkdAnswer_data();
    void lostMkdAnswer();
    void givenUpDirectory_data();
    void givenUpDirectory();
    void nextSendCutsAnAbortedOne();

private:
    void newSender();
    QString makeFile(const QString &name, qint64 size);
    QString serverPath(const QString &dir, const QString &name = QString()) const;
    TSettings settings(quint16 port) const;
    TOrder order(const QList<QPair<QString, qint64>> &files);
    // Sends `order` (which takes the states and the directory) and waits until the send ended.
    void send(TOrder &order, const TSettings &settings, int timeoutMs = 60000);
    // Every file of `order` byte for byte in `dir`, with start.txt and koniec.txt, and the order's
    // directory the only one under zamowienia.
    void verifyComplete(const TOrder &order, const QString &dir);

    std::unique_ptr<TempSettings> m_store;
    QTemporaryDir m_deployment;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<TOrderSender> m_sender;
    std::unique_ptr<AnsweringQuestions> m_questions; // a file on the server is never expected
    QStringList m_states;
    QStringList m_retries;  // "reason|wait|attempt|attempts" of every announced reconnection
    QStringList m_trace;
};

void TestOrderRetry::initTestCase()
{
    m_store = std::make_unique<TempSettings>();
    QVERIFY(m_store->isValid());
    QVERIFY(useDeploymentFile(m_deployment, "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\n"));
}

void TestOrderRetry::init()
{
    m_store->clear();
    m_server = std::make_unique<PyFtpServer>();
    m_server->extraArguments = QStringList{QStringLiteral("--log-commands")};
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    newSender();
}

// A sender of its own, as a new run of the program has, and nothing recorded yet.
void TestOrderRetry::newSender()
{
    m_sender = std::make_unique<TOrderSender>();
    m_sender->CurrentTime = [] { return QDateTime(QDate(2010, 5, 3), QTime(14, 7, 41)); };
    m_questions = std::make_unique<AnsweringQuestions>(*m_sender, ecStop);
    m_sender->setQuestions(m_questions.get());
    m_states.clear();
    m_retries.clear();
    m_trace.clear();
    connect(m_sender.get(), &TOrderSender::stateChanged, this,
            [this](TOrderSender::State, TOrderSender::State to) { m_states << TOrderSender::StateName(to); });
    connect(m_sender.get(), &TOrderSender::retrying, this, [this](const QString &reason, int wait, int attempt, int of) {
        m_retries << QStringLiteral("%1|%2|%3|%4").arg(reason).arg(wait).arg(attempt).arg(of);
    });
    connect(m_sender.get(), &TOrderSender::trace, this, [this](const QString &line) { m_trace << line; });
}

void TestOrderRetry::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_trace.join(u'\n') << "\nserver:" << m_server->log().right(4000);
    m_sender.reset();
    m_questions.reset();
    m_server.reset();
    m_local.reset();
}

QString TestOrderRetry::makeFile(const QString &name, qint64 size)
{
    return makeVariedFile(m_local->filePath(name), size, quint32(qHash(name)));
}

QString TestOrderRetry::serverPath(const QString &dir, const QString &name) const
{
    const QString path = m_server->root() + QStringLiteral("/zamowienia/") + dir;
    return name.isEmpty() ? path : path + QLatin1Char('/') + name;
}

TSettings TestOrderRetry::settings(quint16 port) const
{
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = QStringLiteral("127.0.0.1");
    s.Ftp2.clear();
    s.Port = QString::number(port);
    s.Login = m_server->user();
    s.Password = m_server->password();
    s.Retries = 4;
    s.RetryWaitMs = 100;
    return s;
}

TOrder TestOrderRetry::order(const QList<QPair<QString, qint64>> &files)
{
    TOrder o;
    for (const auto &f : files) {
        const QString path = makeFile(f.first, f.second);
        if (!o.Add(path, stPrepared))
            qFatal("cannot add %s", qPrintable(path));
    }
    return o;
}

void TestOrderRetry::send(TOrder &order, const TSettings &settings, int timeoutMs)
{
    QCOMPARE(m_sender->Send(order, settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), timeoutMs);
    QVERIFY(!m_sender->Ftp()->ControlSocketOpen());
}

void TestOrderRetry::verifyComplete(const TOrder &order, const QString &dir)
{
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    QCOMPARE(m_questions->errors, QStringList());
    QCOMPARE(m_questions->asked, QStringList());
    QCOMPARE(m_sender->OrderDirName(), dir);
    QCOMPARE(QDir(m_server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{dir});
    QStringList expected{QStringLiteral("koniec.txt"), QStringLiteral("start.txt")};
    for (int i = 0; i < order.Entries.size(); ++i) {
        const QString path = order.Entries[i].Path;
        QCOMPARE(m_sender->Order().Entries[i].State, stSent);
        QVERIFY2(fileContents(serverPath(dir, FileNamePart(path))) == fileContents(path), qPrintable(path));
        expected << FileNamePart(path);
    }
    expected.sort();
    QCOMPARE(QDir(serverPath(dir)).entryList(QDir::Files, QDir::Name), expected);
    // Nothing of the order landed outside its directory.
    QCOMPARE(QDir(m_server->root()).entryList(QDir::Files), QStringList());
}

// ---- Two commands at once do not reach the server --------------------------------------------

void TestOrderRetry::oneCommandAtATime_data()
{
    QTest::addColumn<QString>("path"); // what stands between us and the server
    // A firewall with a strict FTP mode resets the connection when a command comes before the
    // answer to the one before, or drops the flow without a word.
    QTest::newRow("a firewall resets the connection") << "reset";
    QTest::newRow("a firewall drops the connection silently") << "drop";
    // A server that reads one command per read loses what came with PASV.
    QTest::newRow("the server loses what came with a command") << "onecmdperread";
    // A server that refuses a command that came too early.
    QTest::newRow("the server answers 503") << "early503";
}

void TestOrderRetry::oneCommandAtATime()
{
    QFETCH(QString, path);
    FtpRelay relay;
    const bool firewall = path == QLatin1String("reset") || path == QLatin1String("drop");
    if (!firewall)
        m_server->faults = QStringList{path};
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    quint16 port = m_server->port();
    if (firewall) {
        QVERIFY(relay.start(port));
        relay.strictSequence(path == QLatin1String("reset") ? FtpRelay::StrictAction::Reset
                                                            : FtpRelay::StrictAction::Drop);
        port = relay.port();
    }
    // Far below the stall watch: the fallback costs one short wait at most.
    m_sender->Ftp()->setPipelineAnswerTimeout(400);
    // The list as the customer made it; each send gets its own order of it.
    const TOrder o = order({{"a.pdf", 30000}, {"b.pdf", 200000}, {"c.pdf", 1}});
    const TSettings s = settings(port);
    QVERIFY(!TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::TwoCommandsAtOnce));
    TOrder first = o;
    send(first, s);
    verifyComplete(first, NewDir);
    // One fallback, not counted as a failure and not announced as a lost connection; then
    // remembered for this server.
    QCOMPARE(m_retries, QStringList());
    QCOMPARE(m_states.count(QStringLiteral("WaitingToRetry")), 1);
    QVERIFY(TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::TwoCommandsAtOnce));
    QVERIFY(!TServerPolicyStore::Load(s.Ftp1, QString::number(port + 1)).Refused(TServerPolicy::TwoCommandsAtOnce));
    if (firewall)
        QCOMPARE(relay.strictActions(), 1);

    // The next send, by a new sender as a new run of the program would be, starts one command
    // at a time: nothing more for the firewall to act on, no fallback.
    QVERIFY(QDir(m_server->root() + QStringLiteral("/zamowienia")).removeRecursively());
    newSender();
    TOrder second = o;
    send(second, s);
    verifyComplete(second, NewDir);
    QVERIFY(!m_sender->Ftp()->Pipelining());
    if (firewall)
        QCOMPARE(relay.strictActions(), 1);
    for (const QString &line : std::as_const(m_trace))
        QVERIFY2(!line.contains(QLatin1String("one at a time")), qPrintable(line));
}

// The deployment file's Pipelining=off: nothing is ever written together, nothing remembered.
void TestOrderRetry::pipeliningOff()
{
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    FtpRelay relay;
    QVERIFY(relay.start(m_server->port()));
    relay.strictSequence(FtpRelay::StrictAction::Reset);
    TSettings s = settings(relay.port());
    s.Pipelining = false;
    TOrder o = order({{"a.pdf", 3000}, {"b.pdf", 4000}, {"c.pdf", 5000}});
    send(o, s);
    verifyComplete(o, NewDir);
    QCOMPARE(relay.strictActions(), 0);
    QVERIFY(!m_states.contains(QStringLiteral("WaitingToRetry")));
    QVERIFY(!TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::TwoCommandsAtOnce));
}

// ---- EPSV on IPv4, and the way back to PASV -----------------------------------------------------

// ---- What is known of a server's path ---------------------------------------------------------

// A sound order proves the path's ways to the server; what it proved is kept, said once in the
// trace, and not learned again by the next run.
void TestOrderRetry::pathKnowledgeKept()
{
    QVERIFY(m_server->start());
    const TSettings s = settings(m_server->port());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 4000}, {QStringLiteral("c.pdf"), 5000}});
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    send(o, s);
    verifyComplete(o, QStringLiteral("2010-05-03_14-07"));
    const TServerPolicy known = TServerPolicyStore::Load(s.Ftp1, s.Port);
    for (const auto trait : {TServerPolicy::TwoCommandsAtOnce, TServerPolicy::ExtendedPassiveOnIPv4, TServerPolicy::Features}) {
        QVERIFY2(known.Proven(trait), qPrintable(TServerPolicy::TraitName(trait)));
        QVERIFY(known.LearnedAt(trait) >= before);
        QCOMPARE(m_trace.count(QStringLiteral("! What is known of ") + known.Describe(trait)), 1);
    }
    QCOMPARE(known.Known(TServerPolicy::DataOverIPv6), TPathKnowledge::Unknown);

    // The next run starts from it: nothing to learn, nothing said.
    newSender();
    m_trace.clear();
    m_store->clear(); // a fresh store but for the knowledge, put back below
    TServerPolicyStore::Save(known);
    TOrder again = order({{QStringLiteral("d.pdf"), 3000}});
    send(again, s);
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    QVERIFY2(!m_trace.join(u'\n').contains(QStringLiteral("! What is known of")), qPrintable(m_trace.join(u'\n')));
    QCOMPARE(TServerPolicyStore::Load(s.Ftp1, s.Port).LearnedAt(TServerPolicy::Features), known.LearnedAt(TServerPolicy::Features));
}

// The store reads what older copies kept (a server per line, refusals only), writes it for them,
// and keeps a refusal over a later proof.
void TestOrderRetry::pathKnowledgeStore_data()
{
    QTest::addColumn<QString>("oldValue"); // of an older copy, holding the server; "" none
    QTest::addColumn<int>("trait");        // the trait it refuses
    QTest::newRow("one command at a time") << "JednoPolecenieNaRaz" << int(TServerPolicy::TwoCommandsAtOnce);
    QTest::newRow("PASV only") << "TylkoPASV" << int(TServerPolicy::ExtendedPassiveOnIPv4);
    QTest::newRow("no FEAT") << "BezFEAT" << int(TServerPolicy::Features);
}

void TestOrderRetry::pathKnowledgeStore()
{
    QFETCH(QString, oldValue);
    QFETCH(int, trait);
    const auto t = TServerPolicy::Trait(trait);
    {
        zvp::SettingsStore store;
        QVERIFY(store.open());
        store.writeString(oldValue, QStringLiteral("ftp.inny.pl 21\nftp.drukarnia.pl 2121"));
        QVERIFY(store.close());
    }
    TServerPolicy known = TServerPolicyStore::Load(QStringLiteral("FTP.Drukarnia.pl"), QStringLiteral("2121"));
    QVERIFY(known.Refused(t));
    QVERIFY(!known.LearnedAt(t).isValid()); // an older copy kept no time
    QVERIFY(!TServerPolicyStore::Load(QStringLiteral("ftp.drukarnia.pl"), QStringLiteral("21")).Refused(t));
    // A refusal is final; what else is learned is kept with its time.
    QVERIFY(!known.Learn(t, TPathKnowledge::Proven));
    const auto other = TServerPolicy::Trait((trait + 1) % 3);
    const QDateTime at = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    QVERIFY(known.Learn(other, TPathKnowledge::Proven, at));
    QVERIFY(!known.Learn(other, TPathKnowledge::Proven));
    QVERIFY(known.Learn(TServerPolicy::DataOverIPv6, TPathKnowledge::Refused));
    TServerPolicyStore::Save(known);
    const TServerPolicy back = TServerPolicyStore::Load(QStringLiteral("ftp.drukarnia.pl"), QStringLiteral("2121"));
    QVERIFY(back.Refused(t));
    QVERIFY(back.Proven(other));
    QCOMPARE(back.LearnedAt(other), at);
    QCOMPARE(back.Known(TServerPolicy::DataOverIPv6), TPathKnowledge::Unknown); // learned per run only
    // The older copies' value still holds both servers.
    zvp::SettingsStore store;
    QVERIFY(store.open());
    QCOMPARE(store.readString(oldValue).split(u'\n'), (QStringList{"ftp.inny.pl 21", "ftp.drukarnia.pl 2121"}));
}

void TestOrderRetry::extendedPassiveOrPasv_data()
{
    QTest::addColumn<QString>("path");      // what stands between us and the server
    QTest::addColumn<bool>("fallback");     // the first send goes back to PASV
    QTest::addColumn<bool>("kept");         // the user's settings can be written
    // A server that offers EPSV (FEAT) on a path that takes it: EPSV, never PASV.
    QTest::newRow("EPSV offered and taken") << "" << false << true;
    // A firewall that opens the passive port it reads in a 227 and knows nothing of 229.
    QTest::newRow("a firewall opens passive ports for 227 only") << "pasvonly" << true << true;
    // A strict firewall that drops a command it does not know, or resets the connection for it.
    QTest::newRow("EPSV swallowed") << "silent:EPSV" << true << true;
    QTest::newRow("FEAT swallowed") << "silent:FEAT" << true << true;
    QTest::newRow("the connection reset at EPSV") << "reset:EPSV" << true << true;
    QTest::newRow("the connection reset at FEAT") << "reset:FEAT" << true << true;
    // A device that rewrites what it takes for a passive reply and leaves a 229 no one can read.
    QTest::newRow("an unreadable 229") << "mangled229" << true << true;
    // Where nothing can be remembered, the send still goes back to PASV once, not again and again.
    QTest::newRow("the settings cannot be written") << "reset:EPSV" << true << false;
}

// On IPv4 the data connection is asked for with EPSV where the server offers it. Where the path
// does not let EPSV (or the FEAT before it) through, the order goes back to PASV at once, without
// counting a failure or announcing a lost connection, and remembers that server; the next send
// asks neither FEAT nor EPSV.
void TestOrderRetry::extendedPassiveOrPasv()
{
    QFETCH(QString, path);
    QFETCH(bool, fallback);
    QFETCH(bool, kept);
    if (!kept) {
        // A file where the settings' folder would be: the store cannot be opened.
        QFile blocker(m_store->settingsFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    FtpRelay relay;
    const bool relayed = path == QLatin1String("pasvonly") || path.startsWith(QLatin1String("reset:"))
                         || path == QLatin1String("mangled229");
    if (path.startsWith(QLatin1String("silent:")))
        m_server->faults = QStringList{path};
    if (path == QLatin1String("pasvonly"))
        m_server->host = QStringLiteral("127.0.0.2"); // its passive ports are out of the client's reach
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    quint16 port = m_server->port();
    if (relayed) {
        QVERIFY(relay.start(port, QHostAddress(m_server->host)));
        if (path == QLatin1String("pasvonly"))
            relay.passiveByPasvOnly();
        else if (path.startsWith(QLatin1String("reset:")))
            relay.resetOnCommand(path.mid(6).toLatin1());
        else
            relay.replaceReply("EPSV", "229 Entering Extended Passive Mode (10,0,0,9,156,65)\r\n", 0, true);
        port = relay.port();
    }
    // Far below the stall watch: the way back costs one short wait at most. Where EPSV gets
    // through, the default watch: a busy machine must not pass for a path that drops EPSV.
    if (fallback)
        m_sender->Ftp()->setPipelineAnswerTimeout(400);
    const TOrder o = order({{"a.pdf", 30000}, {"b.pdf", 200000}, {"c.pdf", 1}});
    const TSettings s = settings(port);
    TOrder first = o;
    send(first, s);
    verifyComplete(first, NewDir);
    QCOMPARE(m_retries, QStringList());
    QVERIFY(m_trace.contains(QStringLiteral("> FEAT")));
    QCOMPARE(TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::ExtendedPassiveOnIPv4), fallback && kept);
    QVERIFY(!TServerPolicyStore::Load(s.Ftp1, QString::number(port + 1)).Refused(TServerPolicy::ExtendedPassiveOnIPv4));
    if (!fallback) {
        QVERIFY(m_trace.contains(QStringLiteral("> EPSV")));
        QVERIFY(!m_trace.contains(QStringLiteral("> PASV")));
        QVERIFY(!m_states.contains(QStringLiteral("WaitingToRetry")));
        return;
    }
    QCOMPARE(m_states.count(QStringLiteral("WaitingToRetry")), 1);
    QVERIFY(m_trace.contains(QStringLiteral("> PASV")));
    QVERIFY(m_trace.contains(QStringLiteral("! EPSV does not get through to this server: PASV from now on")));
    if (path == QLatin1String("pasvonly"))
        QVERIFY(relay.passiveForwarded() >= 5); // start.txt, three files, the listing, koniec.txt
    if (relayed && path != QLatin1String("pasvonly"))
        QVERIFY(relay.fired() > 0);
    if (!kept)
        return;

    // Where FEAT itself came to nothing it is not asked again either; otherwise it still is, for
    // the digests it may offer, and decides nothing.
    const bool featFailed = path.endsWith(QLatin1String(":FEAT"));
    QCOMPARE(TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::Features), featFailed);

    // The next send, by a new sender as a new run of the program would be: PASV from the start.
    QVERIFY(QDir(m_server->root() + QStringLiteral("/zamowienia")).removeRecursively());
    newSender();
    TOrder second = o;
    send(second, s);
    verifyComplete(second, NewDir);
    QVERIFY(!m_states.contains(QStringLiteral("WaitingToRetry")));
    QCOMPARE(m_trace.contains(QStringLiteral("> FEAT")), !featFailed);
    QVERIFY(!m_trace.contains(QStringLiteral("> EPSV")));
    QVERIFY(m_trace.contains(QStringLiteral("> PASV")));
}

// ---- The connection is lost: the order reconnects and continues -----------------------------

void TestOrderRetry::serverDiesInTheMiddle()
{
    // The server stops reading the big file after 4 MB, so that it dies in the middle of it.
    m_server->faults = QStringList{QStringLiteral("stall:srodek.prn:4194304")};
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    TOrder o = order({{"okladka.pdf", 20000}, {"srodek.prn", 16 * 1024 * 1024}, {"tyl.pdf", 30000}});
    TSettings s = settings(m_server->port());
    s.RetryWaitMs = 300;
    QCOMPARE(m_sender->Send(o, s), QString());
    auto partOnServer = [&] { return QFileInfo(serverPath(NewDir, QStringLiteral("srodek.prn"))).size() > (1 << 20); };
    QTRY_VERIFY_WITH_TIMEOUT(partOnServer(), 30000);
    const qint64 part = QFileInfo(serverPath(NewDir, QStringLiteral("srodek.prn"))).size();
    m_server->kill();
    // Down for a while: the connection is refused, and the order waits and tries again.
    QTRY_VERIFY_WITH_TIMEOUT(m_retries.size() >= 2, 10000);
    m_server->faults.clear();
    QVERIFY(m_server->restart());
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 60000);
    verifyComplete(o, NewDir);
    // The part on the server was continued, not sent again: the log of the restarted server
    // shows APPE of the big file, and no STOR of it.
    const QString log = m_server->log();
    QVERIFY2(log.contains(QLatin1String("APPE")) && log.contains(QLatin1String("srodek.prn")), qPrintable(log.right(3000)));
    QVERIFY(part > 0);
    QCOMPARE(m_retries.first(), QStringLiteral("Połączenie przerwane.|300|1|4"));
    // The waits grow: 300 ms, then three times as long.
    QCOMPARE(m_retries.at(1).section(u'|', 1, 2), QStringLiteral("900|2"));
}

void TestOrderRetry::serverFaults_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("retries"); // the reconnections the order needs, one command at a time
    QTest::addColumn<QString>("dir"); // where the order ends up
    QTest::addColumn<bool>("pipelining");
    struct Row {
        const char *name;
        QString fault;
        int retries;
        QString dir;
    };
    const QList<Row> rows{
        {"the data connection reset twice in the middle of a file", "datareset:b.pdf:300000:2", 2, NewDir},
        {"a busy server: 421 to STOR", "once421:STOR b.pdf", 1, NewDir},
        {"425 to STOR", "once425:STOR b.pdf", 1, NewDir},
        {"silence after STOR", "oncesilent:STOR b.pdf", 1, NewDir},
        // The reply stream and the commands out of step: one command answered twice, the second
        // answer arriving just after the next command was written. The session is not trusted
        // again; a new one finishes the order, in zamowienia.
        {"out of step before CWD", "twice:TYPE", 1, NewDir},
        // MKD's real answer came after its refusal was taken: the directory it made cannot be
        // told from another customer's, so the order takes the next name.
        {"out of step before MKD", "twice:CWD 2010", 1, NewDir + "_1"},
        {"out of step before STOR", "twice:EPSV", 1, NewDir},
        {"out of step after the last file", "twice:STOR c.pdf", 1, NewDir},
        {"out of step before koniec.txt", "twice:MLSD", 1, NewDir},
    };
    for (const Row &r : rows) {
        // One command at a time the count is exact; with STOR written together with PASV, a
        // fault at a store may also be taken for a path that cannot take two commands (then the
        // order falls back instead of counting a failure).
        QTest::addRow("%s, one at a time", r.name) << QStringList{r.fault} << r.retries << r.dir << false;
        QTest::addRow("%s, with PASV", r.name) << QStringList{r.fault} << -1 << r.dir << true;
    }
    // The server answered 226 for a file that reached it cut short (a path that cut the data
    // connection on its way): the listing before the end shows it, and the rest is appended,
    // without a reconnection.
    for (bool pipelining : {false, true})
        QTest::addRow("a file cut short on its way and answered 226, %s", pipelining ? "with PASV" : "one at a time")
            << QStringList{QStringLiteral("datalost:b.pdf:300000:1")} << 0 << NewDir << pipelining;
    // A listing without end is cut (the program's memory stays bounded): the files are then
    // asked for their sizes one by one, and the order completes without a reconnection.
    QTest::newRow("a listing without end") << QStringList{QStringLiteral("listflood")} << 0 << NewDir << true;
}

void TestOrderRetry::serverFaults()
{
    QFETCH(QStringList, faults);
    QFETCH(int, retries);
    QFETCH(QString, dir);
    QFETCH(bool, pipelining);
    m_server->faults = faults;
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    // A short stall watch lets the silent rows end soon. The flooded listing ends with the
    // server's 426 once it has seen the cut, which a busy machine may delay past a second.
    const bool flood = faults.contains(QStringLiteral("listflood"));
    m_sender->Ftp()->setStallTimeout(flood ? 30000 : 1000);
    m_sender->Ftp()->setPipelineAnswerTimeout(500);
    TSettings s = settings(m_server->port());
    s.Pipelining = pipelining;
    TOrder o = order({{"a.pdf", 3000}, {"b.pdf", 2000000}, {"c.pdf", 5000}});
    send(o, s);
    if (dir != NewDir) {
        // The directory the lost answer made stays, empty.
        QVERIFY(QDir(serverPath(NewDir)).isEmpty());
        QVERIFY(QDir(serverPath(NewDir)).removeRecursively());
    }
    verifyComplete(o, dir);
    if (retries >= 0)
        QCOMPARE(m_retries.size(), retries);
    else
        QVERIFY(m_states.contains(QStringLiteral("WaitingToRetry")));
}

// ---- Files the listing does not show ----------------------------------------------------------

void TestOrderRetry::unlistedFilesAskedTogether_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<QString>("pathFault"); // more of the server's faults
    QTest::addColumn<bool>("together");     // several SIZE commands in one write
    QTest::newRow("two commands at once") << true << "" << true;
    QTest::newRow("one command at a time") << false << "" << false;
    // A server that takes one command per read showed it with the first store written with PASV:
    // the sizes are asked one at a time.
    QTest::newRow("a server that loses commands written together") << true << "onecmdperread" << false;
}

// A server whose listing shows nothing of what was stored (vsftpd lists no anonymous uploads it
// may not read): the files are asked for their sizes in one go after the listing, several SIZE
// commands at a time where the session took a store written with PASV, and none is sent again.
void TestOrderRetry::unlistedFilesAskedTogether()
{
    QFETCH(bool, pipelining);
    QFETCH(QString, pathFault);
    QFETCH(bool, together);
    m_server->faults = QStringList{QStringLiteral("listempty")};
    if (!pathFault.isEmpty())
        m_server->faults << pathFault;
    m_sender->Ftp()->setPipelineAnswerTimeout(500);
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    TSettings s = settings(m_server->port());
    s.Pipelining = pipelining;
    const QList<QPair<QString, qint64>> files{{"a.pdf", 3000}, {"b.pdf", 20000}, {"c.pdf", 5000},
                                              {"d.pdf", 700}, {"e.pdf", 12}};
    TOrder o = order(files);
    send(o, s);
    verifyComplete(o, NewDir);
    const QString log = m_server->log();
    // Each asked once after the listing (the first file also once before its second attempt
    // where the path lost the store written with PASV), none sent twice.
    for (const auto &f : files) {
        const qsizetype asked = log.count(QStringLiteral("<- SIZE ") + f.first);
        QVERIFY2(asked == 1 || (!pathFault.isEmpty() && f.first == QLatin1String("a.pdf") && asked == 2), qPrintable(log));
        if (pathFault.isEmpty())
            QCOMPARE(log.count(QStringLiteral("<- STOR ") + f.first), 1);
    }
    // In the trace: the SIZE commands written before the first one is answered.
    const qsizetype first = m_trace.lastIndexOf(QStringLiteral("> SIZE a.pdf"));
    QVERIFY2(first >= 0, qPrintable(m_trace.join(u'\n')));
    QVERIFY2((m_trace.value(first + 1) == QLatin1String("> SIZE b.pdf")) == together,
             qPrintable(m_trace.mid(first, 12).join(u'\n')));
}

// ---- What a reconnection cannot mend is not tried again ------------------------------------

void TestOrderRetry::notRetried_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("connections");
    QTest::newRow("a refused password") << "zle" << QStringList{}
        << "Błąd połączenia z serwerem drukarni:\r\nSerwer 127.0.0.1 nie akceptuje hasła" << 1;
    QTest::newRow("a refused file name (553)") << "" << QStringList{QStringLiteral("refuse553:STOR b.pdf")}
        << CommError << 1;
    QTest::newRow("a full disk (552)") << "" << QStringList{QStringLiteral("refuse552:STOR b.pdf")} << CommError << 1;
}

void TestOrderRetry::notRetried()
{
    QFETCH(QString, password);
    QFETCH(QStringList, faults);
    QFETCH(QString, error);
    QFETCH(int, connections);
    m_server->faults = faults;
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    TSettings s = settings(m_server->port());
    if (!password.isEmpty())
        s.Password = password;
    TOrder o = order({{"a.pdf", 3000}, {"b.pdf", 4000}});
    send(o, s);
    QCOMPARE(m_questions->errors, QStringList{error});
    QCOMPARE(m_retries, QStringList());
    QVERIFY(!m_states.contains(QStringLiteral("WaitingToRetry")));
    QCOMPARE(m_server->log().count(QLatin1String("<- USER ")), connections);
    QVERIFY(!m_sender->LaterRunMayFinish());
}

// "Przerwij" while the order waits to reconnect: the send ends at once.
void TestOrderRetry::abortDuringTheWait()
{
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    TSettings s = settings(m_server->port());
    m_server->kill(); // nothing answers
    s.RetryWaitMs = 60000;
    TOrder o = order({{"a.pdf", 3000}});
    QCOMPARE(m_sender->Send(o, s), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_sender->CurrentState(), TOrderSender::State::WaitingToRetry, 10000);
    QCOMPARE(m_retries, QStringList{QStringLiteral("Serwer drukarni nie odpowiada.|60000|1|4")});
    m_sender->Abort();
    QVERIFY(m_sender->Ended()); // at once, not after the wait
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Aborted);
    QCOMPARE(m_questions->errors, QStringList());
    QCOMPARE(m_sender->Order().Entries[0].State, stPrepared);
}

// A server that stays away: after the last attempt the error of one attempt, and a later run
// may still finish the order.
void TestOrderRetry::attemptsUsedUp()
{
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    TSettings s = settings(m_server->port());
    m_server->kill();
    s.Retries = 2;
    s.RetryWaitMs = 50;
    TOrder o = order({{"a.pdf", 3000}});
    send(o, s);
    QCOMPARE(m_retries, (QStringList{QStringLiteral("Serwer drukarni nie odpowiada.|50|1|2"),
                                      QStringLiteral("Serwer drukarni nie odpowiada.|150|2|2")}));
    // With no secondary server, the message names the one that was tried.
    QCOMPARE(m_questions->errors,
             QStringList{QStringLiteral("Błąd połączenia z serwerem drukarni:\r\nSerwer 127.0.0.1 nie odpowiada")});
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::ConnectFailed);
    QVERIFY(m_sender->LaterRunMayFinish());
}

// ---- The order's directory is its own or none -----------------------------------------------

void TestOrderRetry::orderDirectoryIsOwnOrNone_data()
{
    // The scripted server answers from the order root on; "-" ends the script there.
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<bool>("abortAtEnd");
    QTest::addColumn<QString>("dirAfter");
    // From the first CWD of the order directory; with Przerwij, the command left unanswered.
    QTest::addColumn<QStringList>("commands");
    const QByteArray taken = "250 CWD ok\r\n", free = "550 No such directory\r\n";
    QTest::newRow("another customer makes the name between our CWD and our MKD")
        << QList<QByteArray>{free, "550 File exists\r\n", taken, "250 CDUP ok\r\n", free,
                             "257 \"/zamowienia/2010-05-03_14-07_1\" created\r\n", taken}
        << true << NewDir + "_1"
        << QStringList{"CWD " + NewDir, "MKD " + NewDir, "CWD " + NewDir, "CDUP", "CWD " + NewDir + "_1",
                       "MKD " + NewDir + "_1", "CWD " + NewDir + "_1", "PASV"};
    QTest::newRow("MKD refused and the name not there") << QList<QByteArray>{free, "550 Permission denied\r\n", free}
        << false << "" << QStringList{"CWD " + NewDir, "MKD " + NewDir, "CWD " + NewDir};
    QTest::newRow("CDUP refused after a taken name") << QList<QByteArray>{taken, "550 CDUP refused\r\n"}
        << false << "" << QStringList{"CWD " + NewDir, "CDUP"};
    QTest::newRow("Przerwij after entering a taken name") << QList<QByteArray>{taken}
        << true << "" << QStringList{"CWD " + NewDir, "CDUP"};
    QTest::newRow("made, then Przerwij") << QList<QByteArray>{free, "257 \"x\" created\r\n"}
        << true << NewDir << QStringList{"CWD " + NewDir, "MKD " + NewDir, "CWD " + NewDir};
}

void TestOrderRetry::orderDirectoryIsOwnOrNone()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(bool, abortAtEnd);
    QFETCH(QString, dirAfter);
    QFETCH(QStringList, commands);
    ScriptedFtpServer srv;
    QVERIFY(srv.start());
    srv.login();
    srv.reply("211 End\r\n"); // FEAT: nothing offered, PASV it is
    srv.reply("200 Type set to I\r\n");
    srv.reply("250 CWD ok\r\n"); // zamowienia
    for (const QByteArray &r : replies)
        srv.reply(r);
    srv.silent(); // the command after the script is left unanswered
    TSettings s = settings(srv.port());
    s.Retries = 0;
    TOrder o = order({{"a.pdf", 3000}});
    QCOMPARE(m_sender->Send(o, s), QString());
    if (abortAtEnd) {
        // The command after the script has been written and is left unanswered.
        QTRY_COMPARE_WITH_TIMEOUT(srv.pendingEntries(), 0, 10000);
        m_sender->Abort();
        // A request that is never answered does not hold the send: it is cut after a grace.
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 10000);
        QCOMPARE(m_questions->errors.size(), 1);
        QVERIFY2(m_questions->errors.first().contains(QLatin1String("nie akceptuje")), qPrintable(m_questions->errors.first()));
    }
    QStringList sent = srv.commands();
    sent = sent.mid(sent.indexOf(QStringLiteral("CWD zamowienia")) + 1);
    sent.removeAll(QStringLiteral("QUIT"));
    QCOMPARE(sent, commands);
    QCOMPARE(m_sender->OrderDirName(), dirAfter);
}

// ---- The answer to MKD lost ------------------------------------------------------------------

void TestOrderRetry::lostMkdAnswer_data()
{
    QTest::addColumn<QStringList>("faults");
    // Another sender's order, put into the directory while ours waits to reconnect ("/" ends a
    // directory).
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<QString>("dir"); // where our order ends up
    const QStringList lost{QStringLiteral("mkdlost:MKD ") + NewDir};
    const QStringList byList = lost + QStringList{QStringLiteral("nomlst")};
    const QStringList order{QStringLiteral("start.txt"), QStringLiteral("cudzy.pdf")};
    // The server made the directory and the connection went before its answer: found there
    // and empty, it is the one our MKD made.
    QTest::newRow("shown empty by MLSD") << lost << QStringList{} << NewDir;
    QTest::newRow("shown empty by LIST") << byList << QStringList{} << NewDir;
    // Another sender made the name in the same moment and filled it: it is theirs.
    QTest::newRow("another's order in it, by MLSD") << lost << order << NewDir + "_1";
    QTest::newRow("another's order in it, by LIST") << byList << order << NewDir + "_1";
    QTest::newRow("another's subdirectory in it") << lost << QStringList{QStringLiteral("pliki/")} << NewDir + "_1";
    // A server whose listings show no uploads: the start.txt it holds is found by name.
    QTest::newRow("another's start.txt hidden from the listing")
        << lost + QStringList{QStringLiteral("listempty")} << QStringList{QStringLiteral("start.txt")} << NewDir + "_1";
}

// The connection is reset after the server made the order's directory and before its answer
// reached us: the next session does not take the directory for someone else's and make "_1"
// (leaving an empty directory in "zamowienia" for ever) unless it holds something.
void TestOrderRetry::lostMkdAnswer()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, others);
    QFETCH(QString, dir);
    m_server->faults = faults;
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    QHash<QString, QByteArray> theirs;
    connect(m_sender.get(), &TOrderSender::retrying, this, [&] {
        if (!theirs.isEmpty() || others.isEmpty())
            return;
        QVERIFY(QFileInfo(serverPath(NewDir)).isDir()); // made before the connection went
        for (const QString &name : std::as_const(others)) {
            if (name.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(serverPath(NewDir, name)));
                theirs.insert(name, QByteArray());
                continue;
            }
            const QByteArray data = "Zlecenie innego klienta: " + name.toUtf8() + QByteArray(3000, 'x');
            QFile f(serverPath(NewDir, name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
            theirs.insert(name, data);
        }
    });
    TOrder o = order({{"a.pdf", 3000}, {"b.pdf", 200000}});
    send(o, settings(m_server->port()));
    QCOMPARE(m_retries.size(), 1);
    QCOMPARE(m_trace.count(QStringLiteral("> MKD ") + NewDir), 1);
    if (!others.isEmpty()) {
        // Theirs is left as it was.
        QCOMPARE(theirs.size(), others.size());
        QStringList held = QDir(serverPath(NewDir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        QStringList expected = theirs.keys();
        for (QString &name : expected)
            name.remove(u'/');
        expected.sort();
        QCOMPARE(held, expected);
        for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it)
            if (!it.key().endsWith(u'/'))
                QCOMPARE(fileContents(serverPath(NewDir, it.key())), it.value());
        QVERIFY(QDir(serverPath(NewDir)).removeRecursively());
    }
    verifyComplete(o, dir);
}

// ---- A directory given up with the send -------------------------------------------------------

void TestOrderRetry::givenUpDirectory_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("abortAtMkd");  // "Przerwij" while MKD runs
    QTest::addColumn<QString>("error");    // the one box the customer sees (none: Przerwij; "*": any)
    QTest::addColumn<int>("outcome");      // TOrderSender::Outcome
    QTest::addColumn<bool>("rmd");         // RMD is written
    QTest::addColumn<QStringList>("left"); // what stays in "zamowienia" (a directory: "name/")
    const QString dirRefused = QStringLiteral("Błąd połączenia z serwerem drukarni:\r\nSerwer 127.0.0.1 nie akceptuje "
                                              "identyfikatora zlecenia");
    const QString noManifest = QStringLiteral("Błąd komunikacji z serwerem drukarni:\r\nserwer nie przyjął opisu "
                                              "zlecenia (start.txt), więc zlecenie nie zostało wysłane.");
    const QString refusedStart = QStringLiteral("refuse553:STOR start.txt");
    const int connectFailed = int(TOrderSender::Outcome::ConnectFailed), uploadFailed = int(TOrderSender::Outcome::UploadFailed);
    // Made, and then the send ends before start.txt reached it: removed, where it is empty.
    QTest::newRow("CWD into it refused") << QStringList{QStringLiteral("refuse553:CWD ") + NewDir} << false
        << dirRefused << connectFailed << true << QStringList{};
    QTest::newRow("start.txt refused") << QStringList{refusedStart} << false << noManifest << uploadFailed << true
        << QStringList{};
    QTest::newRow("start.txt busy until the attempts are used up")
        << QStringList{QStringLiteral("refuse450:STOR start.txt:99")} << false << CommError << uploadFailed << true
        << QStringList{};
    QTest::newRow("Przerwij during MKD") << QStringList{} << true << QString() << int(TOrderSender::Outcome::Aborted)
        << true << QStringList{};
    QTest::newRow("found empty after the lost answer, then start.txt refused")
        << QStringList{QStringLiteral("mkdlost:MKD ") + NewDir, refusedStart} << false << noManifest << uploadFailed
        << true << QStringList{};
    // A directory that holds anything is never removed: here the part of start.txt the server
    // kept each time.
    QTest::newRow("a part of start.txt kept until the attempts are used up")
        << QStringList{QStringLiteral("mid452:start.txt:10:99")} << false << QStringLiteral("*") << uploadFailed
        << false << QStringList{NewDir + "/", NewDir + "/start.txt"};
    // A refused RMD ends nothing more than the send had already: the directory stays, quietly.
    QTest::newRow("RMD refused") << QStringList{refusedStart, QStringLiteral("refuse553:RMD")} << false << noManifest
        << uploadFailed << true << QStringList{NewDir + "/"};
}

void TestOrderRetry::givenUpDirectory()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, abortAtMkd);
    QFETCH(QString, error);
    QFETCH(int, outcome);
    QFETCH(bool, rmd);
    QFETCH(QStringList, left);
    m_server->faults = faults;
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    if (abortAtMkd) {
        // Queued: MKD is written by then (its answer may have come too: the CWD then runs).
        connect(m_sender.get(), &TOrderSender::stateChanged, this, [this](TOrderSender::State, TOrderSender::State to) {
            if (to == TOrderSender::State::MakingOrderDir)
                QTimer::singleShot(0, m_sender.get(), [this] { m_sender->Abort(); });
        });
    }
    TOrder o = order({{"a.pdf", 3000}});
    send(o, settings(m_server->port()));
    QCOMPARE(int(m_sender->EndedAs()), outcome);
    if (error.isEmpty())
        QCOMPARE(m_questions->errors, QStringList());
    else if (error != QLatin1String("*"))
        QCOMPARE(m_questions->errors, QStringList{error});
    else
        QCOMPARE(m_questions->errors.size(), 1);
    QVERIFY(m_trace.contains(QStringLiteral("> MKD ") + NewDir));
    QCOMPARE(m_trace.contains(QStringLiteral("> RMD ") + NewDir), rmd);
    QStringList held;
    const QString root = m_server->root() + QStringLiteral("/zamowienia/");
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        held << entry.filePath().mid(root.size()) + (entry.isDir() ? QStringLiteral("/") : QString());
    }
    held.sort();
    QCOMPARE(held, left);
    // A directory removed is no longer the order's: the next send searches afresh.
    QCOMPARE(m_sender->OrderDirName(), left.isEmpty() ? QString() : NewDir);
    QCOMPARE(o.Entries[0].State, stPrepared);
}

// "Przerwij" on a server that does not answer leaves the session waiting for a while (the grace
// before the connection is cut). A new order sent meanwhile does not wait for it: the aborted
// send is cut and finishes, and the new one goes whole; the aborted order is left as it was.
void TestOrderRetry::nextSendCutsAnAbortedOne()
{
    ScriptedFtpServer silent;
    QVERIFY(silent.start());
    silent.login();
    silent.reply("211 End\r\n"); // FEAT
    silent.reply("200 Type set to I\r\n");
    silent.reply("250 CWD ok\r\n"); // zamowienia
    silent.silent();                // the order directory's CWD is left unanswered
    TSettings s = settings(silent.port());
    s.Retries = 0;
    TOrder aborted = order({{"a.pdf", 3000}});
    QCOMPARE(m_sender->Send(aborted, s), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_sender->CurrentState(), TOrderSender::State::EnteringOrderDir, 10000);
    QList<TOrderSender::Outcome> outcomes;
    connect(m_sender.get(), &TOrderSender::finished, this, [&](TOrderSender::Outcome o) { outcomes << o; });
    m_sender->Abort();
    QVERIFY(m_sender->Running()); // within the grace

    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    TOrder next = order({{"b.pdf", 4000}});
    QCOMPARE(m_sender->Send(next, settings(m_server->port())), QString());
    QCOMPARE(outcomes, QList<TOrderSender::Outcome>{TOrderSender::Outcome::Aborted});
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 60000);
    QCOMPARE(outcomes, (QList<TOrderSender::Outcome>{TOrderSender::Outcome::Aborted, TOrderSender::Outcome::Completed}));
    verifyComplete(next, NewDir);
    QCOMPARE(aborted.Entries[0].State, stPrepared);
    QCOMPARE(aborted.OrderDirName, QString());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestOrderRetry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orderretry.moc"
