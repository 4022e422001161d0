// `zvp --send LIST.zvk`: the program itself, without any window, sends a saved order to a real
// FTP server (pyftpdlib) started by the test: a whole order, one interrupted by the server's
// death and continued (by itself, or by the next run), the answers of --if-exists, what it
// refuses, two runs at once, and what its exit status and last line say of an order that was
// not sent whole. The program runs from a copy beside a deployment file of the test's.
#include "SendCommandTestFixture.h"

#include "order/ListFile.h"

namespace {
QString FileNamePartOf(const QString &path)
{
    return QFileInfo(path).fileName();
}
} // namespace

class TestSendCommand : public SendCommandTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SendCommandTestFixture::initTestCase(); }
    void init() { SendCommandTestFixture::init(); }
    void cleanup() { SendCommandTestFixture::cleanup(); }

    void wholeOrder();
    void interruptedAndContinued();
    void resumedInOneRun();
    void fileOnServer_data();
    void fileOnServer();
    void refusals_data();
    void refusals();
    void twoFilesOneName_data();
    void twoFilesOneName();
    void noteTravelsWithTheList();
    void listNotWrittenAfterTheOrder();
    void truthTable_data();
    void truthTable();
    void twoRunsAtOnce();
    void finishesByItself_data();
    void finishesByItself();
    void usage();

private:
    // Starts `zvp --send` of a list of a small file and a 16 MB one to a server that stops
    // taking the big one after 4 MB, and returns once a part of the big file is on the server.
    void startSendStuckInBigFile(QString *small, QString *big);
};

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
    // The end is said once, by the last line (the dialog's end status is not repeated before it).
    QVERIFY2(!m_errors.contains(QStringLiteral("Transmisja zakończona")), qPrintable(m_errors));
    // The list file names the order directory and every entry as sent.
    QCOMPARE(listLines(), (QStringList{dir, '"' + a + "\" 2", '"' + b + "\" 2"}));
}

// ---- The server dies during the second file; the next send continues it ------------------

void TestSendCommand::startSendStuckInBigFile(QString *small, QString *big)
{
    *small = makeFile(QStringLiteral("okladka.pdf"), 20000);
    *big = makeFile(QStringLiteral("srodek.prn"), 16 * 1024 * 1024);
    writeList(QString(), {'"' + *small + "\" 0", '"' + *big + "\" 0"});
    m_server->kill();
    m_server->faults = QStringList{QStringLiteral("stall:srodek.prn:4194304")};
    QVERIFY(m_server->restart());

    startProgram({QStringLiteral("--send"), m_list});
    const QString zamowienia = m_server->root() + QStringLiteral("/zamowienia");
    auto partOnServer = [&] {
        const QStringList dirs = QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !dirs.isEmpty() && QFileInfo(zamowienia + '/' + dirs.first() + QStringLiteral("/srodek.prn")).size() > (1 << 20);
    };
    QTRY_VERIFY_WITH_TIMEOUT(partOnServer(), 60000);
}

