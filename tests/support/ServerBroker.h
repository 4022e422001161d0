#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The test programs built for Windows run under Wine, where a Linux program that they start
// themselves never delivers its output and cannot be ended. Their servers (pyftpdlib) and
// helper programs (openssl) are therefore started on the Linux side by a small broker
// (tests/windows/broker.py), which the Wine test wrapper starts and names in the environment
// variable ZVP_TEST_BROKER ("127.0.0.1:PORT"). One connection per test program, kept open for the
// program's life: the broker ends every process the program had it start once the connection
// closes, however the program ended. The support classes (PyFtpServer, TlsFiles) use it on
// Windows; their interface stays the same as on Linux.
//
// Windows only; on Linux nothing here is compiled.
#ifdef Q_OS_WIN
namespace ServerBroker {

// Why the broker cannot be reached (no ZVP_TEST_BROKER, nobody answers), or empty.
QString unavailable();

// Sends one request (a JSON object with "op") and waits up to `timeoutMs` for its answer; on
// failure an answer {"ok": false, "error": "..."}.
QJsonObject call(const QJsonObject &request, int timeoutMs = 60000);

// Starts `program` with `arguments` on the Linux side, its standard error appended to the
// Linux file `stderrFile` (none when empty); waits up to `timeoutMs` for a line of its standard
// output that matches `readyPattern` and returns its first captured group in `*captured`.
// The process id on the broker's side in `*id`, the Linux process id in `*pid`. False (with
// the reason and what the program wrote in `*why`) when it did not get there.
bool start(const QString &program, const QStringList &arguments, const QString &stderrFile,
           const QString &readyPattern, int timeoutMs, int *id, qint64 *pid, QString *captured,
           QString *why);
// Ends a process started by start(): SIGKILL (or SIGTERM, then SIGKILL after 5 s), waits for it.
void stop(int id, bool terminate = false);
// Runs `program` with `arguments` in the Linux folder `workingDir` to its end (at most
// `timeoutMs`); its exit code (-1 when it did not end normally) and its output (both channels).
int run(const QString &program, const QStringList &arguments, const QString &workingDir,
        int timeoutMs, QByteArray *output);
// Whether Linux process `pid` has the Linux file `path` open.
bool holdsOpen(qint64 pid, const QString &path);

// Whether this program runs under Wine (its ntdll names Wine's version), not on Windows.
bool underWine();

// The Linux path of a Windows path under Wine: Z:\tmp\x is /tmp/x, another drive goes through
// the prefix's dosdevices folder ($WINEPREFIX/dosdevices/c:/...). A path that is not absolute
// is made absolute first. A string that is no Windows path is returned as it is.
QString linuxPath(const QString &windowsPath);
// Every argument that is an absolute Windows path, translated with linuxPath(); the rest as is.
QStringList linuxArguments(const QStringList &arguments);

} // namespace ServerBroker
#endif
