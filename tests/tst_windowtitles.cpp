// Window titles as the window manager reads them: on a real X server every window of the program
// carries exactly its caption in _NET_WM_NAME and WM_NAME, with nothing appended. The test
// starts its own Xvfb; where none can start it reports itself skipped (exit code 77).
#include "app/Startup.h"
#include "ui/MessageBoxes.h"
#include "support/ModalWatcher.h"
#include "support/TempSettings.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Exit code by which a test program tells CTest that it was skipped (SKIP_RETURN_CODE).
constexpr int SkippedExitCode = 77;

// Starts Xvfb on a free display; returns ":N", or an empty string with the reason in `why`.
QString startXvfb(QProcess &xvfb, QString *why)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        *why = QStringLiteral("Xvfb is not installed");
        return {};
    }
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1: Xvfb picks a free display and writes its number to our stdout once it
    // accepts connections.
    xvfb.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24")});
    if (!xvfb.waitForStarted(10000)) {
        *why = QStringLiteral("Xvfb did not start: ") + xvfb.errorString();
        return {};
    }
    QByteArray number;
    while (!number.endsWith('\n') && xvfb.waitForReadyRead(20000))
        number += xvfb.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) {
        *why = QStringLiteral("Xvfb did not open a display");
        return {};
    }
    return QLatin1Char(':') + QString::fromLatin1(number);
}

// The window's title as the X server holds it: "_NET_WM_NAME|WM_NAME", as xprop prints them.
QString serverTitles(const QWidget *window)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-notype"), QStringLiteral("-id"),
                                          QString::number(window->winId()),
                                          QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")});
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
        return QStringLiteral("xprop failed: ") + xprop.errorString()
               + QString::fromLocal8Bit(xprop.readAllStandardError());
    QStringList values;
    const QStringList lines = QString::fromUtf8(xprop.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &name : {QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")}) {
        QString value = QStringLiteral("(none)");
        for (const QString &line : lines)
            if (line.startsWith(name + QStringLiteral(" = \"")) && line.endsWith(QLatin1Char('"')))
                value = line.mid(name.size() + 4).chopped(1);
        values << value;
    }
    return values.join(QLatin1Char('|'));
}

QString both(const QString &caption)
{
    return caption + QLatin1Char('|') + caption;
}

} // namespace

class TestWindowTitles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void programWindows_data();
    void programWindows();
    void mainWindowWithItsOrder();
    void modalWindows_data();
    void modalWindows();

private:
    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<ProgramWindows> m_windows;
};

void TestWindowTitles::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty(),
             "xprop is missing (package x11-utils)");
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
    m_windows = std::make_unique<ProgramWindows>();
    // A customer who has filled in the settings: start-up shows the main window at once.
    TSettings values = m_windows->settings.Values();
    values.Company = QStringLiteral("Drukarnia Testowa");
    values.Email = QStringLiteral("biuro@example.com");
    m_windows->settings.setValues(values);
    m_windows->start();
    QVERIFY(QTest::qWaitForWindowExposed(&m_windows->mainWindow));
}

void TestWindowTitles::programWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    QTest::newRow("main window") << "main" << "ZUVERAK zlecenia";
    QTest::newRow("settings") << "settings" << "Ustawienia";
    QTest::newRow("about box") << "about" << "O programie";
    QTest::newRow("transfer") << "transfer" << "Transfer plików";
    QTest::newRow("file exists") << "exists" << "Plik istnieje";
}

void TestWindowTitles::programWindows()
{
    QFETCH(QString, window);
    QFETCH(QString, caption);
    QWidget *w = window == QLatin1String("main")       ? static_cast<QWidget *>(&m_windows->mainWindow)
                 : window == QLatin1String("settings") ? static_cast<QWidget *>(&m_windows->settings)
                 : window == QLatin1String("about")    ? static_cast<QWidget *>(&m_windows->about)
                 : window == QLatin1String("transfer") ? static_cast<QWidget *>(&m_windows->transfer)
                                                       : static_cast<QWidget *>(&m_windows->exists);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->windowTitle(), caption);
    QTRY_COMPARE(serverTitles(w), both(caption));
    if (w != &m_windows->mainWindow)
        w->hide();
}

void TestWindowTitles::mainWindowWithItsOrder()
{
    // A list file of an order that was sent: loading it puts the order directory in the caption.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString listFile = dir.filePath(QStringLiteral("zlecenie.zvk"));
    {
        QFile f(listFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("2026-12-15_09-47\r\n");
    }
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            ModalWatcher::chooseFile(dialog, listFile);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->accept();
        }
    });
    MainWindow &form = m_windows->mainWindow;
    form.MenuCommand(QStringLiteral("Zaladuj"))->trigger();
    QCOMPARE(watcher.texts, QStringList());
    const QString caption = QStringLiteral("ZUVERAK zlecenia - 2026-12-15_09-47");
    QCOMPARE(form.windowTitle(), caption);
    QTRY_COMPARE(serverTitles(&form), both(caption));

    form.MenuCommand(QStringLiteral("Wyczysc"))->trigger();
    QTRY_COMPARE(serverTitles(&form), both(QStringLiteral("ZUVERAK zlecenia")));
}

void TestWindowTitles::modalWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    QTest::newRow("error box") << "error" << "ZUVERAK Radudiri";
    QTest::newRow("settings message") << "plain" << "ZUVERAK Radudiri";
    QTest::newRow("file dialog of Dodaj pliki...") << "Dodaj" << "Otwórz";
    QTest::newRow("file dialog of Zapisz listę na dysku") << "Zapisz" << "Zachowaj jako";
}

void TestWindowTitles::modalWindows()
{
    QFETCH(QString, window);
    QFETCH(QString, caption);
    QString seen;
    QString shownCaption;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        // Read while the window is open, then close it whatever was read.
        shownCaption = modal->windowTitle();
        if (QTest::qWaitForWindowExposed(modal))
            (void)QTest::qWaitFor([&] {
                seen = serverTitles(modal);
                return seen == both(caption);
            }, 5000);
        static_cast<QDialog *>(modal)->reject();
    });
    MainWindow &form = m_windows->mainWindow;
    if (window == QLatin1String("error"))
        zvp::ShowErrorBox(&form, QStringLiteral("Nie ma plików do wysłania!"));
    else if (window == QLatin1String("plain"))
        zvp::ShowPlainBox(&m_windows->settings, QStringLiteral("Taki adres e-mail nie istnieje!"));
    else
        form.MenuCommand(window)->trigger();
    QCOMPARE(shownCaption, caption);
    QCOMPARE(seen, both(caption));
}

int main(int argc, char *argv[])
{
    // The X server outlives the application that talks to it.
    QProcess xvfb;
    QString why;
    const QString display = startXvfb(xvfb, &why);
    if (display.isEmpty()) {
        std::printf("SKIP: no X server for the window-title test: %s\n", qPrintable(why));
        return SkippedExitCode;
    }
    qputenv("DISPLAY", display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");

    int status;
    {
        QApplication app(argc, argv);
        SetUpApplication(app);
        TestWindowTitles test;
        status = QTest::qExec(&test, argc, argv);
    }
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    return status;
}

#include "tst_windowtitles.moc"