void TestSendCommand::interruptedAndContinued()
{
    QString a, b;
    startSendStuckInBigFile(&a, &b);
    if (QTest::currentTestFailed())
        return;
    // Once a part of the big file is on the server, the server dies.
    const QString zamowienia = m_server->root() + QStringLiteral("/zamowienia");
    m_server->kill();
    QVERIFY(m_process->waitForFinished(60000));
    m_errors = programText(m_process->readAllStandardError());
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    // Not reconnecting (Retries=0): a later run may finish the order.
    QCOMPARE(m_process->exitCode(), 75);
    m_process.reset();
    QVERIFY2(m_errors.contains(QStringLiteral("Błąd komunikacji z serwerem drukarni")), qPrintable(m_errors));
    QVERIFY2(m_errors.trimmed().endsWith(QStringLiteral("Ponowne wysłanie tego zestawu później dokończy je.")),
             qPrintable(m_errors));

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

// The server dies in the middle of a file and comes back: the same run reconnects, continues the
// file where it stopped and finishes the order, with a line for each attempt.
void TestSendCommand::resumedInOneRun()
{
    setDeployment("Retries=6\r\nRetryWait=0.3\r\n");
    QString a, b;
    startSendStuckInBigFile(&a, &b);
    if (QTest::currentTestFailed())
        return;
    const QString zamowienia = m_server->root() + QStringLiteral("/zamowienia");
    QByteArray said = m_process->readAllStandardError();
    const auto retries = [&said] { return QString::fromUtf8(said).count(QStringLiteral("Ponowna próba za")); };
    const int retriesBefore = retries();
    m_server->kill();
    // Refused meanwhile: the program waits and tries again. The server comes back once the
    // program has said so twice since the kill (the lost connection, then a refused one: the
    // port stays reserved, so nothing else answers there).
    QTRY_VERIFY_WITH_TIMEOUT((said += m_process->readAllStandardError(), retries() >= retriesBefore + 2), 30000);
    m_server->faults.clear();
    QVERIFY(m_server->restart());
    QVERIFY(m_process->waitForFinished(60000));
    m_errors = programText(said + m_process->readAllStandardError());
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_process->exitCode() == 0, qPrintable(m_errors));
    m_process.reset();
    QVERIFY2(m_errors.count(QStringLiteral("Ponowna próba za")) >= 2, qPrintable(m_errors));
    const QString dir = QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first();
    QCOMPARE(QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{dir});
    QVERIFY(fileContents(serverPath(dir, QStringLiteral("srodek.prn"))) == fileContents(b));
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("okladka.pdf"))), fileContents(a));
    QVERIFY(QFile::exists(serverPath(dir, QStringLiteral("koniec.txt"))));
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
    // A shorter copy that this order did not make (no record of it) is not appended to unasked:
    // its start may be another version of the file.
    QTest::newRow("shorter, no option: stopped") << QStringList{} << 2000 << 1 << "kept" << "0";
    QTest::newRow("shorter, resume: joined") << QStringList{"--if-exists", "resume"} << 2000 << 0 << "joined" << "2";
    QTest::newRow("same size, no option: stopped") << QStringList{} << 5000 << 1 << "kept" << "0";
    QTest::newRow("larger, no option: stopped") << QStringList{} << 7000 << 1 << "kept" << "0";
    QTest::newRow("same size, overwrite") << QStringList{"--if-exists", "overwrite"} << 5000 << 0 << "local" << "2";
    QTest::newRow("shorter, overwrite") << QStringList{"--if-exists", "overwrite"} << 2000 << 0 << "local" << "2";
    QTest::newRow("same size, skip") << QStringList{"--if-exists", "skip"} << 5000 << 0 << "kept" << "0";
    // Skipped is only a copy that is there whole: a shorter one is continued, as the dialog's
    // first choice does, never left as a part with the end marker after it.
    QTest::newRow("shorter, skip: continued") << QStringList{"--if-exists", "skip"} << 2000 << 0 << "joined" << "2";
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

// ---- Two entries that the server would hold under one name ------------------------------------

void TestSendCommand::twoFilesOneName_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("rule"); // --if-exists, "" for none
    for (const char *rule : {"", "resume", "overwrite", "skip"}) {
        QTest::addRow("two folders, %s", *rule ? rule : "default") << "a/okladka.pdf" << "b/okladka.pdf" << rule;
        QTest::addRow("letter case, %s", *rule ? rule : "default") << "a/Plakat.pdf" << "b/plakat.pdf" << rule;
    }
}

void TestSendCommand::twoFilesOneName()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, rule);
    const QString a = makeFile(first, 1000);
    const QString b = makeFile(second, 2000);
    const QString c = makeFile(QStringLiteral("c.pdf"), 300);
    writeList(QString(), {'"' + a + "\" 0", '"' + b + "\" 0", '"' + c + "\" 0"});
    const QByteArray listBefore = fileContents(m_list);
    QStringList arguments{QStringLiteral("--send"), m_list};
    if (!rule.isEmpty())
        arguments << QStringLiteral("--if-exists") << rule;

    QCOMPARE(run(arguments), 1);
    // Both are named, and how to tell them apart; nothing was sent, and the list is as it was.
    QVERIFY2(m_errors.contains(QStringLiteral("Zlecenie nie zostało wysłane: w zestawie są pliki, które na serwerze "
                                              "drukarni miałyby tę samą nazwę: „%1” i „%2”.").arg(a, b)),
             qPrintable(m_errors));
    QVERIFY2(m_errors.contains(QStringLiteral("Proszę zmienić nazwę jednego z plików")), qPrintable(m_errors));
    QVERIFY(!QFile::exists(m_server->root() + QStringLiteral("/zamowienia")));
    QCOMPARE(fileContents(m_list), listBefore);
}

