// The order's file list in the main window: the checks and limits of adding a file, the size
// texts and the total, sorting by the column headers, and the Delete key.
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "support/ModalWatcher.h"
#include "support/OrderCells.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// 1024 * 1024 bytes, so the "1000MB" and "2000MB" of the messages mean 1,048,576,000 and
// 2,097,152,000 bytes. The type is 64-bit so that products such as 5 * 1024 * MB do not overflow.
constexpr qint64 MB = 1048576;
}

// QtTest calls init() and cleanup() around every data row, not just around every test function, so
// each row starts with an empty order, an unsorted list and an empty folder. The tests drive the
// real window: files go in through AddFileToList() or AddDroppedFiles(), clicks and keys go to the
// widgets, and the results are read back from the model, the view and the total label.
class TestFileList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void addFileToList_data();
    void addFileToList();
    void sizeTexts();
    void sortByHeaderClicks_data();
    void sortByHeaderClicks();
    void nameOrder_data();
    void nameOrder();
    void deleteKey_data();
    void deleteKey();
    void rowsLeavingKeepIndexAndTotal();

private:
    // Creates `name` (folders on the way) below the temporary folder: a sparse file of `size`
    // bytes, or a folder when `size` is negative. Returns its full path.
    QString make(const QString &name, qint64 size);
    // "name:size", "name:dir" (a folder) or "name:-" (nothing is created).
    QString makeSizedFile(const QString &nameSize);
    // File names without their folders, in the model's current row order; this is what shows the
    // effect of a sort or a removal.
    QStringList listedPaths() const;
    void clickHeader(const QString &caption);

    // Declared before the window, so that even without cleanup() the window is destroyed first and
    // the folder with the listed files after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};

void TestFileList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_form = std::make_unique<MainWindow>();
    m_form->show();
    // The header clicks need real section positions and sizes, so the window has to be on screen
    // before a test begins.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestFileList::cleanup()
{
    // The window goes before the folder, so its list never outlives the files it names.
    m_form.reset();
    m_dir.reset();
}

QString TestFileList::make(const QString &name, qint64 size)
{
    return makeTestFile(m_dir->filePath(name), size);
}

QString TestFileList::makeSizedFile(const QString &nameSize)
{
    // Splits at the first colon: "x.pdf:1048576000" gives the name "x.pdf" and the size
    // 1048576000. Names are relative to the temporary folder, so no drive letter adds a colon of
    // its own.
    const QString name = nameSize.section(u':', 0, 0);
    const QString size = nameSize.section(u':', 1);
    // The path is returned with nothing created: either the file is meant to be missing, or an
    // earlier entry has already made it.
    if (size == QLatin1String("-"))
        return m_dir->filePath(name);
    // toLongLong() because the 5 GB rows do not fit in 32 bits. A size that is not a number would
    // become 0 and make an empty file.
    return make(name, size == QLatin1String("dir") ? -1 : size.toLongLong());
}

QStringList TestFileList::listedPaths() const
{
    QStringList paths;
    // The name column holds the full path; the expected lists give names alone, since the
    // temporary folder differs from run to run.
    for (const QString &path : columnTexts(*m_form->Order, OrderModel::NameColumn))
        paths << QFileInfo(path).fileName();
    return paths;
}

