#pragma once

// What the tests of hostile and broken servers share (tst_hostile.cpp: greetings, replies,
// stalls and floods; tst_hostileuploads.cpp: data connections and calls during a request): the
// FTP engine against a scripted server, logged in, and the check that it is ready afterwards.
// Each case must end in a clear error or a correct parse, never report a failure as success,
// keep memory bounded, and leave the component ready for the next request.
#include "ftp/FtpFullClient.h"
#include "platform/AsyncSocket.h"
#include "support/ScriptedClient.h"
#include "support/ScriptedFtpServer.h"

#include <QBuffer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
using Script = std::function<void(ScriptedFtpServer *srv)>;

} // namespace

Q_DECLARE_METATYPE(Script)

class HostileTestFixture : public QObject
{
protected:
    void init();
    void cleanup();

    void openAndLogin();
    // The component is ready: a fresh connection to a good server logs in and answers CWD.
    void checkReadyAfterwards();

    std::unique_ptr<ScriptedClient> m_c;
    ScriptedFtpServer *m_srv = nullptr; // m_c's
    TFtpFullClient *m_ftp = nullptr;    // m_c's
};

inline void HostileTestFixture::init()
{
    m_c = std::make_unique<ScriptedClient>();
    QVERIFY(m_c->start());
    m_srv = m_c->srv.get();
    m_ftp = m_c->ftp.get();
    m_ftp->setTimeout(5);
}

inline void HostileTestFixture::cleanup()
{
    m_c.reset();
    m_srv = nullptr;
    m_ftp = nullptr;
}

inline void HostileTestFixture::openAndLogin()
{
    m_c->openConnection();
    m_srv->login();
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    QTRY_COMPARE(m_c->done.size(), 2);
    m_c->done.clear();
}

inline void HostileTestFixture::checkReadyAfterwards()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_ftp->EngineState() == ftpStIdle || m_ftp->EngineState() == ftpStStepDone
                                 || m_ftp->EngineState() == ftpStClosed,
                             10000);
    if (m_ftp->ControlConnected()) {
        // Still connected: the next command is answered as it should be.
        m_c->done.clear();
        m_srv->reply("250 CWD ok\r\n");
        m_ftp->setHostDirName(QStringLiteral("zamowienia"));
        m_ftp->CwdAsync();
        QVERIFY(m_c->waitDone());
        QCOMPARE(m_c->done.last().rq, ftpCwdAsync);
        QCOMPARE(m_c->done.last().code, quint16(0));
        QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("250 CWD ok"));
        return;
    }
    auto *good = new ScriptedFtpServer(this);
    QVERIFY(good->start());
    good->login();
    good->reply("250 CWD ok\r\n");
    good->reply("221 Goodbye\r\n");
    m_ftp->setPort(QString::number(good->port()));
    QVERIFY(m_ftp->Open());
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    QVERIFY(m_ftp->Cwd());
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("250 CWD ok"));
    QVERIFY(m_ftp->Quit());
    delete good;
}