// ---- The note saved beside the list, and the note the shop has ---------------------------------

void TestSendCommand::noteTravelsWithTheList()
{
    const QByteArray heading = "\r\nDodatkowe informacje:\r\n\r\n";
    const auto serverNote = [&](const QString &dir) {
        const QByteArray manifest = fileContents(serverPath(dir, QStringLiteral("start.txt")));
        const qsizetype at = manifest.indexOf(heading);
        return at < 0 ? QByteArray() : manifest.mid(at + heading.size());
    };
    const QString a = makeFile(QStringLiteral("a.pdf"), 1000);
    const QString b = QDir::toNativeSeparators(m_local->filePath(QStringLiteral("b.pdf"))); // not there yet
    writeList(QString(), {'"' + a + "\" 0", '"' + b + "\" 0"});
    QVERIFY(writeBytes(ListNoteFileName(m_list), "Nak\xB3" "ad 200 szt.\r\nA4"));

    // The first run sends what it can, with the note saved beside the list.
    QCOMPARE(run({QStringLiteral("--send"), m_list}), 1);
    const QString dir = listLines().value(0);
    QVERIFY(!dir.isEmpty());
    QCOMPARE(serverNote(dir), QByteArray("Nak\xB3" "ad 200 szt.\r\nA4\r\n"));

    // The list without its note file (a copy from another computer), the missing file there now:
    // the order is finished, and start.txt keeps the note the shop has.
    QVERIFY(QFile::remove(ListNoteFileName(m_list)));
    makeFile(QStringLiteral("b.pdf"), 2000);
    QCOMPARE(run({QStringLiteral("--send"), m_list}), 0);
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("b.pdf"))), fileContents(b));
    QVERIFY(QFile::exists(serverPath(dir, QStringLiteral("koniec.txt"))));
    QCOMPARE(serverNote(dir), QByteArray("Nak\xB3" "ad 200 szt.\r\nA4\r\n"));
}

// ---- An order sent whole whose list file cannot be written ----------------------------------

void TestSendCommand::listNotWrittenAfterTheOrder()
{
    // The list lies in a folder of its own, which goes away while the order is on its way.
    const QString listFolder = m_local->filePath(QStringLiteral("listy"));
    QVERIFY(QDir().mkpath(listFolder));
    m_list = QDir::toNativeSeparators(listFolder + QStringLiteral("/zestaw.zvk"));
    const QString a = makeFile(QStringLiteral("a.pdf"), 1000);
    const QString big = makeFile(QStringLiteral("duzy.pdf"), 300000);
    writeList(QString(), {'"' + a + "\" 0", '"' + big + "\" 0"});
    m_server->kill();
    m_server->faults = QStringList{QStringLiteral("slowdata:100000")};
    QVERIFY(m_server->restart());
    m_settings->store({{"Port", QString::number(m_server->port())}});

    startProgram({QStringLiteral("--send"), m_list});
    QByteArray written;
    QTRY_VERIFY_WITH_TIMEOUT((written += m_process->readAllStandardError()).contains("Plik: duzy.pdf"), 30000);
    QVERIFY(QDir().rename(listFolder, listFolder + QStringLiteral("-gone")));
    QVERIFY(writeBytes(listFolder, "not a folder"));
    QVERIFY(m_process->waitForFinished(60000));
    written += m_process->readAllStandardError();
    const QString said = programText(written);
    QCOMPARE(m_process->exitCode(), 1);

    // The order is whole on the server; the last line says so, and that the list must not go again.
    const QStringList dirs = QDir(m_server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(dirs.size(), 1);
    QCOMPARE(fileContents(serverPath(dirs.first(), QStringLiteral("duzy.pdf"))), fileContents(big));
    QVERIFY(QFile::exists(serverPath(dirs.first(), QStringLiteral("koniec.txt"))));
    const QStringList lines = said.trimmed().split(QLatin1Char('\n'));
    QVERIFY2(lines.size() > 2 && lines[lines.size() - 2].startsWith(QStringLiteral("Zlecenie %1 zostało wysłane w "
                                                                                   "całości, ale nie można zapisać pliku zestawu %2: ")
                                                                        .arg(dirs.first(), m_list)),
             qPrintable(said));
    QVERIFY2(lines.last().startsWith(QStringLiteral("Tego zestawu nie należy wysyłać ponownie")), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("Zlecenie nie zostało wysłane")), qPrintable(said));
    m_process.reset();
}

