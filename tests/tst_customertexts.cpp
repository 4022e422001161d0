// What the customer reads: the texts Qt draws itself (file dialogs, context menus of edit
// fields) are Polish after the program's start-up, whatever the system's language, and no state
// text of the file list is cut off in its column, whatever the font.
#include "app/Startup.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "settings/SettingsDialog.h"
#include "support/ModalWatcher.h"
#include "support/TempSettings.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

namespace {

// Every text a dialog shows: labels, buttons (with their tool tips), column headers, its title.
QStringList shownTexts(QWidget *dialog)
{
    // findChildren searches the whole widget tree, so parts nested in splitters and frames count
    // too. Hidden ones are left out, as the user never reads them.
    QStringList texts{dialog->windowTitle()};
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        if (label->isVisible())
            texts << label->text();
    // A button that shows only an icon has an empty text; its wording is then in the tool tip
    // alone, so both are taken.
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        if (button->isVisible())
            texts << button->text() << button->toolTip();
    for (const QHeaderView *header : dialog->findChildren<QHeaderView *>())
        if (header->isVisible() && header->model())
            for (int s = 0; s < header->count(); ++s)
                if (!header->isSectionHidden(s))
                    texts << header->model()->headerData(s, header->orientation()).toString();
    // Icon-only buttons and missing tool tips leave empty strings behind; without them a failure
    // message lists only real texts.
    texts.removeAll(QString());
    return texts;
}

// Records the texts of the first menu that is shown, without their shortcuts, and closes it.
class MenuCatcher : public QObject
{
public:
    QStringList texts;
    // Set at the first Show, so a second menu shown while the filter is installed adds nothing to
    // `texts`.
    bool caught = false;

protected:
    // Installed on the application, the filter sees the events of every object, hence the cast and
    // the check for Show.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *menu = qobject_cast<QMenu *>(watched);
        if (menu && event->type() == QEvent::Show && !caught) {
            caught = true;
            // The part before the tab is kept: "&Cofnij\tCtrl+Z" gives "&Cofnij". The mnemonic's
            // ampersand stays, and the expected lists contain it.
            for (const QAction *action : menu->actions())
                if (!action->isSeparator())
                    texts << action->text().section(QLatin1Char('\t'), 0, 0);
            // The menu is still handling its Show event here, so closing waits for the next turn
            // of the event loop. With the menu as the timer's context, nothing fires if it is
            // deleted before that.
            QTimer::singleShot(0, menu, &QMenu::close);
        }
        // The event is only watched, never swallowed: the menu goes on to open as usual.
        return false;
    }
};

// Right-clicks `target` (the event Qt delivers for a right click) and returns the texts of the
// context menu that opens; the menu is closed again.
QStringList contextMenuTexts(QWidget *target)
{
    // sendEvent delivers the click synchronously, and the menu's Show arrives within that call, so
    // the texts are complete when it returns. The queued close belongs to the menu and does not
    // need the catcher any more. When no menu opens, the list comes back empty.
    MenuCatcher catcher;
    qApp->installEventFilter(&catcher);
    const QPoint pos = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    qApp->removeEventFilter(&catcher);
    return catcher.texts;
}

} // namespace

class TestCustomerTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fileDialogsArePolish_data();
    void fileDialogsArePolish();
    void contextMenusArePolish_data();
    void contextMenusArePolish();
    void stateTextsFitTheirColumn_data();
    void stateTextsFitTheirColumn();

private:
    // Created before the first window is built and kept in the test object, so that it lasts
    // through all rows of all tests.
    std::unique_ptr<TempSettings> m_settings;
};

void TestCustomerTexts::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
}

void TestCustomerTexts::fileDialogsArePolish_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("polish");
    // Compared character for character, ampersands included. That is why the rows below name both
    // "Otwórz", without a mnemonic, and "&Otwórz", with one.
    const QStringList common{"Anuluj", "Szukaj w:", "Nazwa &pliku:", "Pliki rodzaju:", "Powrót",
                             "Katalog wyżej", "Utwórz nowy katalog", "Nazwa", "Rozmiar"};
    QTest::newRow("Dodaj pliki...") << "Dodaj" << (QStringList{"Otwórz", "&Otwórz"} + common);
    QTest::newRow("Załaduj listę z dysku") << "Zaladuj" << (QStringList{"Otwórz", "&Otwórz"} + common);
    QTest::newRow("Zapisz listę na dysku") << "Zapisz" << (QStringList{"Zachowaj jako", "&Zachowaj"} + common);
}

