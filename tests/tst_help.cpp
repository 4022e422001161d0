// Help: the topic of each help context, the compiled help file the build makes and its pages,
// and the silence when there is no help file to show.
#include "HelpTestFixture.h"
#include "support/EventLoop.h"

// Follows a help request from its number to the page on the screen: the number becomes a topic
// address, the address is split into help file and page, and the help window shows that page out
// of the compiled file. Around this path it compares the built file with its sources in help/,
// checks the wording of the pages and tries the contents parser on small inputs. The fixture
// provides the sources, the program's messages and the path of the built file. Tests that need the
// built file or its reader skip without them. SetHelpFile changes a setting of the whole program,
// which several tests use to point the viewer elsewhere.
class TestHelp : public HelpTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls these three by name. Each hands on to the fixture's method, and the class name
    // in front is needed, since without it the method would call itself.
    void initTestCase() { HelpTestFixture::initTestCase(); }
    void init() { HelpTestFixture::init(); }
    void cleanupTestCase() { HelpTestFixture::cleanupTestCase(); }

    void topicOfContext_data();
    void topicOfContext();
    void helpFileNextToExecutable_data();
    void helpFileNextToExecutable();
    void builtFileHoldsEveryPage();
    void pagesAddressTheReaderFormally_data();
    void pagesAddressTheReaderFormally();
    void errorPageListsEveryMessage_data();
    void errorPageListsEveryMessage();
    void pagesQuoteOnlyTheProgramsMessages();
    void linksAndPicturesStayInsideTheFile();
    void pageViewLoadsOnlyFromTheFile_data();
    void pageViewLoadsOnlyFromTheFile();
    void contentsParser_data();
    void contentsParser();
    void helpFileInAFolderWithPolishLetters();
    void nothingShownWithoutAHelpFile_data();
    void nothingShownWithoutAHelpFile();
    void otherCommandsDoNothing_data();
    void otherCommandsDoNothing();
};

// ---------------------------------------------------------------------------------------------

void TestHelp::topicOfContext_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("topic");
    const QString f = QStringLiteral("/opt/zvp/zvp.chm");
    // The number is filled with zeros to five digits: 1 gives h00001 and 1000 gives h01000. 99999
    // just fits, and 123456 keeps all six digits instead of being cut.
    QTest::newRow("about box") << f << 1 << "/opt/zvp/zvp.chm::/h00001.htm";
    QTest::newRow("main window") << f << 100 << "/opt/zvp/zvp.chm::/h00100.htm";
    QTest::newRow("transfer") << f << 200 << "/opt/zvp/zvp.chm::/h00200.htm";
    QTest::newRow("settings") << f << 300 << "/opt/zvp/zvp.chm::/h00300.htm";
    QTest::newRow("file exists") << f << 500 << "/opt/zvp/zvp.chm::/h00500.htm";
    QTest::newRow("error box") << f << 1000 << "/opt/zvp/zvp.chm::/h01000.htm";
    QTest::newRow("five digits") << f << 99999 << "/opt/zvp/zvp.chm::/h99999.htm";
    QTest::newRow("six digits") << f << 123456 << "/opt/zvp/zvp.chm::/h123456.htm";
    QTest::newRow("polish path") << "/home/łucja/Pulpit/zvp.chm" << 300 << "/home/łucja/Pulpit/zvp.chm::/h00300.htm";
}

void TestHelp::topicOfContext()
{
    QFETCH(QString, file);
    QFETCH(int, context);
    QFETCH(QString, topic);
    QCOMPARE(HelpTopic(file, context), topic);

    QString splitFile;
    QString page;
    // The way back: splitting the address must give the same file and page that went into it, also
    // for a path with Polish letters.
    QVERIFY(HelpWindow::splitTopic(topic, &splitFile, &page));
    QCOMPARE(splitFile, file);
    // The expected page is cut from the address after its last "::", and the 2 skips the colons.
    // What remains keeps its slash, as in "/h00001.htm".
    QCOMPARE(page, topic.mid(topic.lastIndexOf(QLatin1String("::")) + 2));
}

