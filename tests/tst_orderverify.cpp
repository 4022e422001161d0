// An order is sent only when the server shows it holds every byte (Qt Core and Qt Network only):
// TOrderSender against real servers (pyftpdlib with faults that keep less, or other bytes, than
// they say; proftpd with its digests) that cut start.txt, koniec.txt or the files with a 226,
// cannot show a size, store every upload short, refuse for a moment (4xx), or allow one upload
// per session. Each order either arrives whole, byte for byte with start.txt and koniec.txt, or
// ends with a failure after a bounded number of uploads; never "sent" for anything else.
#include "ftp/FtpClient.h"
#include "order/OrderSender.h"
#include "support/ProftpdServer.h"
#include "support/PyFtpServer.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"
#include "support/OrderTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString NewDir = QStringLiteral("2010-05-03_14-07"); // the name the fixed clock gives
const QStringList ObjectNames{QStringLiteral("start.txt"), QStringLiteral("a.pdf"), QStringLiteral("b.pdf"),
                              QStringLiteral("c.pdf"), QStringLiteral("koniec.txt")};
} // namespace

class TestOrderVerify : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void serverKeepsLessThanItSays_data();
    void serverKeepsLessThanItSays();
    void failuresCountOnlyWhatTheServerShows();
    void secondSendAfterAnExhaustedOne();
    void fileEditedSinceItWasSent_data();
    void fileEditedSinceItWasSent();
    void manifestNotSentAgainWhenWhole();
    void laterRunContinuesItsOwnCopy();
    void digestOfACopyWithoutOne();
    void digestsWherePasvIsRemembered_data();
    void digestsWherePasvIsRemembered();
    void sameBreakTwiceIsNoHiccup_data();
    void sameBreakTwiceIsNoHiccup();
    void proftpdDigests();

private:
    void newSender();
    QString makeFile(const QString &name, qint64 size);
    QString serverPath(const QString &dir, const QString &name = QString()) const;
    TSettings settings(quint16 port, int retries) const;
    TOrder order(const QList<QPair<QString, qint64>> &files);
    void send(TOrder &order, const TSettings &settings, int timeoutMs = 90000);
    // Every file of `order` byte for byte in `dir` of `root`, with start.txt and koniec.txt as
    // this sender builds them, and nothing else.
    void verifyWhole(const TOrder &order, const QString &root, const QString &dir);
    int commands(const QString &prefix) const { return int(m_trace.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix))).size()); }

    std::unique_ptr<TempSettings> m_store;
    QTemporaryDir m_deployment;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<TOrderSender> m_sender;
    std::unique_ptr<AnsweringQuestions> m_questions;
    TStoredOwedEndMarkers m_owed;
    QStringList m_trace;
};

void TestOrderVerify::initTestCase()
{
    m_store = std::make_unique<TempSettings>();
    QVERIFY(m_store->isValid());
    QVERIFY(useDeploymentFile(m_deployment, "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\n"));
}

void TestOrderVerify::init()
{
    m_store->clear();
    m_server = std::make_unique<PyFtpServer>();
    m_server->extraArguments = QStringList{QStringLiteral("--log-commands")};
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    newSender();
}

void TestOrderVerify::newSender()
{
    m_sender = std::make_unique<TOrderSender>();
    m_sender->CurrentTime = [] { return QDateTime(QDate(2010, 5, 3), QTime(14, 7, 41)); };
    m_questions = std::make_unique<AnsweringQuestions>(*m_sender, ecStop);
    m_sender->setQuestions(m_questions.get());
    m_sender->setOwedEndMarkers(&m_owed);
    m_trace.clear();
    connect(m_sender.get(), &TOrderSender::trace, this, [this](const QString &line) { m_trace << line; });
}

void TestOrderVerify::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_trace.join(u'\n').right(12000) << "\nserver:" << m_server->log().right(3000);
    m_sender.reset();
    m_questions.reset();
    m_server.reset();
    m_local.reset();
}

