// Uploads over explicit TLS to vsftpd, the strict server many print shops run: logins and data
// required to be encrypted, and its default demand that every data connection resume the
// control connection's TLS session. Passive and active (the client is the TLS client of the
// connection the server makes), byte-identical, also past the size at which TLS 1.3 uploads of
// clients that never read the data connection break (the server's session ticket, left unread,
// turns the client's close into a reset), and ended by close_notify (vsftpd is told to refuse an
// upload that ends without it). vsftpd runs as root; elsewhere the test is skipped.
#include "ftp/FtpClient.h"
#include "support/FtpTestClient.h"
#include "support/TestFiles.h"
#include "support/TlsFiles.h"
#include "support/VsftpdServer.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

class TestVsftpdTls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void upload_data();
    void upload();

private:
    TlsFiles m_tls;
    QTemporaryDir m_dir;
    VsftpdServer m_server;
};

void TestVsftpdTls::initTestCase()
{
    const QString unavailable = VsftpdServer::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QString why;
    if (!m_tls.make(&why))
        QSKIP(qPrintable(QStringLiteral("cannot make certificates: ") + why));
    if (!m_server.start(&why, m_tls.selfSignedPem()))
        QFAIL(qPrintable(why));
}

void TestVsftpdTls::cleanupTestCase()
{
    m_server.stop();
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
    const QByteArray data = randomBytes(size, quint32(size) + passive);
    const QString local = m_dir.filePath(QStringLiteral("source.bin"));
    QVERIFY(writeBytes(local, data));

    TFtpClient ftp;
    QStringList trace;
    aimAtLoopback(ftp, m_server.port(), QStringLiteral("anonymous"), QStringLiteral("zvp@example.test"), &trace);
    ftp.setTimeout(20);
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
    const QString remote = QStringLiteral("up/%1-%2.bin").arg(passive ? "pasv" : "port").arg(size);
    QVERIFY2(storeOrAppend(ftp, local, remote, -1), qPrintable(trace.join(QLatin1Char('\n'))));
    QCOMPARE(ftp.TransferredBytes(), size);
    QVERIFY(fileContents(m_server.root() + QLatin1Char('/') + remote) == data);
    QVERIFY(ftp.Quit());
}

QTEST_MAIN(TestVsftpdTls)
#include "tst_vsftpdtls.moc"
