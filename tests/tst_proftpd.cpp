// proftpd with its digest module, the server that proves what it holds (tests/support/
// ProftpdServer): the engine's uploads reach its disk byte for byte, FEAT offers HASH and the
// X-commands, and each of them names the digest of the file on its disk in the words the order's
// check of a delivery will read (the reply lines exactly); a whole order lands on its disk as it
// was sent: start.txt, the files, koniec.txt, nothing else. proftpd is unpacked by
// scripts/install-deps; where it is not, the test is skipped.
#include "ftp/FtpClient.h"
#include "order/OrderSender.h"
#include "support/Digests.h"
#include "support/FtpLineClient.h"
#include "support/FtpTestClient.h"
#include "support/OrderTestSupport.h"
#include "support/ProftpdServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestProftpd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void digests_data();
    void digests();
    void wholeOrder();

private:
    QTemporaryDir m_dir;
    ProftpdServer m_server;
};

void TestProftpd::initTestCase()
{
    const QString unavailable = ProftpdServer::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QString why;
    QVERIFY2(m_server.start(&why), qPrintable(why));
}

void TestProftpd::cleanupTestCase()
{
    m_server.stop();
}

void TestProftpd::digests_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::newRow("5 bytes") << QStringLiteral("piec.prn") << qint64(5);
    QTest::newRow("a block and a bit") << QStringLiteral("maly.pdf") << qint64(70001);
    QTest::newRow("3 MB and a byte") << QStringLiteral("duzy.pdf") << qint64((3 << 20) + 1);
    QTest::newRow("empty") << QStringLiteral("pusty.prn") << qint64(0);
}

// The engine uploads; a plain control connection then asks for every digest. proftpd answers
// each with a "-Computing ..." line first, the HASH in lower case with the range and the name as
// given (also of an empty file, "0-0"), the X-commands in upper case (of an empty file a 501), and
// chooses SHA-1 until OPTS HASH says otherwise.
void TestProftpd::digests()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    const QByteArray data = randomBytes(size, quint32(size));
    const QString local = m_dir.filePath(QStringLiteral("zrodlo.bin"));
    QVERIFY(writeBytes(local, data));
    {
        TFtpClient ftp;
        QStringList trace;
        aimAtLoopback(ftp, m_server.port(), m_server.user(), m_server.password(), &trace);
        ftp.setTimeout(20);
        QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace.join(u'\n')));
        QVERIFY2(storeOrAppend(ftp, local, name, -1), qPrintable(trace.join(u'\n')));
        QCOMPARE(ftp.TransferredBytes(), size);
        QVERIFY(ftp.Quit());
    }
    QVERIFY(fileContents(m_server.uploadFolder() + u'/' + name) == data);

    FtpLineClient line;
    QVERIFY(line.connectTo(m_server.port()));
    QVERIFY2(line.logIn(m_server.user(), m_server.password()), qPrintable(line.transcript.join(u'\n')));
    const QStringList feat = line.command(QStringLiteral("FEAT"));
    for (const QString offered : {" HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;", " XSHA256", " XSHA1", " XMD5", " XCRC"})
        QVERIFY2(feat.contains(offered), qPrintable(offered + QStringLiteral(" not in\n") + feat.join(u'\n')));

    const QString range = QStringLiteral("0-%1").arg(size);
    struct Ask {
        QString command;
        QStringList reply;
    };
    const Ask asks[] = {
        {QStringLiteral("HASH ") + name, // SHA-1, the default
         {QStringLiteral("213-Computing SHA-1 digest"),
          QStringLiteral("213 SHA-1 %1 %2 %3").arg(range, hexDigest(data, "SHA-1"), name)}},
        {QStringLiteral("OPTS HASH SHA-256"), {QStringLiteral("200 SHA-256")}},
        {QStringLiteral("HASH ") + name,
         {QStringLiteral("213-Computing SHA-256 digest"),
          QStringLiteral("213 SHA-256 %1 %2 %3").arg(range, hexDigest(data, "SHA-256"), name)}},
        {QStringLiteral("OPTS HASH MD5"), {QStringLiteral("200 MD5")}},
        {QStringLiteral("HASH ") + name,
         {QStringLiteral("213-Computing MD5 digest"),
          QStringLiteral("213 MD5 %1 %2 %3").arg(range, hexDigest(data, "MD5"), name)}},
        {QStringLiteral("OPTS HASH CRC32"), {QStringLiteral("200 CRC32")}},
        {QStringLiteral("HASH ") + name,
         {QStringLiteral("213-Computing CRC32 digest"),
          QStringLiteral("213 CRC32 %1 %2 %3").arg(range, hexDigest(data, "CRC32"), name)}},
        {QStringLiteral("OPTS HASH BLAKE2"), {QStringLiteral("501 BLAKE2: Unsupported algorithm")}},
        {QStringLiteral("XSHA256 brak.prn"), {QStringLiteral("550 brak.prn: No such file or directory")}},
        {QStringLiteral("SIZE ") + name, {QStringLiteral("213 %1").arg(size)}},
    };
    for (const Ask &ask : asks)
        QCOMPARE(line.command(ask.command).join(u'\n'), ask.reply.join(u'\n'));
    // The X-commands, in upper case; of an empty file they refuse to say anything.
    const struct {
        const char *command;
        const char *named; // in the reply
        const char *algorithm;
    } xCommands[] = {{"XSHA256", "SHA256", "SHA-256"}, {"XSHA1", "SHA1", "SHA-1"}, {"XMD5", "MD5", "MD5"}, {"XCRC", "CRC32", "CRC32"}};
    for (const auto &x : xCommands) {
        const QStringList reply = size == 0
            ? QStringList{QStringLiteral("501 %1 requires end (0) greater than start (0)").arg(x.command)}
            : QStringList{QStringLiteral("250-Computing %1 digest").arg(x.named),
                          QStringLiteral("250 ") + hexDigest(data, x.algorithm).toUpper()};
        QCOMPARE(line.command(QString::fromLatin1(x.command) + u' ' + name).join(u'\n'), reply.join(u'\n'));
    }
    QCOMPARE(FtpLineClient::code(line.command(QStringLiteral("QUIT"))), 221);
}

