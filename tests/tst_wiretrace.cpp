// The bytes on the wire of whole orders, guarded line by line (Qt Core and Qt Network only): every
// command the engine wrote ("> ") and every reply it read ("< "), in the order the engine reported
// them, compared with a golden file in tests/wire-traces. The orders go through TOrderSender to a
// real server started here (pyftpdlib in clear and over TLS, vsftpd where it can run); active
// mode, which the order layer never uses, is driven on the engine itself. A change of the engine
// that writes another command, another argument, or the same commands in another order or in other
// writes (STOR with PASV, or after the 227) shows here as a diff.
//
// After an intended change on the wire: ZVP_WIRE_TRACE_UPDATE=1 tst_wiretrace rewrites the golden
// files (each case then reports itself skipped, naming its file); read the diff before committing.
#include "ftp/FtpClient.h"
#include "order/OrderSender.h"
#include "support/FtpTestClient.h"
#include "support/PyFtpServer.h"
#include "support/ServerBroker.h"
#include "support/TestFiles.h"
#include "support/TlsFiles.h"
#include "support/VsftpdServer.h"
#include "support/OrderTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {
const QString NewDir = QStringLiteral("2010-05-03_14-07"); // the name the fixed clock gives
const QString GoldenDir = QStringLiteral(ZVP_SOURCE_DIR "/tests/wire-traces");
const QString UpdateVariable = QStringLiteral("ZVP_WIRE_TRACE_UPDATE");

// The files of every case: one of many blocks, a single byte, one of a few blocks (fixed sizes, so
// that SIZE and LIST replies and the order of events do not move). The name with Polish letters
// goes in windows-1250; vsftpd keeps a name in the bytes it got, which on this UTF-8 disk is no
// name the test could open again, so its cases use the plain one.
struct OrderFile {
    QString name;
    QString plainName;
    qint64 size;
    QString nameFor(bool vsftpd) const { return vsftpd ? plainName : name; }
};
const QList<OrderFile> OrderFiles = {
    {QStringLiteral("srodek.prn"), QStringLiteral("srodek.prn"), 300000},
    {QStringLiteral("okladka żółta.pdf"), QStringLiteral("okladka.pdf"), 1},
    {QStringLiteral("tyl.pdf"), QStringLiteral("tyl.pdf"), 70001},
};

// ---- What of a run changes from run to run ---------------------------------------------------

// The engine's display lines reduced to the wire: commands written and replies read, with what
// a run chooses for itself (ports, the order directory's name, the server's greeting, temporary
// folders) replaced by fixed tokens. Everything else, and the order of the lines, stays.
class WireTrace
{
public:
    // Replaced wherever it stands in a line, by `token`.
    void replace(const QString &text, const QString &token)
    {
        if (!text.isEmpty())
            m_replacements.push_back({text, token});
    }

    QStringList normalised(const QStringList &display) const
    {
        QStringList lines;
        for (const QString &raw : display) {
            // "! " lines are the engine's notes (times, sizes, TLS details): not on the wire.
            if (!raw.startsWith(QLatin1String("> ")) && !raw.startsWith(QLatin1String("< ")))
                continue;
            lines << normalisedLine(raw);
        }
        return lines;
    }

private:
    QString normalisedLine(QString line) const
    {
        for (const auto &r : m_replacements)
            line.replace(r.first, r.second);
        static const QRegularExpression greeting(QStringLiteral("^< 220([ -]).*$"));
        // RFC 959 h1,h2,h3,h4,p1,p2 of PASV's reply and of PORT; RFC 2428 |||port| of EPSV's
        // reply and |af|address|port| of EPRT: the address and the port are the run's.
        static const QRegularExpression hostPort(QStringLiteral("\\d+,\\d+,\\d+,\\d+,\\d+,\\d+"));
        static const QRegularExpression epsv(QStringLiteral("\\(\\|\\|\\|\\d+\\|\\)"));
        static const QRegularExpression eprt(QStringLiteral("^> EPRT \\|(\\d)\\|[^|]*\\|\\d+\\|$"));
        line.replace(greeting, QStringLiteral("< 220\\1<greeting>"));
        if (line.startsWith(QLatin1String("> PORT ")) || line.startsWith(QLatin1String("< 227")))
            line.replace(hostPort, QStringLiteral("<address>,<port>"));
        if (line.startsWith(QLatin1String("< 229")))
            line.replace(epsv, QStringLiteral("(|||<port>|)"));
        line.replace(eprt, QStringLiteral("> EPRT |\\1|<address>|<port>|"));
        // Nothing else needs it. pyftpdlib's preliminary reply to STOR, APPE and LIST says whether
        // it had accepted the data connection when it read the command ("125 Data connection
        // already open", else "150 File status okay"). That looks like a race and is none on the
        // loopback: after a 227 the engine starts connecting (under TLS: has connected) before it
        // writes the command, the handshake is over in the kernel before the command is on its
        // way, and the server handles the ready listening socket first (125); a command written
        // with PASV comes before there is anything to accept (150); in active mode the server
        // connects before it answers PORT (125). Many runs side by side, plain and under the
        // sanitizers, gave the same lines every time.
        return line;
    }