QString TestOrderVerify::makeFile(const QString &name, qint64 size)
{
    return makeVariedFile(m_local->filePath(name), size, quint32(qHash(name)));
}

QString TestOrderVerify::serverPath(const QString &dir, const QString &name) const
{
    const QString path = m_server->root() + QStringLiteral("/zamowienia/") + dir;
    return name.isEmpty() ? path : path + QLatin1Char('/') + name;
}

TSettings TestOrderVerify::settings(quint16 port, int retries) const
{
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = QStringLiteral("127.0.0.1");
    s.Ftp2.clear();
    s.Port = QString::number(port);
    s.Login = m_server->user();
    s.Password = m_server->password();
    s.Retries = retries;
    s.RetryWaitMs = 50;
    return s;
}

TOrder TestOrderVerify::order(const QList<QPair<QString, qint64>> &files)
{
    TOrder o;
    o.Note = QStringLiteral("Nakład 200 szt.");
    for (const auto &f : files) {
        const QString path = makeFile(f.first, f.second);
        if (!o.Add(path, stPrepared))
            qFatal("cannot add %s", qPrintable(path));
    }
    return o;
}

void TestOrderVerify::send(TOrder &order, const TSettings &settings, int timeoutMs)
{
    QCOMPARE(m_sender->Send(order, settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), timeoutMs);
}

void TestOrderVerify::verifyWhole(const TOrder &order, const QString &root, const QString &dir)
{
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    const QString folder = root + QStringLiteral("/zamowienia/") + dir;
    QStringList expected{QStringLiteral("koniec.txt"), QStringLiteral("start.txt")};
    for (const TOrderEntry &entry : order.Entries) {
        QCOMPARE(entry.State, stSent);
        QVERIFY2(fileContents(folder + u'/' + FileNamePart(entry.Path)) == fileContents(entry.Path), qPrintable(entry.Path));
        expected << FileNamePart(entry.Path);
    }
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    QCOMPARE(fileContents(folder + QStringLiteral("/start.txt")), m_sender->StartManifestBytes());
    QCOMPARE(fileContents(folder + QStringLiteral("/koniec.txt")), m_sender->EndMarkerBytes());
    QVERIFY(fileContents(folder + QStringLiteral("/start.txt")).contains("Nak\xB3" "ad 200 szt."));
}

// ---- Servers that keep less, or other bytes, than they say ----------------------------------

