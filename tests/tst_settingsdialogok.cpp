// The settings dialog's OK and Cancel: the checks and the writing on OK, Cancel restoring what is
// stored, and the stored password (plain or protected).
#include "SettingsDialogTestFixture.h"

// Drives a real SettingsDialog against the store behind m_settings and compares what that store
// holds after OK, Anuluj, Esc or closing the window. Each test takes its rows from the matching
// _data function, seeds the store before the dialog is constructed where the row needs it, works
// the controls and then examines the store, in the password tests also the raw file and the key
// file. The order matters, because the password tests read the controls straight after
// construction, before show(). BoxLog gathers the message boxes, so an empty list proves that a
// path was silent.
class TestSettingsDialogOk : public SettingsDialogTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SettingsDialogTestFixture::initTestCase(); }
    // Qt Test runs init before each data row. The rows count on an empty store at their start: the
    // refused rows of okChecks, for instance, expect no stored name at all.
    void init() { SettingsDialogTestFixture::init(); }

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
};

// An empty message marks a row that OK must accept. The rows also fix the order of the checks:
// with both fields empty only the company message may appear.
void TestSettingsDialogOk::okChecks_data()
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
    // Enter in the e-mail field has to run the same checks as a click on OK, so one refused and
    // one accepted row are repeated with the key.
    QTest::newRow("e-mail without at sign, Enter") << "ABC" << "abc.pl" << true << badEmail;
    QTest::newRow("letter at letter") << "ABC" << "a@b" << false << "";
    QTest::newRow("letter at letter, Enter") << "ABC" << "a@b" << true << "";
    // The company is checked for emptiness only and the address for an at sign only, so three
    // blanks and a lone "@" both pass.
    QTest::newRow("blank company, bare at sign") << "   " << "@" << false << "";
    QTest::newRow("stored as typed") << " Zakład Łódź " << " x@y.pl " << false << "";
}

void TestSettingsDialogOk::okChecks()
{
    QFETCH(QString, owner);
    QFETCH(QString, email);
    QFETCH(bool, pressEnter);
    QFETCH(QString, message);

    BoxLog log;
    SettingsDialog d;
    d.show();
    // The Enter rows send a key to the e-mail field, so the test goes on only once the window is
    // active.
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
        // The whole list is compared, so a second box, such as the e-mail message following the
        // company one, fails the row too.
        QCOMPARE(log.texts, QStringList{ message });
        QCOMPARE(log.icons, QList<QMessageBox::Icon>{ QMessageBox::NoIcon });
        QCOMPARE(log.buttons, QList<QMessageBox::StandardButtons>{ QMessageBox::Ok });
        QCOMPARE(log.titles, QStringList{ "ZUVERAK Radudiri" });
        QVERIFY(d.isVisible());
        // 0 is also the value of QDialog::Rejected, so it is the visibility check above that shows
        // the dialog was not closed.
        QCOMPARE(d.result(), 0);
        // A refused OK writes nothing, not even the company that passed its own check.
        QVERIFY(m_settings->storedNames().isEmpty());
        // What was typed is still there to be corrected.
        QCOMPARE(d.EOwner->text(), owner);
        QCOMPARE(d.EOwnEmail->text(), email);
    }
}

// `stored` seeds the store, `changes` goes into the controls and `expected` is the entire store
// after OK. Debug is expected in every row, as 0 or 1, while the other hidden values are written
// only where they differ from their defaults.
void TestSettingsDialogOk::okWrites_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QVariantMap>("expected");
    const QVariantMap owner{ { "Firma", "ABC" }, { "Email", "a@b" } };
    // Works on a copy of `base`, and names in `more` win over those already there. with(owner,
    // Debug = 0) gives Firma, Email and Debug and leaves `owner` as it was for the next row.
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
    // "tak" is neither 0 nor 1. The row never touches the check box, so the 0 shows that such a
    // value counts as switched off.
    QTest::newRow("odd Debug written as 0") << QVariantMap{ { "Debug", "tak" } } << owner
                                            << with(owner, { { "Debug", "0" } });
    QTest::newRow("port 21 kept") << QVariantMap{ { "Port", "21" } } << owner
                                  << with(owner, { { "Debug", "0" }, { "Port", "21" } });
    // An empty Ftp2 is a value of its own: it must come back as empty text, neither dropped nor
    // replaced by the default.
    QTest::newRow("hidden values differing from defaults written back")
        << QVariantMap{ { "Ftp1", "ftp.a.test" }, { "Ftp2", "" }, { "Login", "inny" } } << owner
        << with(owner, { { "Debug", "0" }, { "Ftp1", "ftp.a.test" }, { "Ftp2", "" }, { "Login", "inny" } });
    // klient and 20021 are the defaults, so typing them adds neither Login nor Port to the store.
    QTest::newRow("hidden value equal to default not written")
        << QVariantMap() << with(owner, { { "Login", "klient" }, { "Port", "20021" } })
        << with(owner, { { "Debug", "0" } });
    // A value equal to its default is skipped by OK, not removed, so names already in the store
    // stay.
    QTest::newRow("stored value equal to default left as it is")
        << QVariantMap{ { "Login", "klient" }, { "Ftp1", TempSettings::deployFtp1() } } << owner
        << with(owner, { { "Debug", "0" }, { "Login", "klient" }, { "Ftp1", TempSettings::deployFtp1() } });
    QTest::newRow("control back at default leaves the stored value")
        << QVariantMap{ { "Ftp1", "ftp.stary.test" } } << with(owner, { { "Ftp1", TempSettings::deployFtp1() } })
        << with(owner, { { "Debug", "0" }, { "Ftp1", "ftp.stary.test" } });
    // The comparison with the default is case-sensitive: Klient is not klient and is therefore
    // written.
    QTest::newRow("default differs only in case")
        << QVariantMap() << with(owner, { { "Login", "Klient" } })
        << with(owner, { { "Debug", "0" }, { "Login", "Klient" } });
    QTest::newRow("company replaced") << QVariantMap{ { "Firma", "Stara" }, { "Email", "s@t" } } << owner
                                      << with(owner, { { "Debug", "0" } });
}

