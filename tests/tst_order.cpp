// The order as data, without any window: the rules by which a file joins the list
// and the refusals' texts as the order layer gives them (lines separated by CR LF), the bytes of
// start.txt and koniec.txt, the arithmetic of the transfer figures, and that a program made of the
// order layer loads no window library.
#include "order/Order.h"
#include "order/OrderManifest.h"
#include "order/TransferProgress.h"
#include "platform/CodePage.h"
#include "platform/Deployment.h"
#include "support/TestFiles.h"
#include "support/OrderTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <sys/stat.h>
#endif

namespace {
// 64-bit on purpose: products such as 5 * 1024 * MB (5368709120) are worked out in qint64 and do
// not overflow an int.
constexpr qint64 MB = 1048576;

// In these texts %1 stands for the path of the refused file, filled in by addingRules(). The line
// breaks are CR LF, as the order layer returns them, so the comparison covers them too.
const QString TooBig = QStringLiteral("%1:\r\nWielkość pliku nie może przekraczać 1000MB");
const QString TooMuch = QStringLiteral("%1:\r\nWielkość wszystkich plików nie może przekraczać 2000MB");
// Has no placeholder, so addingRules() compares it as it stands.
const QString Reserved = QStringLiteral("Nie można wysyłać plików o nazwach START.TXT i KONIEC.TXT\r\n"
                                        "To są nazwy zastrzeżone dla programu");
const QString Duplicate = QStringLiteral("%1:\r\nPlik jest już na liście do wysłania");
// %2: the path of the entry listed first.
const QString SameName = QStringLiteral("%1:\r\nNa liście jest już plik o tej samej nazwie:\r\n%2\r\n"
                                        "Na serwerze drukarni oba pliki miałyby jedną nazwę (serwer nie rozróżnia "
                                        "wielkich i małych liter), więc jeden zastąpiłby drugi.\r\nJeśli to różne "
                                        "pliki, proszę zmienić nazwę jednego z nich (np. dopisać do niej nazwę "
                                        "folderu) i dodać go ponownie.");
const QString Folder = QStringLiteral("%1:\r\nTo jest folder, a nie plik.\r\nDo listy można dodawać tylko pliki");
const QString NotAFile = QStringLiteral("%1:\r\nTo nie jest zwykły plik, lecz urządzenie, potok lub gniazdo.\r\n"
                                        "Do listy można dodawać tylko pliki");
const QString Backslash = QStringLiteral("%1:\r\nNie można wysyłać plików, których nazwa zawiera znak \\\r\n"
                                         "Serwer drukarni mógłby odczytać taką nazwę jako ścieżkę");
} // namespace

// Checks the order layer through plain function calls: a data table feeds the test of the same
// name without "_data", and the outcome is compared with texts or bytes written out by hand.
// initTestCase() sets the deployment once for the whole run, and the manifest bytes and the name
// clashes in windows-1250 depend on it. init() and cleanup() give every data row an empty folder
// of its own, in which make() builds the files a row describes.
class TestOrder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void addingRules_data();
    void addingRules();
    void startManifestBytes_data();
    void startManifestBytes();
    void locationInTheManifest_data();
    void locationInTheManifest();
    void endMarkerBytes();
    void estimate_data();
    void estimate();
    void timeLeftText_data();
    void timeLeftText();
    void noWindowLibraryLoaded();

private:
    // "name:size" (a sparse file), "name:dir" (a folder), "name:-" (nothing is made),
    // "name:fifo", "name:socket", "name:link>target" (a link to the file `target`); an absolute
    // name is taken as it is. Returns the path as given, below the temporary folder.
    QString make(const QString &entry);

    // Lives as long as the test object, unlike m_dir, because the deployment made in it serves the
    // whole run.
    QTemporaryDir m_deployment;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Held here because the server has to go on listening after make() returns; a local one would
    // close and take its socket file away before the file is offered to the list.
    std::unique_ptr<QLocalServer> m_socket;
};

void TestOrder::initTestCase()
{
    // InternalAddress comes back as a literal in the bytes startManifestBytes() expects, and
    // CodePage decides both those bytes and which names collide in addingRules(). A change here
    // has to be followed there.
    QVERIFY(useDeploymentFile(m_deployment, "Ftp1=127.0.0.1\r\nInternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\n"));
}