// Triggering the command blocks until the dialog is closed, so the dialog is examined in the
// watcher's handler while it is open. The handler only collects into `texts` and `cut`; the checks
// follow after it, since a failing QVERIFY inside the lambda would leave the lambda and not the
// test.
void TestCustomerTexts::fileDialogsArePolish()
{
    QFETCH(QString, command);
    QFETCH(QStringList, polish);
    MainWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The dialog opens on a folder with a file of every column's widest kind of figure.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("ulotka.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(299000, 'x')) == 299000);
    file.close();
    // The working directory belongs to the whole process. The guard puts it back even when a check
    // returns early, and being declared after `folder` it runs before the folder is removed.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    QStringList texts, cut;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            texts = shownTexts(modal);
            // Once the folder's entry is listed, no figure of it is cut in its column.
            auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            // The dialog's model lists a folder in the background, so its rows appear only after
            // events have run. After 5 s without a row, or without the view, the else branch puts
            // an entry in `cut` and the test fails instead of passing unmeasured.
            if (view && QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }, 5000)) {
                QCoreApplication::processEvents();
                const QAbstractItemModel *model = view->model();
                // Column 0, the file name, is not measured. For the others the widest cell
                // decides: a cell that wants 90 pixels in a column of 80 puts that column's
                // heading in `cut`.
                for (int column = 1; column < view->header()->count(); ++column) {
                    int wanted = 0;
                    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                        wanted = qMax(wanted, view->sizeHintForIndex(model->index(row, column, view->rootIndex())).width());
                    if (!view->isColumnHidden(column) && view->columnWidth(column) < wanted)
                        cut << model->headerData(column, Qt::Horizontal).toString();
                }
            } else {
                cut << QStringLiteral("(the folder was not listed)");
            }
        }
        // Whatever dialog came up is rejected, otherwise trigger() below would not return. An
        // unexpected one is then noticed by the comparison of `watcher.dialogs`.
        static_cast<QDialog *>(modal)->reject();
    });
    form.MenuCommand(command)->trigger();
    QCOMPARE(watcher.dialogs, QStringList{"QFileDialog"});
    QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut columns: ") + cut.join(QLatin1String(", "))));

    // The list is searched for whole entries, not parts of them: "Nazwa &pliku:" does not satisfy
    // "Nazwa".
    for (const QString &text : polish)
        QVERIFY2(texts.contains(text), qPrintable(text + QStringLiteral(" not in: ") + texts.join(QLatin1String(" | "))));
    // Nothing of Qt's English originals is left anywhere in the dialog.
    const QStringList english{"Open", "&Open", "Save As", "&Save", "Cancel", "&Cancel", "Look in:",
                              "File &name:", "Files of type:", "Back", "Forward", "Parent Directory",
                              "Create New Folder", "List View", "Detail View", "Name", "Size",
                              "Type", "Date Modified"};
    for (const QString &text : english)
        QVERIFY2(!texts.contains(text), qPrintable(text));
}

void TestCustomerTexts::contextMenusArePolish_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("order note") << "TrescZlecenia";
    QTest::newRow("company name in the settings") << "EOwner";
}

void TestCustomerTexts::contextMenusArePolish()
{
    QFETCH(QString, field);
    MainWindow form;
    SettingsDialog settings;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A scrolling text field receives its mouse and context menu events through its viewport, so
    // the click goes there; the line edit of the settings takes it directly.
    QWidget *target = form.TrescZlecenia->viewport();
    if (field == QLatin1String("EOwner")) {
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        target = settings.EOwner;
    }
    const QStringList polish{"&Cofnij", "&Przywróć", "W&ytnij", "S&kopiuj", "&Wklej", "Usuń",
                             "Zaznacz wszystko"};
    // The whole list is compared, so a missing, extra or reordered entry fails as well as an
    // untranslated one.
    QCOMPARE(contextMenuTexts(target), polish);
}

void TestCustomerTexts::stateTextsFitTheirColumn_data()
{
    QTest::addColumn<int>("pointSize"); // 0: the font Qt picks by default
    QTest::newRow("default font") << 0;
    QTest::newRow("9 pt") << 9;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("16 pt") << 16;
}

void TestCustomerTexts::stateTextsFitTheirColumn()
{
    QFETCH(int, pointSize);
    const QFont defaultFont = QApplication::font();
    // The application font is shared by all tests in the process; the guard restores it for the
    // next row even after a failed check.
    auto restore = qScopeGuard([&] { QApplication::setFont(defaultFont); });
    // Set before the window is built, so that its columns are laid out with this font.
    if (pointSize) {
        QFont font = defaultFont;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    MainWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView *list = form.ListaPlikow;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One row for each state, in the order of the enumeration. The checks below use the row number
    // as the index into FileStateText, so the states must start at 0 and the rows must keep the
    // order in which they were added.
    for (int state = stPrepared; state <= stSkipped; ++state) {
        QFile file(dir.filePath(QStringLiteral("plik%1.pdf").arg(state)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1000));
        file.close();
        QVERIFY(form.Order->Add(file.fileName(), TFileState(state)));
    }

    // Each state text as a cell of the column needs it: no more than the column is wide.
    const int width = list->columnWidth(OrderModel::StateColumn);
    QVERIFY(width >= 100);
    for (int row = 0; row < form.Order->Count(); ++row) {
        const QModelIndex index = list->model()->index(row, OrderModel::StateColumn);
        // The delegate measures with the font given in the option, so the option is filled from
        // the list itself; with another font the needed width would not be that of the real cell.
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.font = list->font();
        option.rect = list->visualRect(index);
        const int needed = list->itemDelegate()->sizeHint(option, index).width();
        QVERIFY2(needed <= width, qPrintable(QStringLiteral("%1: %2 > %3")
                                                 .arg(FileStateText[row]).arg(needed).arg(width)));
        // Stricter than the check above: the bare text, without the delegate's margins, must be
        // narrower than the column, so an equal width fails.
        QVERIFY(option.fontMetrics.horizontalAdvance(FileStateText[row]) < width);
    }
}

// A main of its own in place of QTEST_MAIN, because the program's own start-up must have run
// before any window is built. A failed set-up only warns, and the tests still run. The test object
// is declared after the application and so is destroyed before it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!SetUpApplication(app))
        qWarning("Qt's Polish translations are missing (qt6-translations-l10n)");
    TestCustomerTexts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_customertexts.moc"
