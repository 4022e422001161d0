/*
 * Runs the FTP client against a scripted server inside one test and collects what the client
 * reports. The handlers wired up by start() fill a list of ended requests, which the waiting
 * methods poll by its length while the event loop turns; start() therefore has to come first, and
 * a test that wants a fresh count clears the list.
 */
#include "ScriptedClient.h"

#include "EventLoop.h"

#include <QTest>

bool ScriptedClient::start(const QHostAddress &address)
{
    srv = std::make_unique<ScriptedFtpServer>();
    if (!srv->start(address))
        return false;
    ftp = std::make_unique<TFtpFullClient>();
    ftp->setHostName(address.toString());
    ftp->setPort(QString::number(srv->port()));
    ftp->setUserName(QStringLiteral("klient"));
    ftp->setPassWord(QStringLiteral("tajne123"));
    onDisplay.set(ftp.get(), &TCustomFtpCli::display, ftp.get(), [this](const QString &msg) {
        if (trace.size() < 50000) // a flooding server must not flood the test
            trace << msg;
    });
    onDone.set(ftp.get(), &TCustomFtpCli::requestDone, ftp.get(),
               [this](TFtpRequest rq, quint16 code) { done.append({rq, code}); });
    return true;
}

bool ScriptedClient::waitDone(int count, int ms) const
{
    return QTest::qWaitFor([&] { return done.size() >= count; }, ms);
}

void ScriptedClient::openConnection()
{
    ftp->OpenAsync();
    QVERIFY(waitDone(1));
    QCOMPARE(done.last().code, quint16(0));
    done.clear();
}

bool ScriptedClient::settled(int ms)
{
    if (!ftp->ControlConnected() && !QTest::qWaitFor([this] { return !srv->controlConnected(); }, ms))
        return false;
    return deliverPosted(3, ms);
}

bool ScriptedClient::markWithCwd(int ms)
{
    const int before = int(done.size());
    srv->reply("250 CWD ok\r\n");
    ftp->setHostDirName(QStringLiteral("znacznik"));
    ftp->CwdAsync();
    // Exactly one new record is accepted: with 2 recorded before, 3 must follow, so a stray second
    // request-done makes the mark fail.
    return waitDone(before + 1, ms) && done.size() == before + 1 && done.last().rq == ftpCwdAsync
           && done.last().code == 0 && srv->commands().last() == QLatin1String(MarkCommand);
}
