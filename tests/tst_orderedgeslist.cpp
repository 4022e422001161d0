// The edges of an order's list, through the main window and the real dialogs: things that are not
// regular files, names a server may read as a path, one file spelled two ways, list files that
// are not lists, the caption after a load, the settings dialog cancelled, a list saved in a
// folder where no new file can be made, the note as typed, boxes raised by a drop, and the
// file-exists dialog's keys.
#include "OrderEdgesTestFixture.h"

#include "order/ListFile.h"

class TestOrderEdgesList : public OrderEdgesTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { OrderEdgesTestFixture::initTestCase(); }
    void init() { OrderEdgesTestFixture::init(); }
    void cleanup() { OrderEdgesTestFixture::cleanup(); }

    void notAddable_data();
    void notAddable();
    void listFileLoad_data();
    void listFileLoad();
    void settingsCancelled_data();
    void settingsCancelled();
    void saveListInLockedFolder();
    void noteAsTyped_data();
    void noteAsTyped();
    void noteTravelsWithTheList();
    void dropBoxesAfterTheDrop();
    void existsDialogKeys_data();
    void existsDialogKeys();
};

// ---- What cannot go on the list -----------------------------------------------------------

void TestOrderEdgesList::notAddable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("route"); // drop, Dodaj (the file dialog), list (a list file)
    for (const char *route : {"drop", "list"}) {
        for (const char *kind : {"folder", "device", "pipe", "socket", "backslash", "two spellings"})
            QTest::addRow("%s, %s", kind, route) << kind << route;
    }
    for (const char *kind : {"device", "pipe", "backslash"})
        QTest::addRow("%s, Dodaj", kind) << kind << "Dodaj";
    // Two files that the order directory would hold under one name.
    for (const char *route : {"drop", "list", "Dodaj"}) {
        for (const char *kind : {"one name, two folders", "letter case", "one name in the code page"})
            QTest::addRow("%s, %s", kind, route) << kind << route;
    }
}

