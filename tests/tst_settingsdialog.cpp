// The settings dialog: its form, loading the stored values into its controls, the checks and
// the writing on OK, Cancel, and the stored password (plain or protected).
#include "ui/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "settings/UUstawienia.h"
#include "support/ModalWatcher.h"
#include "support/TempSettings.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPoint>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <QAbstractButton>
#include <QLabel>
#include <cmath>

#include <sys/stat.h>

namespace {
// Names of the rows, in the order of the settings table.
const QStringList rowNames{ "Firma", "Email", "Ftp1", "Ftp2", "Login", "Pass", "Debug", "Port" };

QStringList defaults()
{
    return { QString(), QString(), TempSettings::deployFtp1(), TempSettings::deployFtp2(),
             QStringLiteral("klient"), TempSettings::deployPass(), QStringLiteral("0"),
             QStringLiteral("20021") };
}

// A full set of stored values, every one different from its default and from the markers.
QVariantMap fullStore()
{
    return { { "Firma", "Firma, S.A." }, { "Email", "biuro@firma.pl" }, { "Ftp1", "ftp.a.test" },
             { "Ftp2", "ftp.b.test" },   { "Login", "inny" },           { "Pass", "tajne12" },
             { "Debug", "0" },           { "Port", "21" } };
}

QList<QLineEdit *> edits(const TFUstawienia &d)
{
    return { d.EOwner, d.EOwnEmail, d.EServer1, d.EServer2, d.Euser, d.EPass, nullptr, d.EPort };
}

// What the controls hold, row by row ("1"/"0" for the check box).
QStringList controls(const TFUstawienia &d)
{
    QStringList texts;
    const QList<QLineEdit *> e = edits(d);
    for (int row = 0; row < rowNames.size(); ++row)
        texts << (e[row] ? e[row]->text() : (d.CBDebug->isChecked() ? QStringLiteral("1") : QStringLiteral("0")));
    return texts;
}

void setControl(TFUstawienia &d, const QString &name, const QString &text)
{
    const int row = int(rowNames.indexOf(name));
    if (row == TFUstawienia::RowDebug)
        d.CBDebug->setChecked(text == QLatin1String("1"));
    else
        edits(d)[row]->setText(text);
}

QPushButton *button(TFUstawienia &d, const char *name)
{
    return d.findChild<QPushButton *>(QLatin1String(name));
}

// Answers every message box that appears while it lives, noting how the box looked; leaves other
// windows alone.
struct BoxLog
{
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<QMessageBox::StandardButtons> buttons;
    QStringList titles;
    QList<int> helpContexts;
    ModalWatcher watcher;

    BoxLog()
    {
        watcher.setHandler([this](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                texts << box->text();
                icons << box->icon();
                buttons << box->standardButtons();
                titles << box->windowTitle();
                helpContexts << zvp::helpContextOf(box);
                box->accept();
            } else {
                watcher.leaveOpen(modal); // the settings dialog, which the test drives itself
            }
        });
    }
};
} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void form();
    void focusAndTabOrder();

    void load_data();
    void load();
    void loadStopsAtWrongType_data();
    void loadStopsAtWrongType();
    void keyCannotBeOpened();

    void okChecks_data();
    void okChecks();
    void okWrites_data();
    void okWrites();
    void cancelRestoresStored_data();
    void cancelRestoresStored();

    void passwordProtectedOnOk_data();
    void passwordProtectedOnOk();
    void passwordNotUnprotectable_data();
    void passwordNotUnprotectable();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void TestSettingsDialog::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
}

void TestSettingsDialog::init()
{
    m_settings->clear();
}

