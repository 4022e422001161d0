// The sizes read from directory listings (order/DirListing): every LIST form servers send and
// MLSD, line by line, with what must be left out; and the listings of a real server
// (pyftpdlib) of files it got over FTP and files put on its disk, size by size.
#include "order/DirListing.h"

#include "ftp/FtpFullClient.h"
#include "platform/CodePage.h"
#include "support/FtpTestClient.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using SizesOf = QHash<QString, qint64> (*)(const QByteArray &, const zvp::CodePage &);

// Qt Test runs each test slot once for each row its "_data" twin adds. The two line-by-line tests
// share the same four columns and the same check, and differ in the reader they pass and the sure
// line. The real-server test has a column of its own and works out its expected sizes from the
// disk.
class TestDirListing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listedFileSizes_data();
    void listedFileSizes();
    void mlsdFileSizes_data();
    void mlsdFileSizes();
    void realServer_data();
    void realServer();

private:
    // sureLine has to be in the format that sizesOf reads, and has to give other.pdf with size 1,
    // because the check compares with those two values. It fetches the current row's columns
    // itself, so it works only from a slot whose data came from addColumns().
    void checkLine(SizesOf sizesOf, const QByteArray &sureLine);
};

namespace {

// Call this before the first row is added: Qt Test needs the columns first. Their order here is
// the order in which row() and leftOut() stream the values.
void addColumns()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name"); // "": the line gives no file
    QTest::addColumn<qint64>("size");
    // The entries the line gives: 1, or 2 where its bytes are UTF-8 that the code page of the
    // commands reads as another name (both readings are kept).
    QTest::addColumn<int>("entries");
}

// The name is the key expected in the result, not the text of the line: keys are case-folded, so a
// line with "Stary.PDF" expects "stary.pdf".
void row(const char *title, const QByteArray &line, const QString &name, qint64 size, int entries = 1)
{
    QTest::newRow(title) << line << name << size << entries;
}

// The empty name makes checkLine skip the look-up by name, and the 0 entries make it demand that
// nothing but the sure line comes out.
void leftOut(const char *title, const QByteArray &line)
{
    QTest::newRow(title) << line << QString() << qint64(0) << 0;
}

// Each of the three Polish letters is one byte here and two below, so the same name takes 8 bytes
// in one form and 11 in the other. The "w" ends the hex escape; a letter from a to f in its place
// would be read as part of it.
const QByteArray ZolwCp1250 = "\xbf\xf3\xb3w.pdf"; // "żółw.pdf" in windows-1250
const QByteArray ZolwUtf8 = "\xc5\xbc\xc3\xb3\xc5\x82w.pdf";

} // namespace

// The line among others of a listing: a header, a blank line, garbage (which must not stop
// the reading), CR LF and LF ends, and a sure line after it. Only the sure line's file and the
// row's own may come out, with their own sizes: any other entry, or any other size, is a line
// misread.
void TestDirListing::checkLine(SizesOf sizesOf, const QByteArray &sureLine)
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(int, entries);
    // Only the rows with bytes above 127 depend on this page; ASCII names read the same in
    // windows-1250 and UTF-8.
    const zvp::CodePage page = zvp::CodePage::fromNumber(1250);
    const QByteArray listing = "total 3\r\n\r\n\x01\xff garbage -- 12 Jan 2 03:03\n226 Transfer complete.\r\n" + line
        + "\r\n" + sureLine + "\n";
    const QHash<QString, qint64> sizes = sizesOf(listing, page);
    // The default of -1 tells a missing entry from an empty file, whose size of 0 is a valid
    // result. The sure line stands last, so a reader that gave up at the row's line would fail
    // here.
    QCOMPARE(sizes.value(QStringLiteral("other.pdf"), -1), qint64(1));
    if (!name.isEmpty())
        QCOMPARE(sizes.value(name, -1), size);
    QCOMPARE(sizes.size(), 1 + entries);
    // This reaches the entry that no row names: the second reading of a UTF-8 name, which must
    // carry the same size as the first.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        QVERIFY2(it.key() == QLatin1String("other.pdf") || it.value() == size, qPrintable(it.key()));
    // Alone, with LF only and no end after the last line.
    const QHash<QString, qint64> alone = sizesOf(line, page);
    QCOMPARE(alone.size(), entries);
    if (!name.isEmpty())
        QCOMPARE(alone.value(name, -1), size);
}