void TestOrderVerify::serverKeepsLessThanItSays_data()
{
    QTest::addColumn<QStringList>("options");   // of scripts/ftpserver.py
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("outcome");       // "whole", "unconfirmed", "not kept", "lost"
    QTest::addColumn<int>("maxStores");         // of b.pdf (STOR and APPE), at most

    // A cut manifest or end marker with a 226: found by the check, stored again whole.
    QTest::newRow("start.txt cut, 226") << QStringList{"--fault", "datalost:start.txt:60:1"} << 0 << "whole" << 1;
    QTest::newRow("koniec.txt cut, 226") << QStringList{"--fault", "datalost:koniec.txt:30:1"} << 0 << "whole" << 1;
    QTest::newRow("a file cut, 226") << QStringList{"--fault", "datalost:b.pdf:70000:1"} << 0 << "whole" << 2;
    // A listing that shows nothing (as vsftpd's for an anonymous login's uploads): every object
    // is asked for its size, also when only one is left to check (the second cut).
    QTest::newRow("empty listing, a file cut twice, 226")
        << QStringList{"--fault", "listempty", "--fault", "datalost:b.pdf:70000:2"} << 0 << "whole" << 3;
    // No listing and no readable SIZE: nothing can be confirmed, nothing is sent twice.
    QTest::newRow("no LIST, SIZE garbage")
        << QStringList{"--fault", "nolist", "--fault", "sizereply:garbage"} << 2 << "unconfirmed" << 1;
    QTest::newRow("no LIST, SIZE negative")
        << QStringList{"--fault", "nolist", "--fault", "sizereply:-5"} << 2 << "unconfirmed" << 1;
    // A size that never matches, a server that keeps every upload one byte short, or other
    // bytes of the same length (caught by its digest): three stores, then a person's problem.
    QTest::newRow("no LIST, SIZE one more") << QStringList{"--fault", "nolist", "--fault", "sizeplus:1"} << 2 << "not kept"
                                            << 3;
    QTest::newRow("no LIST, SIZE 2^32 more")
        << QStringList{"--fault", "nolist", "--fault", "sizeplus:4294967296"} << 2 << "not kept" << 3;
    QTest::newRow("every upload one byte short") << QStringList{"--fault", "short:*"} << 2 << "not kept" << 3;
    QTest::newRow("other bytes, same length, digest")
        << QStringList{"--hash", "--fault", "samelength:b.pdf"} << 2 << "not kept" << 3;
    QTest::newRow("digests, a sound server") << QStringList{"--hash"} << 0 << "whole" << 1;
    // OPTS HASH goes in one write with the HASH commands: refused, their answers (of the
    // server's own algorithm) still come in step, and the order goes on.
    QTest::newRow("digests, OPTS HASH refused")
        << QStringList{"--hash", "--fault", "refuse553:OPTS HASH"} << 0 << "whole" << 1;
    QTest::newRow("digests, a file cut with a 226")
        << QStringList{"--hash", "--fault", "datalost:b.pdf:70000:1"} << 0 << "whole" << 2;
    // 4xx: transient, tried again after a wait, the file continued from the server's size.
    QTest::newRow("450 to STOR once") << QStringList{"--fault", "refuse450:STOR b.pdf:1"} << 1 << "whole" << 2;
    QTest::newRow("452 in the middle of a file")
        << QStringList{"--fault", "mid452:b.pdf:50000:1"} << 1 << "whole" << 2;
    // One upload per session: each new session confirms more of the order, and start.txt is not
    // stored again, so the order finishes with one attempt in a row allowed.
    // (The STOR that the 421 answers stores nothing.)
    QTest::newRow("421 after every upload") << QStringList{"--fault", "after421:STOR"} << 1 << "whole" << 2;
    // The same, on a server that shows no size at all: nothing it says shows the order moving
    // (a 226 is the server's word, not its evidence), so the attempts in a row run out and each
    // file is stored at most once; a later run continues.
    QTest::newRow("421 after every upload, no sizes")
        << QStringList{"--fault", "after421:STOR", "--fault", "nolist", "--fault", "sizereply:garbage"} << 1 << "lost" << 1;
}

void TestOrderVerify::serverKeepsLessThanItSays()
{
    QFETCH(QStringList, options);
    QFETCH(int, retries);
    QFETCH(QString, outcome);
    QFETCH(int, maxStores);
    m_server->extraArguments << options;
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 200000}, {QStringLiteral("c.pdf"), 5000}});
    send(o, settings(m_server->port(), retries));
    const int storesOfB = commands(QStringLiteral("> STOR b.pdf")) + commands(QStringLiteral("> APPE b.pdf"));
    QVERIFY2(storesOfB <= maxStores, qPrintable(QString::number(storesOfB)));
    QVERIFY(commands(QStringLiteral("> STOR start.txt")) <= 3);
    QVERIFY(commands(QStringLiteral("> STOR koniec.txt")) <= 3);
    if (outcome == QLatin1String("whole")) {
        verifyWhole(o, m_server->root(), NewDir);
        QCOMPARE(m_sender->Unconfirmed(), QStringList());
        if (options.contains(QStringLiteral("--hash"))) {
            // Every object confirmed by the server's digest.
            for (const QString &name : ObjectNames)
                QVERIFY2(m_trace.filter(QRegularExpression(QStringLiteral("^> (HASH|XSHA256) ") + name)).size() >= 1, qPrintable(name));
        }
        return;
    }
    if (outcome == QLatin1String("unconfirmed")) {
        // Taken as sent on the server's 226, as said.
        QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
        QVERIFY(m_sender->Unconfirmed().contains(QStringLiteral("b.pdf")));
        QVERIFY(m_sender->Unconfirmed().contains(QStringLiteral("koniec.txt")));
        QCOMPARE(fileContents(serverPath(NewDir, QStringLiteral("b.pdf"))), fileContents(o.Entries[1].Path));
        return;
    }
    if (outcome == QLatin1String("lost")) {
        QVERIFY(m_sender->EndedAs() != TOrderSender::Outcome::Completed);
        QVERIFY(m_sender->LaterRunMayFinish());
        QCOMPARE(commands(QStringLiteral("> STOR start.txt")), 1);
        QCOMPARE(m_sender->Reconnections(), retries);
        return;
    }
    // Not kept: the order is not called sent, no end marker stays as if it were, and no later
    // run is promised to finish it.
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::UploadFailed);
    QVERIFY(!m_sender->LaterRunMayFinish());
    QCOMPARE(m_questions->errors.size(), 1);
    QVERIFY2(m_questions->errors.first().contains(QStringLiteral("nie zapisał w całości")), qPrintable(m_questions->errors.first()));
    QCOMPARE(storesOfB, 3);
}

