// Whole orders sent through the real transfer dialog (offscreen) to a local pyftpdlib server,
// against the engine alone and against lftp, interleaved in one run:
//   - one file of 1000 MB: the file's upload inside the order (from its PASV to its 226),
//     against the same upload by the FTP client alone (PASV + STOR from the request to its end);
//   - 1,000 files of 10 KB: the whole order (log-in to end marker), against `lftp mput` of the
//     same files to the same server with ftp:sync-mode off (lftp writing commands without
//     waiting for answers, its fastest);
//   - the same order with one command at a time (Pipelining off, as the deployment file's
//     `Pipelining=off` or a path that cannot take two commands together makes it), against
//     lftp's default `mput` (ftp:sync-mode on: every command waits for the answer before it);
//   - the same order saved as a list file and sent by `zvp --send` (the whole process, without
//     windows), against the same lftp figure.
// Files and the server's root live in /dev/shm when it exists, so that the disk does not count.
// With ZVP_BENCH_DELAY_MS set, every client reaches the server through bench/delayrelay.py on
// 127.0.0.2, which holds the data of every connection for that long in each direction (a link
// with a round trip of twice the delay) and gives every connect its round trip
// (ZVP_BENCH_CONNECT_DELAY=0: it does not, only data is held).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZVP_BUILD_BENCH=ON -DZVP_BUILD_TESTS=OFF
//   cmake --build build-bench --target bench_order && build-bench/bench/bench_order [MB] [files] [rounds]

#include "app/OrderView.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "ftp/FtpClient.h"
#include "order/ListFile.h"
#include "platform/Deployment.h"
#include "settings/SettingsDialog.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

const char *User = "klient";
const char *Password = "demo123";

// A Python helper that prints "PORT <number>" once it listens: the FTP server or the relay.
struct Server
{
    QProcess process;
    quint16 port = 0;

    bool start(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral(ZVP_PYTHON));
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        while (process.waitForReadyRead(15000)) {
            out += process.readAllStandardOutput();
            const auto m = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromLatin1(out));
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        return false;
    }
    ~Server()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

void makeFile(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 done = 0, n = 0; done < size; ++n) {
        block[0] = char(n);
        const qint64 chunk = qMin<qint64>(block.size(), size - done);
        f.write(block.constData(), chunk);
        done += chunk;
    }
}

// The FTP client alone: log in, then time PutAsync of the file from its start to its end.
double engineAlone(const QString &host, quint16 port, const QString &local, const QString &remote)
{
    TFtpClient ftp;
    ftp.setHostName(host);
    ftp.setPort(QString::number(port));
    ftp.setUserName(QString::fromLatin1(User));
    ftp.setPassWord(QString::fromLatin1(Password));
    if (!ftp.Open() || !ftp.User() || !ftp.Pass() || !ftp.SetBinaryType())
        qFatal("engine alone: cannot log in");
    ftp.setPassiveMode(true);
    ftp.setLocalFileName(local);
    ftp.setHostFileName(remote);
    QEventLoop loop;
    int code = -1;
    const QMetaObject::Connection onDone =
        QObject::connect(&ftp, &TCustomFtpCli::requestDone, &loop, [&](TFtpRequest, quint16 err) {
            code = err;
            loop.quit();
        });
    QElapsedTimer t;
    t.start();
    ftp.PutAsync();
    loop.exec();
    const double s = t.nsecsElapsed() / 1e9;
    QObject::disconnect(onDone);
    if (code != 0)
        qFatal("engine alone: upload failed (%d)", code);
    ftp.Quit();
    return s;
}

// The dialog that sends the orders and the settings it sends them with.
TransferDialog *Transfer = nullptr;
TSettings Settings = TSettings::Defaults();

struct OrderTimes
{
    double whole = 0;  // RunTransfer, from the call to the dialog's end
    double cpu = 0;    // processor time of this program (not the server's) during the order
    double upload = 0; // from the first file's SIZE to the 226 of its STOR (one-file orders)
};