void TestOrderEdgesList::notAddable()
{
    QFETCH(QString, kind);
    QFETCH(QString, route);
#ifdef Q_OS_WIN
    QSKIP("every row lists a symbolic link to a file after the refused path, and devices, named pipes and "
          "local sockets in the file system are Linux's: on Windows QFile::link makes a shortcut (.lnk)");
#else
    QLocalServer socketOwner;
    // A file and a link to it are fine; each row adds the link after the refused path.
    const QString target = m_rig->makeFile(QStringLiteral("pliki/cel.pdf"), 1234);
    const QString link = localPath(QStringLiteral("link.pdf"));
    QVERIFY(QFile::link(target, link));
    QString path;
    QString message;
    QString listed; // on the list before, or listed first in the list file
    if (kind == QLatin1String("folder")) {
        path = makeTestFile(localPath(QStringLiteral("folder")), -1);
        message = notAFolderText(path);
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
        message = notAFileText(path);
    } else if (kind == QLatin1String("pipe")) {
        path = localPath(QStringLiteral("potok"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        message = notAFileText(path);
    } else if (kind == QLatin1String("socket")) {
        path = localPath(QStringLiteral("gniazdo"));
        QVERIFY(socketOwner.listen(path));
        message = notAFileText(path);
    } else if (kind == QLatin1String("backslash")) {
        path = m_rig->makeFile(QStringLiteral("..\\x.pdf"), 100);
        message = backslashText(path);
    } else if (kind == QLatin1String("one name, two folders")) {
        listed = m_rig->makeFile(QStringLiteral("praca1/okladka.pdf"), 100);
        path = m_rig->makeFile(QStringLiteral("praca2/okladka.pdf"), 200);
        message = sameNameText(path, listed);
    } else if (kind == QLatin1String("letter case")) {
        listed = m_rig->makeFile(QStringLiteral("Plakat.pdf"), 100);
        path = m_rig->makeFile(QStringLiteral("inne/plakat.pdf"), 200);
        message = sameNameText(path, listed);
    } else if (kind == QLatin1String("one name in the code page")) {
        // Cyrillic letters are not in windows-1250: both would go as "????.pdf".
        listed = m_rig->makeFile(QStringLiteral("Меню.pdf"), 100);
        path = m_rig->makeFile(QStringLiteral("Мапа.pdf"), 200);
        message = sameNameText(path, listed);
    } else {
        listed = m_rig->makeFile(QStringLiteral("pliki/a.pdf"), 100);
        path = localPath(QStringLiteral("pliki/./a.pdf"));
        message = duplicateText(listed);
    }
    QVERIFY(QFileInfo::exists(path));

    if (route == QLatin1String("list")) {
        const QString listFile = localPath(QStringLiteral("lista.zvk"));
        QFile f(listFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF\r\n"); // UTF-8, as the program writes a list whose names the code page cannot hold
        for (const QString &p : QStringList{listed, path, link})
            if (!p.isEmpty())
                f.write("\"" + p.toUtf8() + "\" 0\r\n");
        f.close();
        loadListThroughMenu(listFile);
    } else {
        if (!listed.isEmpty())
            QVERIFY(AddFileToList(*m_form->Order, listed, stPrepared, m_form.get()));
        if (route == QLatin1String("drop")) {
            QVERIFY(drop({path, link}));
        } else {
            answerFileDialog(QStringLiteral("\"%1\" \"%2\"").arg(path, link));
            m_form->MenuCommand(QStringLiteral("Dodaj"))->trigger();
        }
    }
    QTRY_COMPARE(m_rig->watcher->texts, QStringList{message});
    const QStringList expected = listed.isEmpty() ? QStringList{link} : QStringList{listed, link};
    QTRY_COMPARE(listPaths(), expected);
    QCOMPARE(m_form->Order->TotalSize(), listed.isEmpty() ? 1234 : 1334);
#endif
}

// ---- List files that are not lists, and the caption --------------------------------------

void TestOrderEdgesList::listFileLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");       // %F: a file that exists
    QTest::addColumn<QString>("message");        // %L: the list file's path
    QTest::addColumn<QStringList>("entries");    // names on the list afterwards
    QTest::addColumn<QString>("dirName");
    const QString notAList = ReadError + QStringLiteral("\n%L:\nTo nie jest zestaw plików (pierwszy wiersz nie jest nazwą zlecenia)");
    QTest::newRow("a PDF") << QByteArray("%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n1 0 obj\r\n\"%F\" 0\r\n") << notAList
                           << QStringList{} << QString();
    QTest::newRow("an entry on line 1") << QByteArray("\"%F\" 0\r\n") << notAList << QStringList{} << QString();
    QTest::newRow("a bad state after line 1")
        << QByteArray("2010-05-03_14-07_2\r\n\"%F\" 0\r\n\"%F2\" 1x\r\n") << ReadError << QStringList{"plik.pdf"}
        << QString();
    // Read whole: the caption follows the name of line 1, also when it is empty.
    QTest::newRow("an empty line 1") << QByteArray("\r\n\"%F\" 0\r\n") << QString() << QStringList{"plik.pdf"}
                                     << QString();
    QTest::newRow("a numbered name") << QByteArray("2010-05-03_14-07_12\r\n\"%F\" 0\r\n") << QString()
                                     << QStringList{"plik.pdf"} << QStringLiteral("2010-05-03_14-07_12");
}

void TestOrderEdgesList::listFileLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(QStringList, entries);
    QFETCH(QString, dirName);
    showEarlierOrder();
    const QString file = m_rig->makeFile(QStringLiteral("plik.pdf"), 4000);
    const QString file2 = m_rig->makeFile(QStringLiteral("plik2.pdf"), 400);
    const QString listFile = localPath(QStringLiteral("zestaw.pdf"));
    QFile f(listFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes).replace("%F2", QFile::encodeName(file2)).replace("%F", QFile::encodeName(file)));
    f.close();

    m_rig->watcher->texts.clear();
    loadListThroughMenu(listFile);
    QCOMPARE(m_rig->watcher->texts,
             message.isEmpty() ? QStringList{} : QStringList{QString(message).replace(QStringLiteral("%L"), listFile)});
    QStringList names;
    for (const QString &p : listPaths())
        names << QFileInfo(p).fileName();
    QCOMPARE(names, entries);
    QCOMPARE(m_form->Order->Value().OrderDirName, dirName);
    QCOMPARE(m_form->windowTitle(), dirName.isEmpty() ? QStringLiteral("ZUVERAK zlecenia")
                                                      : QStringLiteral("ZUVERAK zlecenia - ") + dirName);

    // The list the customer sends next goes into its own directory, never the earlier order's.
    if (entries.isEmpty())
        QVERIFY(AddFileToList(*m_form->Order, file, stPrepared, m_form.get()));
    m_rig->watcher->texts.clear();
    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    const QString expectedDir = dirName.isEmpty() ? OrderRig::FixedDir : dirName;
    QCOMPARE(m_form->Order->Value().OrderDirName, expectedDir);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(expectedDir, QStringLiteral("plik.pdf"))), OrderRig::contents(file));
    QCOMPARE(QDir(m_rig->orderPath(EarlierDir)).entryList(QDir::Files), QStringList{QStringLiteral("wczesniejszy.pdf")});
}

