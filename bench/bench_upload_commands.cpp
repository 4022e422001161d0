// The cost of one command request, as an order of many small files pays several per file: N
// SIZE requests, each started from the request-done event of the one before, against a server
// given on the command line. Prints the mean time per request.
//
//   bench_upload_commands HOST PORT USER PASSWORD [N]
#include "ftp/FtpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 5) {
        std::fprintf(stderr, "usage: bench_upload_commands HOST PORT USER PASSWORD [N]\n");
        return 2;
    }
    const int n = a.size() > 5 ? a[5].toInt() : 1000;
    TFtpClient ftp;
    ftp.setHostName(a[1]);
    ftp.setPort(a[2]);
    ftp.setUserName(a[3]);
    ftp.setPassWord(a[4]);
    if (!(ftp.Open() && ftp.User() && (ftp.ReplyCode() == 230 || ftp.Pass()))) {
        std::fprintf(stderr, "login failed: %s\n", qPrintable(ftp.ErrorMessage()));
        return 1;
    }
    ftp.setHostFileName(QStringLiteral("no-such-file.prn"));
    int left = n;
    int failures = 0;
    bool finished = false;
    const QMetaObject::Connection onDone =
        QObject::connect(&ftp, &TCustomFtpCli::requestDone, &ftp, [&](TFtpRequest, quint16 code) {
            if (code != 550 && code != 0)
                ++failures;
            if (--left > 0)
                ftp.SizeAsync();
            else
                finished = true;
        });
    QElapsedTimer t;
    t.start();
    ftp.SizeAsync();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double us = t.nsecsElapsed() / 1e3 / n;
    QObject::disconnect(onDone);
    ftp.Quit();
    std::printf("%d SIZE requests: %.1f us per request (%d unexpected codes)\n", n, us, failures);
    return failures == 0 ? 0 : 1;
}
