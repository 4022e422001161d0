// The main window as the user meets it: its layout and menu, resizing, files dropped on the list
// and on the note, clearing and resetting the list, and the list file through the menu.
#include "app/AboutBox.h"
#include "app/FileDialogs.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/ListFile.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "platform/Deployment.h"
#include "ui/MessageBoxes.h"
#include "settings/SettingsDialog.h"
#include "support/ModalWatcher.h"
#include "support/OrderCells.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// Drives a shown MainWindow the way a user does: by triggering menu commands, sending drag and
// drop events, and resizing it. Commands that open a dialog block until it is closed, so each test
// first gives a ModalWatcher a handler that answers from inside; the watcher also records the
// dialogs and texts it saw. The results are read from the order, the list view, the total label,
// the caption and the files on the disk. Much of it concerns the question about unsaved changes:
// when it is asked, and what each answer keeps or drops.
const QString SaveQuestion = QStringLiteral("Zapisać zmiany w zestawie plików?");

// Answers the question about unsaved changes with the button captioned `caption`.
void answerSaveQuestion(QWidget *modal, const QString &caption)
{
    // The checks here return from this helper alone, so a wrong box marks the test as failed while
    // the calling handler carries on. The text is compared first, which keeps an unexpected
    // message from being answered as if it were the save question.
    auto *box = qobject_cast<QMessageBox *>(modal);
    QVERIFY(box);
    QCOMPARE(box->text(), SaveQuestion);
    for (QAbstractButton *button : box->buttons())
        if (button->text() == caption) {
            // The click ends the box, so the function returns at once and does not go on through
            // its buttons. Captions are compared whole, which means that a changed button text
            // ends in the QFAIL below.
            button->click();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no button ") + caption));
}

// The rows selected in the main window's list.
QList<int> selectedRows(const MainWindow &form)
{
    // The numbers are rows of the view's model. The tests use them to check that the entry added
    // last is the one selected.
    QList<int> rows;
    for (const QModelIndex &i : form.ListaPlikow->selectionModel()->selectedRows())
        rows << i.row();
    return rows;
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void layout();
    void fileDialogFiguresArePolish();
    void menu_data();
    void menu();
    void resizeFirstColumn_data();
    void resizeFirstColumn();
    void dropFilesOnList();
    void noteRefusesFileDrops_data();
    void noteRefusesFileDrops();
    void clearAndResetState();
    void fileDialogs_data();
    void fileDialogs();
    void addFilesThroughMenu();
    void saveAndLoadThroughMenu();
    void loadWithoutOrderDirectory();
    void unsavedChanges_data();
    void unsavedChanges();
    void dialogsFromMenu();

private:
    // Makes the file (a folder for a size of -1) and returns its path as the system writes it,
    // as the window lists and names it (on Windows with backslashes).
    QString make(const QString &name, qint64 size);
    // Drags `data` onto `target` and drops it there; returns whether the drop was accepted.
    bool dragAndDrop(QWidget *target, QMimeData *data);
    // Answers file dialogs with `fileName` in the temporary folder; accepts message boxes.
    void answerFileDialogs(ModalWatcher &watcher, const QString &fileName);

    // Declared before the window and therefore destroyed after it, so the files that the window
    // lists are still there while it closes.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};

void TestMainWindow::initTestCase()
{
    // Runs before the first window is built. Pointing to a file that does not exist keeps a
    // deployment file on the test machine from changing what is checked.
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));
}

void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_form = std::make_unique<MainWindow>();
    // The window is really shown, because the tests check sizes, column widths and visibility,
    // which settle when a window is laid out on the screen. The wait keeps a test from starting
    // before that.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestMainWindow::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

QString TestMainWindow::make(const QString &name, qint64 size)
{
    // The native form is needed because the returned path is compared with list cells and message
    // texts, which show paths that way.
    return QDir::toNativeSeparators(makeTestFile(m_dir->filePath(name), size));
}

