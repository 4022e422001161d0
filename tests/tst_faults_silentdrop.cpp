// A connection that a router forgets in the middle of a long upload: no reset, no close, the
// packets simply vanish. The test moves itself into a network namespace of its own (so its
// firewall rules touch nothing else), runs a real server there on the loopback interface, and
// drops every TCP packet once the upload is under way. TCP keep-alive on the control
// connection must notice the loss within seconds (timings set short on the component), the
// upload must end in its failure path, and a later attempt must resume the file to the byte.
// The same through the transfer dialog: the order ends in its failure path and the next
// "Wyślij" resumes it.
// Needs root (namespaces, firewall rules), as CI runs the tests; skipped otherwise.
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "ftp/FtpClient.h"
#include "support/OrderCells.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "transfer/TransferProgressBar.h"
#include "transfer/TransferDialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sched.h>
#include <unistd.h>
#endif

namespace {

bool run(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

class TestFaultsSilentDrop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void droppedDuringUploadIsDetectedAndResumed();
    void droppedDuringOrderEndsItAndTheOrderResumes();

private:
    bool dropAllTcp(bool on);
    QString m_nft;
};

void TestFaultsSilentDrop::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("drops every packet with firewall rules in a network namespace of its own (unshare, nft): Linux only");
#else
    if (::geteuid() != 0)
        QSKIP("needs root for a network namespace and firewall rules (CI runs as root)");
    m_nft = QStandardPaths::findExecutable(QStringLiteral("nft"));
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (m_nft.isEmpty() || ip.isEmpty())
        QSKIP("nft or ip missing: run scripts/install-deps (nftables, iproute2)");
    // A namespace of our own for this thread: the sockets it makes and the programs it starts
    // live there, with a loopback interface of their own.
    if (::unshare(CLONE_NEWNET) != 0)
        QSKIP("cannot make a network namespace here (unshare failed)");
    QString out;
    QVERIFY2(run(ip, {"link", "set", "lo", "up"}, &out), qPrintable(out));
    QVERIFY(OrderRig::useLoopbackDeployment());
#endif
}

bool TestFaultsSilentDrop::dropAllTcp(bool on)
{
    QString out;
    if (!on)
        return run(m_nft, {"delete", "table", "inet", "zvpdrop"}, &out);
    const bool ok = run(m_nft, {"add", "table", "inet", "zvpdrop"}, &out)
                    && run(m_nft, {"add", "chain", "inet", "zvpdrop", "out",
                                   "{ type filter hook output priority 0 ; policy accept ; }"}, &out)
                    && run(m_nft, {"add", "rule", "inet", "zvpdrop", "out", "meta", "l4proto", "tcp", "drop"}, &out);
    if (!ok)
        qWarning("nft: %s", qPrintable(out));
    return ok;
}

void TestFaultsSilentDrop::droppedDuringUploadIsDetectedAndResumed()
{
    PyFtpServer server;
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    QTemporaryDir local;
    QVERIFY(local.isValid());
    QByteArray content(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(11);
    for (char &c : content)
        c = char(gen.generate() & 0xFF);
    const QString source = local.filePath(QStringLiteral("duzy.prn"));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), qint64(content.size()));
    }

    TFtpClient ftp;
    QList<quint16> done;
    qint64 progress = 0;
    connect(&ftp, &TCustomFtpCli::requestDone, &ftp, [&done](TFtpRequest, quint16 code) { done << code; });
    connect(&ftp, &TCustomFtpCli::progress, &ftp, [&progress](qint64 count, bool &) { progress = count; });
    ftp.setHostName(QStringLiteral("127.0.0.1"));
    ftp.setPort(QString::number(server.port()));
    ftp.setUserName(server.user());
    ftp.setPassWord(server.password());
    ftp.setKeepAliveIdle(1);
    ftp.setKeepAliveInterval(1);
    ftp.setKeepAliveProbes(2);
    // A slow line, so that the upload is still running when the packets start to vanish.
    ftp.setOptions(ftp.Options() | ftpBandwidthControl);
    ftp.setBandwidthLimit(256 * 1024);
    QVERIFY(ftp.Open());
    QVERIFY(ftp.User());
    QVERIFY(ftp.Pass());
    QVERIFY(ftp.SetBinaryType());
    ftp.setPassiveMode(true);
    QTRY_COMPARE(done.size(), 4);

    ftp.setLocalFileName(source);
    ftp.setHostFileName(QStringLiteral("duzy.prn"));
    ftp.PutAsync();
    QTRY_VERIFY_WITH_TIMEOUT(progress > 300 * 1024, 20000);
    QVERIFY(dropAllTcp(true));
    QElapsedTimer clock;
    clock.start();
    // Idle 1 s, two probes 1 s apart: the loss is known after about three seconds; a missed
    // detection would hang for the kernel's retransmission time (many minutes).
    QTRY_VERIFY_WITH_TIMEOUT(done.size() == 5, 30000);
    const qint64 detectedAfter = clock.elapsed();
    QVERIFY2(done.last() != 0, "a dropped connection was reported as a finished upload");
    QVERIFY(!ftp.ControlConnected());
    QTRY_VERIFY(ftp.EngineState() == ftpStIdle || ftp.EngineState() == ftpStStepDone
                || ftp.EngineState() == ftpStClosed);
    qInfo("loss detected after %lld ms, %lld bytes sent", detectedAfter, progress);
    QVERIFY(dropAllTcp(false));

    // The line is back: a new session finds the partial file and appends the rest.
    ftp.setOptions(ftp.Options() & ~ftpBandwidthControl);
    QVERIFY(ftp.Open());
    QVERIFY(ftp.User());
    QVERIFY(ftp.Pass());
    QVERIFY(ftp.SetBinaryType());
    ftp.setPassiveMode(true);
    const int before = int(done.size());
    ftp.SizeAsync();
    QTRY_VERIFY_WITH_TIMEOUT(done.size() > before, 15000);
    QCOMPARE(done.last(), quint16(0));
    const qint64 onServer = ftp.RemoteFileSize();
    QVERIFY(onServer > 0 && onServer < content.size());
    ftp.setResumePosition(onServer);
    ftp.AppendAsync();
    QTRY_VERIFY_WITH_TIMEOUT(done.size() > before + 1, 30000);
    QCOMPARE(done.last(), quint16(0));
    QFile uploaded(server.root() + QStringLiteral("/duzy.prn"));
    QVERIFY(uploaded.open(QIODevice::ReadOnly));
    const QByteArray got = uploaded.readAll();
    QCOMPARE(got.size(), content.size());
    QVERIFY(got == content);
    ftp.Quit();
}

