// Uploads, resumed uploads, downloads and listings against a real server (pyftpdlib), in
// passive and in active mode, with byte-for-byte comparison of what arrived.
#include "ftp/FtpFullClient.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs one asynchronous request and waits for its requestDone.
struct Done {
    int count = 0;
    TFtpRequest rq = ftpNone;
    // Starts at a value other than the 0 the tests expect, so a success can only come from a
    // requestDone.
    quint16 code = 0xFFFF;
};

// True says only that the request ended within 20 seconds, not that it succeeded: the caller still
// has to check done.code.
bool runRequest(TFtpClient &, Done &done, const std::function<void()> &start)
{
    // Taken before the start, so that an end reported while start() still runs is not missed. The
    // count is not 0 here, because the login calls in init() have raised it already.
    const int before = done.count;
    start();
    return QTest::qWaitFor([&] { return done.count > before; }, 20000);
}

} // namespace

class TestFtpTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void uploadFile_data();
    void uploadFile();
    void uploadCallerStream_data();
    void uploadCallerStream();
    void appendFromResumePosition_data();
    void appendFromResumePosition();
    void downloadRoundTrip_data();
    void downloadRoundTrip();
    void listing_data();
    void listing();

private:
    void addModes();
    // One server for the whole program: what a row stores there stays for the rows after it, which
    // is why most file names carry the row's values.
    PyFtpServer m_server;
    QTemporaryDir m_local;
    TFtpFullClient *m_ftp = nullptr;
    Done m_done;
    QStringList m_trace;
};

void TestFtpTransfer::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.serverOutput()));
    QVERIFY(m_local.isValid());
}

void TestFtpTransfer::init()
{
    // A new client for each row, so that no file name, stream, mode or resume position is carried
    // over.
    m_ftp = new TFtpFullClient;
    m_done = Done();
    m_trace.clear();
    connect(m_ftp, &TCustomFtpCli::display, this, [this](const QString &msg) { m_trace << msg; });
    connect(m_ftp, &TCustomFtpCli::requestDone, this, [this](TFtpRequest rq, quint16 code) {
        ++m_done.count;
        m_done.rq = rq;
        m_done.code = code;
    });
    m_ftp->setHostName(QStringLiteral("127.0.0.1"));
    m_ftp->setPort(QString::number(m_server.port()));
    m_ftp->setUserName(m_server.user());
    m_ftp->setPassWord(m_server.password());
    QVERIFY(m_ftp->Open());
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    QVERIFY(m_ftp->SetBinaryType());
}

void TestFtpTransfer::cleanup()
{
    // A row may end with its connection already lost, and then there is nothing to quit.
    if (m_ftp->ControlConnected())
        m_ftp->Quit();
    delete m_ftp;
    m_ftp = nullptr;
}

// Adds the column alone. It has to come first in each data function, since the rows give the mode
// as their first value.
void TestFtpTransfer::addModes()
{
    QTest::addColumn<bool>("passive");
}

void TestFtpTransfer::uploadFile_data()
{
    addModes();
    QTest::addColumn<qint64>("size");
    // 1048583 is 32 blocks of 32768 bytes and 7 bytes more, so the last block is a short one. The
    // row of exactly 32768 bytes tries the other case, where the data ends with a full block.
    QTest::newRow("passive, 1 MB + 7") << true << qint64(1048583);
    QTest::newRow("active, 1 MB + 7") << false << qint64(1048583);
    QTest::newRow("passive, empty file") << true << qint64(0);
    QTest::newRow("active, empty file") << false << qint64(0);
    QTest::newRow("passive, one block") << true << qint64(32768);
}

