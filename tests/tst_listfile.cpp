// The list file: its bytes, reading it back, and every way reading or writing can fail.
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "platform/Deployment.h"
#include "support/ModalWatcher.h"
#include "support/OrderCells.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Checks the text format of a saved order: its first line holds the order's directory name and
// each later line a quoted path and a state number. Table rows supply file bytes or list entries,
// in which %D stands for the temporary folder. The helpers put real files on the disk, write or
// read the list through a MainWindow's order, and turn the result into short strings to compare. A
// ModalWatcher collects the message boxes, so a row also fixes what the user is told. init and
// cleanup give every row a fresh folder and window.
const QString ReadError = QStringLiteral("Wystąpiły błędy podczas odczytu pliku");
const QString WriteError = QStringLiteral("Wystąpiły błędy podczas zapisu do pliku");

} // namespace

class TestListFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void writeFormat_data();
    void writeFormat();
    void roundTrip_data();
    void roundTrip();
    void read_data();
    void read();
    void readMissingFile();
    void loadListInPlaceOfTheShownOne();
    void writeFailure_data();
    void writeFailure();

private:
    // Files below the temporary folder, 10 bytes plus the length of the name each, so that the
    // totals tell which files were taken.
    QString make(const QString &name);
    // The length counts UTF-16 units, so "a.pdf" makes a file of 15 bytes and "ccc.pdf" one of 17.
    // Names of different length thus give different sizes, which the sort by size in roundTrip
    // depends on.
    static qint64 sizeOf(const QString &name) { return 10 + name.size(); }
    // "name:state" rows added to the list in this order.
    void addFiles(const QStringList &nameStates);
    // The base names of the listed paths, in list order. Dropping the folder lets the tables
    // compare against constants although the temporary folder differs from run to run.
    QStringList names() const;
    // One digit per entry in list order, so "020" means prepared, sent, prepared. An entry whose
    // displayed text disagrees with its state adds a question mark, and the comparison with plain
    // digits then fails.
    QString states() const;
    QByteArray withDir(QByteArray bytes) const
    {
#ifdef Q_OS_WIN
        // The list holds a path as Windows writes it, with backslashes.
        bytes.replace("%D/", QByteArray(QFile::encodeName(QDir::toNativeSeparators(m_dir->path())) + '\\'));
#endif
        // On Windows the form with the slash has to be replaced before this line runs. Otherwise
        // the bare placeholder would match first and leave a forward slash between the folder and
        // the name.
        return bytes.replace("%D", QFile::encodeName(m_dir->path()));
    }
    // A message's text with %D (the folder of the files) and %L (the list file) as the program
    // shows a path: as the system writes it (on Windows with backslashes).
    QString shownPaths(QString text, const QString &listFile) const
    {
        // The placeholder followed by a slash goes first here too, so that the separator after the
        // folder becomes the system's own. A bare %D, as a message about the folder itself would
        // have, is handled by the second replacement.
        const QString dir = QDir::toNativeSeparators(m_dir->path());
        return text.replace(QLatin1String("%D/"), dir + QDir::separator())
            .replace(QLatin1String("%D"), dir)
            .replace(QLatin1String("%L"), QDir::toNativeSeparators(listFile));
    }
    // The window's order written to `file` as the order of `dirName`.
    bool writeList(const QString &file, const QString &dirName)
    {
        // WriteListFile gets no separate name argument: the name for the first line travels inside
        // the order, so it has to be set before the call.
        m_form->Order->setOrderDirName(dirName);
        return WriteListFile(*m_form->Order, file, m_form.get());
    }
    // `file` read into the window's order: the sum of the sizes it added; `dirName` (the order
    // directory before) takes the one the window's order has then.
    qint64 readList(const QString &file, QString &dirName)
    {
        // Giving the order a known name first lets a test tell a name that reading replaced or
        // emptied from one that it left alone. The tests pass "old" for this.
        m_form->Order->setOrderDirName(dirName);
        const qint64 added = ReadListFile(*m_form->Order, file, m_form.get());
        dirName = m_form->Order->Value().OrderDirName;
        return added;
    }

    // Declared before the window and therefore destroyed after it, so the listed files still exist
    // while the window goes away. cleanup keeps the same order by hand.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};

