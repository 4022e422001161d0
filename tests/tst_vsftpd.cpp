// Uploads in clear to vsftpd, the strict server many print shops run. In passive mode it answers
// STOR or APPE with 150 only once it has accepted the data connection, and refuses a file it
// cannot create before that (553), leaving the connection unaccepted. Several uploads in one
// session, each byte for byte: from the second on STOR or APPE leaves in one write with PASV; a
// resumed upload appends at an odd position; a refused command written with PASV leaves the
// answers in step for the next upload and SIZE; in active mode nothing is written ahead.
// vsftpd runs as root; elsewhere the test is skipped.
#include "ftp/FtpClient.h"
#include "support/FtpTestClient.h"
#include "support/TestFiles.h"
#include "support/VsftpdServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestVsftpd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void uploadsInOneSession_data();
    void uploadsInOneSession();
    void refusedWithPassive_data();
    void refusedWithPassive();

private:
    bool logIn(TFtpClient &ftp, QStringList &trace);
    // Uploads `data` from a local file to `remote`, as APPE from `held` (the server's file holding
    // that prefix) or as STOR when `held` is negative.
    bool upload(TFtpClient &ftp, const QString &remote, const QByteArray &data, qint64 held);

    QTemporaryDir m_dir;
    VsftpdServer m_server;
};

void TestVsftpd::initTestCase()
{
    const QString unavailable = VsftpdServer::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QString why;
    if (!m_server.start(&why))
        QFAIL(qPrintable(why));
}

void TestVsftpd::cleanupTestCase()
{
    m_server.stop();
}

bool TestVsftpd::logIn(TFtpClient &ftp, QStringList &trace)
{
    aimAtLoopback(ftp, m_server.port(), QStringLiteral("anonymous"), QStringLiteral("zvp@example.test"), &trace);
    ftp.setTimeout(20);
    return ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType();
}

bool TestVsftpd::upload(TFtpClient &ftp, const QString &remote, const QByteArray &data, qint64 held)
{
    const QString local = m_dir.filePath(QStringLiteral("zrodlo.prn"));
    if (!writeBytes(local, data))
        return false;
    if (held >= 0) {
        // Written here as root; the anonymous session appends to it as another user.
        const QString onServer = m_server.root() + QLatin1Char('/') + remote;
        if (!writeBytes(onServer, data.left(held)))
            return false;
        QFile::setPermissions(onServer, QFileDevice::Permissions(0x6666));
    }
    return storeOrAppend(ftp, local, remote, held);
}

void TestVsftpd::uploadsInOneSession_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive (PASV)") << true;
    QTest::newRow("active (PORT)") << false;
}

// Empty, tiny, a block's fraction, many blocks, a resume from an odd position and one with
// nothing left, one after the other in one session: each file byte for byte on disk. In passive mode the first upload
// waits for the 227 and proves the server; the later ones write their command with PASV.
void TestVsftpd::uploadsInOneSession()
{
    QFETCH(bool, passive);
    TFtpClient ftp;
    QStringList trace;
    QVERIFY2(logIn(ftp, trace), qPrintable(trace.join(u'\n')));
    ftp.setPassiveMode(passive);
    struct Upload {
        QString name;
        qint64 size;
        qint64 held; // -1: STOR, else APPE from there
    };
    const Upload uploads[] = {
        {QStringLiteral("pusty.prn"), 0, -1},
        {QStringLiteral("piec.prn"), 5, -1},
        {QStringLiteral("maly.prn"), 70001, -1},
        {QStringLiteral("duzy.prn"), 3 << 20, -1},
        {QStringLiteral("wznowiony.prn"), 700001, 123457},
        {QStringLiteral("caly.prn"), 5000, 5000},
    };
    const QString prefix = QStringLiteral("up/") + (passive ? QStringLiteral("pasv-") : QStringLiteral("port-"));
    for (const Upload &u : uploads) {
        const QString remote = prefix + u.name;
        const QByteArray data = randomBytes(u.size, quint32(u.size) + passive);
        trace.clear();
        QVERIFY2(upload(ftp, remote, data, u.held), qPrintable(trace.join(u'\n')));
        QCOMPARE(ftp.TransferredBytes(), u.size - qMax<qint64>(u.held, 0));
        QCOMPARE(fileContents(m_server.root() + QLatin1Char('/') + remote), data);
        const QString command = (u.held >= 0 ? QStringLiteral("> APPE ") : QStringLiteral("> STOR ")) + remote;
        if (passive) {
            // Written together: the command's line comes right after PASV's, before the 227.
            QVERIFY2(trace.contains(QStringLiteral("> PASV")), qPrintable(trace.join(u'\n')));
            const bool together = writtenWithPassive(trace, command);
            QVERIFY2(together == (&u != &uploads[0]), qPrintable(trace.join(u'\n')));
        } else {
            // PORT is answered before the command leaves.
            const auto port = std::find_if(trace.cbegin(), trace.cend(),
                                           [](const QString &l) { return l.startsWith(QLatin1String("> PORT ")); });
            QVERIFY2(port != trace.cend() && !trace.contains(QStringLiteral("> PASV")), qPrintable(trace.join(u'\n')));
            QVERIFY2((port + 1) != trace.cend() && (port + 1)->startsWith(QLatin1String("< 200")),
                     qPrintable(trace.join(u'\n')));
            QVERIFY2(trace.contains(command), qPrintable(trace.join(u'\n')));
        }
    }
    QVERIFY(ftp.RunSync([&ftp] { ftp.SizeAsync(); }));
    QCOMPARE(ftp.RemoteFileSize(), uploads[5].size);
    QVERIFY(ftp.Quit());
}