// In the rows that give a file, the size is the number right before the date, and the name starts
// after exactly one blank behind the time or year. The rows vary what stands around these two
// places.
void TestDirListing::listedFileSizes_data()
{
    addColumns();
    // Unix, "ls -l" as servers send it.
    row("owner and group", "-rw-r--r--   1 root     root         1000 Jan 02 03:03 a.pdf", "a.pdf", 1000);
    row("no group", "-rw-r--r-- 1 ftp 12345 Jan  2 03:03 a.pdf", "a.pdf", 12345);
    row("numeric owner and group", "-rw-r--r--   1 1000     1000         1234 Jan  2 03:03 a.pdf", "a.pdf", 1234);
    // Three numbers stand before the month: link count 1, owner 1000, size 1234. With no group the
    // size comes one field earlier than in the row above.
    row("numeric owner, no group", "-rw-r--r-- 1 1000 1234 Jan  2 03:03 a.pdf", "a.pdf", 1234);
    row("a group of digits and a name of digits", "-rw-r--r-- 1 u 500 77 Mar  9 08:15 123 456", "123 456", 77);
    row("a year instead of the time", "-rw-r--r-- 1 u g 1234 Dec 31  2026 a.pdf", "a.pdf", 1234);
    row("a year, no group", "-rw-r--r-- 1 ftp 12345 Jan  2  2026 Stary.PDF", "stary.pdf", 12345);
    row("an ACL mark", "-rw-r--r--+  1 u g 321 Jan  2 03:03 a.pdf", "a.pdf", 321);
    row("an extended-attribute mark", "-rw-r--r--@  1 u staff 321 Jan  2 03:03 a.pdf", "a.pdf", 321);
    row("a security-context mark", "-rw-r--r--.  1 u g 321 Jan  2 03:03 a.pdf", "a.pdf", 321);
    // The letters s, S and T replace an x or a dash in the mode, so its length stays at ten
    // characters.
    row("special permission bits", "-rwsr-S--T   1 u g 321 Jan  2 03:03 a.pdf", "a.pdf", 321);
    row("a link count of several digits", "-rw-r--r-- 12345 u g 99 Jan  2 03:03 a.pdf", "a.pdf", 99);
    row("a month in capitals", "-rw-r--r-- 1 u g 99 JAN  2 03:03 a.pdf", "a.pdf", 99);
    row("tabs between the fields", "-rw-r--r--\t1\tu\tg\t99\tJan\t2\t03:03 a.pdf", "a.pdf", 99);
    row("a name with spaces", "-rw-------    1 1000     1000      2000000 Dec 15 23:54 plakat A2 final.pdf",
        "plakat a2 final.pdf", 2000000);
    // Three blanks follow the time: the first separates, the other two belong to the name.
    row("a name with leading spaces", "-rw-r--r-- 1 u g 5 Jan  2 03:03   dwie.pdf", "  dwie.pdf", 5);
    row("a name with a leading space after a year", "-rw-r--r-- 1 u g 5 Jan  2  2026  jedna.pdf", " jedna.pdf", 5);
    // In the full listing this line ends in CR LF, so the CR has to go while the blank before it
    // stays.
    row("a name ending in a space", "-rw-r--r-- 1 u g 5 Jan  2 03:03 koniec.pdf ", "koniec.pdf ", 5);
    // A time has already filled the place of the year, so 2026 is the name here.
    row("a name of digits", "-rw-r--r-- 1 u g 5 Jan  2 03:03 2026", "2026", 5);
    // "2026 Jan 15" inside the name has the shape of a size and a date. The first date in the line
    // counts, which gives 77 and not 2026.
    row("a name that looks like a date", "-rw-r--r-- 1 u g 77 Mar  9 08:15 2026 Jan 15 12.pdf",
        "2026 jan 15 12.pdf", 77);
    row("a name that looks like a line",
        "-rw-r--r-- 1 u g 77 Mar  9 08:15 -rw-r--r-- 1 u g 99 Jan 2 03:03 x", "-rw-r--r-- 1 u g 99 jan 2 03:03 x", 77);
    // The arrow separates a link's target only where the mode starts with "l"; in a regular file's
    // line it is part of the name.
    row("a name with an arrow", "-rw-r--r-- 1 u g 7 Jan  2 03:03 a -> b.pdf", "a -> b.pdf", 7);
    row("an ISO date", "-rw-r--r-- 1 u g 1234 2027-01-02 03:03 a.pdf", "a.pdf", 1234);
    row("an ISO date, no group", "-rw-r--r-- 1 u 1234 2027-01-02 03:03 a b.pdf", "a b.pdf", 1234);
    // 5000000000 is above 4294967296, so a size kept in 32 bits would come out wrong.
    row("over 4 GiB", "-rw-r--r-- 1 u g 5000000000 Feb 28 10:00 duzy.tif", "duzy.tif", 5000000000);
    row("the largest size", "-rw-r--r-- 1 u g 9223372036854775807 Feb 28 10:00 a.pdf", "a.pdf",
        std::numeric_limits<qint64>::max());
    row("an empty file", "-rw-r--r-- 1 u g 0 Feb 28 10:00 a.pdf", "a.pdf", 0);
    row("the code page of the commands", "-rw-r--r-- 1 u g 10 Jan 02 03:03 " + ZolwCp1250,
        QString::fromUtf8("żółw.pdf"), 10);
    row("UTF-8 under a code page", "-rw-r--r-- 1 u g 11 Jan 02 03:03 " + ZolwUtf8, QString::fromUtf8("żółw.pdf"),
        11, 2);
    // MS-DOS, as Windows servers send it.
    row("MS-DOS", "01-02-27  03:03AM              1234 a.pdf", "a.pdf", 1234);
    // The 31 in the second field shows that the month comes first in this form.
    row("MS-DOS, PM", "12-31-26  11:59PM                 7 a.pdf", "a.pdf", 7);
    row("MS-DOS, a four-digit year, 24 hours", "01-02-2027  15:03              1234 a.pdf", "a.pdf", 1234);
    row("MS-DOS, a name with spaces", "01-02-27  03:03AM              1234 ulotka A5 x.pdf", "ulotka a5 x.pdf", 1234);
    row("MS-DOS, a name with a leading space", "01-02-27  03:03AM              1234  a.pdf", " a.pdf", 1234);
    row("MS-DOS, a name of digits", "01-02-27  03:03AM              1234 5678", "5678", 1234);
    row("MS-DOS, over 4 GiB", "01-02-27  03:03AM        6000000000 a.pdf", "a.pdf", 6000000000);
    row("MS-DOS, UTF-8", "01-02-27  03:03AM                11 " + ZolwUtf8, QString::fromUtf8("żółw.pdf"), 11, 2);
    // Left out: no regular file in the line, or a line that cannot be read for certain.
    leftOut("a directory", "drwxr-xr-x   2 root root 4096 Jan 02 03:03 sub");
    // The 5 is the length of the target's path, "a.pdf", and not the size of the file it points
    // to.
    leftOut("a link", "lrwxrwxrwx   1 root root 5 Jan 02 03:03 l.pdf -> a.pdf");
    // A device line has its major and minor numbers, "1,   3", where a file has its size; the 3
    // stands right before the date and must not be taken for one.
    leftOut("a character device", "crw-rw-rw-   1 root root 1,   3 Jan 02 03:03 null");
    leftOut("a block device", "brw-rw----   1 root disk 8,   0 Jan 02 03:03 sda");
    leftOut("a pipe", "prw-r--r--   1 root root 0 Jan 02 03:03 fifo");
    leftOut("a socket", "srwxrwxrwx   1 root root 0 Jan 02 03:03 sock");
    leftOut("the total", "total 12");
    leftOut("a blank line", "   ");
    leftOut("MS-DOS directory", "01-02-27  03:03AM       <DIR>          sub");
    leftOut("MS-DOS junction", "01-02-27  03:03AM    <JUNCTION>     sub [C:\\x]");
    leftOut("a negative size", "-rw-r--r-- 1 u g -5 Jan  2 03:03 a.pdf");
    // One more than the largest qint64, which a row above accepts. The line is dropped instead of
    // giving a wrapped or clamped size.
    leftOut("a size past qint64", "-rw-r--r-- 1 u g 9223372036854775808 Jan  2 03:03 a.pdf");
    leftOut("a size with a separator", "-rw-r--r-- 1 u g 1,234 Jan  2 03:03 a.pdf");
    leftOut("a size in kilobytes", "-rw-r--r-- 1 u g 1.2K Jan  2 03:03 a.pdf");
    leftOut("no size", "-rw-r--r-- 1 u g Jan  2 03:03 a.pdf");
    // Three words between the link count and the date's number are more than an owner and a group,
    // so the fields cannot be told apart for certain. The row with "u g 7 1234" is the same case
    // with a number as the extra word.
    leftOut("a group with a space", "-rw-r--r-- 1 owner Domain Users 1234 Jan  2 03:03 a.pdf");
    leftOut("no day", "-rw-r--r-- 1 u g 1234 Jan 03:03 a.pdf");
    leftOut("a day out of range", "-rw-r--r-- 1 u g 1234 Jan 32 03:03 a.pdf");
    leftOut("a time out of range", "-rw-r--r-- 1 u g 1234 Jan  2 25:03 a.pdf");
    leftOut("a three-digit year", "-rw-r--r-- 1 u g 1234 Jan  2 202 a.pdf");
    leftOut("not a month", "-rw-r--r-- 1 u g 1234 Foo  2 03:03 a.pdf");
    leftOut("a localised month", "-rw-r--r-- 1 u g 1234 sty  2 03:03 a.pdf");
    // The time goes on after 03:03, so the rest, with seconds and zone, would otherwise end up in
    // the name.
    leftOut("a full ISO time", "-rw-r--r-- 1 u g 1234 2027-01-02 03:03:04.000000000 +0100 a.pdf");
    leftOut("an ISO date out of range", "-rw-r--r-- 1 u g 1234 2027-13-02 03:03 a.pdf");
    leftOut("no name", "-rw-r--r-- 1 u g 1234 Jan  2 03:03");
    leftOut("only a blank for the name", "-rw-r--r-- 1 u g 1234 Jan  2 03:03 ");
    leftOut("a short mode", "-rw-r--r- 1 u g 1234 Jan  2 03:03 a.pdf");
    leftOut("a mode with another mark", "-rw-r--r--x 1 u g 1234 Jan  2 03:03 a.pdf");
    leftOut("a mode with a foreign letter", "-rw-r--q-- 1 u g 1234 Jan  2 03:03 a.pdf");
    leftOut("no link count", "-rw-r--r-- u g 1234 Jan  2 03:03 a.pdf");
    leftOut("a word too many before the size", "-rw-r--r-- 1 u g 7 1234 Jan  2 03:03 a.pdf");
    leftOut("MS-DOS, a month out of range", "13-02-27  03:03AM              1234 a.pdf");
    // With AM or PM the hour is of the 12-hour clock, while the row with 15:03 and no suffix is
    // accepted.
    leftOut("MS-DOS, 13 PM", "01-02-27  13:03PM              1234 a.pdf");
    leftOut("MS-DOS, a three-digit year", "01-02-202  03:03AM              1234 a.pdf");
    leftOut("MS-DOS, a size with a separator", "01-02-27  03:03AM              1,234 a.pdf");
    leftOut("MS-DOS, no name", "01-02-27  03:03AM              1234");
    leftOut("an MLSD line", "type=file;size=12; a.pdf");
}