// Besides the limits themselves, the rows fix the order of the checks: where a file breaks two
// rules, the expected message tells which one must be reported. Refused rows carry size 0, which
// addFileToList() adds to the expected total.
void TestFileList::addFileToList_data()
{
    QTest::addColumn<QStringList>("listed"); // added first, each must be accepted
    QTest::addColumn<QString>("file");       // then this one
    QTest::addColumn<bool>("added");
    QTest::addColumn<qint64>("size");        // its size when added
    QTest::addColumn<QString>("message");    // %1: its path, %2: the first listed; empty: no box

    const QString tooBig = QStringLiteral("%1:\nWielkość pliku nie może przekraczać 1000MB");
    const QString tooMuch = QStringLiteral("%1:\nWielkość wszystkich plików nie może przekraczać 2000MB");
    const QString reserved = QStringLiteral("Nie można wysyłać plików o nazwach START.TXT i KONIEC.TXT\n"
                                            "To są nazwy zastrzeżone dla programu");
    const QString duplicate = QStringLiteral("%1:\nPlik jest już na liście do wysłania");
    const QString folder = QStringLiteral("%1:\nTo jest folder, a nie plik.\nDo listy można dodawać tylko pliki");
    // The one message with %2; addFileToList() looks for that marker to decide whether to fill in
    // the path of the first listed file as well.
    const QString sameName = QStringLiteral("%1:\nNa liście jest już plik o tej samej nazwie:\n%2\nNa serwerze "
                                            "drukarni oba pliki miałyby jedną nazwę (serwer nie rozróżnia wielkich i "
                                            "małych liter), więc jeden zastąpiłby drugi.\nJeśli to różne pliki, proszę "
                                            "zmienić nazwę jednego z nich (np. dopisać do niej nazwę folderu) i dodać "
                                            "go ponownie.");
    const QString max = QString::number(1000 * MB);

    // The limit is inclusive: 1000 MB to the byte is accepted, and the next row, one byte larger,
    // is refused.
    QTest::newRow("exactly 1000 MB") << QStringList{} << "a.prn:" + max << true << 1000 * MB << "";
    QTest::newRow("1000 MB + 1") << QStringList{} << QString("a.prn:%1").arg(1000 * MB + 1) << false << 0LL << tooBig;
    // 5,368,709,120 bytes; cut to 32 bits it would be 1 GB and its excess much harder to notice.
    QTest::newRow("5 GB") << QStringList{} << QString("a.prn:%1").arg(5 * 1024 * MB) << false << 0LL << tooBig;
    // 1000 + 500 MB are listed first, so each of the three files is within its own limit and it is
    // the sum, 2100 MB, that refuses the last.
    QTest::newRow("1500 + 600 MB") << QStringList{"x.pdf:" + max, QString("y.pdf:%1").arg(500 * MB)}
                                   << QString("z.pdf:%1").arg(600 * MB) << false << 0LL << tooMuch;
    // The total limit is inclusive too: 1000 + 500 + 500 MB is just allowed.
    QTest::newRow("1500 + 500 MB = 2000") << QStringList{"x.pdf:" + max, QString("y.pdf:%1").arg(500 * MB)}
                                          << QString("z.pdf:%1").arg(500 * MB) << true << 500 * MB << "";
    QTest::newRow("1900 + 900 MB") << QStringList{"x.pdf:" + max, QString("y.pdf:%1").arg(900 * MB)}
                                   << QString("z.pdf:%1").arg(900 * MB) << false << 0LL << tooMuch;
    // The reserved names are matched on the file name in any folder and in any letter case, and an
    // empty file is no exception.
    QTest::newRow("start.txt") << QStringList{} << "d/start.txt:10" << false << 0LL << reserved;
    QTest::newRow("Koniec.Txt") << QStringList{} << "d/Koniec.Txt:10" << false << 0LL << reserved;
    QTest::newRow("START.TXT") << QStringList{} << "START.TXT:0" << false << 0LL << reserved;
    // The whole name has to match: a reserved name at the start, or at the end as in the next row,
    // does no harm.
    QTest::newRow("start.txt.pdf") << QStringList{} << "start.txt.pdf:10" << true << 10LL << "";
    QTest::newRow("mystart.txt") << QStringList{} << "mystart.txt:10" << true << 10LL << "";
    // The folder test comes before the reserved names, so the user is told that this is no file at
    // all.
    QTest::newRow("folder named start.txt") << QStringList{} << "start.txt:dir" << false << 0LL << folder;
    // Too big and reserved at once: the name is reported, not the size.
    QTest::newRow("reserved name before size") << QStringList{} << QString("koniec.txt:%1").arg(5 * 1024 * MB)
                                               << false << 0LL << reserved;
    // "-" because the listed entry has already created this very file.
    QTest::newRow("same path") << QStringList{"d/Plik.pdf:10"} << "d/Plik.pdf:-" << false << 0LL << duplicate;
    // Paths differing just in the case of A-Z count as one path, even where the file system keeps
    // two separate files.
    QTest::newRow("A-Z case folded") << QStringList{"d/Plik.pdf:10"} << "D/plik.PDF:10" << false << 0LL << duplicate;
    // The path comparison does not fold Ł and ł, so this is no duplicate path; the comparison of
    // names on the server does fold them, hence the other message.
    QTest::newRow("Polish letters, one name on the server") << QStringList{"d/Łódź.pdf:10"} << "d/łódź.pdf:20" << false
                                                            << 0LL << sameName;
    QTest::newRow("same name, other folder") << QStringList{"a/okladka.pdf:10"} << "b/okladka.pdf:20" << false << 0LL
                                             << sameName;
    QTest::newRow("letter case, other folder") << QStringList{"a/Plakat.pdf:10"} << "b/plakat.pdf:20" << false << 0LL
                                               << sameName;
    // One byte over the limit as well as already listed: the duplicate is reported.
    QTest::newRow("duplicate before size") << QStringList{"big.prn:" + max} << QString("BIG.prn:%1").arg(1000 * MB + 1)
                                           << false << 0LL << duplicate;
    // Refused without a message box, unlike the other refusals here.
    QTest::newRow("missing file") << QStringList{} << "gone.pdf:-" << false << 0LL << "";
    QTest::newRow("folder") << QStringList{} << "folder:dir" << false << 0LL << folder;
}