// ---- What the exit status and the last line say ----------------------------------------------

void TestSendCommand::truthTable_data()
{
    QTest::addColumn<QString>("setup");      // what is wrong
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastLine");   // the end of the last line
    QTest::addColumn<QStringList>("states"); // the entries' digits in the list file afterwards
    QTest::addColumn<QString>("line");       // a line that names the cause (empty: none)
    const QString act = QStringLiteral("trzeba usunąć przyczynę błędu opisaną wyżej.");
    const QString leftOut = QStringLiteral("Gdy będą gotowe, ponowne wysłanie tego zestawu dokończy zlecenie.");
    const QString later = QStringLiteral("Ponowne wysłanie tego zestawu później dokończy je.");
    QTest::newRow("all well") << "" << 0 << "zostało wysłane w całości." << QStringList{"2", "2", "2"} << "";
    QTest::newRow("a missing file") << "missing" << 1 << leftOut << QStringList{"2", "0", "2"}
                                    << "b.pdf nie zostanie wysłany: nie ma go na dysku.";
    QTest::newRow("an unreadable file") << "unreadable" << 1 << leftOut << QStringList{"2", "0", "2"}
                                        << "b.pdf nie zostanie wysłany: nie można go odczytać";
    QTest::newRow("a file over the limits") << "huge" << 1 << leftOut << QStringList{"2", "0", "2"}
                                            << "b.pdf nie zostanie wysłany: Wielkość pliku nie może przekraczać 1000MB";
    QTest::newRow("a file in the list twice") << "twice" << 0 << "zostało wysłane w całości." << QStringList{"2", "2", "2"}
                                              << "występuje w zestawie więcej niż raz: zostanie wysłany raz.";
    QTest::newRow("start.txt refused") << "refuse553:STOR start.txt" << 1 << act << QStringList{"0", "0", "0"}
                                       << "nie przyjął opisu zlecenia (start.txt)";
    QTest::newRow("a file refused") << "refuse553:STOR b.pdf" << 1 << leftOut << QStringList{"2", "1", "2"}
                                    << "b.pdf nie został wysłany: serwer drukarni go nie przyjął (553).";
    QTest::newRow("the end marker refused") << "refuse553:STOR koniec.txt" << 1 << act << QStringList{"2", "2", "2"}
                                            << "Błąd komunikacji z serwerem drukarni";
    QTest::newRow("a file on the server, default rule") << "conflict" << 1
        << "trzeba zdecydować o pliku, który jest już na serwerze (--if-exists), i wysłać zestaw ponownie."
        << QStringList{"2", "0", "0"} << "Wysyłanie zostało zatrzymane";
    QTest::newRow("login refused") << "password" << 1 << act << QStringList{"0", "0", "0"} << "nie akceptuje hasła";
    QTest::newRow("no server answers") << "down" << 75 << later << QStringList{"0", "0", "0"} << "nie odpowiada";
    QTest::newRow("a busy server, the end marker") << "always421:STOR koniec.txt" << 75 << later
                                                   << QStringList{"2", "2", "2"} << "Błąd komunikacji z serwerem drukarni";
}