// ---- The count of failures in a row ------------------------------------------------------------

// Three files that each lose their data connection once: with one attempt in a row allowed the
// order still finishes, because each time the server shows more of it than before.
void TestOrderVerify::failuresCountOnlyWhatTheServerShows()
{
    m_server->faults = {QStringLiteral("datareset:a.pdf:100000:1"), QStringLiteral("datareset:b.pdf:100000:1"),
                        QStringLiteral("datareset:c.pdf:100000:1")};
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 300000}, {QStringLiteral("b.pdf"), 300000}, {QStringLiteral("c.pdf"), 300000}});
    send(o, settings(m_server->port(), 1));
    verifyWhole(o, m_server->root(), NewDir);
    QCOMPARE(m_sender->Reconnections(), 3);
    QCOMPARE(commands(QStringLiteral("> APPE ")), 3);

    // A copy that stops growing: every upload of b.pdf is cut back to the same 50,000 bytes (and
    // answered 452, which is transient). The send gives up after its attempts, and says a later
    // run may finish it.
    m_server->kill();
    m_server->faults = {QStringLiteral("mid452:b.pdf:50000:1000")};
    QVERIFY(m_server->restart());
    QVERIFY(QDir(m_server->root() + QStringLiteral("/zamowienia")).removeRecursively());
    m_store->clear();
    newSender();
    TOrder again = order({{QStringLiteral("b.pdf"), 300000}});
    send(again, settings(m_server->port(), 2));
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::UploadFailed);
    QVERIFY(m_sender->LaterRunMayFinish());
    // The first cut copy is news (50,000 bytes more than nothing), the later ones are not: the
    // first upload, one after that news, and the two attempts in a row.
    QCOMPARE(commands(QStringLiteral("> STOR b.pdf")) + commands(QStringLiteral("> APPE b.pdf")), 4);
}

// The windows keep one sender for the whole run: a send after one whose attempts were used up
// starts with all of them again.
void TestOrderVerify::secondSendAfterAnExhaustedOne()
{
    QVERIFY(m_server->start());
    const quint16 port = m_server->port();
    m_server->kill();
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}});
    send(o, settings(port, 1));
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::ConnectFailed);
    QCOMPARE(m_sender->Reconnections(), 1);

    m_server->faults = {QStringLiteral("datareset:a.pdf:1000:1")};
    QVERIFY(m_server->restart());
    m_questions->errors.clear();
    send(o, settings(port, 1));
    verifyWhole(o, m_server->root(), NewDir);
    QCOMPARE(m_sender->Reconnections(), 1);
}

// ---- A copy this send did not make --------------------------------------------------------------

void TestOrderVerify::fileEditedSinceItWasSent_data()
{
    QTest::addColumn<bool>("sameSize"); // edited in place (same size) or grown
    QTest::addColumn<int>("answer");    // to the question
    QTest::newRow("grown by 500 bytes") << false << int(ecStop);
    QTest::newRow("same size, other bytes") << true << int(ecStop);
    // "Skip" over a copy shorter than the file: no file sent, and no end marker over it.
    QTest::newRow("grown, skipped") << false << int(ecSkip);
}