void TestOrder::init()
{
    // Runs before each data row, so files of one row cannot turn up as duplicates or leftovers in
    // the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOrder::cleanup()
{
    // The socket goes first: closing the server removes its file, which lies in the folder deleted
    // next.
    m_socket.reset();
    m_dir.reset();
}

// Splits the entry at its first colon: "cel.pdf:1234" gives the name "cel.pdf" and the kind
// "1234". A name therefore cannot hold a colon itself. Failures end the program through qFatal,
// since QVERIFY returns without a value and cannot be used in a function that returns a string.
QString TestOrder::make(const QString &entry)
{
    const QString name = entry.section(u':', 0, 0);
    const QString kind = entry.section(u':', 1);
    // "/dev/zero" comes without a kind and must not be created, so it leaves before the temporary
    // folder is put in front.
    if (name.startsWith(u'/'))
        return name;
    const QString path = m_dir->path() + QLatin1Char('/') + name;
    // Serves two purposes: a file that is missing, and another spelling of a file that a listed
    // entry has already made.
    if (kind == QLatin1String("-"))
        return path;
    // The size -1 asks makeTestFile() for a folder instead of a file.
    if (kind == QLatin1String("dir"))
        return makeTestFile(path, -1);
    if (kind == QLatin1String("fifo")) {
#ifdef Q_OS_WIN
        qFatal("no named pipes in the file system on Windows: %s", qPrintable(path));
#else
        // mkfifo() takes the name as bytes, hence encodeName(). Nothing opens the pipe here, as
        // that would block until the other end is opened too.
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            qFatal("cannot make the pipe %s", qPrintable(path));
#endif
        return path;
    }
    if (kind == QLatin1String("socket")) {
        m_socket = std::make_unique<QLocalServer>();
        if (!m_socket->listen(path))
            qFatal("cannot listen on %s", qPrintable(path));
        return path;
    }
    if (kind.startsWith(QLatin1String("link>"))) {
        // mid(5) drops "link>", so "link>cel.pdf" leaves "cel.pdf". The target gets the folder's
        // absolute path in front, and QFile::link() takes the target first and the link's name
        // second.
        if (!QFile::link(m_dir->path() + QLatin1Char('/') + kind.mid(5), path))
            qFatal("cannot link %s", qPrintable(path));
        return path;
    }
    // What is left must be a number of bytes; toLongLong() carries sizes past 4 GB and gives 0 for
    // text that is no number.
    return makeTestFile(path, kind.toLongLong());
}

// ---- The adding rules ------------------------------------------------------------------------

void TestOrder::addingRules_data()
{
    // The values in a row must have exactly the column's type, which is why states are put in as
    // int and sizes as 0LL or a product with MB.
    QTest::addColumn<QStringList>("listed"); // added first in this order, each must be accepted
    QTest::addColumn<QString>("file");       // then this one (see make())
    QTest::addColumn<int>("state");          // the state it is added in
    QTest::addColumn<QString>("refusal");    // %1: its path as the list holds it; "" with added
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("stored");     // the entry's path below the folder ("": as given)
    QTest::addColumn<qint64>("size");        // the entry's size

    const QString max = QString::number(1000 * MB);
    // 1000 + 500 MB already listed, so 500 MB more reaches the 2000 MB limit exactly and 600 MB
    // passes it.
    const QStringList two = {"x.pdf:" + max, QString("y.pdf:%1").arg(500 * MB)};
    const int sent = stSent;

    // The limits: one file of 1000 MB, 2000 MB all together, checked in 64 bits.
    QTest::newRow("exactly 1000 MB") << QStringList{} << "a.prn:" + max << sent << "" << true << "" << 1000 * MB;
    QTest::newRow("1000 MB + 1") << QStringList{} << QString("a.prn:%1").arg(1000 * MB + 1) << sent << TooBig << false << "" << 0LL;
    QTest::newRow("5 GB") << QStringList{} << QString("a.prn:%1").arg(5 * 1024 * MB) << sent << TooBig << false << "" << 0LL;
    // 4096 * MB + 10 is 4294967306; cut to 32 bits it would be 10 and slip under the limit.
    QTest::newRow("4 GB + 10 wraps to 10 in 32 bits") << QStringList{} << QString("a.prn:%1").arg(4096 * MB + 10) << sent
                                                      << TooBig << false << "" << 0LL;
    QTest::newRow("1500 + 600 MB") << two << QString("z.pdf:%1").arg(600 * MB) << sent << TooMuch << false << "" << 0LL;
    QTest::newRow("1500 + 500 MB = 2000") << two << QString("z.pdf:%1").arg(500 * MB) << sent << "" << true << "" << 500 * MB;
    // The list is full to the byte, yet a file of 0 bytes leaves the total at 2000 MB, and only a
    // total above that is refused.
    QTest::newRow("2000 + an empty file") << QStringList{"x.pdf:" + max, "y.pdf:" + max} << "z.pdf:0" << sent << ""
                                          << true << "" << 0LL;
    QTest::newRow("2000 + 1 byte") << QStringList{"x.pdf:" + max, "y.pdf:" + max} << "z.pdf:1" << sent << TooMuch
                                   << false << "" << 0LL;

    // The names of the order's own files on the server.
    QTest::newRow("start.txt") << QStringList{} << "d/start.txt:10" << sent << Reserved << false << "" << 0LL;
    // The letter case does not matter, and the name is judged without its folder "d/".
    QTest::newRow("Koniec.Txt") << QStringList{} << "d/Koniec.Txt:10" << sent << Reserved << false << "" << 0LL;
    QTest::newRow("START.TXT, empty") << QStringList{} << "START.TXT:0" << sent << Reserved << false << "" << 0LL;
    // The whole name has to match: more text after it, or before it as in the next row, makes it
    // an ordinary file.
    QTest::newRow("start.txt.pdf") << QStringList{} << "start.txt.pdf:10" << sent << "" << true << "" << 10LL;
    QTest::newRow("mystart.txt") << QStringList{} << "mystart.txt:10" << sent << "" << true << "" << 10LL;
    // Two rules are broken at once, and the text shows which is asked first: the name wins over
    // the 5 GB.
    QTest::newRow("reserved name before size") << QStringList{} << QString("koniec.txt:%1").arg(5 * 1024 * MB) << sent
                                               << Reserved << false << "" << 0LL;
    QTest::newRow("backslash in the name") << QStringList{} << "..\\x.pdf:100" << sent << Backslash << false << "" << 0LL;

    // One file on the list once: A-Z folded, other letters not; "." and ".." parts and doubled
    // separators taken out, and the entry holds the cleaned path.
    QTest::newRow("same path") << QStringList{"d/Plik.pdf:10"} << "d/Plik.pdf:-" << sent << Duplicate << false << "" << 0LL;
    // On a file system that tells letter case apart, these are two real files in two folders; the
    // list still takes them for one path.
    QTest::newRow("A-Z case folded") << QStringList{"d/Plik.pdf:10"} << "D/plik.PDF:10" << sent << Duplicate << false
                                     << "" << 0LL;
    // Two paths, one name on the server: the order directory would hold one of them.
    QTest::newRow("Polish letters, one name on the server") << QStringList{"d/Łódź.pdf:10"} << "d/łódź.pdf:20" << sent
                                                            << SameName << false << "" << 0LL;
    QTest::newRow("same name, other folder") << QStringList{"a/x.pdf:10"} << "b/x.pdf:20" << sent << SameName << false
                                             << "" << 0LL;
    QTest::newRow("letter case, other folder") << QStringList{"a/Plakat.pdf:10"} << "b/plakat.PDF:20" << sent << SameName
                                               << false << "" << 0LL;
    // Cyrillic letters are not in windows-1250: both go as "????.pdf".
    QTest::newRow("one name in the code page") << QStringList{"Меню.pdf:10"} << "Мапа.pdf:20" << sent << SameName
                                               << false << "" << 0LL;
    QTest::newRow("names that differ") << QStringList{"a/x.pdf:10"} << "b/x1.pdf:20" << sent << "" << true << ""
                                       << 20LL;
    QTest::newRow("a sent entry of that name") << QStringList{"a/x.pdf:10"} << "b/X.pdf:20" << int(stPrepared)
                                               << SameName << false << "" << 0LL;
    QTest::newRow("spelled with ./") << QStringList{"d/Plik.pdf:10"} << "d/./Plik.pdf:-" << sent << Duplicate << false
                                     << "" << 0LL;
    QTest::newRow("spelled with //") << QStringList{"d/Plik.pdf:10"} << "d//Plik.pdf:-" << sent << Duplicate << false
                                     << "" << 0LL;
    // The listed folder is there only so that d/e exists and ".." can be resolved on disk;
    // addingRules() does not add it to the list. The entry has to hold "d/f.pdf".
    QTest::newRow("spelled with ..") << QStringList{"d/e/x:dir"} << "d/e/../f.pdf:30" << sent << "" << true << "d/f.pdf"
                                     << 30LL;
    // The file is one byte over the limit as well, but the duplicate is reported, so that check
    // comes before the size.
    QTest::newRow("duplicate before size") << QStringList{"big.prn:" + max} << QString("BIG.prn:%1").arg(1000 * MB + 1)
                                           << sent << Duplicate << false << "" << 0LL;

    // Only regular files, or links to them.
    QTest::newRow("missing file: no text") << QStringList{} << "gone.pdf:-" << sent << "" << false << "" << 0LL;
    QTest::newRow("folder") << QStringList{} << "folder:dir" << sent << Folder << false << "" << 0LL;
    // The kind of the file is checked before its name, so a folder is called a folder even under a
    // reserved name.
    QTest::newRow("folder named start.txt") << QStringList{} << "start.txt:dir" << sent << Folder << false << "" << 0LL;
    QTest::newRow("device") << QStringList{} << "/dev/zero" << sent << NotAFile << false << "" << 0LL;
    QTest::newRow("pipe") << QStringList{} << "potok:fifo" << sent << NotAFile << false << "" << 0LL;
    QTest::newRow("socket") << QStringList{} << "gniazdo:socket" << sent << NotAFile << false << "" << 0LL;
    // The size is the target's, 1234, while the entry keeps the link's own path. Target and link
    // differ in path and name, so both may be listed.
    QTest::newRow("link to a file") << QStringList{"cel.pdf:1234"} << "link.pdf:link>cel.pdf" << sent << "" << true << ""
                                    << 1234LL;
    QTest::newRow("link to a folder") << QStringList{"f/x:dir"} << "link:link>f" << sent << Folder << false << "" << 0LL;

    // The state it is added in is kept; a state no list file can hold is refused silently.
    QTest::newRow("in transfer") << QStringList{} << "a.pdf:5" << int(stInTransfer) << "" << true << "" << 5LL;
    QTest::newRow("skipped") << QStringList{} << "a.pdf:5" << int(stSkipped) << "" << true << "" << 5LL;
    QTest::newRow("state 4") << QStringList{} << "a.pdf:5" << 4 << "" << false << "" << 0LL;
}

void TestOrder::addingRules()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, file);
    QFETCH(int, state);
    QFETCH(QString, refusal);
    QFETCH(bool, added);
    QFETCH(QString, stored);
    QFETCH(qint64, size);
