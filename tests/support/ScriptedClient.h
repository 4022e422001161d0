#pragma once

#include "ScriptedFtpServer.h"
#include "ftp/FtpClient.h"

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
// its request-done events and the lines of its trace. Tests replace the handlers where they
// want to look closer.
class ScriptedClient
{
public:
    // Starts the server and sets the client up for it; false when the server cannot listen.
    bool start();
    // True once `count` requests have ended, false after `ms`.
    bool waitDone(int count = 1, int ms = 15000) const;
    // Connects (greeting accepted) and forgets that request.
    void openConnection();

    std::unique_ptr<ScriptedFtpServer> srv; // declared first: the client goes first
    std::unique_ptr<TFtpClient> ftp;
    QList<DoneRecord> done;
    QStringList trace;
};
