// Help: the topic of each help context, the compiled help file the build makes, the help window
// that F1 and "Spis treści" open, and the silence when there is no help file to show.
#include "app/HelpLoader.h"
#include "app/UAbout.h"
#include "app/UFiles.h"
#include "app/UMain.h"
#include "settings/UUstawienia.h"
#include "transfer/UIstnieje.h"
#include "transfer/UTransfer.h"
#include "app/OrderView.h"
#include "ui/ChmFile.h"
#include "ui/HelpWindow.h"
#include "ui/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "support/ModalWatcher.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

using zvp::ChmFile;
using zvp::HelpContentsEntry;
using zvp::HelpWindow;

namespace {

const QString helpSources = QStringLiteral(ZVP_SOURCE_DIR "/help");

QByteArray sourceFile(const QString &relative)
{
    QFile f(helpSources + QLatin1Char('/') + relative);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The <title> of a help page as written in help/.
QString sourceTitle(const QString &page)
{
    const QString text = QString::fromUtf8(sourceFile(page));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("<title>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption).match(text);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// Everything the help project lists in its [FILES] section.
QStringList projectFiles()
{
    QStringList files;
    bool inFiles = false;
    const QStringList lines = QString::fromUtf8(sourceFile(QStringLiteral("zvp.hhp"))).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inFiles = line.compare(QLatin1String("[FILES]"), Qt::CaseInsensitive) == 0;
        else if (inFiles && !line.isEmpty())
            files << line;
    }
    return files;
}

QString projectOption(const QString &name)
{
    const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(name)),
                                QRegularExpression::MultilineOption);
    return re.match(QString::fromUtf8(sourceFile(QStringLiteral("zvp.hhp")))).captured(1).trimmed();
}

HelpWindow *helpWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *help = qobject_cast<HelpWindow *>(w))
            return help;
    return nullptr;
}

bool helpShown()
{
    const HelpWindow *help = helpWindow();
    return help && help->isVisible();
}

// The help pages written in help/.
QStringList sourcePages()
{
    return QDir(helpSources).entryList({QStringLiteral("*.htm")}, QDir::Files, QDir::Name);
}

// A page's own prose, as the reader meets it: without the markup, and without the texts it quotes
// from the program (menu commands, buttons and messages, which the page sets in bold or in cells
// and spans of the classes "polecenie" and "komunikat").
QString pageProse(const QString &page)
{
    QString text = QString::fromUtf8(sourceFile(page));
    const auto cut = [&text](const QString &pattern) {
        text.remove(QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption
                                                    | QRegularExpression::DotMatchesEverythingOption));
    };
    cut(QStringLiteral("<head>.*?</head>"));
    cut(QStringLiteral("<b>.*?</b>"));
    cut(QStringLiteral("<(td|span|p|li)\\s+class=\"(polecenie|komunikat)\">.*?</\\1>"));
    cut(QStringLiteral("<[^>]*>"));
    text.replace(QStringLiteral("&ndash;"), QStringLiteral("–"));
    return text.simplified();
}

