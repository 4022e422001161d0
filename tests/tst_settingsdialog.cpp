// The settings dialog: its form, its focus and tab order, and loading the stored values into its
// controls (a value of the wrong type, a store that cannot be opened).
#include "SettingsDialogTestFixture.h"

class TestSettingsDialog : public SettingsDialogTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SettingsDialogTestFixture::initTestCase(); }
    void init() { SettingsDialogTestFixture::init(); }

    void form();
    void focusAndTabOrder();
    void load_data();
    void load();
    void loadStopsAtWrongType_data();
    void loadStopsAtWrongType();
    void keyCannotBeOpened();
};

void TestSettingsDialog::form()
{
    SettingsDialog d;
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

    auto *group = d.findChild<QGroupBox *>(QStringLiteral("GBDaneUzytkownika"));
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Dane użytkownika"));
    QCOMPARE(group->size(), scaled(297, 121));
    QVERIFY(group->isAncestorOf(d.EOwner) && group->isAncestorOf(d.EOwnEmail));
    QCOMPARE(d.EOwner->width(), scaled(153, 0).width());
    QVERIFY(d.EOwner->isVisible() && d.EOwner->isEnabled() && !d.EOwner->isReadOnly());
    QVERIFY(d.EOwnEmail->isVisible() && d.EOwnEmail->isEnabled());
    QVERIFY(d.EOwnEmail->y() > d.EOwner->y());

    auto *warning = d.findChild<QLabel *>(QStringLiteral("LUwaga"));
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
    for (QLineEdit *hidden : { d.EServer1, d.EServer2, d.EUser, d.EPass, d.EPort }) {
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
    SettingsDialog d;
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
        if (row == SettingsDialog::RowDebug)
            value = QStringLiteral("1");
        QStringList expected = defaults();
        expected[row] = value;
        QTest::newRow(qPrintable(QStringLiteral("only %1").arg(name))) << QVariantMap{ { name, value } } << expected;
        // A stored empty text is a value: it is not replaced by the default.
        QStringList emptied = defaults();
        emptied[row] = row == SettingsDialog::RowDebug ? QStringLiteral("0") : QString();
        QTest::newRow(qPrintable(QStringLiteral("empty %1").arg(name))) << QVariantMap{ { name, QString() } } << emptied;
    }
    // Only "1" checks the trace box.
    for (const char *debug : { "0", "2", "true", " 1", "1 ", "01", "on" }) {
        QStringList expected = defaults();
        expected[SettingsDialog::RowDebug] = QStringLiteral("0");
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
    SettingsDialog d; // creating the dialog loads the values
    QCOMPARE(controls(d), expected);

    // Showing loads them again, over whatever the controls held.
    for (int row = 0; row < rowNames.size(); ++row)
        setControl(d, rowNames[row], row == SettingsDialog::RowDebug ? QStringLiteral("1") : QStringLiteral("znacznik"));
    d.show();
    QCOMPARE(controls(d), expected);
    QVERIFY(log.texts.isEmpty());
    // The key exists afterwards, and loading wrote nothing into it.
    QVERIFY(TempSettings::storeExists());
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
        if (row != SettingsDialog::RowPass)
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
    SettingsDialog d;
    QCOMPARE(log.texts.size(), 1);
    // At creation the rows from the bad one on keep the form's contents, the defaults.
    QStringList atCreation = defaults();
    for (int row = 0; row < badRow; ++row)
        atCreation[row] = fullStore().value(rowNames[row]).toString();
    QCOMPARE(controls(d), atCreation);

    QStringList markers;
    for (int row = 0; row < rowNames.size(); ++row) {
        markers << (row == SettingsDialog::RowDebug ? QStringLiteral("1") : QStringLiteral("znacznik"));
        setControl(d, rowNames[row], markers.last());
    }
    d.LoadFromStore();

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
#ifdef Q_OS_WIN
    QSKIP("a file in the way of the settings folder is Linux's: on Windows the store is the registry key");
#endif
    const QString folder = m_settings->settingsFolder();
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    BoxLog log;
    SettingsDialog d;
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

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