#ifdef Q_OS_WIN
    // Has to stand before the calls of make(), which ends the whole program when asked for a pipe
    // on Windows.
    if (file.endsWith(QLatin1String(":fifo")) || file.endsWith(QLatin1String(":socket"))
        || file.startsWith(QLatin1Char('/')) || file.contains(QLatin1String(":link>")))
        QSKIP("a named pipe, a local socket or a device in the file system, and a symbolic link, are "
              "Linux's: on Windows QFile::link makes a shortcut (.lnk), and there are no others");
    if (file.section(u':', 0, 0).contains(u'\\'))
        QSKIP("a backslash is a separator of Windows paths: no file name holds one there");
#endif

    TOrder order;
    qint64 listedTotal = 0;
    for (const QString &entry : listed) {
        const QString path = make(entry);
        if (QFileInfo(path).isDir())
            continue; // a folder the row's file lies in
        // Starts with a text no rule gives, so an empty result proves that Add() cleared it and
        // did not merely leave it alone.
        QString why = QStringLiteral("not asked");
        QVERIFY2(order.Add(path, stPrepared, &why), qPrintable(entry));
        QCOMPARE(why, QString());
        listedTotal += QFileInfo(path).size();
    }
    QCOMPARE(order.TotalSize(), listedTotal);
    // A copy from before the attempt: it gives the old count below and lets the rule be asked
    // again about the same list.
    const TOrder before = order;

    // Handed on exactly as spelled, with "./", "//" or ".." still in it, because cleaning the path
    // is part of what is tested.
    const QString given = make(file);
    // The list holds the path as the system writes it (on Windows with backslashes).
    const QString path = QDir::toNativeSeparators(stored.isEmpty() ? QDir::cleanPath(given)
                                                                    : m_dir->path() + QLatin1Char('/') + stored);
    QString why = QStringLiteral("not asked");
    QCOMPARE(order.Add(given, TFileState(state), &why), added);
    // Rows that expect SameName must have the clashing file as the first listed entry, since this
    // is the path put in for %2.
    const QString first = listed.isEmpty() ? QString()
                                           : QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/')
                                                                      + listed.first().section(u':', 0, 0));
    // The number of arguments follows the placeholders, as arg() warns about a surplus one. The
    // form with two arguments fills both in one pass, so a "%2" inside a path would not be
    // replaced.
    QCOMPARE(why, refusal.contains(QLatin1String("%2")) ? refusal.arg(path, first)
                  : refusal.contains(QLatin1String("%1")) ? refusal.arg(path)
                                                          : refusal);
    QCOMPARE(order.Entries.size(), before.Entries.size() + (added ? 1 : 0));
    // Refused rows carry the size 0, so this one line also proves that a refusal leaves the total
    // alone.
    QCOMPARE(order.TotalSize(), listedTotal + size);
    if (added) {
        const TOrderEntry &entry = order.Entries.last();
        QCOMPARE(entry.Path, path);
        QCOMPARE(qint64(entry.Size), size);
        QCOMPARE(int(entry.State), state);
        QVERIFY(order.Contains(given));
    }

    // The rule itself, asked with the list as it was before: the same answer.
    QString direct = QStringLiteral("not asked");
    // Asked without a TOrder: the rule sees the list only through the total and two callbacks, one
    // for the path and one for the holder of a name. The total and the copy both date from before
    // Add(), otherwise an accepted file would now meet itself as a duplicate.
    const std::optional<TOrderEntry> entry = CheckFileForList(
        given, TFileState(state), listedTotal, [&](const QString &p) { return before.Contains(p); },
        [&](const QString &p) { return before.NameHolder(p); }, direct);
    QCOMPARE(entry.has_value(), added);
    QCOMPARE(direct, why);
}