void TestMainWindow::layout()
{
    MainWindow &form = *m_form;
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia"));
    QCOMPARE(form.BaseCaption, QStringLiteral("ZUVERAK zlecenia"));
    QVERIFY(form.Order->Value().OrderDirName.isEmpty());
    QCOMPARE(zvp::helpContextOf(&form), 100);
    QCOMPARE(zvp::helpContextOf(form.ListaPlikow), 100);
    // The first column's width is worked out from these 576 pixels further down, so a change of
    // the window's initial size has to be carried over to that check.
    QCOMPARE(form.centralWidget()->size(), QSize(576, 513));
    // Two blanks follow the text of a new window. Once a command has refreshed the label it reads
    // "0 " instead, which lets clearAndResetState tell an untouched label from a refreshed one.
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("0 bajtów  "));
    QCOMPARE(form.ListaPlikow->objectName(), QStringLiteral("ListaPlikow"));
    QCOMPARE(form.TrescZlecenia->objectName(), QStringLiteral("TrescZlecenia"));
    QVERIFY(form.TrescZlecenia->toPlainText().isEmpty());
    QCOMPARE(form.TrescZlecenia->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.findChild<QWidget *>(QStringLiteral("PanelDolny"))->height(), 141);
    QCOMPARE(form.findChild<QWidget *>(QStringLiteral("PanelDolnyTresci"))->width(), 76);
    QCOMPARE(form.findChild<QSplitter *>(QStringLiteral("Splitter"))->handleWidth(), 4);
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("LWykazPlikow"))->text(), QStringLiteral("  Wykaz plików"));
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("LLacznaWielkosc"))->text(), QStringLiteral("Łączna wielkość plików:  "));
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("LTrescZlecenia"))->text(), QStringLiteral("Treść zlecenia "));

    // The list: three columns, one row selected at a time, whole rows, nothing editable.
    FileListView *list = form.ListaPlikow;
    QCOMPARE(list->model()->columnCount(), 3);
    QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nazwa pliku"));
    QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Rozmiar"));
    QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Stan"));
    QCOMPARE(list->columnWidth(1), 100);
    // "Stan" is 100 pixels wide, or wider where the font needs it (tst_customertexts).
    const int stateWidth = list->columnWidth(2);
    QVERIFY(stateWidth >= 100 && stateWidth < 200);
    // The name column gets what the other two leave, less 25 pixels. With a state column of
    // exactly 100 that is 576 - 100 - 100 - 25 = 351.
    QCOMPARE(list->columnWidth(0), 576 - 100 - stateWidth - 25);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!list->isSortingEnabled());

    // The lower panel keeps its height when the window grows.
    form.resize(form.width(), form.height() + 200);
    // The new size reaches the child widgets through the event loop, so the height is polled
    // rather than read once.
    QTRY_COMPARE(form.findChild<QWidget *>(QStringLiteral("PanelDolny"))->height(), 141);
}

void TestMainWindow::menu_data()
{
    QTest::addColumn<QString>("title");
    // The part after the equals sign is the action's object name. Names such as Wyczysc and
    // Zaladuj are what the other tests hand to MenuCommand, so renaming an action breaks more than
    // this table.
    QTest::addColumn<QStringList>("items"); // "-": separator; "text=ObjectName"
    QTest::newRow("Plik") << "Plik"
                          << QStringList{"Wyczyść listę=Wyczysc", "Dodaj pliki...=Dodaj", "-",
                                         "Załaduj listę z dysku=Zaladuj", "Zapisz listę na dysku=Zapisz", "-",
                                         "Koniec=Koniec"};
    QTest::newRow("Transfer") << "Transfer"
                              << QStringList{"Wyślij=Wyslij", "Zeruj stan=Zerujstan", "-", "Ustawienia...=Ustawienia"};
    QTest::newRow("Pomoc") << "Pomoc" << QStringList{"Spis treści=Spistresci", "O programie=Oprogramie"};
}

void TestMainWindow::menu()
{
    QFETCH(QString, title);
    QFETCH(QStringList, items);

    QMenu *menu = nullptr;
    QStringList titles;
    for (QAction *a : m_form->menuBar()->actions()) {
        titles << a->text();
        if (a->text() == title)
            menu = a->menu();
    }
    // The comparison takes in all the menus and their order, not just the one the row is about, so
    // an added menu fails every row.
    QCOMPARE(titles, (QStringList{"Plik", "Transfer", "Pomoc"}));
    QVERIFY(menu);
    QStringList shown;
    for (QAction *a : menu->actions()) {
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
        // A separator is written as a dash and a command as text and name. One comparison of the
        // joined list then covers order, grouping, texts and names together.
        shown << (a->isSeparator() ? QStringLiteral("-") : a->text() + u'=' + a->objectName());
    }
    QCOMPARE(shown, items);
}

void TestMainWindow::resizeFirstColumn_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("sizeColumn"); // set by the user before; 0: as created
    QTest::addColumn<int>("nameColumn"); // 0: the width less the other two columns less 25

    // With a state column of 100 pixels the name column becomes 800 - 100 - 100 - 25 = 575 here
    // and 275 in the next row. With the size column widened to 180 it is 495.
    QTest::newRow("wider") << 800 << 0 << 0;
    QTest::newRow("narrower") << 500 << 0 << 0;
    QTest::newRow("size column widened by the user") << 800 << 180 << 0;
    // The formula would leave at most 240 - 100 - 100 - 25 = 15 pixels, so the lower bound of 60
    // applies. The other two columns keep their widths even then.
    QTest::newRow("too narrow: lower bound") << 240 << 0 << 60;
}