void TestVsftpd::refusedWithPassive_data()
{
    QTest::addColumn<qint64>("held"); // -1: STOR, else APPE from there
    QTest::newRow("STOR into a folder that does not exist") << qint64(-1);
    QTest::newRow("APPE into a folder that does not exist") << qint64(1001);
}

// A command written with PASV that vsftpd refuses before it accepts the data connection: the
// request ends with the server's words, and the next upload and SIZE get their own answers.
void TestVsftpd::refusedWithPassive()
{
    QFETCH(qint64, held);
    TFtpClient ftp;
    QStringList trace;
    QVERIFY2(logIn(ftp, trace), qPrintable(trace.join(u'\n')));
    ftp.setPassiveMode(true);
    const QString prefix = QStringLiteral("up/odmowa") + QString::number(held + 1) + QLatin1Char('-');
    // A first upload with the command after the 227 proves the server.
    QVERIFY2(upload(ftp, prefix + QStringLiteral("pierwszy.prn"), randomBytes(5000, 1), -1),
             qPrintable(trace.join(u'\n')));

    trace.clear();
    const QString refused = QStringLiteral("brak/plik.prn");
    ftp.setLocalFileName(m_dir.filePath(QStringLiteral("zrodlo.prn")));
    ftp.setHostFileName(refused);
    ftp.setResumePosition(qMax<qint64>(held, 0));
    const bool ok = ftp.RunSync([&ftp, held] {
        if (held >= 0)
            ftp.AppendAsync();
        else
            ftp.PutAsync();
    });
    QVERIFY2(!ok, qPrintable(trace.join(u'\n')));
    QCOMPARE(ftp.StepResult(), 553);
    QCOMPARE(ftp.ErrorMessage(), QStringLiteral("553 Could not create file."));
    const QString command = (held >= 0 ? QStringLiteral("> APPE ") : QStringLiteral("> STOR ")) + refused;
    QVERIFY2(trace.join(u'\n').contains(QStringLiteral("> PASV\n") + command), qPrintable(trace.join(u'\n')));
    QVERIFY(ftp.ControlConnected());

    trace.clear();
    const QString remote = prefix + QStringLiteral("potem.prn");
    const QByteArray data = randomBytes(300001, 7);
    QVERIFY2(upload(ftp, remote, data, -1), qPrintable(trace.join(u'\n')));
    QCOMPARE(fileContents(m_server.root() + QLatin1Char('/') + remote), data);
    QVERIFY2(ftp.RunSync([&ftp] { ftp.SizeAsync(); }), qPrintable(trace.join(u'\n')));
    QCOMPARE(ftp.RemoteFileSize(), qint64(data.size()));
    QVERIFY(ftp.Quit());
}

QTEST_MAIN(TestVsftpd)
#include "tst_vsftpd.moc"
