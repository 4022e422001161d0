// `zvp --send LIST.zvk`: the program itself, without any window, sends a saved order to a real
// FTP server (pyftpdlib) started by the test: a whole order, one interrupted by the server's
// death and continued, the answers of --if-exists, and what it refuses.
#include "support/PyFtpServer.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString Program = QStringLiteral(ZVP_BINARY_DIR "/zvp");
const QString KeptDir = QStringLiteral("2010-05-03_14-07");
} // namespace

class TestSendCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void wholeOrder();
    void interruptedAndContinued();
    void fileOnServer_data();
    void fileOnServer();
    void refusals_data();
    void refusals();

private:
    QString makeFile(const QString &name, qint64 size);
    QString serverPath(const QString &dir, const QString &name = QString()) const;
    void writeList(const QString &dir, const QStringList &lines);
    QStringList listLines() const;
    // Runs the program with `arguments` and returns its exit status (-1: it did not end).
    int run(const QStringList &arguments);
    void startProgram(const QStringList &arguments);

    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QProcess> m_process;
    QString m_list;
    QString m_errors; // what the program wrote to standard error
};

void TestSendCommand::initTestCase()
{
    QVERIFY2(QFileInfo(Program).isExecutable(), qPrintable(Program));
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
}

void TestSendCommand::init()
{
    m_settings->clear();
    m_server = std::make_unique<PyFtpServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    m_list = m_local->filePath(QStringLiteral("zestaw.zvk"));
    // The program reads the same store as the windows: the customer's details and the server.
    m_settings->store({{"Firma", "Drukarnia Żółw"}, {"Email", "zlecenia@zolw.pl"},
                       {"Ftp1", "127.0.0.1"}, {"Ftp2", "127.0.0.1"}, {"Login", m_server->user()},
                       {"Pass", m_server->password()}, {"Port", QString::number(m_server->port())}});
}

void TestSendCommand::cleanup()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
    }
    m_server.reset();
    m_local.reset();
}

QString TestSendCommand::makeFile(const QString &name, qint64 size)
{
    return makeVariedFile(m_local->filePath(name), size, quint32(qHash(name)));
}


QString TestSendCommand::serverPath(const QString &dir, const QString &name) const
{
    QString p = m_server->root() + QStringLiteral("/zamowienia/") + dir;
    return name.isEmpty() ? p : p + QLatin1Char('/') + name;
}

void TestSendCommand::writeList(const QString &dir, const QStringList &lines)
{
    QFile f(m_list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dir.toLatin1() + "\r\n");
    for (const QString &line : lines)
        f.write(QFile::encodeName(line) + "\r\n");
}

QStringList TestSendCommand::listLines() const
{
    QStringList lines = QString::fromLocal8Bit(fileContents(m_list)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void TestSendCommand::startProgram(const QStringList &arguments)
{
    m_errors.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(Program);
    m_process->setArguments(arguments);
    // No display at all: the program must not need one to send.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The user's settings store of the program is the test's own.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QFileInfo(m_settings->settingsFolder()).absolutePath());
    m_process->setProcessEnvironment(env);
    m_process->start();
}

int TestSendCommand::run(const QStringList &arguments)
{
    startProgram(arguments);
    const bool ended = m_process->waitForFinished(120000);
    m_errors = QString::fromUtf8(m_process->readAllStandardError());
    const int status = ended && m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return status;
}

// ---- The whole order ------------------------------------------------------------------------

void TestSendCommand::wholeOrder()
{
    const QString a = makeFile(QStringLiteral("ulotka A5.pdf"), 1234);
    const QString b = makeFile(QStringLiteral("plakat.prn"), 3 * 1024 * 1024 + 17);
    writeList(QString(), {'"' + a + "\" 0", '"' + b + "\" 0"});

    QCOMPARE(run({QStringLiteral("--send"), m_list}), 0);
    // A new order directory, named by the time of sending, with everything in it.
    const QStringList dirs = QDir(m_server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(dirs.size(), 1);
    const QString dir = dirs.first();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d$")).match(dir).hasMatch(), qPrintable(dir));
    QCOMPARE(QDir(serverPath(dir)).entryList(QDir::Files),
             (QStringList{"koniec.txt", "plakat.prn", "start.txt", "ulotka A5.pdf"}));
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("ulotka A5.pdf"))), fileContents(a));
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("plakat.prn"))), fileContents(b));
    QVERIFY(fileContents(serverPath(dir, QStringLiteral("start.txt"))).startsWith("zlecenia@zolw.pl\r\nFirma "));
    QVERIFY2(m_errors.contains(QStringLiteral("zostało wysłane w całości")), qPrintable(m_errors));
    // The list file names the order directory and every entry as sent.
    QCOMPARE(listLines(), (QStringList{dir, '"' + a + "\" 2", '"' + b + "\" 2"}));
}

