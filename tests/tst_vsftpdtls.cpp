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
#include "support/VsftpdServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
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
    QByteArray makeData(qint64 size, quint32 seed) const;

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
    ftp.setPort(QString::number(m_server.port()));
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
    QFile stored(m_server.root() + QLatin1Char('/') + ftp.HostFileName());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == data);
    QVERIFY(ftp.Quit());
}

QTEST_MAIN(TestVsftpdTls)
#include "tst_vsftpdtls.moc"