void TestSettingsDialog::form()
{
    TFUstawienia d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.windowTitle(), QStringLiteral("Ustawienia"));
    // 314 x 215 for the 8-point design font, grown in proportion with a larger one.
    const double f = d.FormScale();
    QVERIFY(f >= 1.0);
    const auto scaled = [f](int w, int h) { return QSize(int(std::lround(w * f)), int(std::lround(h * f))); };
    const QSize expected = scaled(314, 215);
    QCOMPARE(d.size(), expected);
    QCOMPARE(d.minimumSize(), expected);
    QCOMPARE(d.maximumSize(), expected);
    // Whatever the font, no visible caption is cut off.
    for (QWidget *w : d.findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        const auto *label = qobject_cast<QLabel *>(w);
        if ((label && !label->wordWrap()) || qobject_cast<QAbstractButton *>(w))
            QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
    }
    const Qt::WindowFlags flags = d.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
    QCOMPARE(zvp::helpContextOf(&d), 300);
    QCOMPARE(zvp::helpContextOf(d.EOwner), 300);
    const QPoint screenCentre = d.screen()->availableGeometry().center();
    QVERIFY2((d.geometry().center() - screenCentre).manhattanLength() <= 40,
             qPrintable(QStringLiteral("centre %1,%2").arg(d.geometry().center().x()).arg(d.geometry().center().y())));

    auto *group = d.findChild<QGroupBox *>(QStringLiteral("GroupBox1"));
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Dane użytkownika"));
    QCOMPARE(group->size(), scaled(297, 121));
    QVERIFY(group->isAncestorOf(d.EOwner) && group->isAncestorOf(d.EOwnEmail));
    QCOMPARE(d.EOwner->width(), scaled(153, 0).width());
    QVERIFY(d.EOwner->isVisible() && d.EOwner->isEnabled() && !d.EOwner->isReadOnly());
    QVERIFY(d.EOwnEmail->isVisible() && d.EOwnEmail->isEnabled());
    QVERIFY(d.EOwnEmail->y() > d.EOwner->y());

    auto *warning = d.findChild<QLabel *>(QStringLiteral("Label8"));
    QVERIFY(warning);
    QCOMPARE(warning->text(), QStringLiteral("Proszę koniecznie poprawnie wypełnić powyższe pola - "
                                             "przyspieszy to i usprawni obsługę przez drukarnię ZUVERAK"));
    QVERIFY(warning->font().bold());
    QVERIFY(warning->wordWrap());
    QCOMPARE(warning->size(), scaled(265, 45));
    QVERIFY(warning->heightForWidth(warning->width()) <= warning->height());
    QCOMPARE(warning->palette().color(warning->foregroundRole()), QColor(Qt::red));
    QVERIFY(warning->y() > d.EOwnEmail->y());

    QCOMPARE(d.CBDebug->text(), QStringLiteral("Podgląd poleceń FTP"));
    QVERIFY(d.CBDebug->isVisible() && !group->isAncestorOf(d.CBDebug));
    QVERIFY(d.CBDebug->y() >= group->geometry().bottom());
    QCOMPARE(button(d, "OK")->text(), QStringLiteral("OK"));
    QVERIFY(button(d, "OK")->isDefault());
    QCOMPARE(button(d, "Anuluj")->text(), QStringLiteral("Anuluj"));

    // The technical values are never shown and never editable.
    for (QLineEdit *hidden : { d.EServer1, d.EServer2, d.Euser, d.EPass, d.EPort }) {
        QVERIFY2(!hidden->isVisible() && !hidden->isEnabled(), qPrintable(hidden->objectName()));
        QCOMPARE(hidden->parentWidget(), &d);
    }
    QCOMPARE(d.EPass->echoMode(), QLineEdit::Password);
    QStringList hiddenLabels;
    for (const QLabel *label : d.findChildren<QLabel *>())
        if (!label->isVisible())
            hiddenLabels << label->text();
    hiddenLabels.sort();
    QCOMPARE(hiddenLabels, (QStringList{ "Hasło:", "Login:", "Port", "Serwer1:", "Serwer2:" }));
}

void TestSettingsDialog::focusAndTabOrder()
{
    TFUstawienia d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.EOwner);

    const QList<QWidget *> order{ d.EOwnEmail, d.CBDebug, button(d, "OK"), button(d, "Anuluj"), d.EOwner };
    for (QWidget *expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), expected, 10000);
    }

    // Every showing starts in the company name again.
    button(d, "OK")->setFocus();
    d.reject();
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), d.EOwner, 10000);

    // FormShow disables the hidden values even if something enabled them meanwhile.
    d.reject();
    d.EServer1->setEnabled(true);
    d.EPass->setEnabled(true);
    d.show();
    QVERIFY(!d.EServer1->isEnabled());
    QVERIFY(!d.EPass->isEnabled());
}