void TestFtpTransfer::uploadFile()
{
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    // The mode goes into the second argument as 0 or 1, as it goes into the file name below
    // (up_1_1048583.prn when passive).
    const QByteArray data = randomBytes(size, quint32(size) + passive);
    const QString name = QStringLiteral("up_%1_%2.prn").arg(passive).arg(size);
    const QString local = m_local.filePath(name);
    QVERIFY(writeBytes(local, data));

    QList<qint64> counts;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&counts](qint64 count, bool &) { counts << count; });
    m_ftp->setPassiveMode(passive);
    m_ftp->setLocalFileName(local);
    m_ftp->setHostFileName(name);
    QVERIFY2(runRequest(*m_ftp, m_done, [this] { m_ftp->PutAsync(); }), qPrintable(m_trace.join(u'\n')));
    QCOMPARE(m_done.code, quint16(0));
    QCOMPARE(m_done.rq, ftpPutAsync);
    // Once requestDone has arrived the engine has to be ready for the next request.
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
    QCOMPARE(m_ftp->TransferredBytes(), size);
    QCOMPARE(m_ftp->ResumePosition(), qint64(0));
    QVERIFY(m_ftp->ReplyCode() == 226 || m_ftp->ReplyCode() == 250);
    QCOMPARE(fileContents(m_server.root() + QLatin1Char('/') + name), data);
    QVERIFY(!counts.isEmpty());
    // The reports begin at 0 before any data and end at the full size. An empty file must report
    // as well, with 0 for both.
    QCOMPARE(counts.first(), qint64(0));
    QCOMPARE(counts.last(), size);
    QVERIFY(m_trace.contains(QStringLiteral("> STOR ") + name));
    // The data connection was made the way the mode says: one PASV, or one PORT and no PASV.
    const QStringList dataSetUp = m_trace.filter(QRegularExpression(QStringLiteral("^> (PASV|PORT)( |$)")));
    // Exactly one: a client that tried one way and then fell back to the other would fail here.
    QCOMPARE(dataSetUp.size(), 1);
    // PORT carries the address and then the port as two numbers. The port differs from run to run,
    // so only the address is compared.
    QVERIFY2(passive ? dataSetUp.first() == QLatin1String("> PASV")
                     : dataSetUp.first().startsWith(QLatin1String("> PORT 127,0,0,1,")),
             qPrintable(dataSetUp.first()));
    // The statistics line closes every upload.
    QVERIFY(!m_trace.filter(QStringLiteral("bytes received/sent in")).isEmpty());
    // The caller assigned no stream here, so the one used for the local file must be gone after
    // the request.
    QVERIFY(m_ftp->TransferStream() == nullptr);
}

void TestFtpTransfer::uploadCallerStream_data()
{
    addModes();
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void TestFtpTransfer::uploadCallerStream()
{
    QFETCH(bool, passive);
    // A text line followed by 70000 random bytes, 70018 in all: more than two blocks of 32768, and
    // any conversion of line ends would show in the comparison.
    QByteArray manifest = QByteArray("Firma: Drukarnia\r\n") + randomBytes(70000, 5);
    QBuffer stream(&manifest);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    m_ftp->setPassiveMode(passive);
    // No local file name is set in this test, so the bytes can come only from this stream.
    m_ftp->setTransferStream(&stream);
    const QString name = QStringLiteral("start_%1.txt").arg(passive);
    m_ftp->setHostFileName(name);
    QVERIFY2(runRequest(*m_ftp, m_done, [this] { m_ftp->PutAsync(); }), qPrintable(m_trace.join(u'\n')));
    QCOMPARE(m_done.code, quint16(0));
    QCOMPARE(fileContents(m_server.root() + QLatin1Char('/') + name), manifest);
    // The caller's stream stays the caller's: still assigned, still open.
    QCOMPARE(m_ftp->TransferStream(), &stream);
    QVERIFY(m_ftp->StreamFromCaller());
    QVERIFY(stream.isOpen());
    // The stream is a local variable, while cleanup() still uses the client to quit and then
    // deletes it. Without this line the client would keep a pointer to a stream that is gone.
    m_ftp->setTransferStream(nullptr);
}

void TestFtpTransfer::appendFromResumePosition_data()
{
    addModes();
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void TestFtpTransfer::appendFromResumePosition()
{
    QFETCH(bool, passive);
    const QByteArray data = randomBytes(300000, 77 + passive);
    const QString name = QStringLiteral("resume_%1.pdf").arg(passive);
    const QString local = m_local.filePath(name);
    QVERIFY(writeBytes(local, data));
    // The server holds the first part of the file from an interrupted order.
    const qint64 held = 123457;
    QVERIFY(writeBytes(m_server.root() + QLatin1Char('/') + name, data.left(held)));

    m_ftp->setHostFileName(name);
    // The position to resume from is asked of the server, not assumed: the next check shows that
    // SIZE gives the 123457 bytes written above.
    QVERIFY(m_ftp->RunSync([this] { m_ftp->SizeAsync(); }));
    QCOMPARE(m_ftp->RemoteFileSize(), held);

    QList<qint64> counts;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&counts](qint64 count, bool &) { counts << count; });
    m_ftp->setPassiveMode(passive);
    m_ftp->setLocalFileName(local);
    // 123457 is no multiple of 32768, so the upload continues from the middle of a block.
    m_ftp->setResumePosition(m_ftp->RemoteFileSize());
    QVERIFY(runRequest(*m_ftp, m_done, [this] { m_ftp->AppendAsync(); }));
    QCOMPARE(m_done.code, quint16(0));
    QCOMPARE(m_done.rq, ftpAppendAsync);
    QCOMPARE(fileContents(m_server.root() + QLatin1Char('/') + name), data);
    // Only what this request sent is counted, 300000 - 123457 = 176543 bytes, while the progress
    // reports below count from the start of the file: 123457 first, 300000 last.
    QCOMPARE(m_ftp->TransferredBytes(), qint64(data.size()) - held);
    // The position serves one request. If it stayed, the next transfer would start in the middle
    // of its file.
    QCOMPARE(m_ftp->ResumePosition(), qint64(0));
    QCOMPARE(counts.first(), held);
    QCOMPARE(counts.last(), qint64(data.size()));
    QVERIFY(m_trace.contains(QStringLiteral("> APPE ") + name));
}