// An entry sent in an earlier run whose file was edited since: its copy on the server is the old
// version. Appending the new tail to it would mix two versions: the customer is asked, with a
// status line that says why, and nothing is appended.
void TestOrderVerify::fileEditedSinceItWasSent()
{
    QFETCH(bool, sameSize);
    QFETCH(int, answer);
    m_server->faults = {QStringLiteral("refuse553:STOR koniec.txt")};
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 1000}});
    send(o, settings(m_server->port(), 0));
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::UploadFailed);
    QCOMPARE(o.Entries[1].State, stSent);
    const QByteArray old = fileContents(o.Entries[1].Path);

    // The customer edits b.pdf; later (a new run) the list is sent again.
    QTest::qWait(20); // another modification time
    {
        QFile f(o.Entries[1].Path);
        QVERIFY(f.open(sameSize ? QIODevice::ReadWrite : QIODevice::Append));
        if (sameSize)
            f.write("X");
        else
            f.write(QByteArray(500, 'N'));
    }
    m_server->kill();
    m_server->faults.clear();
    QVERIFY(m_server->restart());
    newSender();
    m_questions = std::make_unique<AnsweringQuestions>(*m_sender, TExistsChoice(answer));
    m_sender->setQuestions(m_questions.get());
    QStringList statuses;
    connect(m_sender.get(), &TOrderSender::status, this, [&statuses](const QString &text) { statuses << text; });
    bool otherCopy = false;
    connect(m_sender.get(), &TOrderSender::stateChanged, this, [&](TOrderSender::State, TOrderSender::State to) {
        if (to == TOrderSender::State::AwaitingAnswer)
            otherCopy = m_sender->AskingAboutOtherCopy();
    });
    TOrder again = o;
    send(again, settings(m_server->port(), 0));
    QCOMPARE(m_questions->asked.size(), 1);
    QVERIFY(m_questions->asked.first().startsWith(QStringLiteral("b.pdf|1000|")));
    QVERIFY(otherCopy);
    QVERIFY(statuses.contains(QStringLiteral("Plik b.pdf zmienił się od czasu wysłania")));
    QCOMPARE(commands(QStringLiteral("> APPE")), 0);
    QCOMPARE(fileContents(serverPath(NewDir, QStringLiteral("b.pdf"))), old);
    // Neither "Przerwać" nor a skip over a part lets the end marker go.
    QVERIFY(!QFile::exists(serverPath(NewDir, QStringLiteral("koniec.txt"))));
    QCOMPARE(m_sender->EndedAs(), answer == int(ecStop) ? TOrderSender::Outcome::Aborted : TOrderSender::Outcome::Incomplete);
}

// ---- start.txt after a reconnection -------------------------------------------------------------

// The connection is lost after start.txt arrived whole: the next session asks its size and does
// not store it again (a cut re-send would replace a whole copy).
void TestOrderVerify::manifestNotSentAgainWhenWhole()
{
    m_server->faults = {QStringLiteral("datareset:b.pdf:100000:1")};
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 300000}});
    send(o, settings(m_server->port(), 2));
    verifyWhole(o, m_server->root(), NewDir);
    QCOMPARE(commands(QStringLiteral("> STOR start.txt")), 1);
    QVERIFY(commands(QStringLiteral("> SIZE start.txt")) >= 1);
}

// ---- A later run -----------------------------------------------------------------------------

