// Help from the keyboard and the menu: the help window that F1 opens in the program's windows,
// its modal windows and error boxes, and that "Spis treści" and the links of a page open.
#include "HelpTestFixture.h"
#include "support/ReservedPort.h"

// Drives the help window through simulated keys, menu commands and mouse clicks, and judges the
// result by the page it then shows and that page's title. Context numbers map to pages by padding
// to five digits, so 300 is expected as h00300.htm. Tests that meet modal windows install a
// ModalWatcher handler before the blocking call, because that handler is what presses F1 and
// closes the window while the call waits. The tests skip themselves when there is no help file or
// no chm reader, and they find the help window through the fixture instead of creating one.
class TestHelpKeys : public HelpTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    // The three functions here take the place of the fixture's functions of the same name, so each
    // must keep calling the base or its work is not done.
    void initTestCase() { HelpTestFixture::initTestCase(); }
    void init() { HelpTestFixture::init(); }
    void cleanupTestCase() { HelpTestFixture::cleanupTestCase(); }

    // Qt Test pairs a slot with the one named like it plus _data: the _data slot fills the table
    // first, then the test runs once per row. Renaming one without the other breaks the pair.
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
};

// ---------------------------------------------------------------------------------------------

void TestHelpKeys::f1OpensTheTopicOfTheWindow_data()
{
    // The column names and types must match the QFETCH lines of the test exactly, which is why the
    // modifiers travel as int and are converted back there.
    QTest::addColumn<int>("context");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("page"); // empty: no help
    QTest::newRow("about box") << 1 << 0 << "h00001.htm";
    QTest::newRow("main window") << 100 << 0 << "h00100.htm";
    QTest::newRow("transfer") << 200 << 0 << "h00200.htm";
    QTest::newRow("settings") << 300 << 0 << "h00300.htm";
    QTest::newRow("file exists") << 500 << 0 << "h00500.htm";
    // The keypad flag must not stop F1 from working, while Shift in the next row must. Together
    // the two rows rule out both ignoring all modifiers and demanding none.
    QTest::newRow("keypad F1") << 300 << int(Qt::KeypadModifier) << "h00300.htm";
    QTest::newRow("shift F1 is not help") << 300 << int(Qt::ShiftModifier) << "";
    QTest::newRow("window without a context") << 0 << 0 << "";
}

void TestHelpKeys::f1OpensTheTopicOfTheWindow()
{
    QFETCH(int, context);
    QFETCH(int, modifiers);
    QFETCH(QString, page);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    ModalWatcher watcher;
    ContextWindow w(context);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));

    // The key goes to the edit field, not to the window, as it would when a user is typing.
    QTest::keyClick(w.edit, Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
    if (page.isEmpty()) {
        // A waiting check would pass at once on "not shown", so pending events are run first to
        // give a wrongly opened help window the chance to appear.
        QCoreApplication::processEvents();
        QVERIFY(!helpShown());
    } else {
        QTRY_VERIFY(helpShown());
        HelpWindow *help = helpWindow();
        QCOMPARE(help->helpFile(), m_helpFile);
        // currentPage() carries a leading slash and sourceTitle() is given the bare name, so the
        // same page is compared in two spellings, /h00300.htm and h00300.htm.
        QCOMPARE(help->currentPage(), QLatin1Char('/') + page);
        QCOMPARE(help->browser()->documentTitle(), sourceTitle(page));
        QVERIFY(!help->browser()->toPlainText().isEmpty());
    }
    // No modal window, such as an error message, may have come up on the way, with or without
    // help.
    QVERIFY(watcher.texts.isEmpty());
}

void TestHelpKeys::f1InsideModalWindows_data()
{
    QTest::addColumn<QString>("kind");
    // The length of the list is also the expected number of F1 presses; the last row has three
    // because the dialog is answered both before and after its box.
    QTest::addColumn<QStringList>("pages"); // shown after each F1, in order
    QTest::newRow("error box") << "error box" << QStringList{"/h01000.htm"};
    QTest::newRow("modal dialog") << "dialog" << QStringList{"/h00500.htm"};
    QTest::newRow("error box over a dialog") << "error box over dialog"
                                             << QStringList{"/h00500.htm", "/h01000.htm", "/h00500.htm"};
}