void TestHelp::helpFileNextToExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("helpFile");
    // Only the last extension of the file name is replaced, so zvp.1.bin gives zvp.1.chm. A dot in
    // a folder name is no extension, so the path with jan.kowalski just gets .chm added.
    QTest::newRow("no extension") << "/opt/zvp/zvp" << "/opt/zvp/zvp.chm";
    QTest::newRow("extension") << "/opt/zvp/zvp.exe" << "/opt/zvp/zvp.chm";
    QTest::newRow("dot in a folder") << "/home/jan.kowalski/zvp" << "/home/jan.kowalski/zvp.chm";
    QTest::newRow("two dots") << "/opt/zvp/zvp.1.bin" << "/opt/zvp/zvp.1.chm";
    QTest::newRow("renamed") << "/usr/local/bin/zlecenia" << "/usr/local/bin/zlecenia.chm";
}

void TestHelp::helpFileNextToExecutable()
{
    QFETCH(QString, executable);
    QFETCH(QString, helpFile);
    QCOMPARE(HelpFileFor(executable), helpFile);

    // Until it is set otherwise, the help file is the one next to the running program.
    SetHelpFile(QString());
    QCOMPARE(HelpFile(), HelpFileFor(QCoreApplication::applicationFilePath()));
    // The name follows this test program, so the result is the same whether or not its own file
    // ends in .exe.
    QVERIFY(HelpFile().endsWith(QLatin1String("/tst_help.chm")));
}

// ---------------------------------------------------------------------------------------------

void TestHelp::builtFileHoldsEveryPage()
{
    if (m_helpFile.isEmpty())
        QSKIP("the help compiler is not installed: the build made no help file");
    if (!ChmFile::available())
        QSKIP("built without the chm reader library");
    ChmFile chm;
    QVERIFY2(chm.open(m_helpFile), qPrintable(m_helpFile));

    // Every topic page of the program's windows, and everything else the project lists, is in
    // the file byte for byte as written in help/.
    QStringList files = projectFiles();
    // The list comes from the project file, which could itself lack a page. The topic pages are
    // therefore also asked for by name.
    for (const char *topic : {"h00001.htm", "h00100.htm", "h00200.htm", "h00300.htm", "h00500.htm", "h01000.htm"})
        QVERIFY2(files.contains(QLatin1String(topic)), topic);
    // The contents file is named by an option of the project, so it is added here to be compared
    // like the rest.
    files << projectOption(QStringLiteral("Contents file"));
    for (const QString &file : std::as_const(files)) {
        // Paths inside the file begin with a slash, while the names in the project have none.
        const std::optional<QByteArray> stored = chm.read(QLatin1Char('/') + file);
        QVERIFY2(stored.has_value(), qPrintable(file));
        QCOMPARE(*stored, sourceFile(file));
        // Paths in the file are matched without regard to letter case.
        QVERIFY2(chm.contains(QLatin1Char('/') + file.toUpper()), qPrintable(file));
    }
    QCOMPARE(chm.contentsFile(), QLatin1Char('/') + projectOption(QStringLiteral("Contents file")));
    QCOMPARE(chm.defaultTopic(), QLatin1Char('/') + projectOption(QStringLiteral("Default topic")));
    QCOMPARE(chm.title(), projectOption(QStringLiteral("Title")));
    // No such page exists, so the read must give nothing. In the next check the page does exist,
    // but a path with ".." in it must not lead there.
    QVERIFY(!chm.read(QStringLiteral("/h00400.htm")));
    QVERIFY(!chm.read(QStringLiteral("/../h00100.htm")));

    // And the table of contents names every topic page.
    QStringList locals;
    // A std::function held by reference, because the lambda has to call itself for the entries
    // below each entry.
    std::function<void(const QList<HelpContentsEntry> &)> collect = [&](const QList<HelpContentsEntry> &entries) {
        for (const HelpContentsEntry &e : entries) {
            // The part after "#" names a place within the page. It is dropped so that an entry
            // such as "b.htm#x" counts for its page b.htm.
            locals << e.local.section(QLatin1Char('#'), 0, 0);
            collect(e.children);
        }
    };
    // The read needs no check of its own: the contents file was already found in the loop above,
    // and its name was compared just after it.
    collect(zvp::parseHelpContents(*chm.read(chm.contentsFile())));
    for (const char *topic : {"h00001.htm", "h00100.htm", "h00200.htm", "h00300.htm", "h00500.htm", "h01000.htm"})
        QVERIFY2(locals.contains(QLatin1String(topic)), topic);
}

void TestHelp::pagesAddressTheReaderFormally_data()
{
    QTest::addColumn<QString>("page");
    for (const QString &page : sourcePages())
        QTest::newRow(qPrintable(page)) << page;
}

