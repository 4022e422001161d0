// The test server's faults of a server that keeps less than it says, and its digest commands
// (scripts/ftpserver.py --fault, --hash), seen from a plain control connection: each fault in a
// real pyftpdlib server does what the tests of the order rely on, with the reply lines exactly
// as they come and the bytes on the server's disk.
#include "support/Digests.h"
#include "support/FtpLineClient.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"

#include <QtTest>

namespace {
// What the server's disk holds of the last upload of "a.bin".
enum class Disk { Whole, OneShort, LastByteChanged, FirstBytes };
} // namespace
// Makes Disk known to the meta-type system, through which addColumn<Disk>() and QFETCH(Disk, ...)
// store and check the column's type. The macro specialises a Qt template, so it has to stand at
// global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Disk)

class TestTestServers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two slots by name: it runs fault_data() first, then fault() once for each
    // row, so every row gets its own server and login.
    void fault_data();
    void fault();
};

// The values of a row must follow the addColumn() calls in order and in exact type, hence
// qint64(0) and not 0 for a column the row does not use.
void TestTestServers::fault_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<qint64>("size");          // of each upload of a.bin
    QTest::addColumn<QList<int>>("uploads");   // the reply code of each upload, one after the other
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<qint64>("kept");          // Disk::FirstBytes: how many
    // Then these commands, each with a line its reply must have, exactly: {SHA-256}, {SHA-1},
    // {MD5}, {CRC32} stand for the digests of a.bin as the server's disk holds it.
    QTest::addColumn<QStringList>("commands");
    // Paired with "commands" by index, so both lists need the same length. The match is with a
    // whole line of the reply, not a part of it: the leading space in " XSHA256" counts.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("closes");          // the server has closed the control connection

    const QList<int> ok{226};
    const QStringList none;
    // The listing commands are gone but SIZE still answers truthfully.
    QTest::newRow("nolist: LIST") << QStringList{"nolist"} << none << qint64(1000) << ok << Disk::Whole << qint64(0)
                                  << QStringList{"LIST", "NLST", "MLSD", "SIZE a.bin"}
                                  << QStringList{"502 Command not implemented.", "502 Command not implemented.",
                                                 "502 Command not implemented.", "213 1000"}
                                  << false;
    // The false reply does not depend on the file: nothing.bin was never uploaded and gets the
    // same 213.
    QTest::newRow("sizereply:garbage") << QStringList{"sizereply:garbage"} << none << qint64(1000) << ok << Disk::Whole
                                       << qint64(0) << QStringList{"SIZE a.bin", "SIZE nothing.bin"}
                                       << QStringList{"213 garbage", "213 garbage"} << false;
    QTest::newRow("sizereply:-5") << QStringList{"sizereply:-5"} << none << qint64(1000) << ok << Disk::Whole << qint64(0)
                                  << QStringList{"SIZE a.bin"} << QStringList{"213 -5"} << false;
    // The number is added to the real size, 1000 + 1 = 1001, so a file that does not exist keeps
    // its ordinary 550.
    QTest::newRow("sizeplus:1") << QStringList{"sizeplus:1"} << none << qint64(1000) << ok << Disk::Whole << qint64(0)
                                << QStringList{"SIZE a.bin", "SIZE nothing.bin"}
                                << QStringList{"213 1001", "550 /nothing.bin is not retrievable."} << false;
    // The number is 2^32: 1000 + 4294967296 = 4294968296, whose low 32 bits are 1000 again. A
    // client that cuts sizes to 32 bits would take this reply for the right size.
    QTest::newRow("sizeplus:4294967296") << QStringList{"sizeplus:4294967296"} << none << qint64(1000) << ok << Disk::Whole
                                         << qint64(0) << QStringList{"SIZE a.bin"} << QStringList{"213 4294968296"} << false;
    // The fault does not wear off: both uploads are answered 226 and the file is still one byte
    // short after the second, 70001 - 1 = 70000.
    QTest::newRow("short:a.bin") << QStringList{"short:a.bin"} << none << qint64(70001) << QList<int>{226, 226}
                                 << Disk::OneShort << qint64(0) << QStringList{"SIZE a.bin"} << QStringList{"213 70000"}
                                 << false;
    QTest::newRow("short:*") << QStringList{"short:*"} << none << qint64(5) << ok << Disk::OneShort << qint64(0)
                             << QStringList{"SIZE a.bin"} << QStringList{"213 4"} << false;
    QTest::newRow("short: another name") << QStringList{"short:b.bin"} << none << qint64(5) << ok << Disk::Whole
                                         << qint64(0) << QStringList{"SIZE a.bin"} << QStringList{"213 5"} << false;
    // SIZE cannot tell this file from a whole one, a digest can: the expected digests are those of
    // the changed bytes on the disk.
    QTest::newRow("samelength:a.bin with --hash")
        << QStringList{"samelength:a.bin"} << QStringList{"--hash"} << qint64(300000) << QList<int>{226, 226}
        << Disk::LastByteChanged << qint64(0) << QStringList{"SIZE a.bin", "XSHA256 a.bin", "HASH a.bin"}
        << QStringList{"213 300000", "250 {SHA-256}", "213 SHA-256 0-300000 {SHA-256} a.bin"} << false;
    // The last number counts refusals: two STOR commands get 450, the third goes through.
    QTest::newRow("refuse450:STOR:2") << QStringList{"refuse450:STOR:2"} << none << qint64(1000)
                                      << QList<int>{450, 450, 226} << Disk::Whole << qint64(0) << QStringList{"SIZE a.bin"}
                                      << QStringList{"213 1000"} << false;
    QTest::newRow("refuse450:SIZE:1") << QStringList{"refuse450:SIZE:1"} << none << qint64(1000) << ok << Disk::Whole
                                      << qint64(0) << QStringList{"SIZE a.bin", "SIZE a.bin"}
                                      << QStringList{"450 Requested file action not taken. File busy.", "213 1000"} << false;
    // The 452 comes after part of the data was stored, and the first 100000 bytes stay on the
    // disk; "kept" repeats that number for the check.
    QTest::newRow("mid452:a.bin:100000:1, cut")
        << QStringList{"mid452:a.bin:100000:1"} << none << qint64(300000) << QList<int>{452} << Disk::FirstBytes
        << qint64(100000) << QStringList{"SIZE a.bin"} << QStringList{"213 100000"} << false;
    // The fault is used up after one upload. The second STOR replaces the partial file, so 300000
    // bytes are held and not 400000.
    QTest::newRow("mid452:a.bin:100000:1, then whole")
        << QStringList{"mid452:a.bin:100000:1"} << none << qint64(300000) << QList<int>{452, 226} << Disk::Whole
        << qint64(0) << QStringList{"SIZE a.bin"} << QStringList{"213 300000"} << false;
    // The first upload is completed, the 421 meets the next STOR. Disk::Whole shows that the
    // refused command left the stored file alone. No commands follow, as the connection is gone.
    QTest::newRow("after421:STOR") << QStringList{"after421:STOR"} << none << qint64(1000) << QList<int>{226, 421}
                                   << Disk::Whole << qint64(0) << none << none << true;
    QTest::newRow("after421: any command") << QStringList{"after421:"} << none << qint64(1000) << ok << Disk::Whole
                                           << qint64(0) << QStringList{"NOOP"}
                                           << QStringList{"421 Service not available, closing control connection."}
                                           << true;
    // The order matters, because OPTS HASH changes the algorithm for the HASH commands after it:
    // SHA-256 at first, then CRC32, then MD5. The star in the FEAT line moves with it. FEAT is
    // repeated because each entry checks one line of a reply.
    QTest::newRow("--hash") << none << QStringList{"--hash"} << qint64(123457) << ok << Disk::Whole << qint64(0)
                            << QStringList{"FEAT", "FEAT", "FEAT", "FEAT", "FEAT", "OPTS HASH", "HASH a.bin",
                                           "XSHA256 a.bin", "XSHA1 a.bin", "XMD5 a.bin", "XCRC a.bin",
                                           "OPTS HASH crc32", "HASH a.bin", "OPTS HASH BLAKE2", "OPTS HASH MD5",
                                           "HASH a.bin", "FEAT", "XMD5 nothing.bin"}
                            << QStringList{" HASH SHA-256*;SHA-1;MD5;CRC32", " XSHA256", " XSHA1", " XMD5", " XCRC",
                                           "200 SHA-256", "213 SHA-256 0-123457 {SHA-256} a.bin", "250 {SHA-256}",
                                           "250 {SHA-1}", "250 {MD5}", "250 {CRC32}", "200 CRC32",
                                           "213 CRC32 0-123457 {CRC32} a.bin", "501 Unknown algorithm.", "200 MD5",
                                           "213 MD5 0-123457 {MD5} a.bin", " HASH SHA-256;SHA-1;MD5*;CRC32",
                                           "550 nothing.bin: No such file or directory."}
                            << false;
    QTest::newRow("without --hash") << none << none << qint64(10) << ok << Disk::Whole << qint64(0)
                                    << QStringList{"HASH a.bin", "XCRC a.bin"}
                                    << QStringList{"500 Command \"HASH\" not understood.",
                                                   "500 Command \"XCRC\" not understood."}
                                    << false;
}