void TestFileList::addFileToList()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, file);
    QFETCH(bool, added);
    QFETCH(qint64, size);
    QFETCH(QString, message);

    MainWindow &form = *m_form;
    qint64 listedTotal = 0;
    for (const QString &nameSize : listed) {
        // Builds the starting list. A refusal here would mean a faulty row, so the test stops at
        // once.
        QVERIFY(AddFileToList(*form.Order, makeSizedFile(nameSize), stPrepared, &form));
        listedTotal += nameSize.section(u':', 1).toLongLong();
    }
    QCOMPARE(form.Order->TotalSize(), listedTotal);

    const QString path = makeSizedFile(file);
    // Created after the starting list is built, so that what it records comes from the one call
    // under test.
    ModalWatcher watcher;
    // stSent differs from the stPrepared of the listed files, so the state checks below show that
    // the given state is stored.
    QCOMPARE(AddFileToList(*form.Order, path, stSent, &form), added);

    // The list and its messages show a path as the system writes it (on Windows with backslashes).
    const QString shown = QDir::toNativeSeparators(path);
    const QString first = listed.isEmpty()
                              ? QString()
                              : QDir::toNativeSeparators(m_dir->filePath(listed.first().section(u':', 0, 0)));
    // No message expected means no box at all; otherwise exactly one. The two-argument arg() fills
    // both markers in a single pass, so a path containing a percent sign cannot disturb the
    // second.
    QCOMPARE(watcher.texts, message.isEmpty()                     ? QStringList()
                            : message.contains(QLatin1String("%2")) ? QStringList{message.arg(shown, first)}
                                                                    : QStringList{message.arg(shown)});
    QCOMPARE(watcher.helpContexts, message.isEmpty() ? QList<int>() : QList<int>{1000});
    QCOMPARE(form.Order->Count(), listed.size() + (added ? 1 : 0));
    // For a refused file size is 0, so this also shows that a refusal leaves the total alone.
    QCOMPARE(form.Order->TotalSize(), listedTotal + size);
    if (added) {
        // A new entry goes to the end: after two listed files it is row 2.
        const int row = int(listed.size());
        QCOMPARE(cellText(*form.Order, row, OrderModel::NameColumn), shown);
        QCOMPARE(form.Order->Entry(row).Size, size);
        QCOMPARE(form.Order->Entry(row).State, stSent);
        QCOMPARE(cellText(*form.Order, row, OrderModel::StateColumn), QStringLiteral("Przesłany"));
    }
}