// Every message the program can show, as its box shows it (lines joined by "\n"), with "…" where
// the program puts a path, a file name, a server or a setting's name. Where the program builds a
// text in a function of its own, the text comes from that function.
QList<std::pair<QString, QString>> programMessages()
{
    const QString any = QStringLiteral("…");
    const auto box = [](const QString &text) { return zvp::boxText(text); };
    // The texts about a file that is not a plain file name the file's path: take a real folder
    // and a device, and put "…" for the path.
    const QString folder = QDir::tempPath();
    const QString device = QStringLiteral("/dev/null");
    QString notAFolder = box(NotRegularFileText(folder));
    notAFolder.replace(folder, any);
    QString notAFile = box(NotRegularFileText(device));
    notAFile.replace(device, any);
    QList<std::pair<QString, QString>> m{
        {"folder", notAFolder},
        {"device, pipe or socket", notAFile},
        {"duplicate", any + ":\nPlik jest już na liście do wysłania"},
        {"reserved name", "Nie można wysyłać plików o nazwach START.TXT i KONIEC.TXT\nTo są nazwy zastrzeżone dla programu"},
        {"backslash", any + ":\nNie można wysyłać plików, których nazwa zawiera znak \\\n"
                             "Serwer drukarni mógłby odczytać taką nazwę jako ścieżkę"},
        {"file too large", box(FileSizeLimitText(any))},
        {"list too large", box(TotalSizeLimitText(any))},
        {"file outgrew the limit", box(FileSizeLimitText(any, "Plik powiększył się po dodaniu do listy."))},
        {"files outgrew the limit", box(TotalSizeLimitText(any, "Pliki powiększyły się po dodaniu do listy."))},
        {"list not written", "Wystąpiły błędy podczas zapisu do pliku"},
        {"list not read", "Wystąpiły błędy podczas odczytu pliku"},
        {"not a list", "Wystąpiły błędy podczas odczytu pliku\n" + any
                           + ":\nTo nie jest zestaw plików (pierwszy wiersz nie jest nazwą zlecenia)"},
        {"setting of a wrong type", zvp::SettingsStore::invalidTypeText(any)},
        {"no company", "Nazwa użytkownika (firma) nie może być pusta!"},
        {"no e-mail", "Adres e-mail użytkownika nie może być pusty!"},
        {"e-mail without @", "Taki adres e-mail nie istnieje!"},
        {"nothing to send", "Nie ma plików do wysłania!"},
        {"upload failed", "Błąd komunikacji z serwerem drukarni"},
        {"line break in a name", "Pliku „" + any + "” nie można wysłać: jego nazwa zawiera znak końca wiersza.\n"
                                 "Zmień nazwę pliku i dodaj go do listy ponownie."},
    };
    const QString refused = QStringLiteral("\nZe względów bezpieczeństwa zamówienie nie zostało wysłane. "
                                           "Prosimy o kontakt z drukarnią.");
    for (const QString &reason : QStringList{QStringLiteral("nie odpowiada"), QStringLiteral("nie akceptuje nazwy"),
                                  QStringLiteral("nie akceptuje hasła"), QStringLiteral("nie akceptuje typu połączenia"),
                                  QStringLiteral("nie akceptuje katalogu zleceń"),
                                  QStringLiteral("nie akceptuje identyfikatora zlecenia"),
                                  QString("nie oferuje połączenia szyfrowanego (TLS)." + refused),
                                  QString("nie przeszedł weryfikacji: nie można potwierdzić, że jest to serwer drukarni." + refused),
                                  QStringLiteral("wymaga połączenia szyfrowanego (TLS), które w tej instalacji programu "
                                                 "nie jest włączone.\nProsimy o kontakt z drukarnią.")})
        m.append({QStringLiteral("connection: ") + reason.section(QLatin1Char('.'), 0, 0),
                  "Błąd połączenia z serwerem drukarni:\nSerwer " + any + ' ' + reason});
    return m;
}