// ---- The server dies during the second file; the next send continues it ------------------

void TestSendCommand::interruptedAndContinued()
{
    const QString a = makeFile(QStringLiteral("okladka.pdf"), 20000);
    const QString b = makeFile(QStringLiteral("srodek.prn"), 16 * 1024 * 1024);
    writeList(QString(), {'"' + a + "\" 0", '"' + b + "\" 0"});
    // The server stops taking the big file after 4 MB, so that it dies in the middle of it.
    m_server->kill();
    m_server->faults = QStringList{QStringLiteral("stall:srodek.prn:4194304")};
    QVERIFY(m_server->restart());

    startProgram({QStringLiteral("--send"), m_list});
    // Once a part of the big file is on the server, the server dies.
    const QString zamowienia = m_server->root() + QStringLiteral("/zamowienia");
    auto partOnServer = [&] {
        const QStringList dirs = QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !dirs.isEmpty() && QFileInfo(zamowienia + '/' + dirs.first() + QStringLiteral("/srodek.prn")).size() > (1 << 20);
    };
    QTRY_VERIFY_WITH_TIMEOUT(partOnServer(), 60000);
    m_server->kill();
    QVERIFY(m_process->waitForFinished(60000));
    m_errors = QString::fromUtf8(m_process->readAllStandardError());
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 1);
    m_process.reset();
    QVERIFY2(m_errors.contains(QStringLiteral("Błąd komunikacji z serwerem drukarni")), qPrintable(m_errors));

    // The list file keeps the order directory and the states: the big file was interrupted.
    const QString dir = QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first();
    QCOMPARE(listLines(), (QStringList{dir, '"' + a + "\" 2", '"' + b + "\" 1"}));
    const qint64 partial = QFileInfo(serverPath(dir, QStringLiteral("srodek.prn"))).size();
    QVERIFY(partial > 0 && partial < QFileInfo(b).size());
    QVERIFY(!QFile::exists(serverPath(dir, QStringLiteral("koniec.txt"))));

    // The server is back: the same command continues the file where it stopped, in the same
    // directory, and finishes the order.
    m_server->faults.clear();
    QVERIFY(m_server->restart());
    QCOMPARE(run({QStringLiteral("--send"), m_list}), 0);
    QVERIFY2(m_errors.contains(QStringLiteral("dosyłanie reszty")), qPrintable(m_errors));
    QVERIFY(fileContents(serverPath(dir, QStringLiteral("srodek.prn"))) == fileContents(b));
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("okladka.pdf"))), fileContents(a));
    QVERIFY(QFile::exists(serverPath(dir, QStringLiteral("koniec.txt"))));
    QCOMPARE(QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{dir});
    QCOMPARE(listLines(), (QStringList{dir, '"' + a + "\" 2", '"' + b + "\" 2"}));
}

// ---- A file of the order is on the server already -----------------------------------------