void TestFtpTransfer::downloadRoundTrip_data()
{
    addModes();
    QTest::addColumn<qint64>("resumeAt");
    QTest::newRow("passive") << true << qint64(0);
    QTest::newRow("active") << false << qint64(0);
    QTest::newRow("passive, resumed") << true << qint64(40000);
}

void TestFtpTransfer::downloadRoundTrip()
{
    QFETCH(bool, passive);
    QFETCH(qint64, resumeAt);
    const QByteArray data = randomBytes(250001, 9 + passive);
    const QString name = QStringLiteral("down_%1_%2.bin").arg(passive).arg(resumeAt);
    QVERIFY(writeBytes(m_server.root() + QLatin1Char('/') + name, data));
    const QString local = m_local.filePath(name);
    // A plain download has to create the file, and a resumed one finds just the first part,
    // written below.
    QFile::remove(local);
    if (resumeAt > 0)
        QVERIFY(writeBytes(local, data.left(resumeAt)));

    m_ftp->setPassiveMode(passive);
    m_ftp->setHostFileName(name);
    m_ftp->setLocalFileName(local);
    m_ftp->setResumePosition(resumeAt);
    QVERIFY(runRequest(*m_ftp, m_done, [this, resumeAt] {
        if (resumeAt > 0)
            m_ftp->RestGetAsync();
        else
            m_ftp->GetAsync();
    }));
    QCOMPARE(m_done.code, quint16(0));
    // The whole file is compared, so in the resumed row the 40000 bytes already there and the
    // 210001 received must join with no gap and no overlap.
    QCOMPARE(fileContents(local), data);
    QCOMPARE(m_ftp->TransferredBytes(), qint64(data.size()) - resumeAt);
}

void TestFtpTransfer::listing_data()
{
    addModes();
    QTest::addColumn<bool>("namesOnly");
    QTest::newRow("LIST passive") << true << false;
    QTest::newRow("NLST active") << false << true;
}

void TestFtpTransfer::listing()
{
    QFETCH(bool, passive);
    QFETCH(bool, namesOnly);
    // mkpath also succeeds when the directory exists, as it does for the second row.
    QVERIFY(QDir(m_server.root()).mkpath(QStringLiteral("lista")));
    QVERIFY(writeBytes(m_server.root() + QStringLiteral("/lista/pierwszy.prn"), "1"));
    QVERIFY(writeBytes(m_server.root() + QStringLiteral("/lista/drugi.pdf"), "22"));
    const QString local = m_local.filePath(QStringLiteral("listing.txt"));
    m_ftp->setPassiveMode(passive);
    // For a listing the host file name is the directory to list, and the listing itself goes to
    // the local file.
    m_ftp->setHostFileName(QStringLiteral("lista"));
    m_ftp->setLocalFileName(local);
    QVERIFY(runRequest(*m_ftp, m_done, [this, namesOnly] {
        if (namesOnly)
            m_ftp->LsAsync();
        else
            m_ftp->DirAsync();
    }));
    QCOMPARE(m_done.code, quint16(0));
    const QString text = QString::fromUtf8(fileContents(local));
    QVERIFY2(text.contains(QStringLiteral("pierwszy.prn")) && text.contains(QStringLiteral("drugi.pdf")),
             qPrintable(text));
    // One line for each of the two files, with no summary or parent entry. Both rows write the
    // same listing.txt, so the second listing has to replace the first: if it were added, four
    // line ends would be counted.
    QCOMPARE(text.count(QLatin1Char('\n')), 2);
}

// The transfers need an event loop but no display, so no GUI application is made.
QTEST_GUILESS_MAIN(TestFtpTransfer)
#include "tst_ftptransfer.moc"