// The messages a page quotes: its cells and spans of the class "komunikat", one message per
// paragraph (two line breaks part two messages in one cell), lines as the box shows them.
QStringList quotedMessages(const QString &page)
{
    QStringList messages;
    static const QRegularExpression quote(
        QStringLiteral("<(td|span)\\s+class=\"komunikat\">(.*?)</\\1>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    for (QRegularExpressionMatchIterator it = quote.globalMatch(QString::fromUtf8(sourceFile(page))); it.hasNext();) {
        // Line breaks of the page source are blanks; <br> is a line break of the message.
        QString cell = it.next().captured(2).simplified();
        cell.replace(QRegularExpression(QStringLiteral("<br>\\s*<br>"), QRegularExpression::CaseInsensitiveOption),
                     QStringLiteral("\x1f"));
        cell.replace(QRegularExpression(QStringLiteral("<br>"), QRegularExpression::CaseInsensitiveOption),
                     QStringLiteral("\n"));
        cell.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        cell.replace(QStringLiteral("&ndash;"), QStringLiteral("–")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        for (const QString &message : cell.split(QLatin1Char('\x1f'))) {
            QStringList lines = message.split(QLatin1Char('\n'));
            for (QString &line : lines)
                line = line.simplified();
            messages << lines.join(QLatin1Char('\n'));
        }
    }
    return messages;
}

// "Name(local)[children]" for every entry, to compare whole trees in one line.
QString flatten(const QList<HelpContentsEntry> &entries)
{
    QStringList parts;
    for (const HelpContentsEntry &e : entries) {
        QString part = e.name + QLatin1Char('(') + e.local + QLatin1Char(')');
        if (!e.children.isEmpty())
            part += QLatin1Char('[') + flatten(e.children) + QLatin1Char(']');
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

// A window like the program's: a help context and an edit field with the focus.
struct ContextWindow
{
    explicit ContextWindow(int context)
    {
        zvp::setHelpContext(&window, context);
        auto *layout = new QVBoxLayout(&window);
        edit = new QLineEdit(&window);
        layout->addWidget(edit);
        window.show();
        window.activateWindow();
        edit->setFocus();
    }
    QWidget window;
    QLineEdit *edit = nullptr;
};

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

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

    void f1OpensTheTopicOfTheWindow_data();
    void f1OpensTheTopicOfTheWindow();
    void f1InsideModalWindows_data();
    void f1InsideModalWindows();
    void f1InTheProgramsWindows_data();
    void f1InTheProgramsWindows();
    void f1InTheTransferDialogAndItsErrorBox();
    void helpStaysUsableOverAnErrorBox();
    void contentsCommandShowsTheTableOfContents();
    void linkInAPageOpensThePage();

    void helpFileInAFolderWithPolishLetters();
    void nothingShownWithoutAHelpFile_data();
    void nothingShownWithoutAHelpFile();
    void otherCommandsDoNothing_data();
    void otherCommandsDoNothing();

private:
    QString m_helpFile;
    QTemporaryDir m_temp;
};

void TestHelp::initTestCase()
{
#ifdef ZVP_HELP_FILE
    m_helpFile = QStringLiteral(ZVP_HELP_FILE);
#endif
    InstallHelpKeyFilter();
}

void TestHelp::init()
{
    CloseHelp();
    QTRY_VERIFY(!helpWindow());
    SetHelpFile(m_helpFile);
}

void TestHelp::cleanupTestCase()
{
    CloseHelp();
    SetHelpFile(QString());
}

// ---------------------------------------------------------------------------------------------

void TestHelp::topicOfContext_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("topic");
    const QString f = QStringLiteral("/opt/zvp/zvp.chm");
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
    QVERIFY(HelpWindow::splitTopic(topic, &splitFile, &page));
    QCOMPARE(splitFile, file);
    QCOMPARE(page, topic.mid(topic.lastIndexOf(QLatin1String("::")) + 2));
}

void TestHelp::helpFileNextToExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("helpFile");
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
    for (const char *topic : {"h00001.htm", "h00100.htm", "h00200.htm", "h00300.htm", "h00500.htm", "h01000.htm"})
        QVERIFY2(files.contains(QLatin1String(topic)), topic);
    files << projectOption(QStringLiteral("Contents file"));
    for (const QString &file : std::as_const(files)) {
        const std::optional<QByteArray> stored = chm.read(QLatin1Char('/') + file);
        QVERIFY2(stored.has_value(), qPrintable(file));
        QCOMPARE(*stored, sourceFile(file));
        // Paths in the file are matched without regard to letter case.
        QVERIFY2(chm.contains(QLatin1Char('/') + file.toUpper()), qPrintable(file));
    }
    QCOMPARE(chm.contentsFile(), QLatin1Char('/') + projectOption(QStringLiteral("Contents file")));
    QCOMPARE(chm.defaultTopic(), QLatin1Char('/') + projectOption(QStringLiteral("Default topic")));
    QCOMPARE(chm.title(), projectOption(QStringLiteral("Title")));
    QVERIFY(!chm.read(QStringLiteral("/h00400.htm")));
    QVERIFY(!chm.read(QStringLiteral("/../h00100.htm")));

    // And the table of contents names every topic page.
    QStringList locals;
    std::function<void(const QList<HelpContentsEntry> &)> collect = [&](const QList<HelpContentsEntry> &entries) {
        for (const HelpContentsEntry &e : entries) {
            locals << e.local.section(QLatin1Char('#'), 0, 0);
            collect(e.children);
        }
    };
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
    QVERIFY(!prose.isEmpty());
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
    QStringList found;
    for (QRegularExpressionMatchIterator it = informal.globalMatch(prose); it.hasNext();) {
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
    const QStringList quoted = quotedMessages(QStringLiteral("h01000.htm"));
    QVERIFY2(quoted.contains(message), qPrintable(message));
}

void TestHelp::pagesQuoteOnlyTheProgramsMessages()
{
    // A page that quotes a message quotes one the program shows, or a line of one; nothing the
    // program does not say (any more).
    QStringList lines;
    QStringList whole;
    for (const auto &[name, message] : programMessages()) {
        whole << message;
        lines << message.split(QLatin1Char('\n'));
    }
    for (const QString &page : sourcePages())
        for (const QString &message : quotedMessages(page))
            QVERIFY2(whole.contains(message) || lines.contains(message),
                     qPrintable(page + QStringLiteral(": ") + message));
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
        if (!page.endsWith(QLatin1String(".htm")))
            continue;
        const QString text = QString::fromUtf8(*chm.read(page));
        for (const QRegularExpressionMatch &m : reference.globalMatch(text)) {
            const QUrl target = zvp::HelpBrowser::pageUrl(page).resolved(QUrl(m.captured(1)));
            const QString where = page + QStringLiteral(" -> ") + m.captured(1);
            QCOMPARE(target.scheme(), QStringLiteral("chm"));
            const std::optional<QByteArray> data = chm.read(target.path());
            QVERIFY2(data.has_value(), qPrintable(where));
            if (target.hasFragment())
                QVERIFY2(data->contains(QByteArray("name=\"" + target.fragment().toUtf8() + "\"")), qPrintable(where));
            ++checked;
        }
    }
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
    AppHelp(1, 1);
    QTRY_VERIFY(helpShown());
    HelpWindow *help = helpWindow();
    QCOMPARE(help->currentPage(), QStringLiteral("/h00001.htm"));

    const QVariant loaded = help->browser()->loadResource(type, QUrl(url));
    if (expected.isEmpty())
        QVERIFY2(!loaded.isValid(), qPrintable(loaded.toString()));
    else
        QCOMPARE(loaded.toByteArray(), sourceFile(expected));
}

void TestHelp::contentsParser_data()
{
    QTest::addColumn<QByteArray>("hhc");
    QTest::addColumn<QString>("tree");
    const QByteArray a = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></OBJECT>";
    const QByteArray b = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"B\"><param name=\"Local\" value=\"b.htm#x\"></OBJECT>";
    const QByteArray c = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"C\"><param name=\"Local\" value=\"c.htm\"></OBJECT>";
    QTest::newRow("flat") << "<UL>" + a + b + "</UL>" << "A(a.htm) B(b.htm#x)";
    QTest::newRow("nested") << "<UL>" + a + "<UL>" + b + "<UL>" + c + "</UL></UL>" + c + "</UL>"
                            << "A(a.htm)[B(b.htm#x)[C(c.htm)]] C(c.htm)";
    QTest::newRow("site properties skipped")
        << "<OBJECT type=\"text/site properties\"><param name=\"Name\" value=\"X\"></OBJECT><UL>" + a + "</UL>" << "A(a.htm)";
    QTest::newRow("lower case, single quotes, bare values")
        << QByteArray("<ul><li><object type='text/sitemap'><param name=name value=Alfa><param name='local' value=a.htm></object></ul>")
        << "Alfa(a.htm)";
    QTest::newRow("entities and utf-8")
        << QByteArray("<meta charset=\"utf-8\"><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Tom &amp; Jerry &#321;&#x105;ka &quot;&lt;&gt;\">"
                      "<param name=\"Local\" value=\"t.htm\"></OBJECT><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Pomoc \xc5\x82\xc3\xb3\x64\xc5\xba\"><param name=\"Local\" value=\"p.htm\"></OBJECT></UL>")
        << QStringLiteral("Tom & Jerry Łąka \"<>(t.htm) Pomoc łódź(p.htm)");
    QTest::newRow("windows-1250 by meta")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\"><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"\xa3\xf3\x64\x9f\"><param name=\"Local\" value=\"l.htm\"></OBJECT></UL>")
        << QStringLiteral("Łódź(l.htm)");
    QTest::newRow("8-bit code page without meta")
        << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Za\xbf\xf3\xb3\xe6\"><param name=\"Local\" value=\"z.htm\"></OBJECT></UL>")
        << QStringLiteral("Zażółć(z.htm)");
    QTest::newRow("heading without page") << "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Rozdział\"></OBJECT><UL>" + a + "</UL></UL>"
                                          << QStringLiteral("Rozdział()[A(a.htm)]");
    QTest::newRow("commented out") << "<UL><!-- " + b + " -->" + a + "</UL>" << "A(a.htm)";
    QTest::newRow("unclosed lists") << "<UL>" + a + "<UL>" + b << "A(a.htm)[B(b.htm#x)]";
    QTest::newRow("stray closing list") << "</UL></UL>" + a + "</UL>" + b << "A(a.htm) B(b.htm#x)";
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

