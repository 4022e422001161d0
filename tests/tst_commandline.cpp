// The program's command line as its users meet it: what it answers to --help, --version and
// arguments it cannot understand, without any window or display; how it reads the forms that open
// the windows; the progress of `zvp --send` on a terminal and with --quiet; and the Polish figures
// of start.txt whatever the locale it runs in.
#include "SendCommandTestFixture.h"

class TestCommandLine : public SendCommandTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SendCommandTestFixture::initTestCase(); }
    void init() { SendCommandTestFixture::init(); }
    void cleanup() { SendCommandTestFixture::cleanup(); }

    void commandLine_data();
    void commandLine();
    void parsedCommandLine_data();
    void parsedCommandLine();
    void polishFiguresWhateverTheLocale_data();
    void polishFiguresWhateverTheLocale();
    void progressOnATerminal();
    void progressInALog();
    void quietSaysOnlyTheEnd();
};

// What a user types that is not a send: answered at once, with no window and no display, with
// the Polish usage on standard output for --help and a Polish reason on standard error for what
// cannot be understood.
void TestCommandLine::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // in standard output
    QTest::addColumn<QString>("err");  // in standard error
    const QString usage = QStringLiteral("Użycie: zvp --send ZESTAW.zvk");
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("zvp " ZVP_VERSION "\n") << "";
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << 2 << "" << "Nieznana opcja: --bogus";
    QTest::newRow("--send without its list") << QStringList{"--send"} << 2 << "" << "Opcja --send wymaga wartości.";
    QTest::newRow("--if-exists without --send") << QStringList{"--if-exists", "skip"} << 2 << ""
                                                << "dotyczy tylko wysyłania bez okien";
    QTest::newRow("an unknown --if-exists") << QStringList{"--send", "a.zvk", "--if-exists", "maybe"} << 2 << ""
                                            << "Nieznana wartość --if-exists: maybe";
    QTest::newRow("two lists to send") << QStringList{"--send", "a.zvk", "b.zvk"} << 2 << ""
                                       << "podaje się jeden zestaw";
    QTest::newRow("two lists to open") << QStringList{"a.zvk", "b.zvk"} << 2 << "" << "tylko jeden zestaw";
}

void TestCommandLine::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    startProgram(arguments);
    QVERIFY(m_process->waitForFinished(30000));
    const QString stdOut = programText(m_process->readAllStandardOutput());
    const QString stdErr = programText(m_process->readAllStandardError());
    QCOMPARE(m_process->exitCode(), status);
    m_process.reset();
    if (out.isEmpty())
        QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    // A refusal tells the user what can be typed.
    if (status == 2)
        QVERIFY2(stdErr.contains(QStringLiteral("zvp --send ZESTAW.zvk")), qPrintable(stdErr));
}

// The parser's reading of the windows' command lines, which open windows and so cannot be run
// here: a list to load, and Qt's own options of a program with windows, which are no error.
void TestCommandLine::parsedCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("listFile");
    QTest::addColumn<QString>("ifExists");
    using A = CommandLine::Action;
    QTest::newRow("the windows") << QStringList{} << int(A::Windows) << "" << "";
    QTest::newRow("the windows with a list") << QStringList{"/dom/zlecenie.zvk"} << int(A::Windows)
                                             << "/dom/zlecenie.zvk" << "";
    QTest::newRow("Qt's options") << QStringList{"-platform", "offscreen", "--style=Fusion", "-reverse", "z.zvk"}
                                  << int(A::Windows) << "z.zvk" << "";
    QTest::newRow("a send") << QStringList{"--send", "z.zvk", "--if-exists", "resume"} << int(A::Send) << "z.zvk"
                            << "resume";
    QTest::newRow("-send, as single-dash words are read") << QStringList{"-send", "z.zvk"} << int(A::Send)
                                                          << "z.zvk" << "";
    QTest::newRow("help wins") << QStringList{"--send", "z.zvk", "--help"} << int(A::Help) << "" << "";
}

void TestCommandLine::parsedCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, listFile);
    QFETCH(QString, ifExists);
    const CommandLine line = ParseCommandLine(QStringList{QStringLiteral("zvp")} + arguments);
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.listFile, listFile);
    QCOMPARE(line.ifExists, ifExists);
    QVERIFY(line.error.isEmpty());
}

// A night job started by cron has no LANG, and a customer's system may be English: start.txt's
// figures are Polish all the same ("3 145 745", grouped by no-break spaces), byte for byte what
// they are on a Polish system.
void TestCommandLine::polishFiguresWhateverTheLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::newRow("no LANG (cron)") << "";
    QTest::newRow("C.UTF-8") << "C.UTF-8";
    QTest::newRow("an English LANG") << "en_US.UTF-8";
}