void TestSettingsDialog::load_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing stored") << QVariantMap() << defaults();
    QStringList all;
    for (const QString &name : rowNames)
        all << fullStore().value(name).toString();
    QTest::newRow("everything stored") << fullStore() << all;
    // Each value alone: that row from the store, the others from their defaults.
    for (int row = 0; row < rowNames.size(); ++row) {
        const QString name = rowNames[row];
        QString value = fullStore().value(name).toString();
        if (row == TFUstawienia::RowDebug)
            value = QStringLiteral("1");
        QStringList expected = defaults();
        expected[row] = value;
        QTest::newRow(qPrintable(QStringLiteral("only %1").arg(name))) << QVariantMap{ { name, value } } << expected;
        // A stored empty text is a value: it is not replaced by the default.
        QStringList emptied = defaults();
        emptied[row] = row == TFUstawienia::RowDebug ? QStringLiteral("0") : QString();
        QTest::newRow(qPrintable(QStringLiteral("empty %1").arg(name))) << QVariantMap{ { name, QString() } } << emptied;
    }
    // Only "1" checks the trace box.
    for (const char *debug : { "0", "2", "true", " 1", "1 ", "01", "on" }) {
        QStringList expected = defaults();
        expected[TFUstawienia::RowDebug] = QStringLiteral("0");
        QTest::newRow(qPrintable(QStringLiteral("Debug '%1'").arg(QLatin1String(debug))))
            << QVariantMap{ { "Debug", QString::fromLatin1(debug) } } << expected;
    }
    QStringList typed = defaults();
    typed[0] = QStringLiteral("  Zakład \"Łódź\", sp.j.  ");
    typed[1] = QStringLiteral("@");
    QTest::newRow("texts kept as typed") << QVariantMap{ { "Firma", typed[0] }, { "Email", typed[1] } } << typed;
}

void TestSettingsDialog::load()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, expected);
    if (!stored.isEmpty())
        m_settings->store(stored);

    BoxLog log;
    TFUstawienia d; // creating the dialog loads the values
    QCOMPARE(controls(d), expected);

    // Showing loads them again, over whatever the controls held.
    for (int row = 0; row < rowNames.size(); ++row)
        setControl(d, rowNames[row], row == TFUstawienia::RowDebug ? QStringLiteral("1") : QStringLiteral("znacznik"));
    d.show();
    QCOMPARE(controls(d), expected);
    QVERIFY(log.texts.isEmpty());
    // The key exists afterwards, and loading wrote nothing into it.
    QVERIFY(QFileInfo(zvp::SettingsStore::filePath()).isFile());
    QCOMPARE(m_settings->stored(), stored);
}

void TestSettingsDialog::loadStopsAtWrongType_data()
{
    QTest::addColumn<int>("badRow");
    QTest::addColumn<QVariant>("badValue");
    for (int row = 0; row < rowNames.size(); ++row) {
        QTest::newRow(qPrintable(rowNames[row] + QStringLiteral(" as a list")))
            << row << QVariant(QStringList{ QStringLiteral("a"), QStringLiteral("b") });
        QTest::newRow(qPrintable(rowNames[row] + QStringLiteral(" as a point"))) << row << QVariant(QPoint(3, 4));
        // Binary is the protected form of the password; for any other value it is the wrong type.
        if (row != TFUstawienia::RowPass)
            QTest::newRow(qPrintable(rowNames[row] + QStringLiteral(" as binary"))) << row << QVariant(QByteArray("1"));
    }
}

void TestSettingsDialog::loadStopsAtWrongType()
{
    QFETCH(int, badRow);
    QFETCH(QVariant, badValue);
    QVariantMap stored = fullStore();
    stored.insert(rowNames[badRow], badValue);
    m_settings->store(stored);

    BoxLog log;
    TFUstawienia d;
    QCOMPARE(log.texts.size(), 1);
    // At creation the rows from the bad one on keep the form's contents, the defaults.
    QStringList atCreation = defaults();
    for (int row = 0; row < badRow; ++row)
        atCreation[row] = fullStore().value(rowNames[row]).toString();
    QCOMPARE(controls(d), atCreation);

    QStringList markers;
    for (int row = 0; row < rowNames.size(); ++row) {
        markers << (row == TFUstawienia::RowDebug ? QStringLiteral("1") : QStringLiteral("znacznik"));
        setControl(d, rowNames[row], markers.last());
    }
    d.LoadFromRegistry();

    // Rows before the bad one are loaded; it and the rows after it keep what they held.
    QStringList expected;
    for (int row = 0; row < rowNames.size(); ++row)
        expected << (row < badRow ? fullStore().value(rowNames[row]).toString() : markers[row]);
    QCOMPARE(controls(d), expected);

    const QString message = zvp::SettingsStore::invalidTypeText(rowNames[badRow]);
    QVERIFY(message.contains(QLatin1Char('"') + rowNames[badRow] + QLatin1Char('"')));
    QCOMPARE(log.texts, (QStringList{ message, message }));
    QCOMPARE(log.icons, (QList<QMessageBox::Icon>{ QMessageBox::Critical, QMessageBox::Critical }));
    QCOMPARE(log.helpContexts, (QList<int>{ 1000, 1000 }));
    QCOMPARE(log.titles, (QStringList{ "ZUVERAK Radudiri", "ZUVERAK Radudiri" }));
    // No password is ever part of a message.
    QVERIFY(!log.texts.join(QString()).contains(QStringLiteral("tajne12")));

    // Every showing loads again and reports again; the dialog opens all the same.
    d.show();
    QCOMPARE(log.texts.size(), 3);
    QVERIFY(d.isVisible());
}