void TestHelp::f1OpensTheTopicOfTheWindow_data()
{
    QTest::addColumn<int>("context");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("page"); // empty: no help
    QTest::newRow("about box") << 1 << 0 << "h00001.htm";
    QTest::newRow("main window") << 100 << 0 << "h00100.htm";
    QTest::newRow("transfer") << 200 << 0 << "h00200.htm";
    QTest::newRow("settings") << 300 << 0 << "h00300.htm";
    QTest::newRow("file exists") << 500 << 0 << "h00500.htm";
    QTest::newRow("keypad F1") << 300 << int(Qt::KeypadModifier) << "h00300.htm";
    QTest::newRow("shift F1 is not help") << 300 << int(Qt::ShiftModifier) << "";
    QTest::newRow("window without a context") << 0 << 0 << "";
}

void TestHelp::f1OpensTheTopicOfTheWindow()
{
    QFETCH(int, context);
    QFETCH(int, modifiers);
    QFETCH(QString, page);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    ModalWatcher watcher;
    ContextWindow w(context);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));

    QTest::keyClick(w.edit, Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
    if (page.isEmpty()) {
        QCoreApplication::processEvents();
        QVERIFY(!helpShown());
    } else {
        QTRY_VERIFY(helpShown());
        HelpWindow *help = helpWindow();
        QCOMPARE(help->helpFile(), m_helpFile);
        QCOMPARE(help->currentPage(), QLatin1Char('/') + page);
        QCOMPARE(help->browser()->documentTitle(), sourceTitle(page));
        QVERIFY(!help->browser()->toPlainText().isEmpty());
    }
    QVERIFY(watcher.texts.isEmpty());
}