void TestMainWindow::resizeFirstColumn()
{
    QFETCH(int, width);
    QFETCH(int, sizeColumn);
    QFETCH(int, nameColumn);

    FileListView *list = m_form->ListaPlikow;
    if (sizeColumn)
        list->setColumnWidth(OrderModel::SizeColumn, sizeColumn);
    // Read before the resize, because this width depends on the font. It goes into the expected
    // value and is checked again at the end.
    const int stateColumn = list->columnWidth(OrderModel::StateColumn);
    if (!nameColumn)
        nameColumn = width - (sizeColumn ? sizeColumn : 100) - stateColumn - 25;
    // Lifts the minimum size set on the window, which could otherwise keep it from shrinking to
    // the width of the narrowest row.
    m_form->setMinimumSize(0, 0);
    m_form->resize(width, m_form->height());
    QTRY_COMPARE(m_form->width(), width);
    QCOMPARE(list->columnWidth(OrderModel::NameColumn), nameColumn);
    QCOMPARE(list->columnWidth(OrderModel::SizeColumn), sizeColumn ? sizeColumn : 100);
    QCOMPARE(list->columnWidth(OrderModel::StateColumn), stateColumn);
}

bool TestMainWindow::dragAndDrop(QWidget *target, QMimeData *data)
{
    // The events go straight to the widget and are handled before sendEvent returns, without a
    // real drag or mouse. Callers pass a viewport, since that is the part of a scroll area that
    // receives drops. The data stays the caller's and has to live until the call ends.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    // The drop is sent even when the enter event was refused, so a widget that rejects files must
    // hold back in its drop handling as well. The move event is sent for completeness and its
    // answer is not used.
    return enter.isAccepted() && drop.isAccepted();
}

void TestMainWindow::dropFilesOnList()
{
    MainWindow &form = *m_form;
    const QString a = make("a.pdf", 1000), b = make("b.prn", 2000), c = make("Łódź.pdf", 3000);
    const QString folder = make("folder", -1);
    // Puts b.prn on the list beforehand, so that the same file among the dropped ones is a
    // duplicate and the list ends up in the order b, a, c.
    form.AddDroppedFiles({b});
    QCOMPARE(form.Order->TotalSize(), 2000);

    // Three files, one of them listed already, and a folder (not a file that can be sent). The
    // files are added once the drop is over.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c),
                  QUrl::fromLocalFile(folder)});
    ModalWatcher watcher;
    QVERIFY(dragAndDrop(form.ListaPlikow->viewport(), &data));

    // Polled because adding starts after the drop event has been answered. The refused file and
    // the folder each give one box and do not stop the files after them.
    QTRY_COMPARE(watcher.texts,
                 (QStringList{b + QStringLiteral(":\nPlik jest już na liście do wysłania"),
                              folder + QStringLiteral(":\nTo jest folder, a nie plik.\nDo listy można dodawać tylko pliki")}));
    QStringList paths;
    paths << columnTexts(*form.Order, OrderModel::NameColumn);
    QCOMPARE(paths, (QStringList{b, a, c}));
    // Row 2 is c, the last file that was added. The total is 1000 + 2000 + 3000 = 6000, so the
    // duplicate was not counted twice.
    QCOMPARE(selectedRows(form), QList<int>{2});
    QCOMPARE(form.Order->TotalSize(), 6000);
    QCOMPARE(form.LRazemRozmiar->text(), FormatSize(6000) + u' ');
    QVERIFY(form.TrescZlecenia->toPlainText().isEmpty());

    // Once the window is closed it takes no more drops.
    watcher.setHandler([](QWidget *modal) { answerSaveQuestion(modal, QStringLiteral("Nie zapisuj")); });
    form.close();
    QVERIFY(!form.ListaPlikow->viewport()->acceptDrops());
}

void TestMainWindow::noteRefusesFileDrops_data()
{
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<bool>("accepted");
    // The two rows belong together. The second shows that the note still takes dropped text, so
    // the refusal in the first is due to the files and not to drops being switched off.
    QTest::newRow("files") << true << false;
    QTest::newRow("plain text") << false << true;
}

void TestMainWindow::noteRefusesFileDrops()
{
    QFETCH(bool, withFiles);
    QFETCH(bool, accepted);

    MainWindow &form = *m_form;
    const QString a = make("a.pdf", 1000);
    QMimeData data;
    // File managers send the paths as text as well; the note must not take them as text.
    data.setText(QStringLiteral("tekst"));
    if (withFiles)
        data.setUrls({QUrl::fromLocalFile(a)});
    ModalWatcher watcher;
    QCOMPARE(dragAndDrop(form.TrescZlecenia->viewport(), &data), accepted);
    // An accepted drop has to leave text in the note and a refused one must leave it empty. The
    // return value alone would not show text that was inserted in spite of the refusal.
    QCOMPARE(form.TrescZlecenia->toPlainText().isEmpty(), !accepted);
    QCOMPARE(form.Order->Count(), 0);
    QVERIFY(watcher.texts.isEmpty());
}