void TestFileList::sizeTexts()
{
    // main() runs this test in the Polish locale, whose thousands separator is a no-break space.
    MainWindow &form = *m_form;
    // The text of an order that has had no files yet, with its unit and two trailing spaces; once
    // the total has been updated it is a bare number and one space, even at zero (see
    // deleteKey_data()).
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("0 bajtów  "));
    form.AddDroppedFiles({make("a.pdf", 1234567), make("b.pdf", 1000), make("c.pdf", 999)});
    QCOMPARE(cellText(*form.Order, 0, OrderModel::SizeColumn), QStringLiteral("1\u00A0234\u00A0567"));
    QCOMPARE(cellText(*form.Order, 1, OrderModel::SizeColumn), QStringLiteral("1\u00A0000"));
    QCOMPARE(cellText(*form.Order, 2, OrderModel::SizeColumn), QStringLiteral("999"));
    QCOMPARE(cellText(*form.Order, 0, OrderModel::StateColumn), QStringLiteral("Przygotowany"));
    // 1234567 + 1000 + 999 = 1236566.
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("1\u00A0236\u00A0566 "));
    // The last file added becomes the current row and is selected.
    QCOMPARE(form.ListaPlikow->CurrentRow(), 2);
    QVERIFY(form.ListaPlikow->selectionModel()->isRowSelected(2, QModelIndex()));
}

// Finds the column by its visible caption, so the tests do not depend on the column numbers. A
// failed check leaves just this helper: the failure is recorded, but the calling test runs on.
void TestFileList::clickHeader(const QString &caption)
{
    QHeaderView *header = m_form->ListaPlikow->header();
    int column = -1;
    for (int i = 0; i < m_form->Order->columnCount(); ++i)
        if (m_form->Order->headerData(i, Qt::Horizontal).toString() == caption)
            column = i;
    QVERIFY2(column >= 0, qPrintable(caption));
    // The middle of the section, away from its edges, where a press could start resizing the
    // column instead of sorting. The position is in viewport coordinates, as the click goes to the
    // header's viewport.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void TestFileList::sortByHeaderClicks_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("order");

    const QString name = QStringLiteral("Nazwa pliku");
    const QString size = QStringLiteral("Rozmiar");
    const QString state = QStringLiteral("Stan");
    // Letters compare in upper case and '.' sorts before 'B', so "a.pdf" precedes "ab"; without
    // folding "B.pdf" would come first.
    const QStringList byName{"a.pdf", "ab", "B.pdf", "c.pdf"};
    const QStringList byNameDown{"c.pdf", "B.pdf", "ab", "a.pdf"};
    // From the sizes given in sortByHeaderClicks(): 400, 300, 200, 100.
    const QStringList bySizeDown{"ab", "a.pdf", "c.pdf", "B.pdf"};
    const QStringList bySizeUp{"B.pdf", "c.pdf", "a.pdf", "ab"};

    QTest::newRow("no click: as added") << QStringList{} << QStringList{"a.pdf", "B.pdf", "ab", "c.pdf"};
    QTest::newRow("name: A to Z") << QStringList{name} << byName;
    // A further click on the same header reverses the order, and a third one restores it.
    QTest::newRow("name twice: Z to A") << QStringList{name, name} << byNameDown;
    QTest::newRow("name three times") << QStringList{name, name, name} << byName;
    QTest::newRow("size: largest first") << QStringList{size} << bySizeDown;
    QTest::newRow("size twice: smallest first") << QStringList{size, size} << bySizeUp;
    // Changing to another column starts in that column's own first direction, whatever direction
    // the previous one had.
    QTest::newRow("size twice, then name") << QStringList{size, size, name} << byName;
    QTest::newRow("name, then size") << QStringList{name, size} << bySizeDown;
    // The direction of a column is not remembered: size starts again with the largest, not with
    // the smallest as a second click in a row would give.
    QTest::newRow("size, name, size") << QStringList{size, name, size} << bySizeDown;
    // The states compare by their rank, not by their texts: skipped, sent, in transfer, prepared.
    QTest::newRow("state: highest first") << QStringList{state} << QStringList{"c.pdf", "a.pdf", "ab", "B.pdf"};
    QTest::newRow("state twice") << QStringList{state, state} << QStringList{"B.pdf", "ab", "a.pdf", "c.pdf"};
    QTest::newRow("name twice, then state") << QStringList{name, name, state}
                                            << QStringList{"c.pdf", "a.pdf", "ab", "B.pdf"};
}

