// Uploads over explicit TLS to vsftpd, the strict server many print shops run: logins and data
// required to be encrypted, and its default demand that every data connection resume the
// control connection's TLS session. Passive and active (the client is the TLS client of the
// connection the server makes), byte-identical, also past the size at which TLS 1.3 uploads of
// clients that never read the data connection break (the server's session ticket, left unread,
// turns the client's close into a reset), and ended by close_notify (vsftpd is told to refuse an
// upload that ends without it). vsftpd runs as root; elsewhere the test is skipped.
#include "ftp/FtpClient.h"
#include "platform/AsyncSocket.h"
#include "support/TlsFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
const QString Vsftpd = QStringLiteral("/usr/sbin/vsftpd");
}

class TestVsftpdTls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void upload_data();
    void upload();

private:
    bool startServer(QString *why);
    QByteArray makeData(qint64 size, quint32 seed) const;

    TlsFiles m_tls;
    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
};

void TestVsftpdTls::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("vsftpd must be started as root (CI runs the tests as root)");
    if (!QFile::exists(Vsftpd))
        QSKIP("vsftpd is not installed (scripts/install-deps)");
    QString why;
    if (!m_tls.make(&why))
        QSKIP(qPrintable(QStringLiteral("cannot make certificates: ") + why));
    if (!startServer(&why))
        QFAIL(qPrintable(why));
}

void TestVsftpdTls::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

bool TestVsftpdTls::startServer(QString *why)
{
    QTcpServer probe; // a free port
    if (!probe.listen(QHostAddress::LocalHost)) {
        *why = probe.errorString();
        return false;
    }
    m_port = probe.serverPort();
    probe.close();
    const QString root = m_dir.filePath(QStringLiteral("anon"));
    QDir().mkpath(root + QStringLiteral("/up"));
    QDir().mkpath(QStringLiteral("/var/run/vsftpd/empty"));
    // The anonymous root is chrooted into and must not be writable; uploads go below it.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(root + QStringLiteral("/up"), QFileDevice::Permissions(0x7777));
    const QString conf = m_dir.filePath(QStringLiteral("vsftpd.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) {
        *why = f.errorString();
        return false;
    }
    f.write(QStringLiteral(
                "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_root=%2\n"
                "pasv_enable=YES\nport_enable=YES\nseccomp_sandbox=NO\n"
                "secure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n"
                "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                // An upload must end with close_notify: a bare end of the TCP stream is refused.
                "strict_ssl_read_eof=YES\n"
                "rsa_cert_file=%3\nrsa_private_key_file=%3\n")
                .arg(m_port)
                .arg(root, m_tls.selfSignedPem())
                .toLatin1());
    f.close();
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(Vsftpd, {conf});
    if (!m_server.waitForStarted(10000)) {
        *why = m_server.errorString();
        return false;
    }
    // Up once it answers on its port.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
            return true;
        if (m_server.state() == QProcess::NotRunning)
            break;
        QTest::qWait(50);
    }
    *why = QStringLiteral("vsftpd did not come up: ") + QString::fromLocal8Bit(m_server.readAll());
    return false;
}

QByteArray TestVsftpdTls::makeData(qint64 size, quint32 seed) const
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(rng.generate());
    return data;
}

void TestVsftpdTls::upload_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qint64>("size");
    QTest::newRow("passive, 200 KB") << true << qint64(200000);
    QTest::newRow("passive, 3 MB") << true << qint64(3 << 20);
    QTest::newRow("active, 200 KB") << false << qint64(200000);
    QTest::newRow("active, 3 MB") << false << qint64(3 << 20);
}

void TestVsftpdTls::upload()
{
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    const QByteArray data = makeData(size, quint32(size) + passive);
    const QString local = m_dir.filePath(QStringLiteral("source.bin"));
    QFile src(local);
    QVERIFY(src.open(QIODevice::WriteOnly));
    src.write(data);
    src.close();

    TFtpClient ftp;
    QStringList trace;
    ftp.OnDisplay = [&trace](QObject *, QString &line) { trace << line; };
    ftp.setTimeout(20);
    ftp.setHostName(QStringLiteral("127.0.0.1"));
    ftp.setPort(QString::number(m_port));
    ftp.setUserName(QStringLiteral("anonymous"));
    ftp.setPassWord(QStringLiteral("zvp@example.test"));
    ftp.setSecureMode(ftpSecureExplicitTls);
    ftp.setTlsFingerprint(QSslCertificate::fromPath(m_tls.selfSignedPem()).value(0).digest(QCryptographicHash::Sha256));
    QVERIFY2(ftp.Open(), qPrintable(trace.join(QLatin1Char('\n'))));
    QVERIFY2(ftp.User() && ftp.Pass(), qPrintable(trace.join(QLatin1Char('\n'))));
    QVERIFY(ftp.DataProtected());
    QVERIFY(ftp.SetBinaryType());
    // TLS 1.3, the version with which the server sends session tickets on the data connection.
    QVERIFY2(trace.join(QLatin1Char('\n')).contains(QStringLiteral("! TLS TLSv1.3")),
             qPrintable(trace.join(QLatin1Char('\n'))));

    ftp.setPassiveMode(passive);
    ftp.setHostFileName(QStringLiteral("up/%1-%2.bin").arg(passive ? "pasv" : "port").arg(size));
    ftp.setLocalFileName(local);
    const bool ok = ftp.RunSync([&ftp] { ftp.PutAsync(); });
    QVERIFY2(ok, qPrintable(trace.join(QLatin1Char('\n'))));
    QCOMPARE(ftp.TransferredBytes(), size);
    QFile stored(m_dir.filePath(QStringLiteral("anon/") + ftp.HostFileName()));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == data);
    QVERIFY(ftp.Quit());
}

QTEST_MAIN(TestVsftpdTls)
#include "tst_vsftpdtls.moc"
