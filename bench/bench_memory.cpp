// Peak memory of one whole order of many small files, sent as a customer sends it, to a local
// pyftpdlib server (scripts/ftpserver.py) with the trace off:
//   bench_memory windows FILES [KB [ORDERS]]
//       the program's own windows (main window, settings, transfer and file-exists dialogs;
//       offscreen unless QT_QPA_PLATFORM says otherwise): the list file is opened as
//       `zvp LIST.zvk` opens it, "Wyślij" is chosen, OK is clicked at the end; the peak is this
//       process's own (VmHWM). ORDERS > 1 sends the same list again, as a new order, that many
//       times in the same windows, with a line per order, to show what stays from one to the next
//   bench_memory send FILES [KB]
//       the same list sent by `zvp --send LIST.zvk --quiet`; the peak is that process's own, as
//       its parent learns it (wait4). ZVP_BENCH_PREFIX runs it under another program, e.g.
//       ZVP_BENCH_PREFIX="heaptrack -o /tmp/send" (the peak is then that program's)
// Each run is one order in a process of its own, to a server and a settings store of its own,
// so that the peak belongs to that order alone; every file must reach the server whole. Prints:
//   peak_rss_kb=<n> files=<n> seconds=<s> status=<the dialog's last status, or zvp's exit code>
// FILES files of KB KB each (1 by default) live in /dev/shm where it exists, as does the
// server's root: neither counts in the peak. bench/run memory compares 10,000 files with 100.

#include "app/Startup.h"
#include "order/ListFile.h"
#include "platform/Deployment.h"
#include "settings/Settings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// The peak resident size of this process so far (VmHWM), in KB.
long OwnPeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QRegularExpression hwm(QStringLiteral("^VmHWM:\\s*(\\d+) kB"), QRegularExpression::MultilineOption);
        const auto m = hwm.match(QString::fromLatin1(status.readAll()));
        if (m.hasMatch())
            return m.captured(1).toLong();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `program` (looked up in PATH) with `args`, waits for it, and gives its exit code and its own peak resident