void TestListFile::initTestCase()
{
    // The code page of text files is windows-1250 unless the deployment file says otherwise.
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));
}

void TestListFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A path is delimited by quotation marks in the list file. A mark in the temporary folder's
    // own name would disturb rows that are meant to test something else. When a check in init
    // fails, Qt Test does not run the test function.
    QVERIFY(!m_dir->path().contains(u'"'));
    m_form = std::make_unique<MainWindow>();
}

void TestListFile::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

QString TestListFile::make(const QString &name)
{
    return makeTestFile(m_dir->filePath(name), sizeOf(name));
}

void TestListFile::addFiles(const QStringList &nameStates)
{
    // The colon is searched from the right, so that what stands before the last one is the name,
    // whatever it contains. A failed QVERIFY leaves this helper but not the test that called it:
    // the failure is recorded and the caller goes on with a shorter list.
    for (const QString &nameState : nameStates) {
        const qsizetype colon = nameState.lastIndexOf(u':');
        const QString name = nameState.left(colon);
        const auto state = TFileState(nameState.mid(colon + 1).toInt());
        QVERIFY(AddFileToList(*m_form->Order, make(name), state, m_form.get()));
    }
}

QStringList TestListFile::names() const
{
    QStringList list;
    // columnTexts yields the full paths as the model shows them, so the check covers the displayed
    // column and not just the stored entries.
    for (const QString &path : columnTexts(*m_form->Order, OrderModel::NameColumn))
        list << QFileInfo(path).fileName();
    return list;
}

QString TestListFile::states() const
{
    QString digits;
    for (int i = 0; i < m_form->Order->Count(); ++i) {
        const TOrderEntry *entry = &m_form->Order->Entry(i);
        digits += QString::number(entry->State);
        if (cellText(*m_form->Order, i, OrderModel::StateColumn) != FileStateText[entry->State])
            digits += u'?';
    }
    return digits;
}

// ---- writing ---------------------------------------------------------------------------------

void TestListFile::writeFormat_data()
{
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<QStringList>("files"); // "name:state"
    QTest::addColumn<QByteArray>("bytes");  // %D: the folder of the files

    QTest::newRow("empty list, new order") << "" << QStringList{} << QByteArray("\r\n");
    QTest::newRow("empty list, sent order") << "2010-05-04_10-15" << QStringList{}
                                            << QByteArray("2010-05-04_10-15\r\n");
    // State 3, a skipped file, is saved as 0, so it comes back as prepared and can be sent with
    // the next attempt. The states 0, 1 and 2 are saved as they are.
    QTest::newRow("four states") << "2010-05-04_10-15"
                                 << QStringList{"a.pdf:0", "b.prn:1", "c.pdf:2", "d.pdf:3"}
                                 << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 0\r\n\"%D/b.prn\" 1\r\n"
                                               "\"%D/c.pdf\" 2\r\n\"%D/d.pdf\" 0\r\n");
    // In windows-1250 the letters of "Łódź" are A3 F3 64 9F. The plain letter d is spelled \x64
    // because it is itself a hexadecimal digit: written directly after \xF3 it would be read as
    // part of that escape.
    QTest::newRow("Polish letters in the code page")
        << "zlecenie Łódź" << QStringList{"żółw ąę.pdf:2"}
        << QByteArray("zlecenie \xA3\xF3\x64\x9F\r\n\"%D/\xBF\xF3\xB3w \xB9\xEA.pdf\" 2\r\n");
    // One name that does not fit changes the encoding of the whole file, not just of its own line.
    // The "ó", which windows-1250 holds as the single byte F3, is written here as C3 B3. The
    // byte-order mark comes before the empty first line.
    QTest::newRow("a path the code page cannot hold: UTF-8")
        << "" << QStringList{"ó.pdf:0", "Жук.pdf:1"}
        << QByteArray("\xEF\xBB\xBF\r\n\"%D/\xC3\xB3.pdf\" 0\r\n\"%D/\xD0\x96\xD1\x83\xD0\xBA.pdf\" 1\r\n");
}