void TestHelp::pagesAddressTheReaderFormally()
{
    // A shop writes to its customers as "Państwo": no "ty" and no second person singular, which
    // the pages once mixed in ("Twoim", "podaj", "jeśli chcesz").
    QFETCH(QString, page);
    const QString prose = pageProse(page);
    // A page from which no text was taken would pass the search below without being checked.
    QVERIFY(!prose.isEmpty());
    // Takes a list of whole words and also each word with a typical ending: "chcesz" matches as
    // "chc" and "esz". The Unicode option is needed so that Polish letters count as letters of a
    // word. Without it the word limits and \w would go wrong at a letter such as "ś".
    static const QRegularExpression informal(
        QStringLiteral("\\b(ty|cię|ciebie|tobie|tobą|twój|twoja|twoje|twojego|twojej|twojemu|twoim|twoich"
                       "|twoją|twoi|wasz|wasza|wasze|waszego|waszej|waszym|waszych"
                       "|podaj|wpisz|zaznacz|otwórz|przeciągnij|sprawdź|spróbuj|skontaktuj|kliknij"
                       "|wybierz|zapisz|dodaj|wyślij|zmień|popraw|zapytaj|naciśnij|poczekaj|zamknij"
                       "|upewnij|zobacz|użyj|uruchom|wróć|usuń|poproś|pamiętaj|wczytaj|załaduj"
                       "|zacznij|przerwij|zostaw|wyczyść|nadaj|podziel|zmniejsz|skopiuj|zgłoś"
                       "|\\w+(esz|isz|eś|aś|iłeś|ałeś))\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Words that only look like the second person.
    static const QStringList harmless{"gdzieś", "kiedyś", "ktoś", "coś", "mysz", "dziś", "klawisz",
                                      "wszystko", "jakiś", "czyjś", "niegdyś", "dotychczas"};
    // All the words are collected first, so that one failure names everything to be changed on the
    // page.
    QStringList found;
    for (QRegularExpressionMatchIterator it = informal.globalMatch(prose); it.hasNext();) {
        // "Gdzieś" fits the ending "eś" but is let through by the list above. The lookup is in
        // lower case because the search ignores case.
        const QString word = it.next().captured(0);
        if (!harmless.contains(word.toLower()))
            found << word;
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String(", "))));
}

void TestHelp::errorPageListsEveryMessage_data()
{
    QTest::addColumn<QString>("message");
    for (const auto &[name, message] : programMessages())
        QTest::newRow(qPrintable(name)) << message;
}

void TestHelp::errorPageListsEveryMessage()
{
    // "Komunikaty o błędach" quotes each message word for word, whole.
    QFETCH(QString, message);
    // The list is searched for an equal entry, so a message quoted in part or with other words is
    // not found.
    const QStringList quoted = quotedMessages(QStringLiteral("h01000.htm"));
    QVERIFY2(quoted.contains(message), qPrintable(message));
}

void TestHelp::pagesQuoteOnlyTheProgramsMessages()
{
    // A page that quotes a message quotes one the program shows, or a line of one; nothing the
    // program does not say (any more).
    QStringList lines;
    QStringList whole;
    // A message of two lines is kept in three forms: whole, and each line by itself. A page may
    // quote any of them.
    for (const auto &[name, message] : programMessages()) {
        whole << message;
        lines << message.split(QLatin1Char('\n'));
    }
    for (const QString &page : sourcePages())
        for (const QString &message : quotedMessages(page))
            QVERIFY2(whole.contains(message) || lines.contains(message),
                     qPrintable(page + QStringLiteral(": ") + message));
    // The test before finds each message on this page. As long as no two messages have the same
    // text, an equal count then leaves no room for a message quoted twice or for a single line
    // quoted apart.
    QCOMPARE(quotedMessages(QStringLiteral("h01000.htm")).size(), programMessages().size());
}

