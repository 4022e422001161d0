#pragma once

// What the help tests share: the help sources in help/ and what they list, the messages of the
// program that the help quotes, the help window of the running program, a window with a help
// context, and the fixture (the built help file, set before each test, closed after the last).
// Included by tst_help.cpp (the help file and its pages) and tst_helpkeys.cpp (F1 and the
// commands that open the help window).
#include "app/HelpLoader.h"
#include "app/AboutBox.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/ListFile.h"
#include "order/OrderModel.h"
#include "order/OrderSender.h"
#include "app/MainWindow.h"
#include "settings/SettingsDialog.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"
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

inline QByteArray sourceFile(const QString &relative)
{
    QFile f(helpSources + QLatin1Char('/') + relative);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The <title> of a help page as written in help/.
inline QString sourceTitle(const QString &page)
{
    const QString text = QString::fromUtf8(sourceFile(page));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("<title>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption).match(text);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// Everything the help project lists in its [FILES] section.
inline QStringList projectFiles()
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

inline QString projectOption(const QString &name)
{
    const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(name)),
                                QRegularExpression::MultilineOption);
    return re.match(QString::fromUtf8(sourceFile(QStringLiteral("zvp.hhp")))).captured(1).trimmed();
}

inline HelpWindow *helpWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *help = qobject_cast<HelpWindow *>(w))
            return help;
    return nullptr;
}

inline bool helpShown()
{
    const HelpWindow *help = helpWindow();
    return help && help->isVisible();
}

// The help pages written in help/.
inline QStringList sourcePages()
{
    return QDir(helpSources).entryList({QStringLiteral("*.htm")}, QDir::Files, QDir::Name);
}

// A page's own prose, as the reader meets it: without the markup, and without the texts it quotes
// from the program (menu commands, buttons and messages, which the page sets in bold or in cells
// and spans of the classes "polecenie" and "komunikat").
inline QString pageProse(const QString &page)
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
inline QList<std::pair<QString, QString>> programMessages()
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
        {"same name on the server", box(SameServerNameText(any, any))},
        {"list not written", box(ListFileNotWrittenText(any, any))},
        {"list not written, order sent whole", box(ListFileNotWrittenText(any, any, any))},
        {"save the list?", "Zapisać zmiany w zestawie plików?"},
        {"local file gone", box(TOrderSender::LocalFileFailedText(any, "nie ma go już na dysku."))},
        {"local file unreadable", box(TOrderSender::LocalFileFailedText(any, "nie można go odczytać z dysku."))},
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
inline QStringList quotedMessages(const QString &page)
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
inline QString flatten(const QList<HelpContentsEntry> &entries)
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

class HelpTestFixture : public QObject
{
protected:
    void initTestCase();
    void init();
    void cleanupTestCase();

    QString m_helpFile;
    QTemporaryDir m_temp;
};

inline void HelpTestFixture::initTestCase()
{
#ifdef ZVP_HELP_FILE
    m_helpFile = QStringLiteral(ZVP_HELP_FILE);
#endif
    InstallHelpKeyFilter();
}

inline void HelpTestFixture::init()
{
    CloseHelp();
    QTRY_VERIFY(!helpWindow());
    SetHelpFile(m_helpFile);
}

inline void HelpTestFixture::cleanupTestCase()
{
    CloseHelp();
    SetHelpFile(QString());
}