void TestFileList::sortByHeaderClicks()
{
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, order);

    MainWindow &form = *m_form;
    // Every key differs, so each sort has exactly one right answer.
    QVERIFY(AddFileToList(*form.Order, make("a.pdf", 300), stSent, &form));
    QVERIFY(AddFileToList(*form.Order, make("B.pdf", 100), stPrepared, &form));
    QVERIFY(AddFileToList(*form.Order, make("ab", 400), stInTransfer, &form));
    QVERIFY(AddFileToList(*form.Order, make("c.pdf", 200), stSkipped, &form));
    // The selected entry stays selected wherever the sort puts it.
    form.ListaPlikow->setCurrentIndex(form.Order->index(2, 0));
    for (const QString &caption : clicks)
        clickHeader(caption);
    QCOMPARE(listedPaths(), order);
    QCOMPARE(form.Order->TotalSize(), 1000);
    // "ab" was selected as row 2 before the clicks; sorted by size it must be found in row 0, by
    // name in row 1.
    const int selected = int(order.indexOf(QStringLiteral("ab")));
    QCOMPARE(form.ListaPlikow->CurrentRow(), selected);
    QVERIFY(form.ListaPlikow->selectionModel()->isRowSelected(selected, QModelIndex()));
}

void TestFileList::nameOrder_data()
{
    QTest::addColumn<QString>("first");  // comes first from A to Z
    QTest::addColumn<QString>("second");

    QTest::newRow("a-z folded") << "a.pdf" << "B.pdf";
    QTest::newRow("folded to upper case") << "a.pdf" << "_a.pdf"; // 'A' < '_' < 'a'
    // When one name is the beginning of the other, the shorter comes first.
    QTest::newRow("prefix first") << "ab" << "ab.pdf";
    // Letters outside A-Z compare by character code, so "ą" follows "z" instead of standing next
    // to "a".
    QTest::newRow("Polish after ASCII") << "z.pdf" << "ą.pdf";
    // (Folded, "ł.pdf" would come first: '.' < '1'.)
    QTest::newRow("Polish not folded") << "Ł1.pdf" << "ł.pdf";
    QTest::newRow("digits before letters") << "9.pdf" << "a.pdf";
}

void TestFileList::nameOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    MainWindow &form = *m_form;
    // Added in the wrong order on purpose, so that a sort which does nothing fails on the first
    // click.
    QVERIFY(AddFileToList(*form.Order, make(second, 1), stPrepared, &form));
    QVERIFY(AddFileToList(*form.Order, make(first, 2), stPrepared, &form));
    clickHeader(QStringLiteral("Nazwa pliku"));
    QCOMPARE(listedPaths(), (QStringList{first, second}));
    clickHeader(QStringLiteral("Nazwa pliku"));
    QCOMPARE(listedPaths(), (QStringList{second, first}));
}

void TestFileList::deleteKey_data()
{
    QTest::addColumn<int>("count");     // rows of 10, 20, 30, ... bytes
    QTest::addColumn<int>("selected");  // -1: none
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("selectedAfter"); // index in the remaining rows, -1: none
    QTest::addColumn<QString>("label");

    // With the last row gone the selection moves up to the new last one. In the next two rows it
    // keeps its number and so falls on the entry that followed the removed one. The label is the
    // sum left: 10 + 20 here, then 20 + 30 and 10 + 30.
    QTest::newRow("last of three") << 3 << 2 << 2 << 1 << "30 ";
    QTest::newRow("first of three") << 3 << 0 << 2 << 0 << "50 ";
    QTest::newRow("middle of three") << 3 << 1 << 2 << 1 << "40 ";
    QTest::newRow("the only one") << 1 << 0 << 0 << -1 << "0 ";
    QTest::newRow("nothing selected") << 3 << -1 << 3 << -1 << "60 ";
}

