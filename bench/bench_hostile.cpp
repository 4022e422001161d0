// Peak memory of one whole order through the transfer dialog (offscreen) against a real FTP
// server (pyftpdlib) that misbehaves in one way (scripts/ftpserver.py --fault), or not at all:
//   bench_hostile none|FAULT [MB]
// prints "peak_rss_kb=<n> status=<the dialog's last status>". One order per process, so that the
// peak belongs to that order alone. FAULT names the order's file as b.bin, e.g.
// "dataflood:b.bin" (bytes sent back on the upload's data connection) or "ctlflood:STOR b.bin"
// (reply lines without end on the control connection).

#include "app/OrderView.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "ftp/FtpClient.h"
#include "platform/Deployment.h"
#include "settings/SettingsDialog.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString fault = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("none");
    const int megabytes = argc > 2 ? QByteArray(argv[2]).toInt() : 46;

    QTemporaryDir work(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/zvp-hostile-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/zvp-hostile-XXXXXX"));
    if (!work.isValid())
        qFatal("no work folder");
    QDir(work.path()).mkpath(QStringLiteral("server"));
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));

    QProcess server;
    QStringList args{QStringLiteral(ZVP_SOURCE_DIR "/scripts/ftpserver.py"), QStringLiteral("--root"),
                     work.filePath(QStringLiteral("server")), QStringLiteral("--quiet")};
    if (fault != QLatin1String("none"))
        args << QStringLiteral("--fault") << fault;
    server.start(QStringLiteral(ZVP_PYTHON), args);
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
    settings.Trace = true;
    FileExistsDialog exists;
    TransferDialog transfer;
    transfer.setExistsDialog(&exists);
    TransferDialog *Transfer = &transfer;

    const QString path = work.filePath(QStringLiteral("b.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        const QByteArray block(1 << 20, 'b');
        for (int i = 0; i < megabytes; ++i)
            f.write(block);
    }
    OrderModel list;
    QPlainTextEdit note;
    if (!AddFileToList(list, path, stPrepared, nullptr))
        qFatal("not added");

    // Answers as a user would: OK on every box, the dialog's button once the order has ended.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [Transfer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            box->accept();
            return;
        }
        const QString caption = Transfer->Przerwij->text();
        if (Transfer->isVisible() && Transfer->Przerwij->isEnabled()
            && (caption == QLatin1String("OK") || caption == QLatin1String("Zamknij")))
            Transfer->Przerwij->click();
    });
    driver.start(5);
    SendList(*Transfer, settings, list, &note);
    const QString status = Transfer->StatusText();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kb=%ld status=%s\n", usage.ru_maxrss, qPrintable(status));
    server.kill();
    server.waitForFinished(5000);
    return 0;
}
