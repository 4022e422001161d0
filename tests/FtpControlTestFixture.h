#pragma once

// What the control-connection tests share (tst_ftpcontrol.cpp, tst_ftpcontrolsafety.cpp): the
// FTP engine against the scripted server, its request-done events recorded (each checked to
// come from the event loop with the component ready), and the log-in.
#include "ftp/FtpFullClient.h"
#include "platform/AsyncSocket.h"
#include "support/ScriptedClient.h"
#include "support/ScriptedFtpServer.h"

#include <QBuffer>
#include <QtTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
// Windows 10 (1709) has the keep-alive times as socket options too; MinGW's headers do not
// name them yet (ws2ipdef.h of the Windows SDK: TCP_KEEPALIVE is the idle time).
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

class FtpControlTestFixture : public QObject
{
protected:
    void init();
    void cleanup();

    void openAndLogin();

    std::unique_ptr<ScriptedClient> m_c;
    ScriptedFtpServer *m_srv = nullptr; // m_c's
    TFtpFullClient *m_ftp = nullptr;    // m_c's
    QStringList m_errors;
};

inline void FtpControlTestFixture::init()
{
    m_c = std::make_unique<ScriptedClient>();
    QVERIFY(m_c->start());
    m_srv = m_c->srv.get();
    m_ftp = m_c->ftp.get();
    m_errors.clear();
    // In place of the client's own recorder, which would record every end a second time.
    m_c->onDone.set(m_ftp, &TCustomFtpCli::requestDone, this, [this](TFtpRequest rq, quint16 code) {
        QCOMPARE(sender(), m_ftp);
        // Delivered from the event loop, with the component already ready for the next one.
        QCOMPARE(m_ftp->EngineState(), ftpStIdle);
        m_c->done.append({rq, code});
    });
}

inline void FtpControlTestFixture::cleanup()
{
    m_c.reset();
    m_srv = nullptr;
    m_ftp = nullptr;
}

inline void FtpControlTestFixture::openAndLogin()
{
    m_srv->login();
    QVERIFY(m_ftp->Open());
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    QTest::qWait(0);
    m_c->done.clear();
}