void TestSettingsDialogOk::okWrites()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, changes);
    QFETCH(QVariantMap, expected);
    if (!stored.isEmpty())
        m_settings->store(stored);

    BoxLog log;
    SettingsDialog d;
    d.show();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        setControl(d, it.key(), it.value().toString());
    button(d, "OK")->click();
    QVERIFY(!d.isVisible());
    QVERIFY(log.texts.isEmpty());
    // Comparing the whole map catches a name written needlessly as well as one that is missing.
    QCOMPARE(m_settings->stored(), expected);
}

void TestSettingsDialogOk::cancelRestoresStored_data()
{
    // cancelRestoresStored treats any value other than "button" and "escape" as closing the
    // window.
    QTest::addColumn<QString>("how");
    QTest::newRow("Anuluj") << "button";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close button") << "close";
}

void TestSettingsDialogOk::cancelRestoresStored()
{
    QFETCH(QString, how);
    const QVariantMap stored{ { "Firma", "ABC" }, { "Email", "a@b" }, { "Port", "21" } };
    m_settings->store(stored);

    BoxLog log;
    SettingsDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.EOwner->setText(QStringLiteral("XYZ"));
    // This address has no at sign and OK would refuse it with a message, so the empty log below
    // proves that cancelling skips the checks.
    d.EOwnEmail->setText(QStringLiteral("bez-malpy"));
    // Debug is not in the store, so the box must return to unchecked because a value is absent,
    // not because one was read.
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
    // Not even Debug may be added here, although an accepted OK would write it.
    QCOMPARE(m_settings->stored(), stored);

    // Opening the dialog again shows the stored values.
    d.show();
    QCOMPARE(d.EOwner->text(), QStringLiteral("ABC"));
    QCOMPARE(d.EOwnEmail->text(), QStringLiteral("a@b"));
    QVERIFY(!d.CBDebug->isChecked());
    QCOMPARE(d.EPort->text(), QStringLiteral("21"));
}

void TestSettingsDialogOk::passwordProtectedOnOk_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("protectedAfterOk");
    QTest::newRow("differs from the default") << "tajne12" << true;
    QTest::newRow("polish letters") << "hasło-żółw" << true;
    // The text looks like the notation QSettings uses for byte arrays. It must be loaded as the
    // text it is and then protected like any other password.
    QTest::newRow("looks like stored binary") << "@ByteArray(abc)" << true;
    QTest::newRow("equal to the default") << TempSettings::deployPass() << false;
}