void TestHelpKeys::f1InsideModalWindows()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, pages);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    // The window behind has context 100 and no row expects its page, so an F1 that reached it
    // instead of the modal window would show up as h00100.htm.
    ContextWindow main(100);
    QVERIFY(QTest::qWaitForWindowExposed(&main.window));

    // F1 goes to the modal window that has the keyboard; the watcher then records what the help
    // window shows and closes the modal window (the dialog of the last row first raises an error
    // box over itself, and is answered again once the box is gone).
    QStringList shown;
    // Without this flag the dialog would raise a new box each time it is answered and would never
    // be rejected.
    bool boxRaised = false;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        QWidget *target = modal->focusWidget() ? modal->focusWidget() : modal;
        QTest::keyClick(target, Qt::Key_F1);
        HelpWindow *help = helpWindow();
        // A missing help window is recorded as a word, so the list comparison at the end fails
        // with a readable difference and the handler still closes the window.
        shown << (help && help->isVisible() ? help->currentPage() : QStringLiteral("nothing"));
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->accept();
        } else if (kind == QLatin1String("error box over dialog") && !boxRaised) {
            boxRaised = true;
            watcher.leaveOpen(modal); // answered again once the box is gone
            // The zero timer lets this handler return before the box starts to block. With the
            // dialog as its context object, the call is dropped if the dialog is gone by then. The
            // last row thus runs: dialog h00500.htm, box h01000.htm and accepted, dialog
            // h00500.htm again and rejected.
            QTimer::singleShot(0, modal, [modal] {
                zvp::ShowErrorBox(modal, QStringLiteral("Wystąpiły błędy podczas odczytu pliku"));
            });
        } else {
            static_cast<QDialog *>(modal)->reject();
        }
    });

    if (kind == QLatin1String("error box")) {
        // The checks below rely on this call returning only after the handler has accepted the
        // box.
        zvp::ShowErrorBox(&main.window, QStringLiteral("Nie ma plików do wysłania!"));
    } else {
        QDialog dialog(&main.window);
        // The dialog gets a context of its own, different from its parent's 100, and the focused
        // edit field is given none, so F1 has to find 500 from the field.
        zvp::setHelpContext(&dialog, 500);
        auto *edit = new QLineEdit(&dialog);
        edit->setFocus();
        dialog.exec();
    }
    // This comparison must stay ahead of the title check: once it passes, the help window is known
    // to exist and can be dereferenced.
    QCOMPARE(shown, pages);
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(pages.last().mid(1)));
}

void TestHelpKeys::f1InTheProgramsWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("page");
    QTest::newRow("main window, file list") << "list" << "/h00100.htm";
    QTest::newRow("main window, order note") << "note" << "/h00100.htm";
    // The only row that uses no F1: the menu command is expected to open the default topic instead
    // of a numbered page.
    QTest::newRow("main window, Spis treści") << "contents" << "/wstep.htm";
    QTest::newRow("about box") << "about" << "/h00001.htm";
    QTest::newRow("settings dialog") << "settings" << "/h00300.htm";
    QTest::newRow("file-exists dialog") << "exists" << "/h00500.htm";
}

void TestHelpKeys::f1InTheProgramsWindows()
{
    QFETCH(QString, window);
    QFETCH(QString, page);
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    QCOMPARE(QLatin1Char('/') + projectOption(QStringLiteral("Default topic")), QStringLiteral("/wstep.htm"));

    MainWindow main;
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
        main.MenuCommand(QStringLiteral("Spistresci"))->trigger();
    } else if (window == QLatin1String("about")) {
        AboutBox about(&main);
        about.exec();
    } else if (window == QLatin1String("settings")) {
        SettingsDialog settings(&main);
        settings.exec();
    } else {
        FileExistsDialog exists(&main);
        exists.AskWhatToDo(QStringLiteral("ulotka.pdf"), 100, 200);
    }
    if (shown.isEmpty() && helpShown())
        shown = helpWindow()->currentPage();
    QCOMPARE(shown, page);
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(page.mid(1)));
}

void TestHelpKeys::f1InTheTransferDialogAndItsErrorBox()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    // A server port where nobody answers: the session ends in the connection error box. The
    // port is reserved for this program, so no other test program can start a server there.
    ReservedPort closed;
    QVERIFY(closed.reserve());
    const quint16 closedPort = closed.port();
    TSettings settings = TSettings::Defaults();
    settings.Company = QStringLiteral("Drukarnia");
    settings.Email = QStringLiteral("a@b.pl");
    settings.Ftp1 = QStringLiteral("127.0.0.1");
    settings.Ftp2 = QStringLiteral("127.0.0.1");
    settings.Port = QString::number(closedPort);
    settings.Retries = 0; // the box at once, without reconnecting first
    FileExistsDialog exists;
    TransferDialog transfer;
    transfer.setExistsDialog(&exists);
    MainWindow main;
    QFile order(m_temp.filePath(QStringLiteral("ulotka.pdf")));
    QVERIFY(order.open(QIODevice::WriteOnly));
    order.write("%PDF-1.4\n");
    order.close();
    main.AddDroppedFiles({order.fileName()});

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
    SendList(transfer, settings, *main.Order, main.TrescZlecenia);
    QCOMPARE(shown, QStringList({QStringLiteral("/h00200.htm"), QStringLiteral("/h01000.htm"), QStringLiteral("/h00200.htm")}));
    QCOMPARE(watcher.helpContexts, QList<int>{zvp::HelpContextErrorBox});
    QCOMPARE(helpWindow()->browser()->documentTitle(), sourceTitle(QStringLiteral("h00200.htm")));
}