    std::vector<std::pair<QString, QString>> m_replacements;
};

// ---- The golden files ------------------------------------------------------------------------

QString goldenPath(const QString &name)
{
    return GoldenDir + QLatin1Char('/') + name + QStringLiteral(".trace");
}

// The lines of a golden file without its comment lines ("# ..."), and in `fileLines` the number
// of each in the file.
QStringList readGolden(const QString &path, QString *why, QList<qsizetype> *fileLines)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *why = path + QStringLiteral(": ") + f.errorString();
        return {};
    }
    QStringList lines;
    qsizetype number = 0;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        ++number;
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            lines << line;
            *fileLines << number;
        }
    }
    return lines;
}

bool writeGolden(const QString &path, const QString &title, const QStringList &lines)
{
    QDir().mkpath(GoldenDir);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString text = QStringLiteral("# The wire of: %1\n"
                                  "# Written by tst_wiretrace with %2=1; compared line by line otherwise.\n")
                       .arg(title, UpdateVariable);
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return f.write(text.toUtf8()) >= 0;
}

// A line diff of the two traces ("-" only in the golden file, "+" only in this run), the changes
// with three lines of context around them; `fileLines` numbers the golden lines in their file.
QString lineDiff(const QStringList &expected, const QList<qsizetype> &fileLines, const QStringList &actual)
{
    const qsizetype n = expected.size(), m = actual.size();
    // The longest common subsequence, from the ends (the traces are a few hundred lines).
    std::vector<std::vector<int>> lcs(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            lcs[i][j] = expected[i] == actual[j] ? lcs[i + 1][j + 1] + 1 : qMax(lcs[i + 1][j], lcs[i][j + 1]);
    struct Line {
        char mark;
        QString text;
        qsizetype expectedNo, actualNo; // 1-based, of the line or of the one before it
    };
    std::vector<Line> all;
    qsizetype i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] == actual[j]) {
            all.push_back({' ', expected[i], i + 1, j + 1});
            ++i, ++j;
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            all.push_back({'-', expected[i], i + 1, j});
            ++i;
        } else {
            all.push_back({'+', actual[j], i, j + 1});
            ++j;
        }
    }
    const int context = 3;
    QString out;
    qsizetype shownUpTo = -1;
    for (qsizetype k = 0; k < qsizetype(all.size()); ++k) {
        if (all[size_t(k)].mark == ' ')
            continue;
        qsizetype from = qMax(shownUpTo + 1, k - context);
        if (from > shownUpTo + 1 || shownUpTo < 0)
            out += QStringLiteral("@@ at line %1 of the golden file, line %2 of this run's trace\n")
                       .arg(all[size_t(from)].expectedNo > 0 ? fileLines.value(all[size_t(from)].expectedNo - 1) : 0)
                       .arg(all[size_t(from)].actualNo);
        qsizetype to = k;
        // Take in the changes that follow within the context.
        for (qsizetype l = k + 1; l < qsizetype(all.size()) && l <= to + 2 * context; ++l)
            if (all[size_t(l)].mark != ' ')
                to = l;
        to = qMin(qsizetype(all.size()) - 1, to + context);
        for (qsizetype l = from; l <= to; ++l)
            out += QLatin1Char(all[size_t(l)].mark) + QLatin1Char(' ') + all[size_t(l)].text + QLatin1Char('\n');
        shownUpTo = to;
        k = to;
    }
    return out;
}

} // namespace

class TestWireTrace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void wire_data();
    void wire();