void TestHelp::f1InsideModalWindows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("pages"); // shown after each F1, in order
    QTest::newRow("error box") << "error box" << QStringList{"/h01000.htm"};
    QTest::newRow("modal dialog") << "dialog" << QStringList{"/h00500.htm"};
    QTest::newRow("error box over a dialog") << "error box over dialog"
                                             << QStringList{"/h00500.htm", "/h01000.htm", "/h00500.htm"};
}

void TestHelp::f1InsideModalWindows()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, pages);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    ContextWindow main(100);
    QVERIFY(QTest::qWaitForWindowExposed(&main.window));

    // F1 goes to the modal window that has the keyboard; the watcher then records what the help
    // window shows and closes the modal window (the dialog of the last row first raises an error
    // box over itself, and is answered again once the box is gone).
    QStringList shown;
    bool boxRaised = false;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        QWidget *target = modal->focusWidget() ? modal->focusWidget() : modal;
        QTest::keyClick(target, Qt::Key_F1);
        HelpWindow *help = helpWindow();
        shown << (help && help->isVisible() ? help->currentPage() : QStringLiteral("nothing"));
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->accept();
        } else if (kind == QLatin1String("error box over dialog") && !boxRaised) {
            boxRaised = true;
            watcher.leaveOpen(modal); // answered again once the box is gone
            QTimer::singleShot(0, modal, [modal] {
                zvp::ShowErrorBox(modal, QStringLiteral("Wystąpiły błędy podczas odczytu pliku"));
            });
        } else {
            static_cast<QDialog *>(modal)->reject();
        }
    });

    if (kind == QLatin1String("error box")) {
        zvp::ShowErrorBox(&main.window, QStringLiteral("Nie ma plików do wysłania!"));
    } else {
        QDialog dialog(&main.window);
        zvp::setHelpContext(&dialog, 500);
        auto *edit = new QLineEdit(&dialog);
        edit->setFocus();
        dialog.exec();
    }
    QCOMPARE(shown, pages);
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(pages.last().mid(1)));
}