void TestCommandLine::polishFiguresWhateverTheLocale()
{
    QFETCH(QString, lang);
    m_locale.clear();
    for (const char *name : {"LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"})
        m_locale.insert(QString::fromLatin1(name), QString());
    m_locale.insert(QStringLiteral("LANG"), lang);
    if (!lang.isEmpty())
        m_locale.insert(QStringLiteral("LC_ALL"), lang);
    const QString big = makeFile(QStringLiteral("plakat.prn"), 3145745);
    writeList(QString(), {'"' + big + "\" 0"});
    const int status = run({QStringLiteral("--send"), m_list});
    m_locale.clear();
    QCOMPARE(status, 0);
    const QStringList dirs = QDir(m_server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(dirs.size(), 1);
    // windows-1250, as the deployment names it: the no-break space is byte A0.
    QVERIFY2(fileContents(serverPath(dirs.first(), QStringLiteral("start.txt"))).contains("plakat.prn (rozmiar: 3\xA0" "145\xA0" "745)\r\n"),
             fileContents(serverPath(dirs.first(), QStringLiteral("start.txt"))).constData());
}

// On a terminal a long file's figures stand on one line, rewritten in place a few times a second:
// the file, the percent of the order, the bytes, the speed and the time left, ending at 100 %
// before the file's end is said on a line of its own.
void TestCommandLine::progressOnATerminal()
{
#ifdef Q_OS_WIN
    QSKIP("runs the program on a pseudo-terminal (posix_openpt); Windows has consoles instead (scripts/windows-smoke checks the program on one)");
#else
    // Large enough that the connections' buffers take only the start of it.
    const QString big = makeFile(QStringLiteral("plakat.prn"), 48000000);
    writeList(QString(), {'"' + big + "\" 0"});
    m_server->kill();
    m_server->faults = QStringList{QStringLiteral("slowdata:4000000")}; // a few seconds
    QVERIFY(m_server->restart());

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    QVERIFY(slave >= 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_stderrFd = slave;
    startProgram({QStringLiteral("--send"), m_list});
    m_stderrFd = -1;
    ::close(slave);
    QByteArray seen;
    const auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, n);
    };
    QElapsedTimer clock;
    clock.start();
    while (!m_process->waitForFinished(50) && clock.elapsed() < 60000)
        drain();
    drain();
    ::close(master);
    QCOMPARE(m_process->exitCode(), 0);
    m_process.reset();

    const QString out = QString::fromUtf8(seen);
    const qsizetype inPlace = out.count(QStringLiteral("\rplakat.prn  "));
    QVERIFY2(inPlace >= 3, qPrintable(out));
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\rplakat\\.prn  \\d+%  [0-9\u00A0]+ z 48\u00A0000\u00A0000 bajtów  "
                                                            "[0-9,]+ [KM]iB/s  pozostało \\d\\d:\\d\\d"))),
             qPrintable(out));
    // The last figures are the whole file's, and its end comes after the line is ended.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\rplakat\\.prn  100%  48\u00A0000\u00A0000 z [^\r\n]*\r?\n"
                                                            "plakat\\.prn: Przesłany"))),
             qPrintable(out));
#endif
}

// Outside a terminal (cron, a log file) nothing is rewritten in place: each file gets its lines,
// and a long file a line of figures every 30 s, so that the log shows that the send still lives
// without filling up.
void TestCommandLine::progressInALog()
{
    // About 44 s on the wire (the connections' buffers take a few MB of it at once): one figures
    // line, at 30 s.
    const QString big = makeFile(QStringLiteral("plakat.prn"), 44000000);
    writeList(QString(), {'"' + big + "\" 0"});
    m_server->kill();
    m_server->faults = QStringList{QStringLiteral("slowdata:1000000")};
    QVERIFY(m_server->restart());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(run({QStringLiteral("--send"), m_list}), 0);
    const qint64 seconds = clock.elapsed() / 1000;
    QVERIFY2(!m_errors.contains(u'\r'), qPrintable(m_errors));
    const QStringList lines = m_errors.split(u'\n', Qt::SkipEmptyParts);
    const QRegularExpression figures(QStringLiteral("^plakat\\.prn  \\d+%  [0-9\u00A0]+ z 44\u00A0000\u00A0000 bajtów  "
                                                    "[0-9,]+ [KM]iB/s  pozostało \\d\\d:\\d\\d$"));
    QStringList figureLines;
    for (const QString &line : lines)
        if (figures.match(line).hasMatch())
            figureLines << line;
    QVERIFY2(!figureLines.isEmpty(), qPrintable(m_errors));
    QVERIFY2(figureLines.size() <= seconds / 30, qPrintable(m_errors));
    const qsizetype started = lines.indexOf(QStringLiteral("Plik: plakat.prn"));
    const qsizetype ended = lines.indexOf(QStringLiteral("plakat.prn: Przesłany"));
    QVERIFY2(started >= 0 && ended > lines.indexOf(figureLines.last()) && lines.indexOf(figureLines.first()) > started,
             qPrintable(m_errors));
}

// --quiet: a night job's log holds only what went wrong and the last line.
void TestCommandLine::quietSaysOnlyTheEnd()
{
    const QString a = makeFile(QStringLiteral("ulotka.pdf"), 3000);
    writeList(QString(), {'"' + a + "\" 0"});
    QCOMPARE(run({QStringLiteral("--send"), m_list, QStringLiteral("--quiet")}), 0);
    const QStringList lines = m_errors.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral("zostało wysłane w całości.")), qPrintable(m_errors));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