void TestSendCommand::truthTable()
{
    QFETCH(QString, setup);
    QFETCH(int, status);
    QFETCH(QString, lastLine);
    QFETCH(QStringList, states);
    QFETCH(QString, line);
    setDeployment("Retries=1\r\nRetryWait=0.1\r\n");
    const QString a = makeFile(QStringLiteral("a.pdf"), 1000);
    QString b = makeFile(QStringLiteral("b.pdf"), 2000);
    const QString c = makeFile(QStringLiteral("c.pdf"), 3000);
    QString dir;
    QStringList lines{'"' + a + "\" 0", '"' + b + "\" 0", '"' + c + "\" 0"};
    if (setup == QLatin1String("missing")) {
        QVERIFY(QFile::remove(b));
    } else if (setup == QLatin1String("unreadable")) {
#ifdef Q_OS_WIN
        QSKIP("a file its owner may not read is made with Linux's modes; QFile::setPermissions does "
              "not take the right to read away on Windows");
#else
        if (::geteuid() == 0)
            QSKIP("root reads every file: an unreadable file cannot be made here");
        QVERIFY(QFile::setPermissions(b, QFileDevice::WriteOwner));
#endif
    } else if (setup == QLatin1String("huge")) {
        makeTestFile(b, 1048576001); // sparse, one byte over 1000 MB
    } else if (setup == QLatin1String("twice")) {
        lines.insert(1, '"' + a + "\" 0");
    } else if (setup == QLatin1String("conflict")) {
        dir = KeptDir;
        lines = QStringList{'"' + a + "\" 2", '"' + b + "\" 0", '"' + c + "\" 0"};
        QDir().mkpath(serverPath(dir));
        QVERIFY(writeBytes(serverPath(dir, QStringLiteral("a.pdf")), fileContents(a)));
        QVERIFY(writeBytes(serverPath(dir, QStringLiteral("b.pdf")), QByteArray(2000, 'x')));
    } else if (setup == QLatin1String("password")) {
        m_settings->store({{"Pass", "zle"}});
    } else if (setup == QLatin1String("down")) {
        m_server->kill();
    } else if (!setup.isEmpty()) {
        m_server->kill();
        m_server->faults = QStringList{setup};
        QVERIFY(m_server->restart());
        m_settings->store({{"Port", QString::number(m_server->port())}});
    }
    writeList(dir, lines);

    QCOMPARE(run({QStringLiteral("--send"), m_list}), status);
    const QStringList said = m_errors.trimmed().split(QLatin1Char('\n'));
    QVERIFY2(said.last().endsWith(lastLine), qPrintable(m_errors));
    if (!line.isEmpty())
        QVERIFY2(m_errors.contains(line), qPrintable(m_errors));
    // The list file keeps every entry but a second copy, with its state, and the order's own
    // directory when one was made.
    QStringList after = listLines();
    QVERIFY(!after.isEmpty());
    const QString dirAfter = after.takeFirst();
    QStringList expected;
    const QStringList paths{a, b, c};
    for (int i = 0; i < 3; ++i)
        expected << '"' + paths[i] + "\" " + states[i];
    QCOMPARE(after, expected);
    const QStringList made = QDir(m_server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(dirAfter, made.isEmpty() ? QString() : made.first());
    if (!dirAfter.isEmpty()) {
        // Only a complete order has its end marker.
        QCOMPARE(QFile::exists(serverPath(dirAfter, QStringLiteral("koniec.txt"))), status == 0);
        for (int i = 0; i < 3; ++i)
            if (states[i] == QLatin1String("2"))
                QVERIFY(fileContents(serverPath(dirAfter, FileNamePartOf(paths[i]))) == fileContents(paths[i]));
    }
}

// Two runs with the same login in the same minute: each order in a directory of its own.
void TestSendCommand::twoRunsAtOnce()
{
    QList<QString> lists;
    QList<QStringList> files;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int k = 0; k < 2; ++k) {
        const QString list = m_local->filePath(QStringLiteral("zestaw%1.zvk").arg(k));
        QStringList mine;
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\r\n");
        for (int i = 0; i < 3; ++i) {
            const QString path = makeFile(QStringLiteral("z%1_%2.pdf").arg(k).arg(i), 50000 + 1000 * i);
            mine << path;
            f.write('"' + QFile::encodeName(path) + "\" 0\r\n");
        }
        f.close();
        lists << list;
        files << mine;
    }
    for (const QString &list : std::as_const(lists)) {
        startProgram({QStringLiteral("--send"), list});
        runs.push_back(std::move(m_process));
    }
    for (auto &p : runs) {
        QVERIFY(p->waitForFinished(60000));
        const QString said = programText(p->readAllStandardError());
        QVERIFY2(p->exitCode() == 0, qPrintable(said));
    }
    const QString zamowienia = m_server->root() + QStringLiteral("/zamowienia");
    const QStringList dirs = QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(dirs.size(), 2);
    for (int k = 0; k < 2; ++k) {
        QFile f(lists[k]);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString dir = QString::fromLatin1(f.readLine()).trimmed();
        QVERIFY(dirs.contains(dir));
        QStringList expected{QStringLiteral("koniec.txt"), QStringLiteral("start.txt")};
        for (const QString &path : files[k]) {
            QVERIFY(fileContents(serverPath(dir, QFileInfo(path).fileName())) == fileContents(path));
            expected << QFileInfo(path).fileName();
        }
        expected.sort();
        QCOMPARE(QDir(serverPath(dir)).entryList(QDir::Files, QDir::Name), expected);
    }
}