void TestFaultsSilentDrop::droppedDuringOrderEndsItAndTheOrderResumes()
{
    OrderRig rig;
    QString why;
    QVERIFY2(rig.start(&why), qPrintable(why));
    const QString first = rig.addFile(QStringLiteral("pierwszy.pdf"), 20000);
    const QString big = rig.addFile(QStringLiteral("duzy.prn"), 4 * 1024 * 1024);
    const QString last = rig.addFile(QStringLiteral("ostatni.pdf"), 30000);
    TFtpClient *ftp = rig.transfer->Sender->Ftp();
    ftp->setKeepAliveIdle(1);
    ftp->setKeepAliveInterval(1);
    ftp->setKeepAliveProbes(2);
    // A slow line, so that the large file is still on its way when the packets vanish.
    ftp->setOptions(ftp->Options() | ftpBandwidthControl);
    ftp->setBandwidthLimit(256 * 1024);

    bool dropped = false;
    QElapsedTimer clock;
    QTimer dropper;
    connect(&dropper, &QTimer::timeout, this, [&] {
        TransferProgressBar *bar = rig.transfer->ProgFile;
        if (cellText(*rig.list, 1, OrderModel::StateColumn) == QStringLiteral("Trwa transmisja")
            && bar->Position() > bar->Max() / 10) {
            dropper.stop();
            dropped = dropAllTcp(true);
            clock.start();
        }
    });
    dropper.start(5);
    QString dir;
    rig.send(dir);
    dropper.stop();
    QVERIFY(dropped);
    qInfo("order ended %lld ms after the packets began to vanish", clock.elapsed());
    QVERIFY(dropAllTcp(false));
    QCOMPARE(rig.watcher->texts, QStringList{QStringLiteral("Błąd komunikacji z serwerem drukarni")});
    QCOMPARE(rig.endStatus, QStringLiteral("Błąd transmisji"));
    QCOMPARE(rig.states(), (QStringList{QStringLiteral("Przesłany"), QStringLiteral("Trwa transmisja"),
                                        QStringLiteral("Przygotowany")}));
    QVERIFY(!ftp->ControlSocketOpen());

    // The line is back: the next attempt resumes the large file and finishes the order.
    ftp->setOptions(ftp->Options() & ~ftpBandwidthControl);
    rig.watcher->texts.clear();
    QCOMPARE(rig.send(dir), int(QDialog::Accepted));
    QCOMPARE(rig.endStatus, QStringLiteral("Transmisja zakończona"));
    QVERIFY(rig.trace().contains(QStringLiteral("> APPE duzy.prn")));
    QCOMPARE(rig.states(), (QStringList{QStringLiteral("Przesłany"), QStringLiteral("Przesłany"),
                                        QStringLiteral("Przesłany")}));
    for (const QString &path : {first, big, last})
        QVERIFY(OrderRig::contents(rig.orderPath(dir, QFileInfo(path).fileName())) == OrderRig::contents(path));
    QVERIFY(QFile::exists(rig.orderPath(dir, QStringLiteral("koniec.txt"))));
}

QTEST_MAIN(TestFaultsSilentDrop)
#include "tst_faults_silentdrop.moc"