// ---- start.txt and koniec.txt ------------------------------------------------------------------

void TestOrder::startManifestBytes_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QByteArray>("tail"); // what follows the list of files

    const QByteArray rule = "-------------------------------\r\n";
    // A null note leaves out the heading too, so the file ends with the rule.
    QTest::newRow("no note") << "Drukarz" << QString() << rule;
    QTest::newRow("one line, no Enter")
        << "Drukarz" << QStringLiteral("A4, 100 sztuk")
        << rule + "\r\nDodatkowe informacje:\r\n\r\nA4, 100 sztuk\r\n";
    // The note's own Enter stays and one more CR LF closes it, so two follow "A4".
    QTest::newRow("one line with Enter")
        << "Drukarz" << QStringLiteral("A4\r\n")
        << rule + "\r\nDodatkowe informacje:\r\n\r\nA4\r\n\r\n";
    // A note that is nothing but a line break does not count as empty: the heading appears, then
    // the Enter, then the closing CR LF.
    QTest::newRow("a single Enter")
        << "Drukarz" << QStringLiteral("\r\n")
        << rule + "\r\nDodatkowe informacje:\r\n\r\n\r\n\r\n";
    QTest::newRow("Polish letters in one byte each")
        << QStringLiteral("Łódź Zażółć") << QStringLiteral("gęślą jaźń")
        << rule + "\r\nDodatkowe informacje:\r\n\r\ng\xEA\x9Cl\xB9 ja\x9F\xF1\r\n";
}