// ---- The settings dialog cancelled --------------------------------------------------------

void TestOrderEdgesList::settingsCancelled_data()
{
    QTest::addColumn<bool>("stored");        // company and e-mail were stored before
    QTest::addColumn<bool>("fillAtSend");    // the dialog that "Wyślij" shows is filled in with OK
    QTest::addColumn<QString>("emailSent");  // line 1 of start.txt; empty: no order at all
    QTest::newRow("typed, then Anuluj") << true << false << "biuro@zolw.pl";
    QTest::newRow("first run cancelled, filled at Wyślij") << false << true << "nowy@zolw.pl";
    QTest::newRow("first run cancelled, cancelled at Wyślij") << false << false << "";
}

void TestOrderEdgesList::settingsCancelled()
{
    QFETCH(bool, stored);
    QFETCH(bool, fillAtSend);
    QFETCH(QString, emailSent);
    // What the program finds in the store: the server's port, and maybe the customer's details.
    QVariantMap values{{"Port", QString::number(m_rig->server->port())}};
    if (stored)
        values.insert({{"Firma", "Drukarnia Żółw"}, {"Email", "biuro@zolw.pl"}});
    m_settings->store(values);
    SettingsDialog &settings = *m_rig->settings;
    settings.LoadFromStore();
    settings.EOwner->setText(QString());
    settings.EOwnEmail->setText(QString());
    settings.LoadFromStore();

    // The customer types and cancels: once by "Anuluj" in the menu's dialog, once at the first
    // run's dialog.
    int shown = 0;
    bool fillNow = false;
    m_rig->onOtherModal = [&](QWidget *modal) {
        if (modal != &settings)
            return;
        ++shown;
        if (fillNow) {
            settings.EOwner->setText(QStringLiteral("Nowa Firma"));
            settings.EOwnEmail->setText(QStringLiteral("nowy@zolw.pl"));
            QTest::mouseClick(settings.findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        } else {
            settings.EOwner->setText(QStringLiteral("Ktoś"));
            settings.EOwnEmail->setText(QStringLiteral("bez-malpy"));
            QTest::mouseClick(settings.findChild<QPushButton *>(QStringLiteral("Anuluj")), Qt::LeftButton);
        }
    };
    m_form->MenuCommand(QStringLiteral("Ustawienia"))->trigger();
    QCOMPARE(shown, 1);
    QCOMPARE(settings.EOwnEmail->text(), stored ? QStringLiteral("biuro@zolw.pl") : QString());
    QCOMPARE(settings.EOwner->text(), stored ? QStringLiteral("Drukarnia Żółw") : QString());

    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    QVERIFY(AddFileToList(*m_form->Order, a, stPrepared, m_form.get()));
    fillNow = fillAtSend;
    sendFromMenu();
    QCOMPARE(shown, stored ? 1 : 2);
    if (emailSent.isEmpty()) {
        QVERIFY(orderDirectories().isEmpty());
        QVERIFY(!m_rig->watcher->dialogs.contains(QStringLiteral("TransferDialog")));
        QCOMPARE(listStates(), QStringList{Prepared});
        return;
    }
    QCOMPARE(m_rig->endStatus, Finished);
    const QByteArray manifest = OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt")));
    QVERIFY2(manifest.startsWith(QByteArray(emailSent.toLatin1() + "\r\nFirma ")), manifest.constData());
}

// ---- Saving a list where no new file can be made -----------------------------------------

void TestOrderEdgesList::saveListInLockedFolder()
{
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 100);
    QVERIFY(AddFileToList(*m_form->Order, a, stSent, m_form.get()));
    m_form->Order->setOrderDirName(OrderRig::FixedDir);
    const QString folder = localPath(QStringLiteral("zamkniety"));
    QVERIFY(QDir().mkpath(folder));
    const QString listFile = folder + QStringLiteral("/lista.zvk");
    QFile old(listFile);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("stara lista\r\n");
    old.close();
    // The list file may be written, its folder not (no temporary file beside it).
    QVERIFY(QFile::setPermissions(m_rig->local->path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(listFile, QFileDevice::Permissions(0x6666)));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
#ifdef Q_OS_LINUX
    // Folder permissions do not hold for root: the save runs under another user's file rights.
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);
#endif
    const bool temporaryRefused = !QFile(folder + QStringLiteral("/proba")).open(QIODevice::WriteOnly);
    answerFileDialog(listFile);
    m_form->MenuCommand(QStringLiteral("Zapisz"))->trigger();
#ifdef Q_OS_LINUX
    if (root)
        ::setfsuid(0);
#endif
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
    QVERIFY(temporaryRefused);
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(OrderRig::contents(listFile), OrderRig::FixedDir.toLatin1() + "\r\n\"" + QFile::encodeName(a) + "\" 2\r\n");
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("lista.zvk")});
}