void TestListFile::writeFormat()
{
    QFETCH(QString, dirName);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, bytes);

    addFiles(files);
    const QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    // The old contents are longer than the shortest expected result, the two bytes of an empty
    // list. If writing did not replace the file completely, the tail of this text would remain and
    // the comparison would fail.
    QVERIFY(writeBytes(listFile, "an older, longer list file that must be replaced completely\r\n"));
    ModalWatcher watcher;
    QVERIFY(writeList(listFile, dirName));
    QVERIFY(watcher.texts.isEmpty());
    QCOMPARE(fileContents(listFile), withDir(bytes));
}

void TestListFile::roundTrip_data()
{
    QTest::addColumn<QStringList>("files");   // "name:state"
    // A non-empty value means one click on the size column; the text is not used to find the
    // header. One click sorts the largest first: sizes 15, 16 and 17 come back as ccc, bb, a, with
    // the states "201" moved along with their files.
    QTest::addColumn<QString>("sortBy");      // header clicked before saving, or empty
    QTest::addColumn<QStringList>("loadedNames");
    QTest::addColumn<QString>("loadedStates");

    QTest::newRow("prepared, sent, skipped") << QStringList{"a.pdf:0", "b.pdf:2", "c.pdf:3"} << ""
                                             << QStringList{"a.pdf", "b.pdf", "c.pdf"} << "020";
    QTest::newRow("the order as sorted") << QStringList{"a.pdf:1", "bb.pdf:0", "ccc.pdf:2"} << "Rozmiar"
                                         << QStringList{"ccc.pdf", "bb.pdf", "a.pdf"} << "201";
    QTest::newRow("outside the code page") << QStringList{"Жук.pdf:1", "łódź.prn:2"} << ""
                                           << QStringList{"Жук.pdf", "łódź.prn"} << "12";
    // The closing quotation mark has to be told from the marks that belong to the name, so that
    // "cytat" comes back whole together with its state 1.
    QTest::newRow("quotes in a name") << QStringList{"\"cytat\" 1.pdf:1", "b.pdf:0"} << ""
                                      << QStringList{"\"cytat\" 1.pdf", "b.pdf"} << "10";
}

void TestListFile::roundTrip()
{
    QFETCH(QStringList, files);
    QFETCH(QString, sortBy);
    QFETCH(QStringList, loadedNames);
    QFETCH(QString, loadedStates);
#ifdef Q_OS_WIN
    for (const QString &file : files)
        if (file.contains(u'"'))
            QSKIP("a quotation mark in a file name is Linux's: Windows names cannot hold one");
#endif

    addFiles(files);
    if (!sortBy.isEmpty())
        m_form->ListaPlikowColumnClick(OrderModel::SizeColumn);
    // Taken before the list is cleared. After loading, the sum that readList returns has to equal
    // it, which shows that sizes are taken again from the files: the list file holds no sizes.
    const qint64 total = m_form->Order->TotalSize();
    const QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    ModalWatcher watcher;
    QVERIFY(writeList(listFile, QStringLiteral("2010-05-04_10-15")));

    m_form->Order->Clear();
    QCOMPARE(m_form->Order->TotalSize(), 0);
    // A value different from the saved name, so the check below fails if reading leaves the name
    // untouched.
    QString dirName = QStringLiteral("old");
    QCOMPARE(readList(listFile, dirName), total);
    QCOMPARE(watcher.texts, QStringList());
    QCOMPARE(dirName, QStringLiteral("2010-05-04_10-15"));
    QCOMPARE(names(), loadedNames);
    QCOMPARE(states(), loadedStates);
}

// ---- reading ---------------------------------------------------------------------------------

