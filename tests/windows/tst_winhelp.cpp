// Help on Windows, run under Wine by scripts/windows-facilities-check: the system's HTML Help
// (hhctrl.ocx) opens the help file at the window's topic from any folder, and where the system
// has no HTML Help the program's own window does, reading the file by its wide name.
//   ZVP_TEST_HELP_FILE  the compiled help file (a Windows path)
//   ZVP_EXPECT_HELP     "system" (HTML Help is there) or "own" (it is not: hhctrl.ocx disabled)
#include "app/HelpLoader.h"
#include "ui/ChmFile.h"
#include "ui/HelpWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <windows.h>

namespace {
// A page of the help file and the context that opens it (the error boxes' context).
constexpr int Context = 1000;
const QString ContextPage = QStringLiteral("/h01000.htm");

// The viewer's top-level windows of this process.
QList<HWND> systemHelpWindows()
{
    QList<HWND> found;
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (process == GetCurrentProcessId() && QString::fromWCharArray(name) == QLatin1String("HH Parent")
                && IsWindowVisible(window))
                reinterpret_cast<QList<HWND> *>(context)->append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

zvp::HelpWindow *ownHelpWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<zvp::HelpWindow *>(widget); window && window->isVisible())
            return window;
    return nullptr;
}
} // namespace

class TestWindowsHelp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void folders_data();
    void readerOpensFromAnyFolder_data() { folders_data(); }
    void readerOpensFromAnyFolder();
    void ownWindowShowsTopicFromAnyFolder_data() { folders_data(); }
    void ownWindowShowsTopicFromAnyFolder();
    void f1HelpOpensTheContextTopic_data() { folders_data(); }
    void f1HelpOpensTheContextTopic();

private:
    QString copyInto(const QString &folder);
    QString m_helpFile;
    QTemporaryDir m_dir;
};

void TestWindowsHelp::initTestCase()
{
    m_helpFile = qEnvironmentVariable("ZVP_TEST_HELP_FILE");
    QVERIFY2(QFileInfo(m_helpFile).isFile(), "ZVP_TEST_HELP_FILE names no help file");
    const QString expect = qEnvironmentVariable("ZVP_EXPECT_HELP");
    QVERIFY2(expect == QLatin1String("system") || expect == QLatin1String("own"), "ZVP_EXPECT_HELP: system or own");
    QVERIFY(m_dir.isValid());
}

void TestWindowsHelp::folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << QStringLiteral("Pomoc");
    QTest::newRow("Polish letters") << QStringLiteral("Zażółć gęślą jaźń ŁĘ");
    // Outside the Polish and the Western code page alike: no ANSI name reaches it.
    QTest::newRow("Greek and Cyrillic") << QStringLiteral("Ωμέγα Справка");
}

QString TestWindowsHelp::copyInto(const QString &folder)
{
    const QString dir = m_dir.path() + QLatin1Char('/') + folder;
    QDir().mkpath(dir);
    const QString copy = dir + QStringLiteral("/Program żółw.chm");
    QFile::remove(copy);
    if (!QFile::copy(m_helpFile, copy))
        return QString();
    return copy;
}

void TestWindowsHelp::readerOpensFromAnyFolder()
{
    QFETCH(QString, folder);
    const QString copy = copyInto(folder);
    QVERIFY(!copy.isEmpty());
    zvp::ChmFile file;
    QVERIFY(file.open(copy));
    QVERIFY(file.contains(ContextPage));
    const std::optional<QByteArray> page = file.read(ContextPage);
    QVERIFY(page.has_value());
    QVERIFY(page->contains("<html") || page->contains("<HTML"));
    file.close();
    // The reader let go of it (and of any copy it read instead).
    QVERIFY(QFile::remove(copy));
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("zvp-pomoc-*")}), QStringList());
}

void TestWindowsHelp::ownWindowShowsTopicFromAnyFolder()
{
    QFETCH(QString, folder);
    const QString copy = copyInto(folder);
    QVERIFY(!copy.isEmpty());
    zvp::HelpWindow window;
    QVERIFY(window.displayTopic(QDir::toNativeSeparators(copy) + QStringLiteral("::") + ContextPage));
    QCOMPARE(window.currentPage(), ContextPage);
    QVERIFY(!window.browser()->toPlainText().trimmed().isEmpty());
    QVERIFY(!window.browser()->toPlainText().contains(QStringLiteral("Nie znaleziono strony")));
}

void TestWindowsHelp::f1HelpOpensTheContextTopic()
{
    QFETCH(QString, folder);
    const QString copy = copyInto(folder);
    QVERIFY(!copy.isEmpty());
    SetHelpFile(copy);
    QVERIFY(AppHelp(1, Context));
    if (qEnvironmentVariable("ZVP_EXPECT_HELP") == QLatin1String("system")) {
        QTRY_VERIFY_WITH_TIMEOUT(!systemHelpWindows().isEmpty(), 15000);
        QCOMPARE(ownHelpWindow(), nullptr);
        CloseHelp();
        QTRY_VERIFY_WITH_TIMEOUT(systemHelpWindows().isEmpty(), 15000);
    } else {
        QCOMPARE(systemHelpWindows(), QList<HWND>());
        zvp::HelpWindow *window = ownHelpWindow();
        QVERIFY(window);
        QCOMPARE(window->helpFile(), copy);
        QCOMPARE(window->currentPage(), ContextPage);
        CloseHelp();
        QCOMPARE(ownHelpWindow(), nullptr);
    }
}

QTEST_MAIN(TestWindowsHelp)
#include "tst_winhelp.moc"