void TestSettingsDialog::keyCannotBeOpened()
{
    // The settings folder is blocked by a file of that name: nothing is loaded or saved, silently.
    const QString folder = m_settings->settingsFolder();
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    BoxLog log;
    TFUstawienia d;
    // The form's own contents stay: the defaults, so that orders can still be sent.
    QCOMPARE(controls(d), defaults());
    d.show();
    d.EOwner->setText(QStringLiteral("ABC"));
    d.EOwnEmail->setText(QStringLiteral("a@b"));
    d.EServer1->setText(QStringLiteral("ftp.zmieniony.test"));
    button(d, "OK")->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(log.texts.isEmpty());
    QVERIFY(QFileInfo(folder).isFile());
    QCOMPARE(d.EOwner->text(), QStringLiteral("ABC"));
}

void TestSettingsDialog::okChecks_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("pressEnter");
    QTest::addColumn<QString>("message");
    const QString noOwner = QStringLiteral("Nazwa użytkownika (firma) nie może być pusta!");
    const QString noEmail = QStringLiteral("Adres e-mail użytkownika nie może być pusty!");
    const QString badEmail = QStringLiteral("Taki adres e-mail nie istnieje!");
    QTest::newRow("both empty") << "" << "" << false << noOwner;
    QTest::newRow("no company") << "" << "a@b" << false << noOwner;
    QTest::newRow("no e-mail") << "ABC" << "" << false << noEmail;
    QTest::newRow("e-mail without at sign") << "ABC" << "abc" << false << badEmail;
    QTest::newRow("e-mail without at sign, Enter") << "ABC" << "abc.pl" << true << badEmail;
    QTest::newRow("letter at letter") << "ABC" << "a@b" << false << "";
    QTest::newRow("letter at letter, Enter") << "ABC" << "a@b" << true << "";
    QTest::newRow("blank company, bare at sign") << "   " << "@" << false << "";
    QTest::newRow("stored as typed") << " Zakład Łódź " << " x@y.pl " << false << "";
}

void TestSettingsDialog::okChecks()
{
    QFETCH(QString, owner);
    QFETCH(QString, email);
    QFETCH(bool, pressEnter);
    QFETCH(QString, message);

    BoxLog log;
    TFUstawienia d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.EOwner->setText(owner);
    d.EOwnEmail->setText(email);
    if (pressEnter)
        QTest::keyClick(d.EOwnEmail, Qt::Key_Return);
    else
        button(d, "OK")->click();

    if (message.isEmpty()) {
        QVERIFY(log.texts.isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const QVariantMap stored = m_settings->stored();
        QCOMPARE(stored.value("Firma").toString(), owner);
        QCOMPARE(stored.value("Email").toString(), email);
    } else {
        QCOMPARE(log.texts, QStringList{ message });
        QCOMPARE(log.icons, QList<QMessageBox::Icon>{ QMessageBox::NoIcon });
        QCOMPARE(log.buttons, QList<QMessageBox::StandardButtons>{ QMessageBox::Ok });
        QCOMPARE(log.titles, QStringList{ "ZUVERAK Radudiri" });
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), 0);
        QVERIFY(m_settings->storedNames().isEmpty());
        // What was typed is still there to be corrected.
        QCOMPARE(d.EOwner->text(), owner);
        QCOMPARE(d.EOwnEmail->text(), email);
    }
}