// ---- The note goes into start.txt as the field holds it ------------------------------------

void TestOrderEdgesList::noteAsTyped_data()
{
    QTest::addColumn<QString>("typed");    // "\n": Enter, "\t": Shift+Enter
    QTest::addColumn<QByteArray>("block"); // the note's block in start.txt, after its heading
    QTest::newRow("no-break space") << QStringLiteral("10\u00A0000 szt.") << QByteArray("10\xA0" "000 szt.\r\n");
    QTest::newRow("Shift+Enter is a line break") << QStringLiteral("raz\tdwa\n") << QByteArray("raz\r\ndwa\r\n\r\n");
}

void TestOrderEdgesList::noteAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, block);
    QPlainTextEdit *note = m_form->TrescZlecenia;
    note->setFocus();
    for (const QChar c : typed) {
        if (c == u'\n')
            QTest::keyClick(note, Qt::Key_Return);
        else if (c == u'\t')
            QTest::keyClick(note, Qt::Key_Return, Qt::ShiftModifier);
        else
            QTest::keyClicks(note, QString(c));
    }
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 300);
    QVERIFY(AddFileToList(*m_form->Order, a, stPrepared, m_form.get()));
    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    const QByteArray manifest = OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt")));
    const QByteArray heading = "\r\nDodatkowe informacje:\r\n\r\n";
    QVERIFY2(manifest.contains(heading), manifest.constData());
    QCOMPARE(manifest.mid(manifest.indexOf(heading) + heading.size()), block);
}

// ---- The note saved with the list, and the note the shop has ------------------------------