void TestHelp::f1InTheProgramsWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("page");
    QTest::newRow("main window, file list") << "list" << "/h00100.htm";
    QTest::newRow("main window, order note") << "note" << "/h00100.htm";
    QTest::newRow("main window, Spis treści") << "contents" << "/wstep.htm";
    QTest::newRow("about box") << "about" << "/h00001.htm";
    QTest::newRow("settings dialog") << "settings" << "/h00300.htm";
    QTest::newRow("file-exists dialog") << "exists" << "/h00500.htm";
}

void TestHelp::f1InTheProgramsWindows()
{
    QFETCH(QString, window);
    QFETCH(QString, page);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    QCOMPARE(QLatin1Char('/') + projectOption(QStringLiteral("Default topic")), QStringLiteral("/wstep.htm"));

    TForm1 main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QString shown;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_F1);
        if (HelpWindow *help = helpWindow(); help && help->isVisible())
            shown = help->currentPage();
        static_cast<QDialog *>(modal)->reject();
    });

    if (window == QLatin1String("list") || window == QLatin1String("note")) {
        QWidget *target = window == QLatin1String("list") ? static_cast<QWidget *>(main.ListaPlikow) : main.TrescZlecenia;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_F1);
    } else if (window == QLatin1String("contents")) {
        main.menuCommand(QStringLiteral("Spistresci"))->trigger();
    } else if (window == QLatin1String("about")) {
        TAboutBox about(&main);
        about.exec();
    } else if (window == QLatin1String("settings")) {
        TFUstawienia settings(&main);
        settings.exec();
    } else {
        TFExists exists(&main);
        exists.AskWhatToDo(QStringLiteral("ulotka.pdf"), 100, 200);
    }
    if (shown.isEmpty() && helpShown())
        shown = helpWindow()->currentPage();
    QCOMPARE(shown, page);
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(page.mid(1)));
}