void TestMainWindow::clearAndResetState()
{
    MainWindow &form = *m_form;
    QAction *clear = form.MenuCommand(QStringLiteral("Wyczysc"));
    QAction *reset = form.MenuCommand(QStringLiteral("Zerujstan"));

    // Clearing an empty list leaves the label as it was.
    clear->trigger();
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("0 bajtów  "));

    // The three files start in three different states other than prepared, so the reset has
    // something to change in each row. The sizes 100, 20 and 3 add up to 123, and a missing file
    // would show in the digits.
    QVERIFY(AddFileToList(*form.Order, make("a.pdf", 100), stSent, &form));
    QVERIFY(AddFileToList(*form.Order, make("b.pdf", 20), stSkipped, &form));
    QVERIFY(AddFileToList(*form.Order, make("c.pdf", 3), stInTransfer, &form));
    form.AfterAdding();
    form.Order->setOrderDirName(QStringLiteral("2010-05-04_10-15"));
    // Setting the order's directory name does not touch the caption, as saveAndLoadThroughMenu
    // shows, so the test brings the window by hand into the state that a sent or loaded order
    // leaves.
    form.setWindowTitle(form.BaseCaption + QStringLiteral(" - 2010-05-04_10-15"));
    form.TrescZlecenia->setPlainText(QStringLiteral("Proszę o druk w kolorze."));

    reset->trigger();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(form.Order->Entry(i).State, stPrepared);
        QCOMPARE(cellText(*form.Order, i, OrderModel::StateColumn), QStringLiteral("Przygotowany"));
    }
    QCOMPARE(form.Order->TotalSize(), 123);
    // Resetting concerns the states alone. The order keeps its directory and caption, whereas
    // clearing further down removes both.
    QCOMPARE(form.Order->Value().OrderDirName, QStringLiteral("2010-05-04_10-15"));
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia - 2010-05-04_10-15"));

    {
        ModalWatcher watcher;
        watcher.setHandler([](QWidget *modal) { answerSaveQuestion(modal, QStringLiteral("Nie zapisuj")); });
        clear->trigger();
        QCOMPARE(watcher.texts, QStringList{SaveQuestion});
    }
    QCOMPARE(form.Order->Count(), 0);
    QCOMPARE(form.Order->TotalSize(), 0);
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("0 "));
    QVERIFY(form.Order->Value().OrderDirName.isEmpty());
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia"));
    // Clearing empties the list and forgets the order but leaves the note, so its text can go with
    // the next list.
    QCOMPARE(form.TrescZlecenia->toPlainText(), QStringLiteral("Proszę o druk w kolorze."));
}

void TestMainWindow::answerFileDialogs(ModalWatcher &watcher, const QString &fileName)
{
    const QString dir = m_dir->path();
    // The folder and the file name are captured by value because the handler is called after this
    // function has returned, when its arguments may be gone.
    watcher.setHandler([dir, fileName](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            ModalWatcher::chooseFile(dialog, fileName, dir);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // The save question needs a definite button, since accepting a box does not say which
            // one is meant. Dropping the changes lets the command go on to its file dialog. Other
            // message boxes are just accepted.
            if (box->text() == SaveQuestion)
                answerSaveQuestion(box, QStringLiteral("Nie zapisuj"));
            else
                box->accept();
        }
    });
}

void TestMainWindow::fileDialogs_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    // The first filter of each row is also the one expected to be selected when the dialog opens,
    // so the order of the names matters.
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("acceptMode");
    // Empty for adding files, where a name is taken as it is. For the list files it is the
    // extension that a name typed without one receives.
    QTest::addColumn<QString>("suffix");

    const QStringList listFilters{"Zestaw plików (*.zvk)", "Wszystkie pliki (*)"};
    QTest::newRow("Dodaj pliki...") << "Dodaj" << "DodajPlik"
                                    << QStringList{"Wszystkie pliki (*)", "Postscript (*.prn)", "Acrobat (*.pdf)"}
                                    << int(QFileDialog::ExistingFiles) << int(QFileDialog::AcceptOpen) << "";
    QTest::newRow("Załaduj listę z dysku") << "Zaladuj" << "LoadFileList" << listFilters
                                           << int(QFileDialog::ExistingFile) << int(QFileDialog::AcceptOpen) << "zvk";
    QTest::newRow("Zapisz listę na dysku") << "Zapisz" << "SaveFileList" << listFilters
                                           << int(QFileDialog::AnyFile) << int(QFileDialog::AcceptSave) << "zvk";
}