private:
    // A whole order through TOrderSender.
    void sendOrder(const QString &server, bool pipelining, bool resumed, WireTrace &wire);
    // Uploads on the engine in active mode (PORT), one after the other in one session: STOR, STOR,
    // then on vsftpd APPE of a file whose beginning is on the server.
    void activeUploads(const QString &server, WireTrace &wire);
    // This run's trace against the golden file `name`, or written to it when asked to.
    void compareWithGolden(const QString &name, const QStringList &trace);

    TlsFiles m_tls;
    QString m_tlsUnavailable;
    QTemporaryDir m_deployment;
    std::unique_ptr<QTemporaryDir> m_local;
    QStringList m_display; // the engine's display lines of the running case
};

void TestWireTrace::initTestCase()
{
    // No reconnection: a lost connection would show as another trace, never be mended unseen.
    QVERIFY(useDeploymentFile(m_deployment, "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\nRetries=0\r\n"));

    QString why;
    if (!m_tls.make(&why)) {
        m_tlsUnavailable = QStringLiteral("cannot make certificates: ") + why;
    } else {
        m_tlsUnavailable = TlsFiles::serverTlsMissing();
    }
}

void TestWireTrace::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << "The engine's whole display of this case:\n" + m_display.join(QLatin1Char('\n'));
    m_display.clear();
    m_local.reset();
}

void TestWireTrace::wire_data()
{
    QTest::addColumn<QString>("golden");  // the file's name in tests/wire-traces
    QTest::addColumn<QString>("server");  // "pyftpdlib", "pyftpdlib TLS" or "vsftpd"
    QTest::addColumn<bool>("engine");     // uploads in active mode on the engine, else a whole order
    QTest::addColumn<bool>("pipelining"); // the settings' Pipelining
    QTest::addColumn<bool>("resumed");    // the first file is partly in the order's directory
    QTest::addColumn<bool>("together");   // the files' STOR or APPE go in one write with PASV

    // From the first file on, STOR leaves in one write with PASV (start.txt proved the server).
    QTest::newRow("clear, commands written with PASV")
        << "clear-pipelined" << "pyftpdlib" << false << true << false << true;
    QTest::newRow("clear, one command at a time")
        << "clear-one-at-a-time" << "pyftpdlib" << false << false << false << false;
    // Under TLS the command waits for the data connection, never written with PASV.
    QTest::newRow("explicit TLS") << "tls" << "pyftpdlib TLS" << false << true << false << false;
    // The order's directory is kept and its first file was on its way: SIZE, then APPE.
    QTest::newRow("resumed order") << "resumed" << "pyftpdlib" << false << true << true << true;
    // The order layer always asks for passive mode: PORT is driven on the engine. pyftpdlib
    // connects as it takes PORT and answers 200 once connected.
    QTest::newRow("active mode (PORT), on the engine") << "active" << "pyftpdlib" << true << true << false << false;
    // vsftpd answers STOR with 150 only once it has the data connection, and its anonymous
    // sessions may not list a directory that is not readable by all, as the order directory they
    // make is: the sizes are asked file by file. It connects in active mode once it has the
    // command.
    QTest::newRow("vsftpd, clear") << "vsftpd" << "vsftpd" << false << true << false << true;
    QTest::newRow("vsftpd, active mode (PORT), on the engine")
        << "vsftpd-active" << "vsftpd" << true << true << false << false;
}

void TestWireTrace::wire()
{
    QFETCH(QString, golden);
    QFETCH(QString, server);
    QFETCH(bool, engine);
    QFETCH(bool, pipelining);
    QFETCH(bool, resumed);
    QFETCH(bool, together);
    if (server == QLatin1String("pyftpdlib TLS") && !m_tlsUnavailable.isEmpty())
        QSKIP(qPrintable(m_tlsUnavailable));
#ifdef Q_OS_WIN
    // Wine's Schannel (GnuTLS) takes the server's close_notify as an empty record and never says
    // SEC_I_CONTEXT_EXPIRED, as Windows does: every listing over TLS looks cut off there, and the
    // engine asks for the sizes instead.
    if (server == QLatin1String("pyftpdlib TLS") && ServerBroker::underWine())
        QSKIP("Wine's Schannel does not report the server's close_notify (SEC_I_CONTEXT_EXPIRED)");
#endif
    if (server == QLatin1String("vsftpd") && !VsftpdServer::unavailable().isEmpty())
        QSKIP(qPrintable(VsftpdServer::unavailable()));
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    WireTrace wire;
    wire.replace(m_local->path(), QStringLiteral("<local folder>"));
    if (engine)
        activeUploads(server, wire);
    else
        sendOrder(server, pipelining, resumed, wire);
    if (QTest::currentTestFailed())
        return;
    const QStringList trace = wire.normalised(m_display);
    // The case shows what it is there for, whatever the golden file says: each file's command,
    // and whether it went in one write with the passive command (its line right after PASV's or
    // EPSV's, before the reply).
    for (const OrderFile &f : OrderFiles) {
        const QString name = f.nameFor(server == QLatin1String("vsftpd"));
        const auto command = std::find_if(trace.cbegin(), trace.cend(), [&name](const QString &line) {
            return (line.startsWith(QLatin1String("> STOR ")) || line.startsWith(QLatin1String("> APPE ")))
                   && (line.mid(7) == name || line.endsWith(QLatin1Char('/') + name));
        });
        QVERIFY2(command != trace.cend(), qPrintable(name));
        const bool withPassive = command != trace.cbegin()
                                 && (*(command - 1) == QLatin1String("> PASV") || *(command - 1) == QLatin1String("> EPSV"));
        QVERIFY2(withPassive == together, qPrintable(*command));
    }
    compareWithGolden(golden, trace);
}

