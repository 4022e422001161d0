// Why a request failed (LastFailure), so that the order layer can tell what may mend it: a refusal
// of the server, a connection lost or never made, a server that stopped moving, replies out of
// step, a path that does not take two commands at once, the local file, TLS, or a usage error.
// Each request starts with none and names the first cause of its failure; its error code and
// texts stay as they were.
#include "FtpDataTestFixture.h"

#include "support/ReservedPort.h"
#include "support/TestFiles.h"

#include <cstring>
#include <functional>

namespace {
using Start = std::function<void(ScriptedFtpServer *srv, TFtpClient *ftp, const QString &dir)>;

void upload(TFtpClient *ftp, const QString &local)
{
    ftp->setPassiveMode(true);
    ftp->setLocalFileName(local);
    ftp->setHostFileName(QStringLiteral("plik.prn"));
    ftp->PutAsync();
}

QString sourceFile(const QString &dir)
{
    const QString path = dir + QStringLiteral("/zrodlo.prn");
    writeBytes(path, randomBytes(300000, 3));
    return path;
}

// A source that fails to read after its first 100000 bytes (a disk or a network share gone).
class FailingSource : public QIODevice
{
public:
    explicit FailingSource(QObject *parent) : QIODevice(parent) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        if (m_pos >= 100000) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = qMin(max, 100000 - m_pos);
        std::memset(data, 'f', size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_pos = 0;
};
} // namespace

Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(TFtpFailure)

class TestFtpFailures : public FtpDataTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { FtpDataTestFixture::init(); }
    void cleanup() { FtpDataTestFixture::cleanup(); }

    void kinds_data();
    void kinds();
    void eachRequestStartsWithNone();
    void usageError();
};