void TestHelp::f1InTheTransferDialogAndItsErrorBox()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    // A server port where nobody answers: the session ends in the connection error box.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    TSettings settings = TSettings::Defaults();
    settings.Company = QStringLiteral("Drukarnia");
    settings.Email = QStringLiteral("a@b.pl");
    settings.Ftp1 = QStringLiteral("127.0.0.1");
    settings.Ftp2 = QStringLiteral("127.0.0.1");
    settings.Port = QString::number(closedPort);
    TFExists exists;
    TTransfer transfer;
    transfer.setExistsDialog(&exists);
    TForm1 main;
    QFile order(m_temp.filePath(QStringLiteral("ulotka.pdf")));
    QVERIFY(order.open(QIODevice::WriteOnly));
    order.write("%PDF-1.4\n");
    order.close();
    main.WMDropFiles({order.fileName()});

    // The dialog, then the error box over it, then the dialog again once the box is answered.
    QStringList shown;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_F1);
        HelpWindow *help = helpWindow();
        shown << (help && help->isVisible() ? help->currentPage() : QStringLiteral("nothing"));
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->accept();
        else if (shown.size() > 1)
            transfer.Przerwij->click();
        else
            watcher.leaveOpen(modal); // the transfer runs on; its error box comes next
    });
    QString orderDir;
    SendList(transfer, settings, main.ListaPlikow, main.TrescZlecenia, orderDir);
    QCOMPARE(shown, QStringList({QStringLiteral("/h00200.htm"), QStringLiteral("/h01000.htm"), QStringLiteral("/h00200.htm")}));
    QCOMPARE(watcher.helpContexts, QList<int>{zvp::HelpContextErrorBox});
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(QStringLiteral("h00200.htm")));
}

void TestHelp::helpStaysUsableOverAnErrorBox()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    ContextWindow main(100);
    QVERIFY(QTest::qWaitForWindowExposed(&main.window));

    // While the error box waits for its OK, the help opened from it takes clicks: a click on a
    // line of the table of contents, delivered the way the window system delivers it, opens it.
    QString before;
    QString after;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        QTest::keyClick(modal, Qt::Key_F1);
        HelpWindow *help = helpWindow();
        if (help && QTest::qWaitForWindowExposed(help)) {
            before = help->currentPage();
            QTreeWidget *tree = help->contentsTree();
            const QList<QTreeWidgetItem *> items = tree->findItems(QStringLiteral("Ustawienia"), Qt::MatchExactly | Qt::MatchRecursive);
            if (!items.isEmpty()) {
                const QPoint inTree = tree->visualItemRect(items.first()).center();
                const QPoint inWindow = tree->viewport()->mapTo(help, inTree);
                QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {}, inWindow);
                QTest::qWait(50);
                after = help->currentPage();
            }
        }
        static_cast<QDialog *>(modal)->accept();
    });
    zvp::ShowErrorBox(&main.window, QStringLiteral("Błąd komunikacji z serwerem drukarni"));
    QCOMPARE(before, QStringLiteral("/h01000.htm"));
    QCOMPARE(after, QStringLiteral("/h00300.htm"));
}

void TestHelp::contentsCommandShowsTheTableOfContents()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    bool callHelp = true;
    QVERIFY(AppHelp(0, 0, callHelp));
    QVERIFY(!callHelp);
    QTRY_VERIFY(helpShown());
    HelpWindow *help = helpWindow();

    // The tree is the table of contents of the file; the first page is the default topic.
    QTreeWidget *tree = help->contentsTree();
    QVERIFY(tree->isVisible());
    const QList<HelpContentsEntry> contents = zvp::parseHelpContents(sourceFile(projectOption(QStringLiteral("Contents file"))));
    QCOMPARE(tree->topLevelItemCount(), contents.size());
    for (int i = 0; i < contents.size(); ++i) {
        QCOMPARE(tree->topLevelItem(i)->text(0), contents.at(i).name);
        QCOMPARE(tree->topLevelItem(i)->childCount(), contents.at(i).children.size());
    }
    const QString start = projectOption(QStringLiteral("Default topic"));
    QCOMPARE(help->currentPage(), QLatin1Char('/') + start);
    QCOMPARE(help->browser()->documentTitle(), sourceTitle(start));
    QVERIFY(help->windowTitle().contains(sourceTitle(start)));

    // A line of the table opens its page; a topic request afterwards opens the topic.
    const QList<QTreeWidgetItem *> items = tree->findItems(QStringLiteral("Komunikaty o błędach"), Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(items.size(), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(items.first()).center());
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h01000.htm"));
    QVERIFY(tree->currentItem());
    QCOMPARE(tree->currentItem()->text(0), items.first()->text(0));
    QCOMPARE(tree->currentItem(), items.first());
    AppHelp(1, 300);
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00300.htm"));
    QCOMPARE(helpWindow(), help); // one help window for the whole run

    // A context the file has no page for: the window says so and keeps its table of contents.
    AppHelp(1, 400);
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00400.htm"));
    QCOMPARE(help->browser()->documentTitle(), QStringLiteral("Nie znaleziono strony"));
    QVERIFY(help->browser()->toPlainText().contains(QLatin1String("h00400.htm")));
    QCOMPARE(tree->topLevelItemCount(), contents.size());
}