// One order through the transfer dialog, answered as a user would (OK at the end).
OrderTimes sendOrder(const QStringList &paths, const QString &firstName)
{
    OrderModel list;
    QPlainTextEdit note;
    note.setPlainText(QStringLiteral("Zamówienie testowe"));
    for (const QString &p : paths)
        if (!AddFileToList(list, p, stPrepared, nullptr))
            qFatal("not added: %s", qPrintable(p));

    OrderTimes times;
    QElapsedTimer clock;
    qint64 uploadStart = -1, uploadEnd = -1, lastPasv = -1;
    bool inStor = false;
    // Listens along with the dialog's own trace, which comes first; gone again after the order.
    const QMetaObject::Connection timing =
        QObject::connect(Transfer->Sender, &TOrderSender::trace, Transfer, [&](const QString &m) {
            static const bool dump = qEnvironmentVariableIsSet("ZVP_BENCH_TRACE");
            if (dump)
                std::printf("%9.3f %s\n", clock.nsecsElapsed() / 1e6, qPrintable(m));
            // Like the engine-alone figure: from the PASV (EPSV) of the file's upload to its 226.
            if (m == QLatin1String("> PASV") || m == QLatin1String("> EPSV"))
                lastPasv = clock.nsecsElapsed();
            else if (uploadStart < 0 && m == QStringLiteral("> STOR ") + firstName) {
                uploadStart = lastPasv;
                inStor = true;
            }
            else if (inStor && uploadEnd < 0 && m.startsWith(QStringLiteral("< 226")))
                uploadEnd = clock.nsecsElapsed();
        });
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [] {
        if (Transfer->isVisible() && Transfer->Przerwij->isEnabled()
            && Transfer->Przerwij->text() == QLatin1String("OK"))
            Transfer->Przerwij->click();
    });
    driver.start(5);
    const std::clock_t cpuStart = std::clock();
    clock.start();
    SendList(*Transfer, Settings, list, &note);
    times.whole = clock.nsecsElapsed() / 1e9;
    times.cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    QObject::disconnect(timing);
    for (int i = 0; i < list.Count(); ++i)
        if (list.Entry(i).State != stSent)
            qFatal("order not sent: %s", qPrintable(Transfer->StatusText()));
    if (uploadStart >= 0 && uploadEnd > uploadStart)
        times.upload = (uploadEnd - uploadStart) / 1e9;
    return times;
}