void TestSendCommand::fileOnServer_data()
{
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<int>("serverSize");   // of the server's copy; the local file has 5000 bytes
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");   // the server's copy afterwards: "local", "kept", "joined"
    QTest::addColumn<QString>("state");    // the entry's digit in the list file afterwards
    QTest::newRow("shorter, no option: resumed") << QStringList{} << 2000 << 0 << "joined" << "2";
    QTest::newRow("same size, no option: stopped") << QStringList{} << 5000 << 1 << "kept" << "0";
    QTest::newRow("larger, no option: stopped") << QStringList{} << 7000 << 1 << "kept" << "0";
    QTest::newRow("same size, overwrite") << QStringList{"--if-exists", "overwrite"} << 5000 << 0 << "local" << "2";
    QTest::newRow("shorter, overwrite") << QStringList{"--if-exists", "overwrite"} << 2000 << 0 << "local" << "2";
    QTest::newRow("same size, skip") << QStringList{"--if-exists", "skip"} << 5000 << 0 << "kept" << "0";
    QTest::newRow("larger, resume: sent again") << QStringList{"--if-exists", "resume"} << 7000 << 0 << "local" << "2";
}

void TestSendCommand::fileOnServer()
{
    QFETCH(QStringList, option);
    QFETCH(int, serverSize);
    QFETCH(int, status);
    QFETCH(QString, result);
    QFETCH(QString, state);
    const QString a = makeFile(QStringLiteral("a.pdf"), 5000);
    // The server's copy: the local file's beginning (a part sent earlier), or other bytes when
    // it is not shorter.
    QByteArray copy = fileContents(a).left(serverSize);
    if (serverSize >= 5000)
        copy = QByteArray(serverSize, 'x');
    QDir().mkpath(serverPath(KeptDir));
    {
        QFile f(serverPath(KeptDir, QStringLiteral("a.pdf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(copy);
    }
    writeList(KeptDir, {'"' + a + "\" 1"});

    QCOMPARE(run(QStringList{QStringLiteral("--send"), m_list} + option), status);
    const QByteArray after = fileContents(serverPath(KeptDir, QStringLiteral("a.pdf")));
    if (result == QLatin1String("kept"))
        QCOMPARE(after, copy);
    else
        QVERIFY(after == fileContents(a)); // "joined": the rest appended to the part sent earlier
    QCOMPARE(QFile::exists(serverPath(KeptDir, QStringLiteral("koniec.txt"))), status == 0);
    if (status != 0)
        QVERIFY2(m_errors.contains(QStringLiteral("Wysyłanie zostało zatrzymane")), qPrintable(m_errors));
    QCOMPARE(listLines(), (QStringList{KeptDir, '"' + a + "\" " + state}));
}

// ---- What it refuses ----------------------------------------------------------------------

void TestSendCommand::refusals_data()
{
    QTest::addColumn<QStringList>("arguments"); // %L: the list file
    QTest::addColumn<bool>("details");          // the customer's details are in the store
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no list file named") << QStringList{"--send"} << true << 2 << "Użycie: zvp --send";
    QTest::newRow("unknown answer") << QStringList{"--send", "%L", "--if-exists", "maybe"} << true << 2 << "Użycie: zvp --send";
    QTest::newRow("list file missing") << QStringList{"--send", "%L.none"} << true << 1 << "Wystąpiły błędy podczas odczytu pliku";
    QTest::newRow("no company or e-mail") << QStringList{"--send", "%L"} << false << 1 << "Brak nazwy firmy lub adresu e-mail";
}

void TestSendCommand::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, details);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString a = makeFile(QStringLiteral("a.pdf"), 100);
    writeList(QString(), {'"' + a + "\" 0"});
    if (!details)
        m_settings->store({{"Firma", ""}, {"Email", ""}});
    arguments.replaceInStrings(QStringLiteral("%L"), m_list);
    QCOMPARE(run(arguments), status);
    QVERIFY2(m_errors.contains(message), qPrintable(m_errors));
    // Nothing reached the server.
    QVERIFY(!QFile::exists(m_server->root() + QStringLiteral("/zamowienia")));
}

QTEST_GUILESS_MAIN(TestSendCommand)
#include "tst_sendcommand.moc"
