#pragma once

#include "EventLoop.h"
#include "ScriptedFtpServer.h"
#include "SingleHandler.h"
#include "ftp/FtpFullClient.h"

#include <QList>
#include <QStringList>

#include <memory>

// One request-done event of the client.
struct DoneRecord
{
    TFtpRequest rq;
    quint16 code;
};

// The FTP client pointed at a scripted server on loopback (login klient / tajne123), recording
// its request-done events and the lines of its trace. Tests replace the handlers (onDone,
// onDisplay) where they want to look closer.
class ScriptedClient
{
public:
    // Starts the server (on `address`) and sets the client up for it; false when the server
    // cannot listen.
    bool start(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // True once `count` requests have ended, false after `ms`.
    bool waitDone(int count = 1, int ms = 15000) const;
    // Connects (greeting accepted) and forgets that request.
    void openConnection();

    // For the checks that nothing more happened after a request ended. settled(): where the
    // client has let go of the control connection, the server has seen it closed (a late reply
    // can reach nobody), and what is queued by then has been delivered (deliverPosted), so a
    // second request-done, a command or a data connection that the end set off would be there.
    // False when that did not come within `ms`.
    bool settled(int ms = 10000);
    // A CWD that the server answers at once, as a mark on a control connection that stays open:
    // what the client wrote before it has reached the server, and what the engine posted before
    // it (a request-done) has been delivered, by the time its own request-done comes. True when
    // that was the next request-done and a success; the server's transcript then ends with
    // MarkCommand.
    bool markWithCwd(int ms = 15000);
    static constexpr const char *MarkCommand = "CWD znacznik";

    std::unique_ptr<ScriptedFtpServer> srv; // declared first: the client goes first
    std::unique_ptr<TFtpFullClient> ftp; // every request, not only an order's
    QList<DoneRecord> done;
    QStringList trace;
    // The client's handlers of requestDone (into `done`) and display (into `trace`), gone before
    // the client and what they record.
    SingleHandler onDone;
    SingleHandler onDisplay;
};