void TestListFile::read_data()
{
    QTest::addColumn<QByteArray>("bytes");   // %D: the folder of the files
    QTest::addColumn<QStringList>("exist");  // files on the disk
    QTest::addColumn<QStringList>("names");  // names on the list afterwards
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("dirName");    // was "old" before reading
    // The exact texts of the boxes in the order they appear. An empty list therefore demands that
    // reading stays silent, which separates lines skipped quietly from errors that the user is
    // told about.
    QTest::addColumn<QStringList>("messages");

    const QStringList abc{"a.pdf", "b.pdf", "c.pdf"};
    const QStringList none;
    const QString dup = QStringLiteral("%D/a.pdf:\nPlik jest już na liście do wysłania");
    const QString notList =
        ReadError + QStringLiteral("\n%L:\nTo nie jest zestaw plików (pierwszy wiersz nie jest nazwą zlecenia)");

    QTest::newRow("name and entries") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 0\r\n\"%D/b.pdf\" 2\r\n")
                                      << abc << QStringList{"a.pdf", "b.pdf"} << "02" << "2010-05-04_10-15" << none;
    QTest::newRow("blanks around the state") << QByteArray("\r\n\"%D/a.pdf\"   1  \r\n\"%D/b.pdf\"\t2\t\r\n")
                                             << abc << QStringList{"a.pdf", "b.pdf"} << "12" << "" << none;
    // A state may carry a $, 0x or X prefix for hexadecimal, or a sign, as long as its value is
    // within 0 to 3. State 3 is kept when read, although WriteListFile would save it as 0.
    QTest::newRow("hexadecimal and signs")
        << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" $1\r\n\"%D/b.pdf\" 0x2\r\n\"%D/c.pdf\" X3\r\n\"%D/d.pdf\" +0\r\n\"%D/e.pdf\" -0\r\n")
        << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}
        << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"} << "12300" << "2010-05-04_10-15" << none;
    QTest::newRow("LF line ends, no end at the end") << QByteArray("2010-05-04_10-15\n\"%D/a.pdf\" 2\n\"%D/b.pdf\" 1")
                                                     << abc << QStringList{"a.pdf", "b.pdf"} << "21" << "2010-05-04_10-15" << none;
    // A bad state stops the reading at that line. The entry before it stays, c.pdf is not reached
    // although its own line is correct, and the order name is emptied. The rows below repeat this
    // with other malformed states.
    QTest::newRow("1x ends the reading") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 0\r\n\"%D/b.pdf\" 1x\r\n\"%D/c.pdf\" 0\r\n")
                                         << abc << QStringList{"a.pdf"} << "0" << "" << QStringList{ReadError};
    QTest::newRow("state 4 ends the reading") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 1\r\n\"%D/b.pdf\" 4\r\n\"%D/c.pdf\" 0\r\n")
                                              << abc << QStringList{"a.pdf"} << "1" << "" << QStringList{ReadError};
    QTest::newRow("state -1 ends the reading") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" -1\r\n\"%D/b.pdf\" 0\r\n")
                                               << abc << none << "" << "" << QStringList{ReadError};
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, a valid state, so
    // the range has to be checked on the full value.
    QTest::newRow("huge state ends the reading") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 4294967296\r\n")
                                                 << abc << none << "" << "" << QStringList{ReadError};
    QTest::newRow("no state ends the reading") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\"\r\n\"%D/b.pdf\" 0\r\n")
                                               << abc << none << "" << "" << QStringList{ReadError};
    QTest::newRow("two numbers end the reading") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 0 1\r\n")
                                                 << abc << none << "" << "" << QStringList{ReadError};
    // A path with no file behind it costs just its own line. Reading goes on with c.pdf, the order
    // name stays and no box appears.
    QTest::newRow("a deleted file is skipped") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 0\r\n\"%D/gone.pdf\" 0\r\n\"%D/c.pdf\" 2\r\n")
                                               << abc << QStringList{"a.pdf", "c.pdf"} << "02" << "2010-05-04_10-15" << none;
    // Both files exist on a case-sensitive disk, yet the paths count as the same because they
    // differ in case alone. The first entry wins with its state 0, the state 2 of the second is
    // dropped, and b.pdf is still read.
    QTest::newRow("the same path twice") << QByteArray("2010-05-04_10-15\r\n\"%D/a.pdf\" 0\r\n\"%D/A.pdf\" 2\r\n\"%D/b.pdf\" 0\r\n")
                                         << QStringList{"a.pdf", "A.pdf", "b.pdf"} << QStringList{"a.pdf", "b.pdf"}
                                         << "00" << "2010-05-04_10-15" << QStringList{QString(dup).replace("a.pdf:", "A.pdf:")};
    QTest::newRow("a reserved name is skipped") << QByteArray("2010-05-04_10-15\r\n\"%D/START.txt\" 0\r\n\"%D/b.pdf\" 0\r\n")
                                                << QStringList{"START.txt", "b.pdf"} << QStringList{"b.pdf"} << "0" << "2010-05-04_10-15"
                                                << QStringList{"Nie można wysyłać plików o nazwach START.TXT i KONIEC.TXT\n"
                                                               "To są nazwy zastrzeżone dla programu"};
    // Four lines are passed over in silence: one without quotation marks, one without the closing
    // mark, an empty one, and one with a blank before the opening mark. Unlike a bad state, such a
    // line neither stops the reading nor empties the order name.
    QTest::newRow("lines without quotes are skipped")
        << QByteArray("2010-05-04_10-15\r\n%D/a.pdf 0\r\n\"%D/b.pdf 0\r\n\r\n \"%D/a.pdf\" 0\r\n\"%D/c.pdf\" 0\r\n")
        << abc << QStringList{"c.pdf"} << "0" << "2010-05-04_10-15" << none;
    QTest::newRow("empty file") << QByteArray() << abc << none << "" << "" << none;
    QTest::newRow("empty first line") << QByteArray("\r\n\"%D/a.pdf\" 0\r\n") << abc << QStringList{"a.pdf"} << "0"
                                      << "" << none;
    QTest::newRow("code page text") << QByteArray("\r\n\"%D/\xB3\xF3\x64\x9F.pdf\" 2\r\n")
                                    << QStringList{"łódź.pdf"} << QStringList{"łódź.pdf"} << "2" << "" << none;
    // The literal is split after the byte-order mark because the 2 that follows is a hexadecimal
    // digit and would be taken into the last escape. The row also shows that an order name may end
    // in a suffix such as _3.
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("\xEF\xBB\xBF" "2010-05-04_10-15_3\r\n\"%D/\xD0\x96\xD1\x83\xD0\xBA.pdf\" 1\r\n")
        << QStringList{"Жук.pdf"} << QStringList{"Жук.pdf"} << "1" << "2010-05-04_10-15_3" << none;
    // Line 1 is empty or a name the program gives order directories; anything else is no list
    // file of the program.
    QTest::newRow("entry on the first line") << QByteArray("\"%D/a.pdf\" 0\r\n\"%D/b.pdf\" 0\r\n")
                                             << abc << none << "" << "" << QStringList{notList};
    QTest::newRow("name ..") << QByteArray("..\r\n\"%D/a.pdf\" 0\r\n") << abc << none << "" << ""
                             << QStringList{notList};
    QTest::newRow("name .") << QByteArray(".\r\n\"%D/a.pdf\" 0\r\n") << abc << none << "" << ""
                            << QStringList{notList};
    QTest::newRow("name with /") << QByteArray("../zamowienia\r\n\"%D/a.pdf\" 0\r\n") << abc << none << ""
                                 << "" << QStringList{notList};
    QTest::newRow("name with \\") << QByteArray("a\\b\r\n\"%D/a.pdf\" 0\r\n") << abc << none << "" << ""
                                  << QStringList{notList};
    QTest::newRow("name with a control character") << QByteArray("a\tb\r\n\"%D/a.pdf\" 0\r\n") << abc << none
                                                   << "" << "" << QStringList{notList};
    // A lone CR does not end a line. It stays inside the first line and makes the name invalid,
    // whereas a lone LF is accepted as a line end in the row further up.
    QTest::newRow("name with a stray CR") << QByteArray("a\rb\r\n\"%D/a.pdf\" 0\r\n") << abc << none << ""
                                          << "" << QStringList{notList};
    // This would be a usable directory name, but it lacks the date and time form. The reader is
    // stricter here than the writer, which in writeFormat saves a name beginning with the same
    // word.
    QTest::newRow("a name of another form") << QByteArray("zlecenie\r\n\"%D/a.pdf\" 0\r\n") << abc << none << ""
                                            << "" << QStringList{notList};
    // Damaged files: what was read before the damage stays on the list, the order directory
    // goes (the next send makes a new order), and the customer is told.
    const QStringList abcd{"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
    const QByteArray good = "2026-12-15_10-00\r\n\"%D/a.pdf\" 2\r\n\"%D/b.pdf\" 1\r\n\"%D/c.pdf\" 0\r\n";
    // Five characters of "b.pdf", its closing quotation mark and the blank make 7, so the cut
    // falls just before the digit. A line with a complete path and no state is an error.
    QTest::newRow("cut inside the state") << good.left(good.indexOf("b.pdf") + 7) << abcd << QStringList{"a.pdf"}
                                          << "2" << "" << QStringList{ReadError};
    // The cut leaves a last line with an opening quotation mark and no closing one. Such lines are
    // skipped, so in this case the order name stays and no box appears.
    QTest::newRow("cut inside a path") << good.left(good.indexOf("c.pd")) << abcd << QStringList{"a.pdf", "b.pdf"}
                                       << "21" << "2026-12-15_10-00" << none;
    QTest::newRow("cut inside the first line") << QByteArray("2026-12-") << abcd << none << "" << ""
                                               << QStringList{notList};
    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator gen(7);
    for (char &c : garbage)
        c = char(gen.generate() & 0xFF);
    // Puts a control character near the start, which an order name may not contain, so that the
    // refusal does not hang on what the generator happened to produce.
    garbage[3] = '\x01';
    QTest::newRow("binary garbage") << garbage << abcd << none << "" << "" << QStringList{notList};
    // Line feeds are replaced so that the 200 bytes stay on one line, as the state of d.pdf. The
    // three good entries before it are kept with the states "210".
    QTest::newRow("binary garbage after good lines")
        << good + "\"%D/d.pdf\" " + garbage.left(200).replace('\n', 'x') + "\r\n" << abcd
        << QStringList{"a.pdf", "b.pdf", "c.pdf"} << "210" << "" << QStringList{ReadError};
    // The zero bytes are built with a count because a QByteArray made from a string literal ends
    // at the first of them.
    QTest::newRow("NUL bytes in a state")
        << QByteArray("2026-12-15_10-00\r\n\"%D/a.pdf\" 0\r\n\"%D/b.pdf\" ") + QByteArray(2, '\0') + "\r\n" << abcd
        << QStringList{"a.pdf"} << "0" << "" << QStringList{ReadError};
    // An overlong line counts as damage and gives the plain read error, not the message about a
    // wrong first line. The 300-character name in the last row is still judged as a name, so the
    // limit on a line lies above that length.
    QTest::newRow("1 MB first line") << QByteArray(1024 * 1024, 'z') + "\r\n\"%D/a.pdf\" 0\r\n" << abcd << none << ""
                                     << "" << QStringList{ReadError};
    QTest::newRow("1 MB path line") << "2026-12-15_10-00\r\n\"%D/a.pdf\" 0\r\n\"" + QByteArray(1024 * 1024, 'p')
                                           + "\" 0\r\n\"%D/b.pdf\" 0\r\n"
                                    << abcd << QStringList{"a.pdf"} << "0" << "" << QStringList{ReadError};
    QTest::newRow("1 MB without a line end") << "2026-12-15_10-00\r\n\"%D/a.pdf\" 0\r\n" + QByteArray(1024 * 1024, '"')
                                             << abcd << QStringList{"a.pdf"} << "0" << "" << QStringList{ReadError};
    QTest::newRow("state 99") << QByteArray("2026-12-15_10-00\r\n\"%D/a.pdf\" 1\r\n\"%D/b.pdf\" 99\r\n\"%D/c.pdf\" 0\r\n")
                              << abcd << QStringList{"a.pdf"} << "1" << "" << QStringList{ReadError};
    QTest::newRow("order directory /x") << QByteArray("/x\r\n\"%D/a.pdf\" 0\r\n") << abc << none << "" << ""
                                        << QStringList{notList};
    QTest::newRow("order directory longer than a directory name can be")
        << QByteArray(300, 'd') + "\r\n\"%D/a.pdf\" 0\r\n" << abc << none << "" << "" << QStringList{notList};
}