void TestOrder::startManifestBytes()
{
    QFETCH(QString, company);
    QFETCH(QString, note);
    QFETCH(QByteArray, tail);

    StartManifest m;
    m.email = QStringLiteral("biuro@example.pl");
    m.company = company;
    m.login = QStringLiteral("klient");
    m.internalAddress = zvp::Deployment::instance().InternalAddress;
    m.orderDirName = QStringLiteral("2010-05-03_14-07_1");
    // The sizes are ready-made texts, printed between the brackets unchanged.
    m.entries = {{QStringLiteral("ulotka.pdf"), QStringLiteral("1,234")},
                 {QStringLiteral("plakat.prn"), QStringLiteral("0")},
                 {QStringLiteral("wizytówka.pdf"), QStringLiteral("98,765,432")}};
    m.note = note;
    const QByteArray bytes = ManifestBytes(StartManifestText(m));

    QByteArray expected = "biuro@example.pl\r\nFirma ";
    expected += zvp::CodePage::ansi().encode(company);
    // The literals are split after \xB3 because "a" is a hexadecimal digit and would be read as
    // part of the escape.
    expected += " przesy\xB3" "a pliki do drukarni\r\n"
                "\r\n"
                "-------------------------------\r\n"
                "Pliki znajduj\xB9 si\xEA tu: ftp://klient@10.0.0.7/zamowienia/2010-05-03_14-07_1\r\n"
                "-------------------------------\r\n"
                "Wykaz plik\xF3w:\r\n"
                "ulotka.pdf (rozmiar: 1,234)\r\n"
                "plakat.prn (rozmiar: 0)\r\n"
                "wizyt\xF3wka.pdf (rozmiar: 98,765,432)\r\n";
    expected += tail;
    QCOMPARE(bytes, expected);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
}