void TestMainWindow::fileDialogs()
{
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    QFETCH(QStringList, filters);
    QFETCH(int, fileMode);
    QFETCH(int, acceptMode);
    QFETCH(QString, suffix);

    MainWindow &form = *m_form;
    QVERIFY(AddFileToList(*form.Order, make("a.pdf", 100), stSent, &form));
    form.Order->setOrderDirName(QStringLiteral("2010-05-04_10-15"));
    form.setWindowTitle(form.BaseCaption + QStringLiteral(" - 2010-05-04_10-15"));

    // The user looks at the dialog and cancels: nothing changes.
    ModalWatcher watcher;
    QString name;
    QStringList shownFilters, selectedFilter;
    // Neither value is a mode of QFileDialog, so the comparisons below fail if the dialog never
    // opened and the handler did not fill them in.
    int mode = -1, accept = -1;
    QString shownSuffix;
    // The dialog's properties are copied out while it is open, because the command that created it
    // does not return until it is closed. Rejecting it then plays the user's cancel.
    watcher.setHandler([&](QWidget *modal) {
        if (qobject_cast<QMessageBox *>(modal)) {
            answerSaveQuestion(modal, QStringLiteral("Nie zapisuj")); // the list shown was never saved
            return;
        }
        auto *d = qobject_cast<QFileDialog *>(modal);
        QVERIFY(d);
        name = d->objectName();
        shownFilters = d->nameFilters();
        selectedFilter = {d->selectedNameFilter()};
        mode = d->fileMode();
        accept = d->acceptMode();
        shownSuffix = d->defaultSuffix();
        d->reject();
    });
    form.MenuCommand(command)->trigger();
    QCOMPARE(name, dialog);
    QCOMPARE(shownFilters, filters);
    QCOMPARE(selectedFilter, QStringList{filters.first()});
    QCOMPARE(mode, fileMode);
    QCOMPARE(accept, acceptMode);
    QCOMPARE(shownSuffix, suffix);
    // For the load command this is the important part: answering that the list need not be saved
    // must not clear it yet, because the file dialog after the question can still be cancelled.
    QCOMPARE(form.Order->Count(), 1);
    QCOMPARE(form.Order->TotalSize(), 100);
    QCOMPARE(form.Order->Value().OrderDirName, QStringLiteral("2010-05-04_10-15"));
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia - 2010-05-04_10-15"));
    // The total follows the order from the adding on (it read "0 bajtów  " until a window
    // command refreshed it), and the cancelled dialog leaves it.
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("100 "));
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.zvk")}, QDir::Files).isEmpty());
}

void TestMainWindow::addFilesThroughMenu()
{
    MainWindow &form = *m_form;
    const QString a = make("a.pdf", 100), b = make("b.prn", 20), c = make("c.pdf", 3);
    QVERIFY(AddFileToList(*form.Order, b, stPrepared, &form));

    // Three files chosen at once, one of them listed already.
    ModalWatcher watcher;
    // Several names are given to a file dialog as quoted names separated by blanks. They are
    // looked up in the temporary folder that the helper passes along.
    answerFileDialogs(watcher, QStringLiteral("\"a.pdf\" \"b.prn\" \"c.pdf\""));
    form.MenuCommand(QStringLiteral("Dodaj"))->trigger();
    QCOMPARE(watcher.dialogs, QStringList{"QFileDialog"});
    QCOMPARE(watcher.texts, QStringList{b + QStringLiteral(":\nPlik jest już na liście do wysłania")});
    QStringList paths;
    paths << columnTexts(*form.Order, OrderModel::NameColumn);
    // The file already listed keeps its first place and the new ones follow in the order chosen.
    // The total is 20 + 100 + 3 = 123.
    QCOMPARE(paths, (QStringList{b, a, c}));
    QCOMPARE(form.Order->TotalSize(), 123);
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("123 "));
    QCOMPARE(selectedRows(form), QList<int>{2});
}

