// Start-up: without a company name or an e-mail address the settings dialog comes first, before
// the main window; its answer is not examined; once both are stored, later starts skip it.
#include "app/Startup.h"
#include "platform/SettingsStore.h"
#include "support/ModalWatcher.h"
#include "support/TempSettings.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestSettingsStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void settingsAskedBeforeMainWindow_data();
    void settingsAskedBeforeMainWindow();
    void firstStartThenOkThenLaterStart();

private:
    std::unique_ptr<TempSettings> m_settings;
};

namespace {
struct Seen
{
    int dialogs = 0;
    bool mainWindowVisible = true;
    bool wasSettingsDialog = false;
    bool wasModal = false;
    QString owner, email, port;
    bool debug = true;
};

// Answers the start-up dialog of `windows`: notes what the user sees, then types and presses a
// button.
ModalWatcher::Handler answer(Seen &seen, ProgramWindows *const &windows, const QString &owner,
                             const QString &email, bool ok)
{
    return [&seen, &windows, owner, email, ok](QWidget *modal) {
        ++seen.dialogs;
        seen.mainWindowVisible = windows && windows->mainWindow.isVisible();
        auto *dlg = qobject_cast<SettingsDialog *>(modal);
        seen.wasSettingsDialog = dlg && windows && dlg == &windows->settings;
        if (!dlg) {
            qobject_cast<QDialog *>(modal)->reject();
            return;
        }
        seen.wasModal = dlg->isModal();
        seen.owner = dlg->EOwner->text();
        seen.email = dlg->EOwnEmail->text();
        seen.port = dlg->EPort->text();
        seen.debug = dlg->CBDebug->isChecked();
        dlg->EOwner->setText(owner);
        dlg->EOwnEmail->setText(email);
        dlg->findChild<QPushButton *>(ok ? QStringLiteral("OK") : QStringLiteral("Anuluj"))->click();
    };
}
} // namespace

void TestSettingsStartup::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
}

void TestSettingsStartup::init()
{
    m_settings->clear();
}

void TestSettingsStartup::settingsAskedBeforeMainWindow_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("asked");
    QTest::newRow("nothing stored") << QVariantMap() << true;
    QTest::newRow("company only") << QVariantMap{ { "Firma", "ABC" } } << true;
    QTest::newRow("e-mail only") << QVariantMap{ { "Email", "a@b" } } << true;
    QTest::newRow("company and empty e-mail") << QVariantMap{ { "Firma", "ABC" }, { "Email", "" } } << true;
    QTest::newRow("both") << QVariantMap{ { "Firma", "ABC" }, { "Email", "a@b" } } << false;
    QTest::newRow("both, blanks count as given") << QVariantMap{ { "Firma", " " }, { "Email", "x" } } << false;
}

void TestSettingsStartup::settingsAskedBeforeMainWindow()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, asked);
    m_settings->store(stored);

    // The user cancels: the program goes on all the same.
    Seen seen;
    ModalWatcher watcher;
    ProgramWindows *built = nullptr;
    watcher.setHandler(answer(seen, built, QStringLiteral("typed"), QString(), false));
    {
        ProgramWindows windows;
        built = &windows;
        // Each window was handed the windows it opens.
        QCOMPARE(windows.mainWindow.MenuWindows().settings, &windows.settings);
        QCOMPARE(windows.mainWindow.MenuWindows().about, &windows.about);
        QCOMPARE(windows.mainWindow.MenuWindows().transfer, &windows.transfer);
        QCOMPARE(windows.transfer.existsDialog(), &windows.exists);
        windows.start();
        QCOMPARE(seen.dialogs, asked ? 1 : 0);
        if (asked) {
            QVERIFY(seen.wasSettingsDialog);
            QVERIFY(seen.wasModal);
            QVERIFY(!seen.mainWindowVisible);
            QCOMPARE(seen.owner, stored.value("Firma").toString());
            QCOMPARE(seen.email, stored.value("Email").toString());
            // Cancelled input is not kept: the controls hold what is stored.
            QCOMPARE(windows.settings.EOwner->text(), stored.value("Firma").toString());
        }
        QVERIFY(windows.mainWindow.isVisible());
        QVERIFY(!windows.settings.isVisible());
        built = nullptr;
    }
    // Cancelling saved nothing.
    QCOMPARE(m_settings->stored(), stored);
}

void TestSettingsStartup::firstStartThenOkThenLaterStart()
{
    QVERIFY(!TempSettings::storeExists());
    {
        Seen seen;
        ModalWatcher watcher;
        ProgramWindows *built = nullptr;
        watcher.setHandler(answer(seen, built, QStringLiteral("Drukarnia Testowa"), QStringLiteral("biuro@test.pl"), true));
        ProgramWindows windows;
        built = &windows;
        // Creating the windows made the key, before anything is saved.
        QVERIFY(TempSettings::storeExists());
        windows.start();
        QCOMPARE(seen.dialogs, 1);
        QVERIFY(!seen.mainWindowVisible);
        QVERIFY(seen.owner.isEmpty());
        QVERIFY(seen.email.isEmpty());
        QVERIFY(!seen.debug);
        QCOMPARE(seen.port, QStringLiteral("20021"));
        QVERIFY(windows.mainWindow.isVisible());
        QCOMPARE(windows.settings.result(), int(QDialog::Accepted));
    }
    QCOMPARE(m_settings->stored(),
             (QVariantMap{ { "Firma", "Drukarnia Testowa" }, { "Email", "biuro@test.pl" }, { "Debug", "0" } }));

    // The next start finds both values and goes straight to the main window.
    Seen seen;
    ModalWatcher watcher;
    ProgramWindows *built = nullptr;
    watcher.setHandler(answer(seen, built, QString(), QString(), false));
    ProgramWindows windows;
    built = &windows;
    windows.start();
    QVERIFY(windows.mainWindow.isVisible());
    QCOMPARE(windows.settings.EOwner->text(), QStringLiteral("Drukarnia Testowa"));
    QCOMPARE(windows.settings.EOwnEmail->text(), QStringLiteral("biuro@test.pl"));
    // start() would have waited in the dialog's own loop had it shown it.
    QCOMPARE(seen.dialogs, 0);
}

QTEST_MAIN(TestSettingsStartup)
#include "tst_settingsstartup.moc"