void TestDirListing::listedFileSizes()
{
    checkLine(ListedFileSizes, "-rw-r--r-- 1 u g 1 Jan 02 03:03 other.pdf");
}

// In this format the facts end at the first blank and everything after that one blank is the name.
// Facts may come in any order and case, but exactly one type, "file", and one size must be among
// them.
void TestDirListing::mlsdFileSizes_data()
{
    addColumns();
    row("pyftpdlib", "type=file;size=156;perm=r;modify=20071029155301;unique=8012; a.pdf", "a.pdf", 156);
    row("facts in another case", "Type=File;Size=12;Modify=20270102030300; a.pdf", "a.pdf", 12);
    row("facts in capitals", "TYPE=FILE;SIZE=12; a.pdf", "a.pdf", 12);
    row("the size first", "size=12;modify=20270102030300;type=file; a.pdf", "a.pdf", 12);
    row("no ';' after the last fact", "type=file;size=12 a.pdf", "a.pdf", 12);
    row("a name with spaces", "type=file;size=12; plakat A2 final.pdf", "plakat a2 final.pdf", 12);
    row("a name with semicolons", "type=file;size=12; a;b=c; d.pdf", "a;b=c; d.pdf", 12);
    // Reading facts past the first blank would turn this file of 12 bytes into a directory of 99.
    row("a name that looks like facts", "type=file;size=12; type=dir;size=99; x", "type=dir;size=99; x", 12);
    row("a name with leading spaces", "type=file;size=12;   a.pdf", "  a.pdf", 12);
    row("a name of digits", "type=file;size=12; 99", "99", 12);
    row("OS facts too", "type=file;size=12;UNIX.mode=0644;UNIX.owner=1000;UNIX.group=1000; a.pdf", "a.pdf", 12);
    row("over 4 GiB", "type=file;size=5000000000; duzy.tif", "duzy.tif", 5000000000);
    row("an empty file", "type=file;size=0; a.pdf", "a.pdf", 0);
    row("the code page of the commands", "type=file;size=10; " + ZolwCp1250, QString::fromUtf8("żółw.pdf"), 10);
    row("UTF-8 under a code page", "type=file;size=11; " + ZolwUtf8, QString::fromUtf8("żółw.pdf"), 11, 2);
    leftOut("the directory itself", "type=cdir;size=4096;perm=el; .");
    leftOut("the parent", "type=pdir;size=4096;perm=el; ..");
    leftOut("a directory", "type=dir;size=4096;perm=el; sub");
    leftOut("a directory in capitals", "Type=DIR;Size=4096; sub");
    leftOut("a link", "type=OS.unix=slink:/srv/a.pdf;size=5; l.pdf");
    leftOut("a device", "type=OS.unix=chr-13/29;size=0; dev");
    leftOut("no type", "size=12;modify=20270102030300; a.pdf");
    leftOut("no size", "type=file;modify=20270102030300; a.pdf");
    leftOut("a directory size only", "type=file;sizd=12; a.pdf");
    leftOut("an empty size", "type=file;size=; a.pdf");
    leftOut("a negative size", "type=file;size=-12; a.pdf");
    // Common number parsers take a leading plus, so digits alone have to be asked for.
    leftOut("a size with a sign", "type=file;size=+12; a.pdf");
    leftOut("a size with letters", "type=file;size=12k; a.pdf");
    leftOut("a size past qint64", "type=file;size=9223372036854775808; a.pdf");
    // Nothing says which of two sizes holds, so neither 12 nor 13 is given.
    leftOut("two sizes", "type=file;size=12;size=13; a.pdf");
    leftOut("two types", "type=file;type=dir;size=12; a.pdf");
    leftOut("a fact without a value", "type=file;size=12;garbage; a.pdf");
    leftOut("no blank before the name", "type=file;size=12;a.pdf");
    leftOut("no name", "type=file;size=12; ");
    leftOut("no facts", " a.pdf");
    leftOut("a LIST line", "-rw-r--r-- 1 u g 1234 Jan  2 03:03 a.pdf");
}

