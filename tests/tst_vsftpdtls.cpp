// Uploads over explicit TLS to vsftpd, the strict server many print shops run: logins and data
// required to be encrypted, and its default demand that every data connection resume the
// control connection's TLS session. Passive and active (the client is the TLS client of the
// connection the server makes), byte-identical, also past the size at which TLS 1.3 uploads of
// clients that never read the data connection break (the server's session ticket, left unread,
// turns the client's close into a reset), and ended by close_notify (vsftpd is told to refuse an
// upload that ends without it). vsftpd runs as root; elsewhere the test is skipped.
#include "ftp/FtpClient.h"
#include "order/OrderSender.h"
#include "support/FtpTestClient.h"
#include "support/OrderTestSupport.h"
#include "support/TestFiles.h"
#include "support/TlsFiles.h"
#include "support/VsftpdServer.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    void wholeOrder();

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

// A whole order over TLS: the check's listing comes over a data connection that vsftpd ends with
// close_notify and then holds open until the client closes it too; the order goes on at once
// with the listing (no stall, no reconnection, no file asked for its size).
void TestVsftpdTls::wholeOrder()
{
    QTemporaryDir deployment;
    QVERIFY(useDeploymentFile(deployment, "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\nRetries=0\r\n"));
    QVERIFY(QDir().mkpath(m_server.root() + QStringLiteral("/zamowienia")));
    QFile::setPermissions(m_server.root() + QStringLiteral("/zamowienia"), QFileDevice::Permissions(0x7777));
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = s.Ftp2 = QStringLiteral("127.0.0.1");
    s.Port = QString::number(m_server.port());
    s.Login = QStringLiteral("anonymous");
    s.Password = QStringLiteral("zvp@example.test");
    s.TlsRequired = true;
    s.TlsFingerprint = QSslCertificate::fromPath(m_tls.selfSignedPem()).value(0).digest(QCryptographicHash::Sha256);
    s.Retries = 0;
    TOrder order;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << m_dir.filePath(QStringLiteral("plik%1.pdf").arg(i));
        QVERIFY(writeBytes(paths.last(), randomBytes(20000 + i, quint32(i))));
        QVERIFY(order.Add(paths.last(), stPrepared));
    }
    TOrderSender sender;
    QStringList trace, states;
    connect(&sender, &TOrderSender::trace, this, [&](const QString &line) { trace << line; });
    connect(&sender, &TOrderSender::stateChanged, this,
            [&](TOrderSender::State, TOrderSender::State to) { states << TOrderSender::StateName(to); });
    QCOMPARE(sender.Send(order, s), QString());
    // Well within the engine's stall watch, which a listing held open would run into.
    QTRY_VERIFY_WITH_TIMEOUT(sender.Ended(), 15000);
    QVERIFY2(sender.EndedAs() == TOrderSender::Outcome::Completed, qPrintable(trace.join(u'\n')));
    QVERIFY2(!states.contains(QStringLiteral("WaitingToRetry")), qPrintable(states.join(u' ')));
    QVERIFY2(!trace.contains(QStringLiteral("> SIZE plik0.pdf")), qPrintable(trace.join(u'\n')));
    const QString dir = m_server.root() + QStringLiteral("/zamowienia/") + order.OrderDirName;
    for (const QString &p : std::as_const(paths))
        QVERIFY(fileContents(dir + u'/' + QFileInfo(p).fileName()) == fileContents(p));
    QVERIFY(QFile::exists(dir + QStringLiteral("/koniec.txt")));
}

QTEST_MAIN(TestVsftpdTls)
#include "tst_vsftpdtls.moc"