void TestListFile::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, exist);
    QFETCH(QStringList, names);
    QFETCH(QString, states);
    QFETCH(QString, dirName);
    QFETCH(QStringList, messages);

    // The files have to exist before the list is read, since an entry without a file is skipped.
    // make does not put them on the window's list.
    for (const QString &name : exist)
        make(name);
    const QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    QVERIFY(writeBytes(listFile, withDir(bytes)));

    ModalWatcher watcher;
    QString orderDirName = QStringLiteral("old");
    const qint64 total = readList(listFile, orderDirName);

    // The paths can be filled in no earlier than here, because the temporary folder is not known
    // when the table is built.
    for (QString &m : messages)
        m = shownPaths(m, listFile);
    QCOMPARE(watcher.texts, messages);
    // The fetched columns names and states hide the methods of the same name, hence the explicit
    // this.
    QCOMPARE(this->names(), names);
    QCOMPARE(this->states(), states);
    QCOMPARE(orderDirName, dirName);
    qint64 expectedTotal = 0;
    // The sum is worked out from the expected names, not from the list. For a.pdf and b.pdf it is
    // 15 + 15 = 30; skipped or duplicate files must not be counted.
    for (const QString &name : names)
        expectedTotal += sizeOf(name);
    QCOMPARE(total, expectedTotal);
}

