// The FTP client against a real server (pyftpdlib): the synchronous calls and requests the
// program uses to log in, enter and create directories, ask sizes and quit.
#include "ftp/FtpClient.h"
#include "support/PyFtpServer.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Walks one FTP session through its steps in order: log in, set the type, enter a directory,
// create another in it, ask two sizes and quit. The server is started once, before the test. The
// steps share one client and build on each other, since the names given after Cwd are looked up in
// the directory it entered. Two handlers collect the trace and count the finished requests, for
// the checks after the end.
class TestFtpSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void loginDirectoriesSizesQuit();

private:
    void connectClient(TFtpClient &ftp);
    PyFtpServer m_server;
};

void TestFtpSession::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.serverOutput()));
}

void TestFtpSession::connectClient(TFtpClient &ftp)
{
    ftp.setHostName(QStringLiteral("127.0.0.1"));
    ftp.setPort(QString::number(m_server.port()));
    ftp.setUserName(m_server.user());
    ftp.setPassWord(m_server.password());
}

void TestFtpSession::loginDirectoriesSizesQuit()
{
    // Made directly on the server's disk, so that Cwd and the first size request have something to
    // find.
    QDir(m_server.root()).mkpath(QStringLiteral("zamowienia"));
    QFile f(m_server.root() + QStringLiteral("/zamowienia/plik.prn"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(12345, 'x'));
    f.close();

    TFtpClient ftp;
    QStringList trace;
    connect(&ftp, &TCustomFtpCli::display, &ftp, [&trace](const QString &msg) { trace << msg; });
    int done = 0;
    connect(&ftp, &TCustomFtpCli::requestDone, &ftp, [&done](TFtpRequest, quint16) { ++done; });
    connectClient(ftp);
    QVERIFY(ftp.Open());
    QVERIFY(ftp.User());
    QVERIFY(ftp.Pass());
    QVERIFY(ftp.SetBinaryType());
    ftp.setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(ftp.Cwd());
    ftp.setHostFileName(QStringLiteral("nowy"));
    QVERIFY(ftp.Mkd());
    QVERIFY(QDir(m_server.root() + QStringLiteral("/zamowienia/nowy")).exists());
    ftp.setHostFileName(QStringLiteral("plik.prn"));
    QVERIFY(ftp.RunSync([&ftp] { ftp.SizeAsync(); }));
    QCOMPARE(ftp.RemoteFileSize(), qint64(12345));
    ftp.setHostFileName(QStringLiteral("brak.prn"));
    QVERIFY(!ftp.RunSync([&ftp] { ftp.SizeAsync(); }));
    // The 12345 of the request before must not survive a failed one.
    QCOMPARE(ftp.RemoteFileSize(), qint64(0));
    QCOMPARE(ftp.ReplyCode(), 550);
    QVERIFY(ftp.Quit());
    QTRY_VERIFY(!ftp.ControlSocketOpen());
    // The refused SIZE counts too: a request that fails still reports its end.
    QTRY_COMPARE(done, 9); // Open, USER, PASS, TYPE, CWD, MKD, SIZE twice, QUIT
    QVERIFY(trace.contains(QStringLiteral("> PASS ******")));
    QVERIFY(!trace.join(QLatin1Char('\n')).contains(m_server.password()));
}

QTEST_GUILESS_MAIN(TestFtpSession)
#include "tst_ftpsession.moc"