// Hiccups that a person need not see: the run finishes the order by itself. Two commands written
// together that the server cannot take: one fallback, remembered, so that the next run starts
// one command at a time; the deployment's Pipelining=off never writes two at once.
void TestSendCommand::finishesByItself_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("deployment");
    QTest::addColumn<int>("attempts");    // lines "Ponowna próba" of the first run
    QTest::addColumn<QString>("together"); // the server's log line for a command that came early
    QTest::addColumn<int>("early");       // how many such lines after the first run
    const QByteArray retries = "Retries=3\r\nRetryWait=0.1\r\n";
    QTest::newRow("the data connection reset twice") << "datareset:b.pdf:300000:2" << retries << 2 << "" << 0;
    QTest::newRow("a file cut short on its way and answered 226") << "datalost:b.pdf:300000:1" << retries << 0
                                                                    << "" << 0;
    QTest::newRow("a server that loses what came with a command") << "onecmdperread" << retries << 0
                                                                   << "lost (one command per read)" << 1;
    QTest::newRow("a server that answers 503 to a command that came early") << "early503" << retries << 0
        << "refused (came before the answer" << 1;
    QTest::newRow("Pipelining=off") << "early503" << retries + "Pipelining=off\r\n" << 0
                                    << "refused (came before the answer" << 0;
}

void TestSendCommand::finishesByItself()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, deployment);
    QFETCH(int, attempts);
    QFETCH(QString, together);
    QFETCH(int, early);
    setDeployment(deployment);
    m_server->kill();
    m_server->faults = QStringList{fault};
    m_server->extraArguments = QStringList{QStringLiteral("--log-commands")};
    QVERIFY(m_server->restart());
    const QString zamowienia = m_server->root() + QStringLiteral("/zamowienia");
    QStringList paths;
    for (const auto &[name, size] : {std::pair{"a.pdf", 3000}, {"b.pdf", 2000000}, {"c.pdf", 5000}})
        paths << makeFile(QString::fromLatin1(name), size);
    auto sendAll = [&] {
        QStringList lines;
        for (const QString &p : std::as_const(paths))
            lines << '"' + p + "\" 0";
        writeList(QString(), lines);
        QCOMPARE(run({QStringLiteral("--send"), m_list}), 0);
        const QStringList dirs = QDir(zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(dirs.size(), 1);
        for (const QString &p : std::as_const(paths))
            QVERIFY(fileContents(serverPath(dirs.first(), QFileInfo(p).fileName())) == fileContents(p));
        QVERIFY(QFile::exists(serverPath(dirs.first(), QStringLiteral("koniec.txt"))));
        QVERIFY(QDir(zamowienia).removeRecursively());
    };
    sendAll();
    QCOMPARE(m_errors.count(QStringLiteral("Ponowna próba")), attempts);
    // No error reached the customer.
    QVERIFY2(!m_errors.contains(QStringLiteral("Błąd")), qPrintable(m_errors));
    if (together.isEmpty())
        return;
    QCOMPARE(m_server->log().count(together), early);
    // The next run, a new process: one command at a time from the start.
    sendAll();
    QCOMPARE(m_server->log().count(together), early);
}

// --help prints the usage with the exit statuses on standard output, and nothing is sent.
void TestSendCommand::usage()
{
    startProgram({QStringLiteral("--help")});
    QVERIFY(m_process->waitForFinished(30000));
    QCOMPARE(m_process->exitCode(), 0);
    const QString out = programText(m_process->readAllStandardOutput());
    m_process.reset();
    for (const char *status : {"  0 ", "  1 ", "  2 ", "  75 "})
        QVERIFY2(out.contains(QLatin1String(status)), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("zvp --send ZESTAW.zvk")), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestSendCommand)
#include "tst_sendcommand.moc"