void TestListFile::readMissingFile()
{
    addFiles({"a.pdf:0"});
    ModalWatcher watcher;
    QString orderDirName = QStringLiteral("old");
    QCOMPARE(readList(m_dir->filePath(QStringLiteral("none.zvk")), orderDirName), 0);
    QCOMPARE(watcher.texts, QStringList{ReadError});
    QCOMPARE(watcher.helpContexts, QList<int>{1000});
    // The list shown before goes, and so does its order: the next send makes a new one.
    QVERIFY(orderDirName.isEmpty());
    // ReadListFile adds to the order it is given and leaves earlier entries alone, even when the
    // file cannot be opened. Replacing the shown list is what LoadList does, as the next test
    // shows.
    QCOMPARE(m_form->Order->Count(), 1);
}

// `zvp ZESTAW.zvk` and "Załaduj listę z dysku" load a list in place of the one shown: its entries,
// its order directory in the caption, its total.
void TestListFile::loadListInPlaceOfTheShownOne()
{
    addFiles({"a.pdf:2", "b.pdf:0"});
    const QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    QVERIFY(writeList(listFile, QStringLiteral("2010-05-04_10-15")));
    m_form->Order->Clear();
    // A file that is not in the saved list tells replacing from appending: after loading, c.pdf
    // has to be gone. LoadList asks nothing about it; the question about unsaved changes comes
    // with the menu command.
    addFiles({"c.pdf:0"});
    ModalWatcher watcher;
    m_form->LoadList(listFile);
    QCOMPARE(watcher.texts, QStringList());
    QCOMPARE(names(), (QStringList{"a.pdf", "b.pdf"}));
    QCOMPARE(states(), QStringLiteral("20"));
    QCOMPARE(m_form->Order->TotalSize(), sizeOf(QStringLiteral("a.pdf")) + sizeOf(QStringLiteral("b.pdf")));
    QCOMPARE(m_form->windowTitle(), m_form->BaseCaption + QStringLiteral(" - 2010-05-04_10-15"));
}