void TestOrderEdgesList::noteTravelsWithTheList()
{
    const QByteArray heading = "\r\nDodatkowe informacje:\r\n\r\n";
    const auto serverNote = [&] {
        const QByteArray manifest = OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt")));
        const qsizetype at = manifest.indexOf(heading);
        return at < 0 ? QByteArray() : manifest.mid(at + heading.size());
    };
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 300);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 400);
    QVERIFY(AddFileToList(*m_form->Order, a, stPrepared, m_form.get()));
    QVERIFY(AddFileToList(*m_form->Order, b, stPrepared, m_form.get()));
    m_form->TrescZlecenia->setFocus();
    QTest::keyClicks(m_form->TrescZlecenia, QStringLiteral("Naklad 200 szt."));
    QTest::keyClick(m_form->TrescZlecenia, Qt::Key_Return);
    QTest::keyClicks(m_form->TrescZlecenia, QStringLiteral("A4"));

    // The customer stops the order at its second file and saves the list.
    onTrace(QStringLiteral("> STOR b.pdf"), [this] {
        QTimer::singleShot(0, m_rig->transfer.get(), [this] { m_rig->transfer->Przerwij->click(); });
    });
    sendFromMenu();
    QCOMPARE(m_rig->transfer->StatusText(), QStringLiteral("Transmisja przerwana"));
    QCOMPARE(serverNote(), QByteArray("Naklad 200 szt.\r\nA4\r\n"));
    const QString listFile = localPath(QStringLiteral("lista.zvk"));
    answerFileDialog(QStringLiteral("lista.zvk"));
    m_form->MenuCommand(QStringLiteral("Zapisz"))->trigger();
    QCOMPARE(OrderRig::contents(ListNoteFileName(listFile)), QByteArray("Naklad 200 szt.\r\nA4"));

    // After a restart the list comes back with its note.
    m_form = std::make_unique<MainWindow>();
    m_rig->attach(*m_form);
    m_rig->renewTransferDialog();
    m_form->LoadList(listFile);
    QCOMPARE(m_form->TrescZlecenia->toPlainText(), QStringLiteral("Naklad 200 szt.\nA4"));
    QCOMPARE(m_form->Order->Value().OrderDirName, OrderRig::FixedDir);

    // A copy of the list without its note (an older program's, another computer's): the order is
    // continued, and start.txt keeps the note the shop has.
    QVERIFY(QFile::remove(ListNoteFileName(listFile)));
    m_form = std::make_unique<MainWindow>();
    m_rig->attach(*m_form);
    m_rig->renewTransferDialog();
    m_form->LoadList(listFile);
    QVERIFY(m_form->TrescZlecenia->toPlainText().isEmpty());
    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))), OrderRig::contents(b));
    QCOMPARE(serverNote(), QByteArray("Naklad 200 szt.\r\nA4\r\n"));

    // A note typed for the continued order is the one that goes.
    m_form->Order->ResetStates();
    m_form->TrescZlecenia->setPlainText(QStringLiteral("Nakład 300 szt."));
    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(serverNote(), QByteArray("Nak\xB3" "ad 300 szt.\r\n"));
}

// ---- A drop is over before any box is shown ----------------------------------------------

void TestOrderEdgesList::dropBoxesAfterTheDrop()
{
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 100);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 200);
    QVERIFY(AddFileToList(*m_form->Order, a, stPrepared, m_form.get()));
    QVERIFY(drop({a, b}));
    // The drop has returned to the program it came from, and no box was up meanwhile.
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QTRY_COMPARE(m_rig->watcher->texts, QStringList{duplicateText(a)});
    QCOMPARE(listPaths(), (QStringList{a, b}));
    QCOMPARE(m_form->Order->TotalSize(), 300);
}

// ---- The file-exists dialog: its texts and its keys --------------------------------------

void TestOrderEdgesList::existsDialogKeys_data()
{
    QTest::addColumn<QString>("how");       // OK, close box, Escape
    QTest::addColumn<int>("item");          // selected before
    QTest::addColumn<QString>("state");     // of the entry afterwards
    QTest::newRow("Escape, item 0") << "Escape" << 0 << QStringLiteral("Pominięty");
    QTest::newRow("Escape, item 1") << "Escape" << 1 << Sent;
    QTest::newRow("close box, item 0") << "close" << 0 << QStringLiteral("Pominięty");
}

void TestOrderEdgesList::existsDialogKeys()
{
    QFETCH(QString, how);
    QFETCH(int, item);
    QFETCH(QString, state);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    QVERIFY(AddFileToList(*m_form->Order, a, stPrepared, m_form.get()));
    const QString dir = QStringLiteral("2010-05-03_14-07_3");
    m_form->Order->setOrderDirName(dir);
    // The server's copy is larger than the file.
    QVERIFY(m_rig->putOnServer(dir, QStringLiteral("a.pdf"), OrderRig::contents(a) + "reszta"));
    QString firstItem;
    FileExistsDialog &exists = *m_rig->exists;
    m_rig->watcher->setHandler([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->accept();
            return;
        }
        if (modal != &exists) {
            m_rig->watcher->leaveOpen(modal); // the transfer dialog, which ends by itself
            return;
        }
        firstItem = exists.WyborPierwszy->text();
        exists.setWyborItemIndex(item);
        if (how == QLatin1String("Escape"))
            QTest::keyClick(exists.WyborItem(item), Qt::Key_Escape);
        else
            exists.close();
    });
    sendFromMenu();
    QCOMPARE(firstItem, QStringLiteral("Przejść do następnego pliku (plik na serwerze jest większy)"));
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(listStates(), QStringList{state});
}

QTEST_MAIN(TestOrderEdgesList)
#include "tst_orderedgeslist.moc"