void TestMainWindow::saveAndLoadThroughMenu()
{
    MainWindow &form = *m_form;
    const QString a = make("a.pdf", 100), b = make("b.pdf", 20);
    QVERIFY(AddFileToList(*form.Order, a, stSent, &form));
    QVERIFY(AddFileToList(*form.Order, b, stPrepared, &form));
    form.Order->setOrderDirName(QStringLiteral("2010-05-04_10-15"));

    {
        ModalWatcher watcher;
        // The name is given without an extension on purpose, so that the file found below shows
        // that the dialog's default suffix was applied.
        answerFileDialogs(watcher, QStringLiteral("lista"));
        form.MenuCommand(QStringLiteral("Zapisz"))->trigger();
        QCOMPARE(watcher.dialogs, QStringList{"QFileDialog"});
        QVERIFY(watcher.texts.isEmpty());
    }
    // The default extension was added; saving changed nothing in the window.
    const QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    QVERIFY(QFileInfo::exists(listFile));
    // The order has had a directory name since before the saving, yet the caption is still the
    // plain one. Neither setting the name nor saving updates it; loading does, at the end of the
    // test.
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia"));
    QCOMPARE(form.Order->Count(), 2);

    // A new list with another file: loading replaces it, once the customer has said that the
    // new list need not be kept. (The saved one was cleared without a question.)
    form.MenuCommand(QStringLiteral("Wyczysc"))->trigger();
    QVERIFY(AddFileToList(*form.Order, make("c.pdf", 3), stPrepared, &form));
    {
        ModalWatcher watcher;
        const QString dir = m_dir->path();
        // Stricter than answerFileDialogs: a message box other than the save question fails the
        // test instead of being accepted.
        watcher.setHandler([dir](QWidget *modal) {
            if (auto *dialog = qobject_cast<QFileDialog *>(modal))
                ModalWatcher::chooseFile(dialog, QStringLiteral("lista.zvk"), dir);
            else
                answerSaveQuestion(modal, QStringLiteral("Nie zapisuj"));
        });
        form.MenuCommand(QStringLiteral("Zaladuj"))->trigger();
        QCOMPARE(watcher.dialogs, QStringList{"QFileDialog"});
        QCOMPARE(watcher.texts, QStringList{SaveQuestion});
    }
    // Two entries and not three: loading replaced c.pdf. The states come back with the files, and
    // the total is 100 + 20 = 120.
    QCOMPARE(form.Order->Count(), 2);
    QCOMPARE(cellText(*form.Order, 0, OrderModel::NameColumn), a);
    QCOMPARE(form.Order->Entry(0).State, stSent);
    QCOMPARE(cellText(*form.Order, 1, OrderModel::NameColumn), b);
    QCOMPARE(form.Order->TotalSize(), 120);
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("120 "));
    QCOMPARE(form.Order->Value().OrderDirName, QStringLiteral("2010-05-04_10-15"));
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia - 2010-05-04_10-15"));
    QCOMPARE(selectedRows(form), QList<int>{1});
}