void TestTestServers::fault()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, options);
    QFETCH(qint64, size);
    QFETCH(QList<int>, uploads);
    QFETCH(Disk, disk);
    QFETCH(qint64, kept);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, lines);
    QFETCH(bool, closes);

    PyFtpServer server;
    // Faults and options are arguments of the server's process, so they are set before start().
    server.faults = faults;
    server.extraArguments = options;
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    FtpLineClient ftp;
    QVERIFY(ftp.connectTo(server.port()));
    QVERIFY2(ftp.logIn(server.user(), server.password()), qPrintable(ftp.transcript.join(u'\n')));

    // Every upload of the row sends the same bytes, so one comparison fits whichever upload stored
    // the file.
    const QByteArray sent = randomBytes(size, quint32(size));
    for (const int expected : uploads)
        QCOMPARE(FtpLineClient::code(ftp.store(QStringLiteral("a.bin"), sent)), expected);

    // Read from the disk and not over FTP, since the faults make replies untrue. It is read once,
    // after the last upload, so the commands of a row must not change a.bin.
    const QByteArray held = fileContents(server.root() + QStringLiteral("/a.bin"));
    switch (disk) {
    case Disk::Whole:
        QVERIFY(held == sent);
        break;
    case Disk::OneShort:
        QVERIFY(held == sent.left(sent.size() - 1));
        break;
    // The lengths are compared first: a mismatch ends the test there, before back() is called on a
    // file that may be empty.
    case Disk::LastByteChanged:
        QCOMPARE(held.size(), sent.size());
        QVERIFY(held.left(held.size() - 1) == sent.left(sent.size() - 1));
        QVERIFY(held.back() != sent.back());
        break;
    case Disk::FirstBytes:
        QVERIFY(held == sent.left(kept));
        break;
    }

    for (qsizetype i = 0; i < commands.size(); ++i) {
        QString line = lines.at(i);
        // Only the name in braces is replaced: in "213 SHA-256 0-300000 {SHA-256} a.bin" the first
        // SHA-256 stays as it is.
        for (const QString algorithm : {"SHA-256", "SHA-1", "MD5", "CRC32"})
            line.replace(u'{' + algorithm + u'}', hexDigest(held, algorithm));
        const QStringList reply = ftp.command(commands.at(i));
        QVERIFY2(reply.contains(line), qPrintable(commands.at(i) + QStringLiteral(": ") + line + QStringLiteral(" not in\n")
                                                  + reply.join(u'\n')));
    }
    // Where the connection should survive, a 200 to NOOP also shows that no stray reply is left
    // over from the commands before it.
    if (closes)
        QVERIFY2(ftp.closedByServer(), qPrintable(ftp.transcript.join(u'\n')));
    else
        QCOMPARE(FtpLineClient::code(ftp.command(QStringLiteral("NOOP"))), 200);
}

// The Q_OBJECT class is defined in a .cpp file, so moc's output is included below, after the class
// it needs.
QTEST_MAIN(TestTestServers)
#include "tst_testservers.moc"