void TestSettingsDialogOk::passwordProtectedOnOk()
{
    QFETCH(QString, password);
    QFETCH(bool, protectedAfterOk);
    // Written in clear by an earlier version or an administrator.
    m_settings->store({ { "Pass", password }, { "Firma", "ABC" }, { "Email", "a@b" } });

    BoxLog log;
    {
        // The inner scope destroys this dialog, so `again` below has to load everything from the
        // store as a new start would.
        SettingsDialog d;
        QCOMPARE(d.EPass->text(), password);
        d.show();
        button(d, "OK")->click();
        QVERIFY(!d.isVisible());
    }
    const QVariant stored = m_settings->stored().value("Pass");
    const QString keyPath = zvp::SettingsStore::keyFilePath();
    if (protectedAfterOk) {
        // The password was stored as text. The change to a byte array shows that OK replaced it
        // with the protected form.
        QCOMPARE(stored.metaType().id(), int(QMetaType::QByteArray));
        QVERIFY(!m_settings->rawFile().contains(password.toUtf8()));
        // Latin-1 has no ł or ż, so for "hasło-żółw" the UTF-8 search above is the telling one.
        // For "tajne12" both look for the same bytes.
        QVERIFY(!m_settings->rawFile().contains(password.toLatin1()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
        // The mask drops the file type and keeps all permission bits, so nothing beyond read and
        // write for the owner may be set.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    } else {
        // Equal to the default: not written, the stored text is left as it was.
        QCOMPARE(stored, QVariant(password));
        // The key file is made only when there is something to protect, and here OK had no
        // password to write.
        QVERIFY(!QFileInfo::exists(keyPath));
    }
    QVERIFY(log.texts.isEmpty());

    // Next start: the same password, and a second OK keeps the key.
    QFile keyFile(keyPath);
    const QByteArray keyBefore = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
    // Closed so that the same object can be opened again below and read from the start after the
    // second OK.
    keyFile.close();
    SettingsDialog again;
    QCOMPARE(again.EPass->text(), password);
    again.show();
    button(again, "OK")->click();
    QCOMPARE(again.EPass->text(), password);
    if (protectedAfterOk) {
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QCOMPARE(keyFile.readAll(), keyBefore);
        QVERIFY(!m_settings->rawFile().contains(password.toUtf8()));
        // Shows that what the second OK left in the store still opens with the unchanged key.
        SettingsDialog third;
        QCOMPARE(third.EPass->text(), password);
    }
}

void TestSettingsDialogOk::passwordNotUnprotectable_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("key file gone") << "gone";
    QTest::newRow("another user's value") << "otherKey";
    QTest::newRow("damaged value") << "flip";
    QTest::newRow("cut short") << "short";
    QTest::newRow("empty binary") << "empty";
}

void TestSettingsDialogOk::passwordNotUnprotectable()
{
    QFETCH(QString, fault);
    m_settings->store({ { "Pass", "tajne12" }, { "Firma", "ABC" }, { "Email", "a@b" }, { "Port", "21" } });
    {
        SettingsDialog d;
        d.show();
        // Stores Debug as 1. Finding the box checked later proves that loading went on after the
        // password could not be opened.
        d.CBDebug->setChecked(true);
        button(d, "OK")->click();
    }
    QByteArray sealed = m_settings->stored().value("Pass").toByteArray();
    // "tajne12" has 7 characters, so a protected value must be longer than that.
    QVERIFY(sealed.size() > 7);
    const QString keyPath = zvp::SettingsStore::keyFilePath();
    if (fault == QLatin1String("gone")) {
        QVERIFY(QFile::remove(keyPath));
    } else if (fault == QLatin1String("otherKey")) {
        // As if the settings had been copied from another user's account.
        QFile key(keyPath);
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 32 bytes is the full length of a secret box key, so the value fails because the key is a
        // different one and not because of the file's size.
        key.write(QByteArray(32, '\x11'));
    } else if (fault == QLatin1String("flip")) {
        // Flips one bit and keeps the length, so the damage shows only when the value is
        // authenticated.
        sealed[sealed.size() / 2] = char(sealed.at(sealed.size() / 2) ^ 0x20);
        // Only Pass is given here. The Port and Debug checks below rely on the other names staying
        // in the store.
        m_settings->store({ { "Pass", sealed } });
    } else if (fault == QLatin1String("short")) {
        // 20 bytes is less than the 24-byte nonce of libsodium's secret box, so not even the nonce
        // is complete.
        m_settings->store({ { "Pass", sealed.left(20) } });
    } else {
        m_settings->store({ { "Pass", QByteArray("") } });
    }
    // Taken after the fault was made, so the comparison at the end shows what OK did and not what
    // the fault did.
    const QVariant before = m_settings->stored().value("Pass");

    BoxLog log;
    SettingsDialog d;
    // The shared account's password from the deployment file, without a word; the rows after
    // the password are loaded as usual.
    QCOMPARE(d.EPass->text(), TempSettings::deployPass());
    QVERIFY(d.CBDebug->isChecked());
    QCOMPARE(d.EPort->text(), QStringLiteral("21"));
    QVERIFY(log.texts.isEmpty());

    // OK writes nothing for a password equal to the default: the stored value stays as it was.
    d.show();
    button(d, "OK")->click();
    // Keeping the unreadable value means it can still be opened if, for example, the right key
    // file comes back.
    QCOMPARE(m_settings->stored().value("Pass"), before);
    QVERIFY(!m_settings->rawFile().contains("tajne12"));
    QVERIFY(!m_settings->rawFile().contains(TempSettings::deployPass().toUtf8()));
}

// The test class is declared in this source file, so the moc output has to be included below, or
// its meta-object would be missing at link time.
QTEST_MAIN(TestSettingsDialogOk)
#include "tst_settingsdialogok.moc"
