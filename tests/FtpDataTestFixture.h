#pragma once

// What the data-connection tests share (tst_ftpdata.cpp, tst_ftpactive.cpp): the FTP engine
// against the scripted server, the log-in, local files to upload, and a passive STOR script.
#include "ftp/FtpFullClient.h"
#include "platform/AsyncSocket.h"
#include "platform/ProtocolLogger.h"
#include "support/ScriptedClient.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// A recognisable byte pattern of `n` bytes.
inline QByteArray pattern(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

class FtpDataTestFixture : public QObject
{
protected:
    void init();
    void cleanup();

    void openAndLogin();
    void scriptPassiveStor(const QByteArray &firstReply = "150 Opening data connection\r\n",
                           int finalDelayMs = 0);
    QString writeLocal(const QByteArray &bytes);
    // One plain passive upload of `name` that succeeds: the session has stored a file the old
    // way, so that it may write STOR together with PASV from now on.
    void proveWithUpload(const QString &name);

    std::unique_ptr<ScriptedClient> m_c;
    ScriptedFtpServer *m_srv = nullptr; // m_c's
    TFtpFullClient *m_ftp = nullptr;    // m_c's
    QTemporaryDir m_dir;
    QStringList m_errors;
};

inline void FtpDataTestFixture::init()
{
    m_c = std::make_unique<ScriptedClient>();
    QVERIFY(m_c->start());
    m_srv = m_c->srv.get();
    m_ftp = m_c->ftp.get();
    m_errors.clear();
}

inline void FtpDataTestFixture::cleanup()
{
    m_c.reset();
    m_srv = nullptr;
    m_ftp = nullptr;
}

inline void FtpDataTestFixture::openAndLogin()
{
    m_srv->login();
    QVERIFY(m_ftp->Open());
    QVERIFY(m_ftp->User());
    QVERIFY(m_ftp->Pass());
    m_c->done.clear();
}

inline QString FtpDataTestFixture::writeLocal(const QByteArray &bytes)
{
    static int n = 0;
    const QString path = m_dir.filePath(QStringLiteral("plik%1.prn").arg(++n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

inline void FtpDataTestFixture::proveWithUpload(const QString &name)
{
    m_c->done.clear();
    scriptPassiveStor();
    m_ftp->setLocalFileName(writeLocal(randomBytes(5000, 1)));
    m_ftp->setHostFileName(name);
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    m_c->done.clear();
    m_srv->onDataEof = nullptr;
}

// PASV answered with a 227 for the scripted data port, STOR answered with `firstReply`, and 226
// once the client has ended its data (after `finalDelayMs`).
inline void FtpDataTestFixture::scriptPassiveStor(const QByteArray &firstReply, int finalDelayMs)
{
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    m_srv->reply(firstReply);
    m_srv->onDataEof = [this, finalDelayMs] {
        QTimer::singleShot(finalDelayMs, m_srv, [this] { m_srv->send("226 Transfer complete\r\n"); });
    };
}
