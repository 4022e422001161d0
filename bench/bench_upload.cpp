// Upload throughput and memory of the FTP engine alone: one file, STOR in passive mode, to a
// server given on the command line. Prints the bytes, the seconds from the PASV request to the
// request-done event, the rate and the peak resident memory of the process.
//
//   bench_upload HOST PORT USER PASSWORD FILE [REMOTE-NAME]
//
// With ZVP_TLS_FINGERPRINT set (the server certificate's SHA-256, hex) the session is explicit
// FTP over TLS, the server accepted by that fingerprint.
//
// bench/run starts the servers and compares the engine with other FTP clients.
#include "ftp/FtpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "platform/Deployment.h"

#include <cstdio>

static long peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 6) {
        std::fprintf(stderr, "usage: bench_upload HOST PORT USER PASSWORD FILE [REMOTE-NAME]\n");
        return 2;
    }
    TFtpClient ftp;
    ftp.setHostName(a[1]);
    ftp.setPort(a[2]);
    ftp.setUserName(a[3]);
    ftp.setPassWord(a[4]);
    ftp.setTimeout(60);
    if (!qEnvironmentVariableIsEmpty("ZVP_TLS_FINGERPRINT")) {
        ftp.setSecureMode(ftpSecureExplicitTls);
        ftp.setTlsFingerprint(zvp::Deployment::ParseFingerprint(qEnvironmentVariable("ZVP_TLS_FINGERPRINT")));
    }
    bool ok = ftp.Open() && ftp.User() && (ftp.ReplyCode() == 230 || ftp.Pass()) && ftp.SetBinaryType();
    if (!ok) {
        std::fprintf(stderr, "login failed: %s\n", qPrintable(ftp.ErrorMessage()));
        return 1;
    }
    ftp.setPassiveMode(true);
    if (qEnvironmentVariableIsSet("ZVP_BLOCK"))
        ftp.setUploadBlockSize(qEnvironmentVariableIntValue("ZVP_BLOCK"));
    ftp.setLocalFileName(a[5]);
    ftp.setHostFileName(a.size() > 6 ? a[6] : QFileInfo(a[5]).fileName());
    int code = -1;
    QObject::connect(&ftp, &TCustomFtpCli::requestDone, &ftp, [&code](TFtpRequest, quint16 c) { code = c; });
    QElapsedTimer t;
    t.start();
    ftp.PutAsync();
    while (code < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double secs = t.nsecsElapsed() / 1e9;
    const qint64 bytes = ftp.TransferredBytes();
    ftp.Quit();
    if (code != 0) {
        std::fprintf(stderr, "upload failed: %d %s\n", code, qPrintable(ftp.ErrorMessage()));
        return 1;
    }
    std::printf("engine bytes=%lld seconds=%.3f MBps=%.1f peak_rss_kb=%ld\n", static_cast<long long>(bytes),
                secs, bytes / 1048576.0 / secs, peakRssKb());
    return 0;
}