void TestSettingsDialog::okWrites_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QVariantMap>("expected");
    const QVariantMap owner{ { "Firma", "ABC" }, { "Email", "a@b" } };
    auto with = [](QVariantMap base, const QVariantMap &more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            base.insert(it.key(), it.value());
        return base;
    };
    QTest::newRow("fresh store: company, e-mail and Debug")
        << QVariantMap() << owner << with(owner, { { "Debug", "0" } });
    QTest::newRow("trace switched on") << QVariantMap() << with(owner, { { "Debug", "1" } })
                                       << with(owner, { { "Debug", "1" } });
    QTest::newRow("trace switched off") << QVariantMap{ { "Debug", "1" } } << with(owner, { { "Debug", "0" } })
                                        << with(owner, { { "Debug", "0" } });
    QTest::newRow("odd Debug written as 0") << QVariantMap{ { "Debug", "tak" } } << owner
                                            << with(owner, { { "Debug", "0" } });
    QTest::newRow("port 21 kept") << QVariantMap{ { "Port", "21" } } << owner
                                  << with(owner, { { "Debug", "0" }, { "Port", "21" } });
    QTest::newRow("hidden values differing from defaults written back")
        << QVariantMap{ { "Ftp1", "ftp.a.test" }, { "Ftp2", "" }, { "Login", "inny" } } << owner
        << with(owner, { { "Debug", "0" }, { "Ftp1", "ftp.a.test" }, { "Ftp2", "" }, { "Login", "inny" } });
    QTest::newRow("hidden value equal to default not written")
        << QVariantMap() << with(owner, { { "Login", "klient" }, { "Port", "20021" } })
        << with(owner, { { "Debug", "0" } });
    QTest::newRow("stored value equal to default left as it is")
        << QVariantMap{ { "Login", "klient" }, { "Ftp1", TempSettings::deployFtp1() } } << owner
        << with(owner, { { "Debug", "0" }, { "Login", "klient" }, { "Ftp1", TempSettings::deployFtp1() } });
    QTest::newRow("control back at default leaves the stored value")
        << QVariantMap{ { "Ftp1", "ftp.stary.test" } } << with(owner, { { "Ftp1", TempSettings::deployFtp1() } })
        << with(owner, { { "Debug", "0" }, { "Ftp1", "ftp.stary.test" } });
    QTest::newRow("default differs only in case")
        << QVariantMap() << with(owner, { { "Login", "Klient" } })
        << with(owner, { { "Debug", "0" }, { "Login", "Klient" } });
    QTest::newRow("company replaced") << QVariantMap{ { "Firma", "Stara" }, { "Email", "s@t" } } << owner
                                      << with(owner, { { "Debug", "0" } });
}

void TestSettingsDialog::okWrites()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, changes);
    QFETCH(QVariantMap, expected);
    if (!stored.isEmpty())
        m_settings->store(stored);

    BoxLog log;
    TFUstawienia d;
    d.show();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        setControl(d, it.key(), it.value().toString());
    button(d, "OK")->click();
    QVERIFY(!d.isVisible());
    QVERIFY(log.texts.isEmpty());
    QCOMPARE(m_settings->stored(), expected);
}

void TestSettingsDialog::cancelRestoresStored_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Anuluj") << "button";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close button") << "close";
}

void TestSettingsDialog::cancelRestoresStored()
{
    QFETCH(QString, how);
    const QVariantMap stored{ { "Firma", "ABC" }, { "Email", "a@b" }, { "Port", "21" } };
    m_settings->store(stored);

    BoxLog log;
    TFUstawienia d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.EOwner->setText(QStringLiteral("XYZ"));
    d.EOwnEmail->setText(QStringLiteral("bez-malpy"));
    d.CBDebug->setChecked(true);
    if (how == QLatin1String("button"))
        button(d, "Anuluj")->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(d.EOwnEmail, Qt::Key_Escape);
    else
        QVERIFY(d.close());

    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(log.texts.isEmpty()); // nothing is checked on Cancel
    // What was typed and not confirmed is gone: the controls, and so the next send, hold the
    // stored values again.
    QCOMPARE(d.EOwner->text(), QStringLiteral("ABC"));
    QCOMPARE(d.EOwnEmail->text(), QStringLiteral("a@b"));
    QVERIFY(!d.CBDebug->isChecked());
    QCOMPARE(d.EPort->text(), QStringLiteral("21"));
    QCOMPARE(m_settings->stored(), stored);

    // Opening the dialog again shows the stored values.
    d.show();
    QCOMPARE(d.EOwner->text(), QStringLiteral("ABC"));
    QCOMPARE(d.EOwnEmail->text(), QStringLiteral("a@b"));
    QVERIFY(!d.CBDebug->isChecked());
    QCOMPARE(d.EPort->text(), QStringLiteral("21"));
}