void TestHelp::linkInAPageOpensThePage()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    AppHelp(1, 100);
    QTRY_VERIFY(helpShown());
    HelpWindow *help = helpWindow();
    QTextBrowser *browser = help->browser();
    QVERIFY(QTest::qWaitForWindowExposed(help));

    // Click the first link to the settings page, where it is drawn.
    int position = -1;
    for (QTextBlock block = browser->document()->begin(); block.isValid() && position < 0; block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == QLatin1String("h00300.htm")) {
                position = it.fragment().position() + 1;
                break;
            }
    QVERIFY(position > 0);
    QTextCursor cursor(browser->document());
    cursor.setPosition(position);
    browser->setTextCursor(cursor);
    browser->ensureCursorVisible();
    const QPoint at = browser->cursorRect(cursor).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00300.htm"));
    QCOMPARE(browser->documentTitle(), sourceTitle(QStringLiteral("h00300.htm")));
    QVERIFY(browser->isBackwardAvailable());
    browser->backward();
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00100.htm"));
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
    QFile::remove(copy);
    QVERIFY(QFile::copy(m_helpFile, copy));
    SetHelpFile(HelpFileFor(folder + QStringLiteral("/zvp")));
    QCOMPARE(HelpFile(), copy);

    AppHelp(1, 500);
    QTRY_VERIFY(helpShown());
    QCOMPARE(helpWindow()->helpFile(), copy);
    QCOMPARE(helpWindow()->currentPage(), QStringLiteral("/h00500.htm"));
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
    const QString path = m_temp.filePath(kind + QString::number(percent) + QStringLiteral(".chm"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind != QLatin1String("missing")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("text"))
            f.write(QByteArray("ITSF this is no help file\r\n").repeated(200));
        if (kind == QLatin1String("cut")) {
            if (m_helpFile.isEmpty())
                QSKIP("no help file to cut");
            QFile whole(m_helpFile);
            QVERIFY(whole.open(QIODevice::ReadOnly));
            const QByteArray bytes = whole.readAll();
            f.write(bytes.left(bytes.size() * percent / 100));
        }
    }
    SetHelpFile(path);

    ModalWatcher watcher;
    ContextWindow w(300);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    for (int i = 0; i < 2; ++i) { // the second request finds the viewer already looked for
        bool callHelp = true;
        QVERIFY(AppHelp(1, 300, callHelp));
        QVERIFY(!callHelp);
        callHelp = true;
        QVERIFY(AppHelp(0, 0, callHelp));
        QVERIFY(!callHelp);
        QTest::keyClick(w.edit, Qt::Key_F1);
    }
    QTest::qWait(50);
    QVERIFY(!helpShown());
    QVERIFY(watcher.texts.isEmpty());
    QVERIFY(watcher.dialogs.isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestHelp::otherCommandsDoNothing_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("data");
    QTest::newRow("contents with data") << 0 << 100;
    QTest::newRow("command 2") << 2 << 100;
    QTest::newRow("close-all number") << 0x12 << 0;
    QTest::newRow("largest command") << 0xFFFF << 0;
}

void TestHelp::otherCommandsDoNothing()
{
    QFETCH(int, command);
    QFETCH(int, data);
    bool callHelp = true;
    QVERIFY(AppHelp(quint16(command), data, callHelp));
    QVERIFY(!callHelp);
    QCoreApplication::processEvents();
    QVERIFY(!helpShown());
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