void TestHelp::linksAndPicturesStayInsideTheFile()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    ChmFile chm;
    QVERIFY(chm.open(m_helpFile));

    // Every link, picture and style sheet of every page points at something inside the file;
    // a link to a place in a page finds that place.
    const QRegularExpression reference(QStringLiteral("(?:href|src)=\"([^\"]+)\""));
    int checked = 0;
    const QStringList entries = chm.entries();
    for (const QString &page : entries) {
        // The entries include pictures and other files, which hold no links to follow.
        if (!page.endsWith(QLatin1String(".htm")))
            continue;
        const QString text = QString::fromUtf8(*chm.read(page));
        for (const QRegularExpressionMatch &m : reference.globalMatch(text)) {
            // Resolved against the page as a viewer would do it: "images/zvp.png" on "/h00300.htm"
            // becomes "/images/zvp.png", and a bare "#x" stays on the page itself.
            const QUrl target = zvp::HelpBrowser::pageUrl(page).resolved(QUrl(m.captured(1)));
            const QString where = page + QStringLiteral(" -> ") + m.captured(1);
            // An absolute address keeps its own scheme when resolved, so a link to the web or to a
            // local file is caught here.
            QCOMPARE(target.scheme(), QStringLiteral("chm"));
            const std::optional<QByteArray> data = chm.read(target.path());
            QVERIFY2(data.has_value(), qPrintable(where));
            // Looks for the attribute as text, so a place in a page has to be marked with
            // name="..." in double quotes.
            if (target.hasFragment())
                QVERIFY2(data->contains(QByteArray("name=\"" + target.fragment().toUtf8() + "\"")), qPrintable(where));
            ++checked;
        }
    }
    // Guards against a search that finds no references and so checks nothing.
    QVERIFY(checked > 20);
}

void TestHelp::pageViewLoadsOnlyFromTheFile_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // the file of help/ that comes back; empty: nothing
    QTest::newRow("picture, relative") << int(QTextDocument::ImageResource) << "images/zvp.png" << "images/zvp.png";
    QTest::newRow("style sheet") << int(QTextDocument::StyleSheetResource) << "styl.css" << "styl.css";
    QTest::newRow("page, absolute") << int(QTextDocument::HtmlResource) << "chm:/h00500.htm" << "h00500.htm";
    QTest::newRow("other case") << int(QTextDocument::ImageResource) << "IMAGES/ZVP.PNG" << "images/zvp.png";
    // From here on the view must give nothing back: neither for a way up out of the file, nor for
    // another scheme, nor for a picture the file does not hold.
    QTest::newRow("up and out") << int(QTextDocument::ImageResource) << "../../../../etc/hostname" << "";
    QTest::newRow("local file") << int(QTextDocument::ImageResource) << "file:///etc/hostname" << "";
    QTest::newRow("web") << int(QTextDocument::ImageResource) << "http://127.0.0.1:9/x.png" << "";
    QTest::newRow("missing picture") << int(QTextDocument::ImageResource) << "images/brak.png" << "";
}

void TestHelp::pageViewLoadsOnlyFromTheFile()
{
    QFETCH(int, type);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    // The viewer opens later, from the event loop, hence the wait. It has to show a page first,
    // because the relative addresses in the rows are taken from that page.
    AppHelp(1, 1);
    QTRY_VERIFY(helpShown());
    HelpWindow *help = helpWindow();
    QCOMPARE(help->currentPage(), QStringLiteral("/h00001.htm"));

    const QVariant loaded = help->browser()->loadResource(type, QUrl(url));
    // An invalid QVariant is how the view says that it loaded nothing.
    if (expected.isEmpty())
        QVERIFY2(!loaded.isValid(), qPrintable(loaded.toString()));
    else
        QCOMPARE(loaded.toByteArray(), sourceFile(expected));
}