void TestFileList::deleteKey()
{
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, left);
    QFETCH(int, selectedAfter);
    QFETCH(QString, label);

    MainWindow &form = *m_form;
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << make(QStringLiteral("f%1.pdf").arg(i), 10 * (i + 1));
    form.AddDroppedFiles(paths);
    // Adding files selects the last one. clearSelection() leaves any current index as it was, so
    // the row "nothing selected" requires Delete to go by the selection.
    form.ListaPlikow->clearSelection();
    if (selected >= 0)
        form.ListaPlikow->setCurrentIndex(form.Order->index(selected, 0));
    // Taken before the key press; the row chosen is then struck out, which gives the list that
    // must remain.
    QStringList expected = listedPaths();
    if (selected >= 0)
        expected.removeAt(selected);

    form.ListaPlikow->setFocus();
    QTest::keyClick(form.ListaPlikow, Qt::Key_Delete);

    QCOMPARE(form.Order->Count(), left);
    QCOMPARE(listedPaths(), expected);
    const QModelIndexList sel = form.ListaPlikow->selectionModel()->selectedRows();
    if (selectedAfter < 0) {
        QVERIFY(sel.isEmpty());
    } else {
        QCOMPARE(sel.size(), 1);
        QCOMPARE(sel.first().row(), selectedAfter);
    }
    QCOMPARE(form.LRazemRozmiar->text(), label);
    // The label must agree with the model's own total. Plain number formatting will do because
    // these sums stay below 1000 and need no thousands separator.
    QCOMPARE(QString::number(form.Order->TotalSize()) + u' ', label);
    // The removed path may be added again: the duplicate index forgot it.
    if (selected >= 0) {
        ModalWatcher watcher;
        QVERIFY(AddFileToList(*form.Order, paths.at(selected), stPrepared, &form));
        QVERIFY(watcher.texts.isEmpty());
    }
}

void TestFileList::rowsLeavingKeepIndexAndTotal()
{
    // Whatever takes an entry out of the order or moves it, the total and the duplicate test
    // follow.
    MainWindow &form = *m_form;
    // The sizes use separate decimal places, so a total names its files: 123 is all three, 103
    // lacks b.
    const QString a = make("a.pdf", 100), b = make("b.pdf", 20), c = make("c.pdf", 3);
    form.AddDroppedFiles({a, b, c});
    QCOMPARE(form.Order->TotalSize(), 123);

    // Straight through the model, without the Delete key: the label and the duplicate index must
    // follow this way as well.
    form.Order->Remove(1);
    QCOMPARE(form.Order->TotalSize(), 103);
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("103 "));
    QVERIFY(!form.Order->Contains(b));
    QVERIFY(form.Order->Contains(a));
    QVERIFY(form.Order->Contains(c));

    // Sorting moves the entries, not what the index knows of them.
    clickHeader(QStringLiteral("Rozmiar"));
    QCOMPARE(listedPaths(), (QStringList{"a.pdf", "c.pdf"}));
    QVERIFY(form.Order->Contains(a));
    QVERIFY(form.Order->Contains(c));
    QVERIFY(!form.Order->Contains(b));

    form.Order->Clear();
    QCOMPARE(form.Order->TotalSize(), 0);
    QCOMPARE(form.LRazemRozmiar->text(), QStringLiteral("0 "));
    QVERIFY(!form.Order->Contains(a));
    // Clearing the order forgets its paths, so a file listed before is accepted again.
    QVERIFY(AddFileToList(*form.Order, c, stPrepared, &form));
    QCOMPARE(form.Order->TotalSize(), 3);
}

int main(int argc, char *argv[])
{
    // The size texts follow the user's locale: run in the Polish one.
    qputenv("LC_ALL", "pl_PL.UTF-8");
    // Created after the variable is set, since Qt takes the system locale from the environment;
    // set later, it could go unnoticed.
    QApplication app(argc, argv);
    TestFileList test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filelist.moc"