void TestHelpKeys::helpStaysUsableOverAnErrorBox()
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
                // The page the click opens, once it has changed (the check below says which).
                (void)QTest::qWaitFor([&] { return help->currentPage() != before; }, 5000);
                after = help->currentPage();
            }
        }
        static_cast<QDialog *>(modal)->accept();
    });
    zvp::ShowErrorBox(&main.window, QStringLiteral("Błąd komunikacji z serwerem drukarni"));
    QCOMPARE(before, QStringLiteral("/h01000.htm"));
    QCOMPARE(after, QStringLiteral("/h00300.htm"));
}

void TestHelpKeys::contentsCommandShowsTheTableOfContents()
{
    if (m_helpFile.isEmpty() || !ChmFile::available())
        QSKIP("no help file or no chm reader");
    // Starts as true so that the check after the call proves AppHelp cleared it.
    bool callHelp = true;
    QVERIFY(AppHelp(0, 0, callHelp));
    QVERIFY(!callHelp);
    QTRY_VERIFY(helpShown());
    HelpWindow *help = helpWindow();

    // The tree is the table of contents of the file; the first page is the default topic.
    QTreeWidget *tree = help->contentsTree();
    QVERIFY(tree->isVisible());
    // The expected entries are parsed from the contents file that the help project names, so
    // editing the table of contents needs no change here.
    const QList<HelpContentsEntry> contents = zvp::parseHelpContents(sourceFile(projectOption(QStringLiteral("Contents file"))));
    QCOMPARE(tree->topLevelItemCount(), contents.size());
    // Compares the names of the top lines and the number of their children; names further down are
    // not checked. The count check above keeps both indexes in range.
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
    // The click needs one unambiguous line; an empty result would also make first() invalid.
    QCOMPARE(items.size(), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(items.first()).center());
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h01000.htm"));
    // Guards the dereference in the next line. The texts are compared before the pointers because
    // a mismatch in text gives a readable message.
    QVERIFY(tree->currentItem());
    QCOMPARE(tree->currentItem()->text(0), items.first()->text(0));
    QCOMPARE(tree->currentItem(), items.first());
    AppHelp(1, 300);
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00300.htm"));
    QCOMPARE(helpWindow(), help); // one help window for the whole run

    // A context the file has no page for: the window says so and keeps its table of contents.
    AppHelp(1, 400);
    // The page name is still built from the number, 400 to h00400.htm, and stays the current page
    // although only a notice is shown.
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00400.htm"));
    QCOMPARE(help->browser()->documentTitle(), QStringLiteral("Nie znaleziono strony"));
    QVERIFY(help->browser()->toPlainText().contains(QLatin1String("h00400.htm")));
    QCOMPARE(tree->topLevelItemCount(), contents.size());
}

void TestHelpKeys::linkInAPageOpensThePage()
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
    // The break leaves only the loop over fragments; the outer loop stops because the position is
    // no longer negative.
    for (QTextBlock block = browser->document()->begin(); block.isValid() && position < 0; block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == QLatin1String("h00300.htm")) {
                // One past the start puts the cursor between the first and second character, so a
                // fragment starting at 40 gives 41 and the click lands inside the link, not on its
                // edge.
                position = it.fragment().position() + 1;
                break;
            }
    // Stays -1 when the page has no such link; a link at the very start of the document gives 1,
    // so every find passes.
    QVERIFY(position > 0);
    QTextCursor cursor(browser->document());
    cursor.setPosition(position);
    browser->setTextCursor(cursor);
    // Has to come before the rectangle is read, since scrolling changes where the link lies in the
    // viewport.
    browser->ensureCursorVisible();
    const QPoint at = browser->cursorRect(cursor).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00300.htm"));
    QCOMPARE(browser->documentTitle(), sourceTitle(QStringLiteral("h00300.htm")));
    QVERIFY(browser->isBackwardAvailable());
    // Going back is done on the browser itself, so the last check shows that the help window's
    // current page follows the browser's history and not just requests made through AppHelp.
    browser->backward();
    QTRY_COMPARE(help->currentPage(), QStringLiteral("/h00100.htm"));
}

// Supplies main() with an application object. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestHelpKeys)
#include "tst_helpkeys.moc"