void TestHelp::contentsParser_data()
{
    QTest::addColumn<QByteArray>("hhc");
    // The tree as one line of text: each entry is its name with the page in round brackets,
    // followed by its children in square brackets.
    QTest::addColumn<QString>("tree");
    const QByteArray a = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></OBJECT>";
    const QByteArray b = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"B\"><param name=\"Local\" value=\"b.htm#x\"></OBJECT>";
    const QByteArray c = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"C\"><param name=\"Local\" value=\"c.htm\"></OBJECT>";
    QTest::newRow("flat") << "<UL>" + a + b + "</UL>" << "A(a.htm) B(b.htm#x)";
    // A list that opens after an entry holds that entry's children. C therefore appears twice:
    // once two levels down, under B, and once more at the top after both inner lists have closed.
    QTest::newRow("nested") << "<UL>" + a + "<UL>" + b + "<UL>" + c + "</UL></UL>" + c + "</UL>"
                            << "A(a.htm)[B(b.htm#x)[C(c.htm)]] C(c.htm)";
    // This object also has a Name, but its type is not the one for entries, so X must not appear
    // in the tree.
    QTest::newRow("site properties skipped")
        << "<OBJECT type=\"text/site properties\"><param name=\"Name\" value=\"X\"></OBJECT><UL>" + a + "</UL>" << "A(a.htm)";
    // The input is wrapped in QByteArray because QtTest stores a bare literal as a QString, which
    // does not fit the column.
    QTest::newRow("lower case, single quotes, bare values")
        << QByteArray("<ul><li><object type='text/sitemap'><param name=name value=Alfa><param name='local' value=a.htm></object></ul>")
        << "Alfa(a.htm)";
    // Covers named, decimal and hexadecimal entities, then letters as UTF-8 bytes. The "d" of
    // "łódź" is written \x64, since a plain d after \xb3 would be read as one more digit of that
    // escape.
    QTest::newRow("entities and utf-8")
        << QByteArray("<meta charset=\"utf-8\"><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Tom &amp; Jerry &#321;&#x105;ka &quot;&lt;&gt;\">"
                      "<param name=\"Local\" value=\"t.htm\"></OBJECT><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Pomoc \xc5\x82\xc3\xb3\x64\xc5\xba\"><param name=\"Local\" value=\"p.htm\"></OBJECT></UL>")
        << QStringLiteral("Tom & Jerry Łąka \"<>(t.htm) Pomoc łódź(p.htm)");
    QTest::newRow("windows-1250 by meta")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\"><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"\xa3\xf3\x64\x9f\"><param name=\"Local\" value=\"l.htm\"></OBJECT></UL>")
        << QStringLiteral("Łódź(l.htm)");
    // Nothing names the encoding here, and the bytes are not valid UTF-8, since \xbf cannot begin
    // a character. The Polish letters are expected all the same.
    QTest::newRow("8-bit code page without meta")
        << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Za\xbf\xf3\xb3\xe6\"><param name=\"Local\" value=\"z.htm\"></OBJECT></UL>")
        << QStringLiteral("Zażółć(z.htm)");
    // An entry without a page stays in the tree with empty brackets, because its children hang on
    // it.
    QTest::newRow("heading without page") << "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Rozdział\"></OBJECT><UL>" + a + "</UL></UL>"
                                          << QStringLiteral("Rozdział()[A(a.htm)]");
    QTest::newRow("commented out") << "<UL><!-- " + b + " -->" + a + "</UL>" << "A(a.htm)";
    // The end of the input closes whatever is still open, so B stays a child of A.
    QTest::newRow("unclosed lists") << "<UL>" + a + "<UL>" + b << "A(a.htm)[B(b.htm#x)]";
    // A closing tag with no open list must not lead above the top level: both entries still end up
    // there.
    QTest::newRow("stray closing list") << "</UL></UL>" + a + "</UL>" + b << "A(a.htm) B(b.htm#x)";
    // The second object breaks off inside a tag. It is dropped, and the entry before it is kept.
    QTest::newRow("truncated in a tag") << "<UL>" + a + "<LI><OBJECT type=\"text/sitemap\"><param name=\"Na" << "A(a.htm)";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestHelp::contentsParser()
{
    QFETCH(QByteArray, hhc);
    QFETCH(QString, tree);
    QCOMPARE(flatten(zvp::parseHelpContents(hhc)), tree);
}

// ---------------------------------------------------------------------------------------------

void TestHelp::helpFileInAFolderWithPolishLetters()
{
    // The program may be installed anywhere, also in a user's "Pulpit/Zlecenia – łódź" folder.
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    const QString folder = m_temp.filePath(QStringLiteral("Zlecenia – łódź żółć"));
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/zvp.chm");
    // QFile::copy does not overwrite, so a copy left in the folder would make it fail.
    QFile::remove(copy);
    QVERIFY(QFile::copy(m_helpFile, copy));
    // Only the path counts: no program needs to exist in the folder for the help file's name to be
    // formed from it.
    SetHelpFile(HelpFileFor(folder + QStringLiteral("/zvp")));
    QCOMPARE(HelpFile(), copy);

    AppHelp(1, 500);
    QTRY_VERIFY(helpShown());
    QCOMPARE(helpWindow()->helpFile(), copy);
    QCOMPARE(helpWindow()->currentPage(), QStringLiteral("/h00500.htm"));
    // The title comes from the page's own text, so this shows that the page was really loaded and
    // not just named as current.
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(QStringLiteral("h00500.htm")));
}

void TestHelp::nothingShownWithoutAHelpFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("percent"); // of the real help file that is left, for "cut"
    QTest::newRow("no file") << "missing" << 0;
    QTest::newRow("empty file") << "empty" << 0;
    QTest::newRow("not a help file") << "text" << 0;
    QTest::newRow("a folder") << "folder" << 0;
    // A help file cut short (a broken copy, a full disk at installation) would show pages of
    // zeros and stale blocks: it counts as no help file.
    QTest::newRow("cut in the header") << "cut" << 1;
    QTest::newRow("cut to a quarter") << "cut" << 25;
    QTest::newRow("cut in half") << "cut" << 50;
    QTest::newRow("cut at the end") << "cut" << 99;
}

void TestHelp::nothingShownWithoutAHelpFile()
{
    QFETCH(QString, kind);
    QFETCH(int, percent);
    // The percentage is part of the name, so that the cut files do not overwrite each other:
    // cut25.chm, cut50.chm.
    const QString path = m_temp.filePath(kind + QString::number(percent) + QStringLiteral(".chm"));
    // The folder's name also ends in .chm, so it is not enough for the viewer to find that the
    // path exists.
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind != QLatin1String("missing")) {
        // For "empty" nothing is written, and opening alone creates the file. The end of this
        // block closes it, so its bytes are on the disk before the viewer is asked.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text begins with ITSF, the mark of a real help file, and is 5400 bytes long. Neither
        // the mark nor some length may be enough to be accepted.
        if (kind == QLatin1String("text"))
            f.write(QByteArray("ITSF this is no help file\r\n").repeated(200));
        if (kind == QLatin1String("cut")) {
            if (m_helpFile.isEmpty())
                QSKIP("no help file to cut");
            QFile whole(m_helpFile);
            QVERIFY(whole.open(QIODevice::ReadOnly));
            const QByteArray bytes = whole.readAll();
            // Multiplied before it is divided, because percent / 100 alone would be 0 in whole
            // numbers. A file of 10000 bytes cut to 25 percent keeps 2500.
            f.write(bytes.left(bytes.size() * percent / 100));
        }
    }
    SetHelpFile(path);

    // Has to exist before the first request, since what it records is expected to be empty at the
    // end.
    ModalWatcher watcher;
    ContextWindow w(300);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    for (int i = 0; i < 2; ++i) { // the second request finds the viewer already looked for
        bool callHelp = true;
        // The request counts as handled even with nothing to show: the result is true and callHelp
        // is turned off.
        QVERIFY(AppHelp(1, 300, callHelp));
        QVERIFY(!callHelp);
        // Set again, because the call above has cleared it and the next check would otherwise pass
        // on the old value.
        callHelp = true;
        QVERIFY(AppHelp(0, 0, callHelp));
        QVERIFY(!callHelp);
        // The third way to ask for help, with the key in a window that has a help context of its
        // own.
        QTest::keyClick(w.edit, Qt::Key_F1);
    }
    // A window or a box that the requests queued has come by now.
    QVERIFY(deliverPosted());
    QVERIFY(!helpShown());
    QVERIFY(watcher.texts.isEmpty());
    QVERIFY(watcher.dialogs.isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestHelp::otherCommandsDoNothing_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("data");
    // Command 0 is answered with data 0 in the test above. With other data it has to do nothing.
    QTest::newRow("contents with data") << 0 << 100;
    QTest::newRow("command 2") << 2 << 100;
    QTest::newRow("close-all number") << 0x12 << 0;
    // The largest value that the quint16 in the call can hold.
    QTest::newRow("largest command") << 0xFFFF << 0;
}

void TestHelp::otherCommandsDoNothing()
{
    QFETCH(int, command);
    QFETCH(int, data);
    bool callHelp = true;
    QVERIFY(AppHelp(quint16(command), data, callHelp));
    QVERIFY(!callHelp);
    // Lets a window that the call may have queued appear before the check that there is none.
    QCoreApplication::processEvents();
    QVERIFY(!helpShown());
}

// The help window and the modal boxes are widgets, so this program needs a full GUI application.
QTEST_MAIN(TestHelp)
#include "tst_help.moc"