// The same order saved as a list file and sent by the program without windows: the whole
// process, from its start to its end. The program reads the settings this benchmark stored (its
// XDG_CONFIG_HOME is ours).
double sendCommand(const QStringList &paths, const QString &listFile)
{
    QList<TOrderEntry> entries;
    for (const QString &p : paths)
        entries.append(TOrderEntry{p, 0, stPrepared});
    if (!WriteListFile(entries, listFile, QString()))
        qFatal("cannot write %s", qPrintable(listFile));
    QProcess zvp;
    zvp.setProgram(QStringLiteral(ZVP_BINARY_DIR "/zvp"));
    zvp.setArguments({QStringLiteral("--send"), listFile});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    zvp.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    zvp.start();
    if (!zvp.waitForFinished(600000) || zvp.exitStatus() != QProcess::NormalExit || zvp.exitCode() != 0)
        qFatal("zvp --send failed: %s", zvp.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

// lftp's mput. With ftp:sync-mode off (its fastest) it writes commands without waiting for the
// answers; on (its default) every command waits for the answer to the one before.
double lftpMput(const QString &host, quint16 port, const QString &folder, const QString &remoteDir, bool syncMode)
{
    QProcess lftp;
    const QString script = QStringLiteral(
        "set ftp:passive-mode on; set ftp:sync-mode %7; set cmd:fail-exit yes; set net:max-retries 1; "
        "open -u %1,%2 -p %3 %6; mkdir -p %4; cd %4; lcd %5; mput *.bin; quit")
        .arg(QString::fromLatin1(User), QString::fromLatin1(Password)).arg(port)
        .arg(remoteDir, folder, host, syncMode ? QStringLiteral("on") : QStringLiteral("off"));
    QElapsedTimer t;
    t.start();
    lftp.start(QStringLiteral("lftp"), {QStringLiteral("-c"), script});
    if (!lftp.waitForFinished(600000) || lftp.exitCode() != 0)
        qFatal("lftp failed: %s", lftp.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings go to a store of this run's own, which `zvp --send` reads too.
    QTemporaryDir config;
    if (!config.isValid())
        qFatal("no settings folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int smallFiles = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;

    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/zvp-bench-XXXXXX")
                                                                   : QDir::tempPath() + QStringLiteral("/zvp-bench-XXXXXX");
    QTemporaryDir work(base);
    if (!work.isValid())
        qFatal("no work folder");
    QDir(work.path()).mkpath(QStringLiteral("local/small"));
    QDir(work.path()).mkpath(QStringLiteral("server"));
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));

    Server server;
    if (!server.start({QStringLiteral(ZVP_SOURCE_DIR "/scripts/ftpserver.py"), QStringLiteral("--root"),
                       work.filePath(QStringLiteral("server")), QStringLiteral("--quiet")}))
        qFatal("pyftpdlib did not start");
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = server.port;
    Server relay;
    const int delayMs = qEnvironmentVariableIntValue("ZVP_BENCH_DELAY_MS");
    if (delayMs > 0) {
        QStringList relayArgs{QStringLiteral(ZVP_SOURCE_DIR "/bench/delayrelay.py"), QStringLiteral("--server-port"),
                              QString::number(server.port), QStringLiteral("--delay-ms"), QString::number(delayMs)};
        // ZVP_BENCH_CONNECT_DELAY=0: connects cost no round trip (only data is held), as in
        // figures from before the relay played them.
        if (qEnvironmentVariable("ZVP_BENCH_CONNECT_DELAY") == QLatin1String("0"))
            relayArgs << QStringLiteral("--no-connect-delay");
        if (!relay.start(relayArgs))
            qFatal("the relay did not start");
        host = QStringLiteral("127.0.0.2");
        port = relay.port;
        std::printf("through a relay that delays each direction by %d ms\n", delayMs);
    }

    Settings = TSettings::Defaults();
    Settings.Company = QStringLiteral("Benchmark");
    Settings.Email = QStringLiteral("bench@example.pl");
    Settings.Ftp1 = host;
    Settings.Ftp2 = host;
    Settings.Login = QString::fromLatin1(User);
    Settings.Password = QString::fromLatin1(Password);
    Settings.Port = QString::number(port);
    Settings.Trace = false;
    Settings.SaveToStore();
    FileExistsDialog exists;
    TransferDialog transfer;
    transfer.setExistsDialog(&exists);
    Transfer = &transfer;

    const QString big = work.filePath(QStringLiteral("local/big.bin"));
    makeFile(big, qint64(megabytes) << 20, 1);
    QStringList small;
    for (int i = 0; i < smallFiles; ++i) {
        small << work.filePath(QStringLiteral("local/small/f%1.bin").arg(i, 4, 10, QLatin1Char('0')));
        makeFile(small.last(), 10 * 1024, quint32(i + 2));
    }

    std::vector<double> engine, orderUpload, orderWhole, many, manyCpu, lftp, command, oneAtATime, lftpSync;
    for (int r = 0; r < rounds; ++r) {
        // Each large upload goes to an empty server folder, and the two take turns at going
        // first: a tmpfs that has just taken 1000 MB may take the next 1000 MB much more slowly
        // (seen as a third of the speed), whichever client sends it.
        const auto clearServer = [&work] {
            QDir(work.filePath(QStringLiteral("server"))).removeRecursively();
            QDir(work.path()).mkpath(QStringLiteral("server"));
        };
        OrderTimes one;
        for (int turn = 0; turn < 2; ++turn) {
            clearServer();
            if ((turn + r) % 2 == 0)
                engine.push_back(engineAlone(host, port, big, QStringLiteral("alone-%1.bin").arg(r)));
            else
                one = sendOrder({big}, QStringLiteral("big.bin"));
        }
        clearServer();
        orderUpload.push_back(one.upload);
        orderWhole.push_back(one.whole);
        const OrderTimes order = sendOrder(small, QStringLiteral("f0000.bin"));
        many.push_back(order.whole);
        manyCpu.push_back(order.cpu);
        command.push_back(sendCommand(small, work.filePath(QStringLiteral("local/zestaw.zvk"))));
        lftp.push_back(lftpMput(host, port, work.filePath(QStringLiteral("local/small")),
                                QStringLiteral("lftp-%1").arg(r), false));
        Settings.Pipelining = false;
        oneAtATime.push_back(sendOrder(small, QStringLiteral("f0000.bin")).whole);
        Settings.Pipelining = true;
        lftpSync.push_back(lftpMput(host, port, work.filePath(QStringLiteral("local/small")),
                                    QStringLiteral("lftp-sync-%1").arg(r), true));
        // Keep the server's tmpfs from filling up.
        QDir(work.filePath(QStringLiteral("server"))).removeRecursively();
        QDir(work.path()).mkpath(QStringLiteral("server"));
    }

    const double mb = megabytes;
    const double engineMBs = mb / median(engine);
    const double orderMBs = mb / median(orderUpload);
    std::printf("%-52s %12s %12s %8s\n", "benchmark (median of rounds)", "ZVP", "peer", "ratio");
    std::printf("%-52s %9.1f MB/s %9.1f MB/s %7.2f\n",
                qPrintable(QStringLiteral("order of one %1 MB file: upload vs engine alone").arg(megabytes)),
                orderMBs, engineMBs, orderMBs / engineMBs);
    std::printf("%-52s %10.2f s %12s\n",
                qPrintable(QStringLiteral("order of one %1 MB file: whole dialog").arg(megabytes)),
                median(orderWhole), "");
    std::printf("%-52s %10.2f s %10.2f s %7.2f\n",
                qPrintable(QStringLiteral("order of %1 files of 10 KB vs lftp mput").arg(smallFiles)),
                median(many), median(lftp), median(many) / median(lftp));
    std::printf("%-52s %9.2f ms %9.2f ms\n", "  per file", median(many) * 1000 / smallFiles,
                median(lftp) * 1000 / smallFiles);
    std::printf("%-52s %9.2f ms\n", "  processor time of ZVP per file", median(manyCpu) * 1000 / smallFiles);
    std::printf("%-52s %10.2f s %10.2f s %7.2f\n",
                qPrintable(QStringLiteral("zvp --send of %1 files of 10 KB vs lftp mput").arg(smallFiles)),
                median(command), median(lftp), median(command) / median(lftp));
    std::printf("%-52s %10.2f s %10.2f s %7.2f\n",
                qPrintable(QStringLiteral("order of %1 files of 10 KB one at a time vs lftp sync mput").arg(smallFiles)),
                median(oneAtATime), median(lftpSync), median(oneAtATime) / median(lftpSync));
    return 0;
}