void TestFtpFailures::kinds_data()
{
    QTest::addColumn<bool>("loggedIn"); // the request runs in a logged-in session
    QTest::addColumn<Start>("start");
    QTest::addColumn<int>("code");      // of the request's end; -1: any failure
    QTest::addColumn<TFtpFailure>("kind");
    QTest::addColumn<QString>("error"); // ErrorMessage; a prefix of it where it ends with '*'

    // ---- The server refused ----
    QTest::newRow("CWD refused")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->reply("550 No such directory\r\n");
               ftp->setHostDirName(QStringLiteral("brak"));
               ftp->CwdAsync();
           })
        << 550 << ftpFailRefused << QStringLiteral("550 No such directory");
    QTest::newRow("421 to a command")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->reply("421 Service not available, closing control connection\r\n");
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->SizeAsync();
           })
        << 421 << ftpFailRefused << QStringLiteral("421 Service not available, closing control connection");
    // RFC 959: a server that must close may say so at any time.
    QTest::newRow("421 nobody asked for, during an upload")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &dir) {
               s->then([s](const QByteArray &) { s->send(s->passiveReply() + "421 Timeout, closing\r\n"); });
               upload(ftp, sourceFile(dir));
           })
        << 421 << ftpFailRefused << QStringLiteral("421 Timeout, closing");
    QTest::newRow("STOR refused 425")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &dir) {
               s->passive();
               s->reply("425 Can't open data connection\r\n");
               upload(ftp, sourceFile(dir));
           })
        << 425 << ftpFailRefused << QStringLiteral("425 Can't open data connection");
    QTest::newRow("the greeting refuses")
        << false << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->greeting = {"421 Too many users\r\n"};
               ftp->OpenAsync();
           })
        << 421 << ftpFailRefused << QStringLiteral("421 Too many users");

    // ---- Connections ----
    QTest::newRow("no server listens")
        << false << Start([](ScriptedFtpServer *, TFtpClient *ftp, const QString &) {
               // A port reserved for this program where nothing listens: the connection is
               // refused, and no other test program can start a server there meanwhile.
               static ReservedPort nobody;
               QVERIFY(nobody.held() || nobody.reserve());
               ftp->setPort(QString::number(nobody.port()));
               ftp->OpenAsync();
           })
        << -1 << ftpFailConnection << QStringLiteral("500 Connect error - *");
    QTest::newRow("the server closes during a request")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->replyAndClose();
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->SizeAsync();
           })
        << 500 << ftpFailConnection << QStringLiteral("500 Control connection closed by the server");
    QTest::newRow("the server resets during a request")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->then([s](const QByteArray &) { s->resetControl(); });
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->SizeAsync();
           })
        << 500 << ftpFailConnection << QStringLiteral("500 Control connection closed*");
    QTest::newRow("a reply line that never ends")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->then([s](const QByteArray &) { s->send("213 " + QByteArray(40000, '7')); });
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->SizeAsync();
           })
        << 500 << ftpFailConnection << QStringLiteral("500 Reply line too long*");
    // STOR leaves while the data connection is made; the server gives up waiting for it.
    QTest::newRow("the data connection refused")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &dir) {
               s->then([s](const QByteArray &) {
                   const QByteArray r = s->passiveReply();
                   s->stopDataListening();
                   s->send(r);
               });
               s->then([s](const QByteArray &) { // once the client has seen the refused connection
                   QTimer::singleShot(300, s, [s] { s->send("425 Can't open data connection\r\n"); });
               });
               upload(ftp, sourceFile(dir));
           })
        << 550 << ftpFailConnection << QStringLiteral("Unable to establish data connection - *");
    QTest::newRow("the data connection reset during the data, then 226")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &dir) {
               s->passive();
               s->then([s](const QByteArray &) {
                   s->send("150 Opening data connection\r\n");
                   s->onceDataFlows([s] {
                       s->resetData();
                       s->send("226 Transfer complete\r\n");
                   });
               });
               QByteArray big(8 * 1024 * 1024, 'r');
               writeBytes(dir + QStringLiteral("/duzy.prn"), big);
               upload(ftp, dir + QStringLiteral("/duzy.prn"));
           })
        << -1 << ftpFailConnection << QString();

    // ---- Nothing moved ----
    QTest::newRow("the stall watch")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->silent();
               ftp->setStallTimeout(200);
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->SizeAsync();
           })
        << 426 << ftpFailStalled << QStringLiteral("426 Timeout: no reply to SIZE plik.prn within 0.2 s");

    // ---- Replies out of step ----
    QTest::newRow("CWD answered 200")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->reply("200 Type set to I\r\n");
               ftp->setHostDirName(QStringLiteral("zamowienia"));
               ftp->CwdAsync();
           })
        << 500 << ftpFailOutOfStep << QStringLiteral("500 Reply out of step with the commands: 200 Type set to I");
    QTest::newRow("a final reply before the command")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->send("250 CWD ok\r\n"); // in the client's socket before the command leaves
               ftp->setHostDirName(QStringLiteral("zamowienia"));
               ftp->CwdAsync();
           })
        << 500 << ftpFailOutOfStep << QStringLiteral("500 Reply out of step with the commands: 250 CWD ok");

    // ---- The local file ----
    QTest::newRow("a file that cannot be opened")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &dir) {
               s->passive();
               upload(ftp, dir + QStringLiteral("/brak.prn"));
           })
        << 426 << ftpFailLocal << QStringLiteral("Unable to open local file *");
    QTest::newRow("a source that fails to read")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->passive();
               s->reply("150 Opening data connection\r\n");
               s->onDataEof = [s] { s->send("226 Transfer complete\r\n"); };
               ftp->setPassiveMode(true);
               ftp->setTransferStream(new FailingSource(s)); // the server outlives the client
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->PutAsync();
           })
        << 426 << ftpFailLocal << QStringLiteral("426 Error reading file *");

    // ---- TLS ----
    QTest::newRow("AUTH TLS refused")
        << false << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->reply("502 Command not implemented\r\n");
               ftp->setSecureMode(ftpSecureExplicitTls);
               ftp->OpenAsync();
           })
        << 502 << ftpFailTls << QStringLiteral("502 Command not implemented");

    // ---- The caller ----
    QTest::newRow("the caller aborts")
        << true << Start([](ScriptedFtpServer *s, TFtpClient *ftp, const QString &) {
               s->silent();
               ftp->setHostFileName(QStringLiteral("plik.prn"));
               ftp->SizeAsync();
               QTimer::singleShot(50, ftp, [ftp] { ftp->AbortSession(); });
           })
        << 426 << ftpFailConnection << QStringLiteral("426 Operation aborted.");
}