// size (ru_maxrss of that child alone, in KB); -1 when it did not run or end normally.
int RunMeasured(const QByteArray &program, const QList<QByteArray> &args, long &peakKb)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.constData()));
    for (const QByteArray &a : args)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.constData(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int files = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    const int kilobytes = argc > 3 ? QByteArray(argv[3]).toInt() : 1;
    const int orders = argc > 4 ? QByteArray(argv[4]).toInt() : 1;
    if ((mode != "windows" && mode != "send") || files <= 0 || kilobytes <= 0 || orders <= 0) {
        std::fputs("usage: bench_memory windows|send FILES [KB [ORDERS]]\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings go to a store of this run's own, which `zvp --send` reads too.
    QTemporaryDir config;
    if (!config.isValid())
        qFatal("no settings folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    QApplication app(argc, argv);
    SetUpApplication(app); // as the program names itself (its settings) and speaks Polish
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));

    QTemporaryDir work(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/zvp-memory-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/zvp-memory-XXXXXX"));
    if (!work.isValid())
        qFatal("no work folder");
    QDir(work.path()).mkpath(QStringLiteral("local"));
    QDir(work.path()).mkpath(QStringLiteral("server"));

    QProcess server;
    server.start(QStringLiteral(ZVP_PYTHON), {QStringLiteral(ZVP_SOURCE_DIR "/scripts/ftpserver.py"), QStringLiteral("--root"),
                                             work.filePath(QStringLiteral("server")), QStringLiteral("--quiet")});
    quint16 port = 0;
    QByteArray out;
    while (!port && server.waitForReadyRead(15000)) {
        out += server.readAllStandardOutput();
        const auto m = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromLatin1(out));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
    }
    if (!port)
        qFatal("pyftpdlib did not start");

    TSettings settings = TSettings::Defaults();
    settings.Company = QStringLiteral("Benchmark");
    settings.Email = QStringLiteral("bench@example.pl");
    settings.Ftp1 = QStringLiteral("127.0.0.1");
    settings.Ftp2 = QStringLiteral("127.0.0.1");
    settings.Login = QStringLiteral("klient");
    settings.Password = QStringLiteral("demo123");
    settings.Port = QString::number(port);
    settings.Trace = false;
    settings.SaveToStore();

    // The order as a saved list: FILES files of varied content. What this takes is given back
    // before the order starts.
    const QString listFile = work.filePath(QStringLiteral("zestaw.zvk"));
    {
        QList<TOrderEntry> entries;
        QByteArray block(kilobytes * 1024, Qt::Uninitialized);
        for (int i = 0; i < files; ++i) {
            const QString path = work.filePath(QStringLiteral("local/f%1.bin").arg(i, 5, 10, QLatin1Char('0')));
            for (qsizetype b = 0; b < block.size(); ++b)
                block[b] = char((i * 131 + b * 7) & 0xff);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
                qFatal("cannot write %s", qPrintable(path));
            entries.append(TOrderEntry{path, 0, stPrepared});
        }
        if (!WriteListFile(entries, listFile, QString()))
            qFatal("cannot write %s", qPrintable(listFile));
    }

    long peakKb = 0;
    QString status;
    QElapsedTimer clock;
    if (mode == "send") {
        clock.start();
        QList<QByteArray> command = qgetenv("ZVP_BENCH_PREFIX").split(' ');
        command.removeAll(QByteArray());
        command << QByteArrayLiteral(ZVP_BINARY_DIR "/zvp") << QByteArrayLiteral("--send") << QFile::encodeName(listFile)
                << QByteArrayLiteral("--quiet");
        const QByteArray program = command.takeFirst();
        const int code = RunMeasured(program, command, peakKb);
        status = QStringLiteral("exit %1").arg(code);
        if (code != 0) {
            std::printf("peak_rss_kb=%ld files=%d seconds=%.2f status=%s\n", peakKb, files, clock.elapsed() / 1000.0,
                        qPrintable(status));
            return 1;
        }
    } else {
        ProgramWindows windows;
        windows.start();
        windows.mainWindow.LoadList(listFile);
        // Answers as a customer would: OK on every box, the dialog's button once the order has
        // ended.
        TransferDialog *transfer = &windows.transfer;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [transfer] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                box->accept();
                return;
            }
            const QString caption = transfer->Przerwij->text();
            if (transfer->isVisible() && transfer->Przerwij->isEnabled()
                && (caption == QLatin1String("OK") || caption == QLatin1String("Zamknij")))
                transfer->Przerwij->click();
        });
        driver.start(5);
        clock.start();
        for (int n = 1; n <= orders; ++n) {
            if (n > 1) {
                windows.mainWindow.LoadList(listFile); // the same files, as a new order
                QDir(work.filePath(QStringLiteral("server/zamowienia"))).removeRecursively();
            }
            windows.mainWindow.MenuCommand(QStringLiteral("Wyslij"))->trigger();
            status = transfer->StatusText();
            peakKb = OwnPeakKb();
            if (status != QStringLiteral("Transmisja zakończona")) {
                std::printf("peak_rss_kb=%ld files=%d seconds=%.2f status=%s\n", peakKb, files,
                            clock.elapsed() / 1000.0, qPrintable(status));
                return 1;
            }
            if (orders > 1)
                std::printf("order %d: peak_rss_kb=%ld\n", n, peakKb);
        }
    }
    // Every file must have arrived whole, or the figure would belong to a shorter order.
    QDir ordersDir(work.filePath(QStringLiteral("server/zamowienia")));
    const QStringList dirs = ordersDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const qsizetype arrived = dirs.size() == 1 ? QDir(ordersDir.filePath(dirs.first())).entryList(QDir::Files).size() : 0;
    if (arrived != files + 2) // with start.txt and koniec.txt
        qFatal("%lld files on the server, not %d", qlonglong(arrived), files + 2);
    std::printf("peak_rss_kb=%ld files=%d seconds=%.2f status=%s\n", peakKb, files, clock.elapsed() / 1000.0,
                qPrintable(status));
    server.kill();
    server.waitForFinished(5000);
    return 0;
}