// The order's location as the staff read it in start.txt: an IPv6 address in brackets (RFC 3986),
// "ftp://klient@::1/..." would be read as a port.
void TestOrder::locationInTheManifest_data()
{
    QTest::addColumn<QString>("internalAddress");
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << "10.0.0.7" << "10.0.0.7";
    QTest::newRow("a name") << "serwer.drukarnia.lan" << "serwer.drukarnia.lan";
    QTest::newRow("IPv6") << "2001:db8::7" << "[2001:db8::7]";
    QTest::newRow("IPv6 loopback") << "::1" << "[::1]";
    // Brackets that are already there are not doubled.
    QTest::newRow("IPv6 in brackets already") << "[2001:db8::7]" << "[2001:db8::7]";
}

void TestOrder::locationInTheManifest()
{
    QFETCH(QString, internalAddress);
    QFETCH(QString, host);
    // Fields not set stay at their defaults; the test looks for one line in the text and does not
    // compare the whole.
    StartManifest m;
    m.login = QStringLiteral("klient");
    m.internalAddress = internalAddress;
    m.orderDirName = QStringLiteral("2010-05-03_14-07");
    const QString text = StartManifestText(m);
    const QString line = QStringLiteral("Pliki znajdują się tu: ftp://klient@") + host
                         + QStringLiteral("/zamowienia/2010-05-03_14-07\r\n");
    QVERIFY2(text.contains(line), qPrintable(text));
}

void TestOrder::endMarkerBytes()
{
    // The marker ends with an empty line. The literal is split before "c" and "a", again because
    // these are hexadecimal digits.
    QCOMPARE(ManifestBytes(EndMarkerText(QStringLiteral("a@b.pl"), QStringLiteral("Świt"))),
             QByteArray("a@b.pl\r\nFirma \x8Cwit zako\xF1" "czy\xB3" "a przesy\xB3" "anie plik\xF3w\r\n\r\n"));
}

// ---- The figures ------------------------------------------------------------------------------

void TestOrder::estimate_data()
{
    // "done" includes "sentAtStart", the bytes from before this attempt; the speed comes from the
    // difference alone.
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("sentAtStart");
    QTest::addColumn<double>("elapsedSeconds");
    QTest::addColumn<qint64>("seconds");

    const qint64 longest = std::numeric_limits<qint32>::max();
    // Without elapsed time, or without a byte sent in this attempt as in the next two rows, there
    // is no speed to reckon with, and the answer is 0.
    QTest::newRow("no time elapsed") << 1000 << 10 << 0 << 0.0 << qint64(0);
    QTest::newRow("no byte sent yet") << 1000 << 0 << 0 << 3.0 << qint64(0);
    QTest::newRow("earlier files only") << 1000 << 400 << 400 << 3.0 << qint64(0);
    // 500 bytes in 50 s are 10 a second; the 500 left take 50 s, and one second is added: 51.
    QTest::newRow("10 bytes a second") << 1000 << 500 << 0 << 50.0 << qint64(51);
    QTest::newRow("nothing left reads one second") << 1000 << 1000 << 0 << 10.0 << qint64(1);
    // Bytes of earlier attempts do not make the estimate shorter: 100 bytes in 10 s, 400 left.
    QTest::newRow("earlier attempt excluded") << 1000 << 600 << 500 << 10.0 << qint64(41);
    // 86400 bytes in half a day: 2 bytes a second, so the odd remainders end in a half second,
    // which goes to the even neighbour.
    QTest::newRow("2.5 s rounds to 2") << 86405 << 86400 << 0 << 43200.0 << qint64(2 + 1);
    QTest::newRow("3.5 s rounds to 4") << 86407 << 86400 << 0 << 43200.0 << qint64(4 + 1);
    QTest::newRow("0.5 s rounds to 0") << 86401 << 86400 << 0 << 43200.0 << qint64(0 + 1);
    // One byte a day with 1999999999 left gives far more seconds than 32 bits hold, so the result
    // stops at 2147483647.
    QTest::newRow("a few bytes a day") << 2000000000 << 1 << 0 << 86400.0 << longest;
}