void TestWireTrace::sendOrder(const QString &server, bool pipelining, bool resumed, WireTrace &wire)
{
    const bool tls = server == QLatin1String("pyftpdlib TLS");
    const bool vsftpd = server == QLatin1String("vsftpd");
    PyFtpServer pyftpd;
    VsftpdServer vsftpdServer;
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = QStringLiteral("127.0.0.1");
    s.Ftp2.clear();
    s.Pipelining = pipelining;
    QString root; // the server's "/" on the disk
    if (vsftpd) {
        QString why;
        QVERIFY2(vsftpdServer.start(&why), qPrintable(why));
        // The anonymous root is not writable: the print shop made "zamowienia" for the orders.
        root = vsftpdServer.root();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/zamowienia")));
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/zamowienia"), QFileDevice::Permissions(0x7777)));
        s.Port = QString::number(vsftpdServer.port());
        s.Login = QStringLiteral("anonymous");
        s.Password = QStringLiteral("zvp@example.test");
    } else {
        if (tls) {
            const QString pem = m_tls.selfSignedPem();
            pyftpd.extraArguments = {QStringLiteral("--tls-cert"), pem, QStringLiteral("--tls-required")};
            s.TlsRequired = true;
            s.TlsFingerprint = QSslCertificate::fromPath(pem).value(0).digest(QCryptographicHash::Sha256);
        }
        QVERIFY2(pyftpd.start(), qPrintable(pyftpd.serverOutput()));
        root = pyftpd.root();
        s.Port = QString::number(pyftpd.port());
        s.Login = pyftpd.user();
        s.Password = pyftpd.password();
    }
    wire.replace(root, QStringLiteral("<server folder>"));

    TOrder order;
    for (const OrderFile &f : OrderFiles) {
        const QString path = makeVariedFile(m_local->filePath(f.nameFor(vsftpd)), f.size, quint32(f.size));
        QVERIFY(order.Add(path, resumed && &f == &OrderFiles[0] ? stInTransfer : stPrepared));
    }
    order.Note = QStringLiteral("A4, 100 sztuk");
    const qint64 held = 123457; // of the first file, from the lost send
    if (resumed) {
        // An order sent before: the list keeps its directory, and the file on its way then is
        // partly there.
        order.OrderDirName = NewDir;
        const QString dir = root + QStringLiteral("/zamowienia/") + NewDir;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeBytes(dir + QLatin1Char('/') + FileNamePart(order.Entries[0].Path),
                           fileContents(order.Entries[0].Path).left(held)));
    }

    TOrderSender sender;
    sender.CurrentTime = [] { return QDateTime(QDate(2010, 5, 3), QTime(14, 7, 41)); };
    AnsweringQuestions questions(sender, ecResume); // the copy on the server is the file's beginning
    sender.setQuestions(&questions);
    connect(&sender, &TOrderSender::trace, this, [this](const QString &line) { m_display << line; });
    QCOMPARE(sender.Send(order, s), QString());
    QTRY_VERIFY_WITH_TIMEOUT(sender.Ended(), 60000);
    QVERIFY(!sender.Ftp()->ControlSocketOpen());

    // The order arrived whole: a trace of a failed send is no wire to guard.
    QCOMPARE(questions.errors, QStringList());
    const QString question = QStringLiteral("%1|%2|%3").arg(OrderFiles[0].name).arg(held).arg(OrderFiles[0].size);
    QCOMPARE(questions.asked, resumed ? QStringList{question} : QStringList());
    QCOMPARE(sender.EndedAs(), TOrderSender::Outcome::Completed);
    QCOMPARE(sender.OrderDirName(), NewDir);
    const QString dir = root + QStringLiteral("/zamowienia/") + NewDir + QLatin1Char('/');
    for (const TOrderEntry &e : sender.Order().Entries) {
        QCOMPARE(e.State, stSent);
        QVERIFY2(fileContents(dir + FileNamePart(e.Path)) == fileContents(e.Path), qPrintable(e.Path));
    }
    QVERIFY(QFile::exists(dir + QStringLiteral("start.txt")));
    QVERIFY(QFile::exists(dir + QStringLiteral("koniec.txt")));
    wire.replace(sender.OrderDirName(), QStringLiteral("<order directory>"));
}