void TestMainWindow::loadWithoutOrderDirectory()
{
    MainWindow &form = *m_form;
    const QString a = make("a.pdf", 100);
    QFile f(m_dir->filePath(QStringLiteral("nowa.zvk")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first line is left empty, which stands for a list that belongs to no order yet. The file
    // is closed below before the window reads it, so that the bytes are on the disk.
    f.write("\r\n\"" + QFile::encodeName(a) + "\" 0\r\n");
    f.close();
    form.Order->setOrderDirName(QStringLiteral("2010-05-04_10-15"));
    form.setWindowTitle(form.BaseCaption + QStringLiteral(" - 2010-05-04_10-15"));

    ModalWatcher watcher;
    answerFileDialogs(watcher, QStringLiteral("nowa.zvk"));
    form.MenuCommand(QStringLiteral("Zaladuj"))->trigger();
    QCOMPARE(watcher.texts, QStringList{SaveQuestion}); // the order directory was set by hand
    QCOMPARE(form.Order->Count(), 1);
    // The caption names the order that a send continues: none.
    QVERIFY(form.Order->Value().OrderDirName.isEmpty());
    QCOMPARE(form.windowTitle(), QStringLiteral("ZUVERAK zlecenia"));
}

// ---- A list and a note that would be dropped ----------------------------------------------

void TestMainWindow::unsavedChanges_data()
{
    QTest::addColumn<QString>("command"); // Koniec, Wyczysc, Zaladuj (loads inna.zvk)
    QTest::addColumn<QString>("change");  // none, list (a file added), note (typed), unnamed (no list file)
    QTest::addColumn<QString>("answer");  // the button; "" when no question may come
    // Each command gets six rows: nothing changed, a file added with each of the three answers, a
    // typed note, and a list that has no file yet. That makes 18 rows, each with a name of its
    // own.
    for (const char *command : {"Koniec", "Wyczysc", "Zaladuj"}) {
        QTest::addRow("%s, nothing changed", command) << command << "none" << "";
        for (const char *answer : {"Zapisz", "Nie zapisuj", "Anuluj"})
            QTest::addRow("%s, a file added, %s", command, answer) << command << "list" << answer;
        QTest::addRow("%s, the note typed, Zapisz", command) << command << "note" << "Zapisz";
        QTest::addRow("%s, a list of no file, Zapisz", command) << command << "unnamed" << "Zapisz";
    }
}

void TestMainWindow::unsavedChanges()
{
    QFETCH(QString, command);
    QFETCH(QString, change);
    QFETCH(QString, answer);
    MainWindow &form = *m_form;
    const QString a = make("a.pdf", 100), b = make("b.pdf", 20), c = make("c.pdf", 3);
    const QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    const QString other = m_dir->filePath(QStringLiteral("inna.zvk"));
    const QString named = m_dir->filePath(QStringLiteral("nowa.zvk"));
    // The file object closes at the end of the lambda, which flushes the text before the window
    // loads it. The line with the order name comes first, as the reader demands.
    const auto writeList = [](const QString &file, const QStringList &paths) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("2010-05-04_10-15\r\n");
        for (const QString &p : paths)
            f.write("\"" + QFile::encodeName(p) + "\" 0\r\n");
    };
    writeList(listFile, {a});
    writeList(other, {c});
    // Kept to prove at the end that the list file was not touched in the rows where nothing may be
    // saved to it.
    const QByteArray before = fileContents(listFile);

    if (change == QLatin1String("unnamed")) {
        QVERIFY(AddFileToList(*form.Order, a, stPrepared, &form));
    } else {
        // Loading ties the window to a list file and leaves it without changes, so the rows that
        // follow differ just by what is altered afterwards. The "unnamed" rows skip it and
        // therefore have no file to save to.
        form.LoadList(listFile);
        QCOMPARE(form.ListFileName(), listFile);
    }
    if (change == QLatin1String("list") || change == QLatin1String("unnamed"))
        QVERIFY(AddFileToList(*form.Order, b, stPrepared, &form));
    if (change == QLatin1String("note"))
        form.TrescZlecenia->insertPlainText(QStringLiteral("Nakład 200 szt."));

    ModalWatcher watcher;
    const QString dir = m_dir->path();
    // In the row that loads over an unnamed list two file dialogs appear within one command: first
    // the one for saving, then the one for loading. The accept mode tells them apart.
    watcher.setHandler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // Zapisz for a list of no file asks for its name; Załaduj then asks for the list.
            ModalWatcher::chooseFile(dialog, dialog->acceptMode() == QFileDialog::AcceptSave ? named : other, dir);
            return;
        }
        answerSaveQuestion(modal, answer);
    });
    form.MenuCommand(command)->trigger();

    QCOMPARE(watcher.texts, answer.isEmpty() ? QStringList() : QStringList{SaveQuestion});
    // Also true for an empty answer: where no question comes, the command simply runs.
    const bool goneOn = answer != QLatin1String("Anuluj");
    // What the command does, unless it was cancelled.
    if (command == QLatin1String("Koniec"))
        QCOMPARE(form.isVisible(), !goneOn);
    // After a cancel the old list must be whole: a alone, or a and b where b was added. Otherwise
    // clearing leaves nothing and loading leaves c. Where quitting went ahead, the list is
    // compared with itself, so its contents are left open.
    const QStringList expected = !goneOn ? (change == QLatin1String("unnamed") || change == QLatin1String("list")
                                                ? QStringList{a, b}
                                                : QStringList{a})
                                 : command == QLatin1String("Wyczysc") ? QStringList()
                                 : command == QLatin1String("Zaladuj") ? QStringList{c}
                                 : columnTexts(*form.Order, OrderModel::NameColumn);
    QCOMPARE(columnTexts(*form.Order, OrderModel::NameColumn), expected);

    // What was saved: the list where it came from (or where the customer named it), with the note
    // beside it; nothing otherwise.
    const bool saved = answer == QLatin1String("Zapisz");
    const QString savedTo = change == QLatin1String("unnamed") ? named : listFile;
    if (saved) {
        // Splitting at the line ends leaves an empty last piece, and taking it off checks that the
        // file ends with CR LF. What remains is the order name and one line per file: 2 lines
        // where just the note changed, 3 where b was added.
        QStringList lines = QString::fromLatin1(fileContents(savedTo)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeLast(), QString());
        // A list that was never loaded or sent has no order name, so its first line is empty. A
        // loaded one has to keep the name it came with.
        QCOMPARE(lines.value(0), change == QLatin1String("unnamed") ? QString() : QStringLiteral("2010-05-04_10-15"));
        QCOMPARE(lines.size(), change == QLatin1String("note") ? 2 : 3);
        QCOMPARE(lines.value(1), '"' + a + QStringLiteral("\" 0"));
        if (change != QLatin1String("note"))
            QCOMPARE(lines.value(2), '"' + b + QStringLiteral("\" 0"));
    }
    // The old list file may differ in one case alone: when it was itself the target of a save.
    // Dropping the changes or cancelling must leave it byte for byte as it was.
    if (change != QLatin1String("unnamed") && !(saved && change != QLatin1String("none")))
        QCOMPARE(fileContents(listFile), before);
    QCOMPARE(QFileInfo::exists(named), saved && change == QLatin1String("unnamed"));
    const bool noteSaved = saved && change == QLatin1String("note");
    // The note gets its file beside the list when it was changed and saved. The other rows leave
    // the note empty, and no such file may appear for them.
    QCOMPARE(QFileInfo::exists(ListNoteFileName(listFile)), noteSaved);
    // B3 is the letter ł in windows-1250, so the note is written in the same code page as the
    // list. The literal is split because the a that follows is a hexadecimal digit and would be
    // taken into the escape.
    if (noteSaved)
        QCOMPARE(fileContents(ListNoteFileName(listFile)), QByteArray("Nak\xB3" "ad 200 szt."));
    // Asked once: what was saved or dropped is not asked about again.
    if (goneOn && command != QLatin1String("Koniec")) {
        // Earlier texts are removed so that the comparison sees the second command alone. It must
        // not ask, whether the list is now empty or is the one just loaded.
        watcher.texts.clear();
        form.MenuCommand(QStringLiteral("Wyczysc"))->trigger();
        QCOMPARE(watcher.texts, QStringList());
    }
}