void TestFtpFailures::kinds()
{
    QFETCH(bool, loggedIn);
    QFETCH(Start, start);
    QFETCH(int, code);
    QFETCH(TFtpFailure, kind);
    QFETCH(QString, error);
    if (loggedIn)
        openAndLogin();
    start(m_srv, m_ftp, m_dir.path());
    QVERIFY(m_c->waitDone(1, 20000));
    const QString trace = m_c->trace.join(u'\n');
    if (code >= 0)
        QVERIFY2(m_c->done.last().code == code, qPrintable(trace));
    else
        QVERIFY2(m_c->done.last().code != 0, qPrintable(trace));
    QVERIFY2(m_ftp->LastFailure() == kind,
             qPrintable(QStringLiteral("%1, not %2\n").arg(FtpFailureName(m_ftp->LastFailure()), FtpFailureName(kind))
                        + trace));
    if (error.endsWith(u'*'))
        QVERIFY2(m_ftp->ErrorMessage().startsWith(error.chopped(1)), qPrintable(m_ftp->ErrorMessage()));
    else if (!error.isEmpty())
        QCOMPARE(m_ftp->ErrorMessage(), error);
    if (kind == ftpFailRefused)
        QCOMPARE(m_ftp->ReplyCode(), int(m_c->done.last().code));
    // One end only: once the server has seen the close where the client let the connection go,
    // and what the end set off has been delivered.
    QVERIFY(m_c->settled());
    QCOMPARE(m_c->done.size(), 1);
    m_ftp->setTransferStream(nullptr);
}

// A failure belongs to its request: the next one starts with none, and one that succeeds says so.
void TestFtpFailures::eachRequestStartsWithNone()
{
    openAndLogin();
    m_srv->reply("550 No such directory\r\n");
    m_srv->reply("250 CWD ok\r\n");
    m_ftp->setHostDirName(QStringLiteral("brak"));
    QVERIFY(!m_ftp->Cwd());
    QCOMPARE(m_ftp->LastFailure(), ftpFailRefused);
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(m_ftp->Cwd());
    QCOMPARE(m_ftp->LastFailure(), ftpFailNone);
    // A close of the server after the request ended is no failure of that request.
    m_srv->closeControl();
    QTRY_VERIFY(!m_ftp->ControlConnected());
    QCOMPARE(m_ftp->LastFailure(), ftpFailNone);
}

// A call the component refuses: no request of its own, and the failure says so.
void TestFtpFailures::usageError()
{
    openAndLogin();
    QStringList errors;
    connect(m_ftp, &TCustomFtpCli::usageError, m_ftp, [&errors](const QString &msg) { errors << msg; });
    m_ftp->setHostDirName(QString());
    m_ftp->CwdAsync();
    QCOMPARE(errors, QStringList{QStringLiteral("HostDirName empty")});
    QCOMPARE(m_ftp->LastFailure(), ftpFailUsage);
    // A call refused while a request runs leaves that request's failure alone.
    m_srv->reply("550 No such file\r\n");
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->SizeAsync();
    m_ftp->CDupAsync();
    QCOMPARE(errors.last(), QStringLiteral("FTP component not ready"));
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(550));
    QCOMPARE(m_ftp->LastFailure(), ftpFailRefused);
}

QTEST_MAIN(TestFtpFailures)
#include "tst_ftpfailures.moc"