// A whole order to proftpd: its folder holds start.txt and koniec.txt as the sender made them and
// every file byte for byte, and nothing else.
void TestProftpd::wholeOrder()
{
    QTemporaryDir deployment;
    QVERIFY(useDeploymentFile(deployment, "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\nRetries=0\r\n"));
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = s.Ftp2 = QStringLiteral("127.0.0.1");
    s.Port = QString::number(m_server.port());
    s.Login = m_server.user();
    s.Password = m_server.password();
    s.Retries = 0;
    TOrder order;
    QStringList paths;
    const qint64 sizes[] = {1, 300001, (2 << 20) + 3};
    for (const qint64 size : sizes) {
        paths << makeVariedFile(m_dir.filePath(QStringLiteral("plik%1.pdf").arg(size)), size, quint32(size));
        QVERIFY(order.Add(paths.last(), stPrepared));
    }
    TOrderSender sender;
    QStringList trace;
    connect(&sender, &TOrderSender::trace, this, [&](const QString &line) { trace << line; });
    QCOMPARE(sender.Send(order, s), QString());
    QTRY_VERIFY_WITH_TIMEOUT(sender.Ended(), 60000);
    QVERIFY2(sender.EndedAs() == TOrderSender::Outcome::Completed, qPrintable(trace.join(u'\n')));

    const QString dir = m_server.uploadFolder() + QStringLiteral("/zamowienia/") + order.OrderDirName;
    QStringList expected{QStringLiteral("start.txt"), QStringLiteral("koniec.txt")};
    for (const QString &p : std::as_const(paths)) {
        expected << QFileInfo(p).fileName();
        QVERIFY2(fileContents(dir + u'/' + QFileInfo(p).fileName()) == fileContents(p), qPrintable(p));
    }
    QCOMPARE(fileContents(dir + QStringLiteral("/start.txt")), sender.StartManifestBytes());
    QCOMPARE(fileContents(dir + QStringLiteral("/koniec.txt")), sender.EndMarkerBytes());
    QStringList onDisk = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    onDisk.sort();
    expected.sort();
    QCOMPARE(onDisk, expected);
    QCOMPARE(QDir(m_server.uploadFolder() + QStringLiteral("/zamowienia"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{order.OrderDirName});
}

QTEST_MAIN(TestProftpd)
#include "tst_proftpd.moc"