void TestSettingsDialog::passwordProtectedOnOk_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("protectedAfterOk");
    QTest::newRow("differs from the default") << "tajne12" << true;
    QTest::newRow("polish letters") << "hasło-żółw" << true;
    QTest::newRow("looks like stored binary") << "@ByteArray(abc)" << true;
    QTest::newRow("equal to the default") << TempSettings::deployPass() << false;
}

void TestSettingsDialog::passwordProtectedOnOk()
{
    QFETCH(QString, password);
    QFETCH(bool, protectedAfterOk);
    // Written in clear by an earlier version or an administrator.
    m_settings->store({ { "Pass", password }, { "Firma", "ABC" }, { "Email", "a@b" } });

    BoxLog log;
    {
        TFUstawienia d;
        QCOMPARE(d.EPass->text(), password);
        d.show();
        button(d, "OK")->click();
        QVERIFY(!d.isVisible());
    }
    const QVariant stored = m_settings->stored().value("Pass");
    const QString keyPath = zvp::SettingsStore::keyFilePath();
    if (protectedAfterOk) {
        QCOMPARE(stored.metaType().id(), int(QMetaType::QByteArray));
        QVERIFY(!m_settings->rawFile().contains(password.toUtf8()));
        QVERIFY(!m_settings->rawFile().contains(password.toLatin1()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    } else {
        // Equal to the default: not written, the stored text is left as it was.
        QCOMPARE(stored, QVariant(password));
        QVERIFY(!QFileInfo::exists(keyPath));
    }
    QVERIFY(log.texts.isEmpty());

    // Next start: the same password, and a second OK keeps the key.
    QFile keyFile(keyPath);
    const QByteArray keyBefore = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
    keyFile.close();
    TFUstawienia again;
    QCOMPARE(again.EPass->text(), password);
    again.show();
    button(again, "OK")->click();
    QCOMPARE(again.EPass->text(), password);
    if (protectedAfterOk) {
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QCOMPARE(keyFile.readAll(), keyBefore);
        QVERIFY(!m_settings->rawFile().contains(password.toUtf8()));
        TFUstawienia third;
        QCOMPARE(third.EPass->text(), password);
    }
}

void TestSettingsDialog::passwordNotUnprotectable_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("key file gone") << "gone";
    QTest::newRow("another user's value") << "otherKey";
    QTest::newRow("damaged value") << "flip";
    QTest::newRow("cut short") << "short";
    QTest::newRow("empty binary") << "empty";
}

void TestSettingsDialog::passwordNotUnprotectable()
{
    QFETCH(QString, fault);
    m_settings->store({ { "Pass", "tajne12" }, { "Firma", "ABC" }, { "Email", "a@b" }, { "Port", "21" } });
    {
        TFUstawienia d;
        d.show();
        d.CBDebug->setChecked(true);
        button(d, "OK")->click();
    }
    QByteArray sealed = m_settings->stored().value("Pass").toByteArray();
    QVERIFY(sealed.size() > 7);
    const QString keyPath = zvp::SettingsStore::keyFilePath();
    if (fault == QLatin1String("gone")) {
        QVERIFY(QFile::remove(keyPath));
    } else if (fault == QLatin1String("otherKey")) {
        // As if the settings had been copied from another user's account.
        QFile key(keyPath);
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(QByteArray(32, '\x11'));
    } else if (fault == QLatin1String("flip")) {
        sealed[sealed.size() / 2] = char(sealed.at(sealed.size() / 2) ^ 0x20);
        m_settings->store({ { "Pass", sealed } });
    } else if (fault == QLatin1String("short")) {
        m_settings->store({ { "Pass", sealed.left(20) } });
    } else {
        m_settings->store({ { "Pass", QByteArray("") } });
    }
    const QVariant before = m_settings->stored().value("Pass");

    BoxLog log;
    TFUstawienia d;
    // The shared account's password from the deployment file, without a word; the rows after
    // the password are loaded as usual.
    QCOMPARE(d.EPass->text(), TempSettings::deployPass());
    QVERIFY(d.CBDebug->isChecked());
    QCOMPARE(d.EPort->text(), QStringLiteral("21"));
    QVERIFY(log.texts.isEmpty());

    // OK writes nothing for a password equal to the default: the stored value stays as it was.
    d.show();
    button(d, "OK")->click();
    QCOMPARE(m_settings->stored().value("Pass"), before);
    QVERIFY(!m_settings->rawFile().contains("tajne12"));
    QVERIFY(!m_settings->rawFile().contains(TempSettings::deployPass().toUtf8()));
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