// A send that lost its connection in the middle of a file (no reconnection allowed): a later run
// (a new sender, as a new start of the program) finds the order's record, continues the cut copy
// with APPE without a question, does not store start.txt again, and the server's digest of the
// joined copy is that of the whole file (its first part read from the file for the digest).
void TestOrderVerify::laterRunContinuesItsOwnCopy()
{
    m_server->extraArguments << QStringLiteral("--hash");
    m_server->faults = {QStringLiteral("datareset:b.pdf:100000:1")};
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 300000}});
    send(o, settings(m_server->port(), 0));
    QVERIFY(m_sender->EndedAs() != TOrderSender::Outcome::Completed);
    QVERIFY(m_sender->LaterRunMayFinish());
    QCOMPARE(o.Entries[1].State, stInTransfer);
    const qint64 cut = QFileInfo(serverPath(NewDir, QStringLiteral("b.pdf"))).size();
    QVERIFY(cut > 0 && cut < 300000);

    newSender();
    TOrder again = o;
    send(again, settings(m_server->port(), 0));
    verifyWhole(again, m_server->root(), NewDir);
    QCOMPARE(m_questions->asked, QStringList());
    QCOMPARE(commands(QStringLiteral("> APPE b.pdf")), 1);
    QCOMPARE(commands(QStringLiteral("> STOR b.pdf")), 0);
    QCOMPARE(commands(QStringLiteral("> STOR start.txt")), 0);
    QCOMPARE(m_trace.filter(QStringLiteral("! b.pdf: the server's SHA-256 is that of the 300000 bytes sent")).size(), 1);
}

// A copy cut by a lost connection (no reconnection allowed; the server offered no digest, so the
// record has none) whose first part is not the bytes sent: the later send, to a server that now
// offers digests, continues it or finds it whole, takes the digest of the part already there
// from the unchanged local file, finds the copy wrong by the server's digest and stores it anew.
void TestOrderVerify::digestOfACopyWithoutOne()
{
    m_server->faults = {QStringLiteral("datareset:b.pdf:150000:1")};
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 200000}});
    send(o, settings(m_server->port(), 0));
    QCOMPARE(o.Entries[1].State, stInTransfer);
    {
        QFile copy(serverPath(NewDir, QStringLiteral("b.pdf")));
        QVERIFY(copy.open(QIODevice::ReadWrite));
        QVERIFY(copy.size() > 1000);
        copy.seek(1000);
        copy.write("?");
    }
    m_server->kill();
    m_server->faults.clear();
    m_server->extraArguments << QStringLiteral("--hash");
    QVERIFY(m_server->restart());
    newSender();
    TOrder again = o;
    send(again, settings(m_server->port(), 0));
    verifyWhole(again, m_server->root(), NewDir);
    QCOMPARE(m_questions->asked, QStringList());
    QCOMPARE(commands(QStringLiteral("> STOR b.pdf")), 1); // after the continued copy was found wrong
    QVERIFY(m_trace.filter(QRegularExpression(QStringLiteral("^! b.pdf: the server's SHA-256 is .*, of what was sent"))).size() == 1);
    QCOMPARE(commands(QStringLiteral("> STOR a.pdf")), 0);
}

// ---- FEAT where it decides nothing of EPSV -----------------------------------------------------

void TestOrderVerify::digestsWherePasvIsRemembered_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("FEAT answered") << QString();
    QTest::newRow("FEAT swallowed") << QStringLiteral("silent:FEAT");
}