void TestDirListing::mlsdFileSizes()
{
    checkLine(MlsdFileSizes, "type=file;size=1;modify=20270102030300; other.pdf");
}

// ---- A real server ---------------------------------------------------------------------------

void TestDirListing::realServer_data()
{
    QTest::addColumn<bool>("mlsd");
    QTest::newRow("LIST") << false;
    QTest::newRow("MLSD") << true;
}

// pyftpdlib lists in UTF-8 while it takes commands in windows-1250 (as the print shop's server
// is set up): files uploaded over FTP with names in the code page, and files put on its disk
// (a sparse one over 4 GiB, one old enough to be listed with its year, a directory and a
// link), listed over a passive data connection. Every file comes out with its size on the
// disk; LIST shows the link as a link (left out), MLSD as the file it points to.
void TestDirListing::realServer()
{
    QFETCH(bool, mlsd);
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    QTemporaryDir local;
    QVERIFY(local.isValid());
    const QString root = server.root() + QLatin1Char('/');

    TFtpFullClient ftp;
    QStringList trace;
    aimAtLoopback(ftp, server.port(), server.user(), server.password(), &trace);
    ftp.setCodePage(1250);
    ftp.setPassiveMode(true);
    // The chain stops at the first step that fails, and the trace shows which. Binary type matters
    // for the sizes: a text transfer may convert line ends and change the length.
    QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace.join(u'\n')));

    // The sizes must differ from each other: each names its local file ("f2345"), and a size given
    // to the wrong name would go unnoticed if two were equal. The first entry is also the link's
    // target, and its 2345 is compared again below.
    const QList<std::pair<QString, qint64>> uploads = {
        {QStringLiteral("plakat A2 wersja ostateczna.pdf"), 2345},
        {QString::fromUtf8("żółta ulotka ŁĄCZNA.pdf"), 7},
        {QString::fromUtf8("  dwie spacje na początku.pdf"), 1},
        {QString::fromUtf8("średnik; i spacja.pdf"), 300000},
        {QStringLiteral("2026"), 12},
        {QStringLiteral("pusty.txt"), 0},
    };
    for (const auto &[name, size] : uploads) {
        const QString file = makeVariedFile(local.filePath(QStringLiteral("f%1").arg(size)), size, quint32(size));
        QVERIFY2(storeOrAppend(ftp, file, name, -1), qPrintable(trace.join(u'\n')));
        QCOMPARE(QFileInfo(root + name).size(), size); // the name arrived as typed
    }
    const QString big = QString::fromUtf8("duży plik.tif");
    // This is 5368709127 bytes; cut to 32 bits it would read 1073741831. The cast comes before the
    // shift because 5 << 30 does not fit an int.
    makeTestFile(root + big, (qint64(5) << 30) + 7);
    const QString old = QString::fromUtf8("stary wydruk.pdf");
    makeTestFile(root + old, 4321);
    QFile oldFile(root + old);
    // setFileTime needs an open file, and ReadWrite keeps the 4321 bytes where WriteOnly alone
    // would truncate them.
    QVERIFY(oldFile.open(QIODevice::ReadWrite));
    const QDateTime twoYearsAgo = QDateTime::currentDateTimeUtc().addYears(-2);
    QVERIFY(oldFile.setFileTime(twoYearsAgo, QFileDevice::FileModificationTime));
    oldFile.close();
    makeTestFile(root + QStringLiteral("podkatalog"), -1);
    const QString link = QString::fromUtf8("skrót.pdf");
    QVERIFY(QFile::link(root + uploads[0].first, root + link));

    QBuffer listing;
    QVERIFY(listing.open(QIODevice::WriteOnly));
    ftp.setHostFileName(QString());
    ftp.setTransferStream(&listing);
    QVERIFY2(ftp.RunSync([&] {
        if (mlsd)
            ftp.MlsdAsync();
        else
            ftp.DirAsync();
    }),
             qPrintable(trace.join(u'\n')));
    // The buffer is declared after the client and so is destroyed before it; the client must not
    // keep a pointer to it.
    ftp.setTransferStream(nullptr);
    ftp.Quit();
    const QByteArray bytes = listing.data();
    // Without this check the test could pass with the year form never met. In 2027, for example,
    // the listing has to contain "2025 stary". MLSD is exempt, as it gives times as a fact in
    // another form.
    if (!mlsd) // the year form is what the old file is listed with
        QVERIFY2(bytes.contains(QByteArray(QByteArray::number(twoYearsAgo.date().year()) + " stary")), bytes.constData());

    const zvp::CodePage page = zvp::CodePage::fromNumber(1250);
    const QHash<QString, qint64> sizes = mlsd ? MlsdFileSizes(bytes, page) : ListedFileSizes(bytes, page);
    QHash<QString, qint64> expected;
    QHash<QString, qint64> otherReadings; // the UTF-8 bytes of the names read as windows-1250
    // The expected sizes come from the disk and not from the upload list. The filter leaves the
    // directory out, so an entry for it in the result would fail the last loop.
    for (const QString &name : QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QFileInfo info(root + name);
        if (info.isSymLink() && !mlsd)
            continue;
        // For the link, size() is that of the file it points to, which is what MLSD has to report.
        // Names are folded here because the readers' keys are.
        expected.insert(name.toCaseFolded(), info.size());
        otherReadings.insert(page.decode(name.toUtf8()).toCaseFolded(), info.size());
    }
    // Six uploads plus the big and the old file make 8 for LIST; the link makes it 9 for MLSD.
    // Names that folded to the same key would also show up here as a lower count.
    QCOMPARE(expected.size(), uploads.size() + (mlsd ? 3 : 2));
    QCOMPARE(expected.value(big.toCaseFolded()), (qint64(5) << 30) + 7);
    QCOMPARE(expected.value(link.toCaseFolded(), -1), mlsd ? qint64(2345) : qint64(-1));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(sizes.value(it.key(), -1) == it.value(), qPrintable(it.key() + u'\n' + QString::fromUtf8(bytes)));
    // Nothing else: the same names in the other reading at most.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        // A key counts as known only with the right size, and the default of -1 matches no real
        // size. "duży plik.tif", for example, may also appear with "ĺľ" in place of its "ż", the
        // two UTF-8 bytes read as windows-1250 and folded.
        const bool known = expected.value(it.key(), -1) == it.value() || otherReadings.value(it.key(), -1) == it.value();
        QVERIFY2(known, qPrintable(it.key() + u'\n' + QString::fromUtf8(bytes)));
    }
}

// The program gets a QCoreApplication, which gives Qt's networking an event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestDirListing)
#include "tst_dirlisting.moc"