void TestMainWindow::dialogsFromMenu()
{
    SettingsDialog settings;
    AboutBox about;
    // The window is given the dialogs to open instead of creating them, which also lets the test
    // look into the about box after it has been closed. The third window is not used by these
    // commands and is left null.
    m_form->setWindows({&settings, &about, nullptr});
    {
        ModalWatcher watcher;
        m_form->MenuCommand(QStringLiteral("Ustawienia"))->trigger();
        QCOMPARE(watcher.dialogs, QStringList{"SettingsDialog"});
    }
    {
        ModalWatcher watcher;
        int context = -1;
        // The help context is read while the dialog is open, and the reject then lets the blocked
        // menu command return. The starting value of -1 would show that no dialog came.
        watcher.setHandler([&context](QWidget *modal) {
            context = zvp::helpContextOf(modal);
            static_cast<QDialog *>(modal)->reject();
        });
        m_form->MenuCommand(QStringLiteral("Oprogramie"))->trigger();
        QCOMPARE(watcher.dialogs, QStringList{"AboutBox"});
        QCOMPARE(context, 1);
        QVERIFY(!about.ProgramIcon->pixmap().isNull());
        QVERIFY(!about.Comments->text().isEmpty());
    }

    // There is no watcher here: nothing was added or typed, so the window has to close without a
    // question.
    m_form->MenuCommand(QStringLiteral("Koniec"))->trigger();
    QVERIFY(!m_form->isVisible());
}

// The file dialogs show sizes and dates in Polish although this program runs in an English
// locale (see main()), as a customer's program does on an English system or under cron.
void TestMainWindow::fileDialogFiguresArePolish()
{
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    // Guards the test itself. 1234 bytes are about 1.21 KiB, and the Polish form uses a comma. If
    // the system wrote it the same way, the checks below would pass without proving anything.
    QVERIFY2(QLocale::system().formattedDataSize(1234) != polish.formattedDataSize(1234),
             "the test must run in a locale whose figures differ from the Polish ones");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = makeTestFile(folder.filePath(QStringLiteral("ulotka.pdf")), 1234);
    const QDateTime when(QDate(2026, 12, 15), QTime(14, 48));
    {
        // Opened for reading and writing because write-only would empty the file, and its 1234
        // bytes are needed below. The block closes it before the dialog looks at the folder.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    QFileDialog dialog;
    PrepareFileDialog(dialog);
    dialog.setDirectory(folder.path());
    // The figures are read through the proxy model that the dialog shows, so the test sees the
    // text a customer sees. The model underneath is needed to find the row by its path.
    auto *files = qobject_cast<QFileSystemModel *>(dialog.proxyModel()->sourceModel());
    QVERIFY(files);
    const QModelIndex name = dialog.proxyModel()->mapFromSource(files->index(path));
    // The file system model gathers file details in the background, so the size is polled. Once it
    // is there the date in column 3 has arrived as well, and a plain comparison is enough.
    QTRY_COMPARE(name.siblingAtColumn(1).data().toString(), polish.formattedDataSize(1234));
    QCOMPARE(name.siblingAtColumn(3).data().toString(), polish.toString(when, QLocale::ShortFormat));
}

int main(int argc, char *argv[])
{
    // An English system: what the customer reads is Polish all the same.
    qputenv("LC_ALL", "en_US.UTF-8");
    // Created after the environment variable is set, because Qt picks up the system locale from
    // the environment when the application starts.
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