// ---- failing to write ------------------------------------------------------------------------

void TestListFile::writeFailure_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("state");     // of every entry
    QTest::addColumn<QString>("reason"); // the box's text after "%L:\n" (%L: the list file)
    const QString plain = WriteError + QStringLiteral("\n%L:\n");
    QTest::newRow("folder missing") << "folder" << 0
        << plain + QStringLiteral("nie można utworzyć pliku (brak uprawnień do folderu albo folder nie istnieje)");
    QTest::newRow("line break in a path") << "linebreak" << 0
        << plain + QStringLiteral("nazwa pliku na liście zawiera znak końca wiersza");
#ifdef Q_OS_UNIX
    QTest::newRow("disk refuses to grow the file") << "limit" << 0
        << plain + QStringLiteral("zapis się nie powiódł (np. brak miejsca na dysku)");
#endif
    // The order is whole on the server: sent as it is, the list would make a second order.
    QTest::newRow("an order sent whole") << "folder" << int(stSent)
        << QStringLiteral("Zlecenie 2010-05-04_10-15 zostało wysłane w całości, ale nie można zapisać pliku zestawu "
                          "%L: nie można utworzyć pliku (brak uprawnień do folderu albo folder nie istnieje).\nTego zestawu nie należy wysyłać ponownie, dopóki plik "
                          "nie zostanie poprawiony (w pierwszym wierszu nazwa zlecenia 2010-05-04_10-15, wszystkie "
                          "pliki oznaczone jako przesłane): drukarnia dostałaby to zlecenie drugi raz.");
}