void TestOrder::estimate()
{
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(int, sentAtStart);
    QFETCH(double, elapsedSeconds);
    QFETCH(qint64, seconds);
    // The function takes the elapsed time as a fraction of a day: 43200 s go in as 0.5.
    QCOMPARE(EstimateSecondsLeft(total, done, sentAtStart, elapsedSeconds / 86400.0), seconds);
}

void TestOrder::timeLeftText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("one") << qint64(1) << "00:01";
    QTest::newRow("125") << qint64(125) << "02:05";
    // Minutes are not turned into hours: 6000 / 60 = 100, and the field grows past two digits. The
    // longest estimate gives 35791394 minutes and 7 seconds.
    QTest::newRow("6000") << qint64(6000) << "100:00";
    QTest::newRow("longest") << qint64(std::numeric_limits<qint32>::max()) << "35791394:07";
}

void TestOrder::timeLeftText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(TimeLeftText(seconds), text);
}

// ---- Without windows ----------------------------------------------------------------------------

// The order layer, the sender and the engine link Qt Core and Qt Network only: a program made of
// them (this one) has no window library in its memory.
void TestOrder::noWindowLibraryLoaded()
{
    QStringList qtLibraries;
#ifdef Q_OS_WIN
    // The modules of this process, as the system loaded them.
    HMODULE modules[1024];
    DWORD bytes = 0;
    QVERIFY(K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes));
    // The call reports the bytes needed for all modules, even when the array is too short; a
    // larger number would mean that some were left out.
    QVERIFY(bytes <= sizeof modules);
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        wchar_t name[MAX_PATH];
        const DWORD size = GetModuleFileNameW(modules[i], name, MAX_PATH);
        // 0 means failure, and a result equal to MAX_PATH means that the name was cut off.
        QVERIFY(size > 0 && size < MAX_PATH);
        const QString file = QFileInfo(QString::fromWCharArray(name, int(size))).fileName();
        if (file.startsWith(QLatin1String("Qt6"), Qt::CaseInsensitive)
            && !qtLibraries.contains(file.section(u'.', 0, 0)))
            qtLibraries << file.section(u'.', 0, 0);
    }
    qtLibraries.sort();
    // The exact list is compared, so one more Qt library, such as Qt6Gui, fails the test. Qt6Test
    // is there for the test itself. Sorting first makes the load order irrelevant.
    QCOMPARE(qtLibraries, (QStringList{"Qt6Core", "Qt6Network", "Qt6Test"}));
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/maps to read the loaded libraries from");
    // A library is mapped in several pieces and so has several lines, which is why names already
    // collected are passed over.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The path is the last field of a line; lines without a file give a name that does not
        // begin with libQt6 and drop out below.
        const QString file = QFileInfo(QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1))).fileName();
        if (file.startsWith(QLatin1String("libQt6")) && !qtLibraries.contains(file.section(u'.', 0, 0)))
            qtLibraries << file.section(u'.', 0, 0);
    }
    qtLibraries.sort();
    QCOMPARE(qtLibraries, (QStringList{"libQt6Core", "libQt6Network", "libQt6Test"}));
#endif
}

// Creates a QCoreApplication only. QTEST_MAIN would pick an application class from Qt Gui or
// Widgets if the program were built with them.
QTEST_GUILESS_MAIN(TestOrder)
#include "tst_order.moc"