void TestWireTrace::activeUploads(const QString &server, WireTrace &wire)
{
    const bool vsftpd = server == QLatin1String("vsftpd");
    PyFtpServer pyftpd;
    VsftpdServer vsftpdServer;
    TFtpClient ftp;
    QString folder; // where the uploads land, on the disk
    QString prefix; // and their names' start on the wire
    if (vsftpd) {
        QString why;
        QVERIFY2(vsftpdServer.start(&why), qPrintable(why));
        aimAtLoopback(ftp, vsftpdServer.port(), QStringLiteral("anonymous"), QStringLiteral("zvp@example.test"),
                      &m_display);
        folder = vsftpdServer.uploadFolder();
        prefix = QStringLiteral("up/");
        wire.replace(vsftpdServer.root(), QStringLiteral("<server folder>"));
    } else {
        QVERIFY2(pyftpd.start(), qPrintable(pyftpd.serverOutput()));
        aimAtLoopback(ftp, pyftpd.port(), pyftpd.user(), pyftpd.password(), &m_display);
        folder = pyftpd.root();
        wire.replace(pyftpd.root(), QStringLiteral("<server folder>"));
    }
    QVERIFY(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType());
    ftp.setPassiveMode(false);
    for (const OrderFile &f : OrderFiles) {
        // The last file is appended to its beginning on the server. pyftpdlib connects to the
        // data port as it takes PORT, before it answers; vsftpd once it has the command.
        const bool append = &f == &OrderFiles[2];
        const qint64 held = append ? 4099 : -1; // APPE from there, else STOR
        const QString name = f.nameFor(vsftpd);
        const QString local = makeVariedFile(m_local->filePath(name), f.size, quint32(f.size));
        const QString onServer = folder + QLatin1Char('/') + name;
        if (append) {
            QVERIFY(writeBytes(onServer, fileContents(local).left(held)));
            // Written here as root; vsftpd's anonymous session appends to it as another user.
            QVERIFY(QFile::setPermissions(onServer, QFileDevice::Permissions(0x6666)));
        }
        QVERIFY(storeOrAppend(ftp, local, prefix + name, held));
        QCOMPARE(fileContents(onServer), fileContents(local));
    }
    QVERIFY(ftp.Quit());
}

void TestWireTrace::compareWithGolden(const QString &name, const QStringList &trace)
{
    const QString path = goldenPath(name);
    QVERIFY2(!trace.isEmpty(), "the engine reported no command and no reply");
    if (qEnvironmentVariable(UpdateVariable.toLatin1().constData()) == QLatin1String("1")) {
        QVERIFY2(writeGolden(path, QString::fromUtf8(QTest::currentDataTag()), trace), qPrintable(path));
        qInfo().noquote() << "golden file written:" << path;
        QSKIP(qPrintable(QStringLiteral("%1=1: wrote %2 (%3 lines) instead of comparing")
                             .arg(UpdateVariable, path)
                             .arg(trace.size())));
    }
    QString why;
    QList<qsizetype> fileLines;
    const QStringList expected = readGolden(path, &why, &fileLines);
    QVERIFY2(why.isEmpty(), qPrintable(why + QStringLiteral(" (run with %1=1 to write it)").arg(UpdateVariable)));
    if (expected == trace)
        return;
    const QString diff = lineDiff(expected, fileLines, trace);
    QFAIL(qPrintable(QStringLiteral("the wire differs from %1:\n%2\nThis run's whole trace:\n%3\n"
                                    "If the change is intended, run with %4=1 and commit the new file.")
                         .arg(path, diff, trace.join(QLatin1Char('\n')), UpdateVariable)));
}

QTEST_GUILESS_MAIN(TestWireTrace)
#include "tst_wiretrace.moc"