void TestListFile::writeFailure()
{
    QFETCH(QString, how);
    QFETCH(int, state);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    if (how == QLatin1String("linebreak"))
        QSKIP("a line break in a file name is Linux's: Windows names cannot hold one");
#endif

    QString listFile = m_dir->filePath(QStringLiteral("lista.zvk"));
    const QByteArray old("old\r\n\"/x/a.pdf\" 2\r\n");
    QVERIFY(writeBytes(listFile, old));
    QStringList files;
    // The entries must take the list past the 64 bytes allowed in the "limit" row. The first line
    // takes 18 bytes and a name here at least 54, so the first entry already crosses the limit.
    for (int i = 0; i < 20; ++i)
        files << QStringLiteral("a rather long file name so that the list is long %1.pdf:%2").arg(i).arg(state);
    if (how == QLatin1String("linebreak"))
        files << QStringLiteral("two\nlines.pdf:0");
    addFiles(files);
    // Just the target moves to a folder that does not exist. The old file stays at its first path,
    // where the end of the test checks it.
    if (how == QLatin1String("folder"))
        listFile = m_dir->filePath(QStringLiteral("no such folder/lista.zvk"));


    ModalWatcher watcher;
    bool written = true;
#ifdef Q_OS_UNIX
    if (how == QLatin1String("limit")) {
        // Files may not grow past 64 bytes for this write, as on a full disk.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Passing the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write call fails with an error instead, which is the case to be
        // tested.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Lowering the soft limit alone lets the process raise it again afterwards. It happens
        // after the test files and the old list have been made, so those are not affected.
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        written = writeList(listFile, QStringLiteral("2010-05-04_10-15"));
        // Restored straight after the write and before the checks, so that neither the test's own
        // output nor the following rows run under the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    } else
#endif
        written = writeList(listFile, QStringLiteral("2010-05-04_10-15"));

    QVERIFY(!written);
    QCOMPARE(watcher.texts, QStringList{shownPaths(reason, listFile)});
    QCOMPARE(watcher.helpContexts, QList<int>{1000});
    // The list file that was there stays as it was, and no half-written file is left over.
    QCOMPARE(fileContents(m_dir->filePath(QStringLiteral("lista.zvk"))), old);
    // The pattern also matches a temporary file named after the list with something appended, so a
    // leftover of that kind would show up as a second name.
    QStringList left = QDir(m_dir->path()).entryList({QStringLiteral("lista*")}, QDir::Files);
    QCOMPARE(left, QStringList{QStringLiteral("lista.zvk")});
}

int main(int argc, char *argv[])
{
    // MainWindow is a widget, and widgets need a QApplication that exists before them and outlives
    // them. The test object is created after it and thus destroyed first.
    QApplication app(argc, argv);
    TestListFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_listfile.moc"