// A server remembered for PASV (EPSV did not get through once) still has its digests asked: FEAT
// is asked for them alone. Where that FEAT gets no answer, the order goes on at once without it
// (one short wait, no counted failure) and later sends do not ask it.
void TestOrderVerify::digestsWherePasvIsRemembered()
{
    QFETCH(QString, fault);
    m_server->extraArguments << QStringLiteral("--hash");
    if (!fault.isEmpty())
        m_server->faults = {fault};
    QVERIFY(m_server->start());
    const TSettings s = settings(m_server->port(), 0);
    {
        TServerPolicy known = TServerPolicyStore::Load(s.Ftp1, s.Port);
        known.Learn(TServerPolicy::ExtendedPassiveOnIPv4, TPathKnowledge::Refused);
        TServerPolicyStore::Save(known);
    }
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 20000}});
    send(o, s);
    verifyWhole(o, m_server->root(), NewDir);
    QVERIFY(!m_trace.contains(QStringLiteral("> EPSV")));
    QCOMPARE(m_trace.count(QStringLiteral("> FEAT")), 1);
    if (fault.isEmpty()) {
        for (const QString &name : ObjectNames.mid(0, 3) + QStringList{QStringLiteral("koniec.txt")})
            QVERIFY2(m_trace.filter(QRegularExpression(QStringLiteral("^> (HASH|XSHA256) ") + name + u'$')).size() == 1,
                     qPrintable(name));
        QVERIFY(!TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::Features));
        return;
    }
    QVERIFY(m_trace.contains(QStringLiteral("! FEAT does not get through to this server: not asked from now on")));
    QCOMPARE(m_sender->Reconnections(), 1);
    QVERIFY(TServerPolicyStore::Load(s.Ftp1, s.Port).Refused(TServerPolicy::Features));
    QVERIFY(QDir(m_server->root() + QStringLiteral("/zamowienia")).removeRecursively());
    newSender();
    TOrder again = order({{QStringLiteral("a.pdf"), 3000}});
    send(again, s);
    verifyWhole(again, m_server->root(), NewDir);
    QVERIFY(!m_trace.contains(QStringLiteral("> FEAT")));
    QCOMPARE(m_sender->Reconnections(), 0);
}

// ---- A server that breaks the protocol ------------------------------------------------------

void TestOrderVerify::sameBreakTwiceIsNoHiccup_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("host");  // for the greeting: the reply line that never ends
    // A reply nobody asked for after TYPE, in every session: the replies and the commands are out
    // of step at the same step each time.
    QTest::newRow("an extra reply after TYPE") << QStringLiteral("extra:TYPE") << QString();
    QTest::newRow("a flood after CWD") << QStringLiteral("ctlflood:CWD zamowienia") << QString();
}

// Not the whole ladder of waits (five reconnections, minutes): the second time the same break
// comes at the same step, the send ends, and no later run is promised to mend it.
void TestOrderVerify::sameBreakTwiceIsNoHiccup()
{
    QFETCH(QString, fault);
    m_server->faults = {fault};
    QVERIFY(m_server->start());
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}});
    send(o, settings(m_server->port(), 5));
    QVERIFY(m_sender->EndedAs() != TOrderSender::Outcome::Completed);
    QCOMPARE(m_sender->Reconnections(), 1);
    QVERIFY(!m_sender->LaterRunMayFinish());
    QVERIFY(m_trace.contains(QStringLiteral("! The server broke the protocol at the same step again: no reconnection mends that")));
    QCOMPARE(m_questions->errors.size(), 1);
}

// ---- proftpd, whose digests are its own ---------------------------------------------------------

void TestOrderVerify::proftpdDigests()
{
    const QString why = ProftpdServer::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    ProftpdServer proftpd;
    QString failed;
    QVERIFY2(proftpd.start(&failed), qPrintable(failed));
    TOrder o = order({{QStringLiteral("a.pdf"), 3000}, {QStringLiteral("b.pdf"), 700001}, {QStringLiteral("c.pdf"), 1}});
    TSettings s = settings(proftpd.port(), 0);
    s.Login = proftpd.user();
    s.Password = proftpd.password();
    send(o, s);
    QVERIFY2(m_questions->errors.isEmpty(), qPrintable(m_questions->errors.join(u'|')));
    verifyWhole(o, proftpd.root(), NewDir);
    QCOMPARE(m_sender->Unconfirmed(), QStringList());
    QVERIFY(m_trace.contains(QStringLiteral("! The server offers SHA-256 digests: every object is checked by them")));
    for (const QString &name : ObjectNames)
    {
        QVERIFY2(m_trace.filter(QRegularExpression(QStringLiteral("^> (HASH|XSHA256) ") + name + u'$')).size() == 1, qPrintable(name));
        QVERIFY2(m_trace.filter(QRegularExpression(QStringLiteral("^! ") + QRegularExpression::escape(name)
                                                   + QStringLiteral(": the server's SHA-256 is that of the \\d+ bytes sent$"))).size() == 1,
                 qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestOrderVerify)
#include "tst_orderverify.moc"
