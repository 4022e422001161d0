// The data connection and uploads against the scripted server: what the engine does with odd or
// hostile passive replies, refused transfers, replies and closes in either order, cancelling
// and aborting, resume positions and the bandwidth limiter.
// Active mode is in tst_ftpactive.cpp.
#include "FtpDataTestFixture.h"

#include "ftp/FtpClient.h"
#include "platform/AsyncSocket.h"
#include "platform/ProtocolLogger.h"
#include "support/ScriptedClient.h"
#include "support/ScriptedFtpServer.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestFtpData : public FtpDataTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init() { FtpDataTestFixture::init(); }
    void cleanup() { FtpDataTestFixture::cleanup(); }

    void passiveReplyNamingAnotherHost();
    void badPassiveReplies_data();
    void badPassiveReplies();
    void storeRefused_data();
    void storeRefused();
    void finalReplyAndCloseInEitherOrder_data();
    void finalReplyAndCloseInEitherOrder();
    void dataConnectionRefused();
    void readyToTransmitCancels();
    void abortInFirstProgressEvent();
    void resumePositions_data();
    void resumePositions();
    void localFileMissing();
    void grownBlocksMeetASlowServer_data();
    void grownBlocksMeetASlowServer();
    void serverClosesDataEarly();
    void bandwidthLimiter_data();
    void bandwidthLimiter();
    void statisticsText_data();
    void statisticsText();

};

// ---- Passive replies ---------------------------------------------------------------------

// The reply names another host: the data connection still goes to the server itself.
void TestFtpData::passiveReplyNamingAnotherHost()
{
    openAndLogin();
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply("10,20,30,40")); });
    m_srv->reply("150 Opening\r\n");
    m_srv->onDataEof = [this] { m_srv->send("226 Transfer complete\r\n"); };
    const QByteArray data = pattern(100000);
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(data));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_srv->dataConnections(), 1);
    QCOMPARE(m_srv->dataReceived(), data);
    QVERIFY2(!m_c->trace.filter(QStringLiteral("10.20.30.40")).isEmpty(), qPrintable(m_c->trace.join('\n')));
    QCOMPARE(m_srv->commands(), (QStringList{"USER klient", "PASS tajne123", "PASV", "STOR plik.prn"}));
}

void TestFtpData::badPassiveReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("fits"); // a reply PASV can have (else: out of step, the session dropped)
    // Read as RFC 1123 allows, but naming a port nobody listens on: STOR has left while the
    // connection was being made, and the server gives up waiting for it.
    QTest::newRow("no parentheses") << QByteArray("227 Entering Passive Mode 127,0,0,1,20,1\r\n") << true;
    // A 227 without a usable address and port.
    QTest::newRow("no numbers") << QByteArray("227 Entering Passive Mode\r\n") << true;
    QTest::newRow("five numbers") << QByteArray("227 Entering Passive Mode (127,0,0,1,20)\r\n") << true;
    QTest::newRow("number above 255") << QByteArray("227 Entering Passive Mode (127,0,0,1,256,1)\r\n") << true;
    QTest::newRow("port byte 300") << QByteArray("227 (127,0,0,1,300,1)\r\n") << true;
    QTest::newRow("port 0") << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0)\r\n") << true;
    QTest::newRow("not numbers") << QByteArray("227 Entering Passive Mode (a,b,c,d,e,f)\r\n") << true;
    QTest::newRow("negative") << QByteArray("227 Entering Passive Mode (127,0,0,1,-1,5)\r\n") << true;
    // Anything but a 227: a refusal, no reply code at all, or another command's answer.
    QTest::newRow("PASV answered 200") << QByteArray("200 PASV ok\r\n") << false;
    QTest::newRow("PASV answered 502") << QByteArray("502 Command not implemented\r\n") << true;
    QTest::newRow("PASV answered 150") << QByteArray("150 ok\r\n") << false;
    QTest::newRow("PASV answered 999") << QByteArray("999 what\r\n") << true;
}

void TestFtpData::badPassiveReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, fits);
    openAndLogin();
    // A data port is listening, so a connection attempt would be seen.
    m_srv->passiveReply();
    m_srv->reply(reply);
    const bool storSent = QByteArray(QTest::currentDataTag()) == "no parentheses";
    if (storSent)
        m_srv->reply("425 Can't open data connection\r\n");
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(pattern(1000)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QVERIFY(m_c->done.last().code != 0);
    QVERIFY(!m_ftp->ErrorMessage().isEmpty());
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
    const QString lastOfTheUpload = storSent ? QStringLiteral("STOR plik.prn") : QStringLiteral("PASV");
    if (!fits) {
        // The replies are out of step: the session is dropped and nothing more is written.
        QCOMPARE(m_ftp->LastFailure(), ftpFailOutOfStep);
        QVERIFY(!m_ftp->ControlConnected());
        // Once the server has seen the close, and what the end set off has been delivered.
        QVERIFY(m_c->settled());
        QCOMPARE(m_srv->dataConnections(), 0);
        QCOMPARE(m_srv->commands().last(), lastOfTheUpload);
        QCOMPARE(m_c->done.size(), 1);
        QCOMPARE(m_srv->commands().size(), 3);
        return;
    }
    // The session survives the refused upload: the next command is answered as it should be.
    // Once it is, whatever the upload's end set off has come before it: no data connection, no
    // command between, no second request-done.
    QVERIFY(m_ftp->ControlConnected());
    m_srv->reply("250 CWD ok\r\n");
    m_ftp->setHostDirName(QStringLiteral("zamowienia"));
    m_ftp->CwdAsync();
    QVERIFY(m_c->waitDone(2));
    QCOMPARE(m_c->done.size(), 2);
    QCOMPARE(m_c->done.last().rq, ftpCwdAsync);
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_srv->commands().last(), QStringLiteral("CWD zamowienia"));
    QCOMPARE(m_srv->dataConnections(), 0);
    QCOMPARE(m_srv->commands().at(m_srv->commands().size() - 2), lastOfTheUpload);
}

// ---- Refusals and completion -------------------------------------------------------------

void TestFtpData::storeRefused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // empty: the reply itself
    QTest::newRow("450") << QByteArray("450 File busy\r\n") << 450 << QString();
    QTest::newRow("553") << QByteArray("553 Name not allowed\r\n") << 553 << QString();
    QTest::newRow("226 without a preliminary reply") << QByteArray("226 Done\r\n") << 226 << QString();
    // STOR cannot have 120 (it answers a connection): the replies are out of step.
    QTest::newRow("another 1xx is not the go-ahead")
        << QByteArray("120 Wait\r\n") << 500 << QStringLiteral("500 Reply out of step with the commands: 120 Wait");
}

void TestFtpData::storeRefused()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QString, error);
    openAndLogin();
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    m_srv->reply(reply);
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(pattern(50000)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->setResumePosition(0);
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(int(m_c->done.last().code), code);
    QCOMPARE(m_c->done.last().rq, ftpPutAsync);
    QCOMPARE(m_ftp->ResumePosition(), qint64(0));
    QCOMPARE(m_ftp->ErrorMessage(), error.isEmpty() ? QString::fromLatin1(reply.trimmed()) : error);
    QCOMPARE(m_ftp->TransferredBytes(), qint64(0));
    QTRY_VERIFY(!m_srv->dataConnected()); // the data connection was closed
    QVERIFY(m_srv->dataReceived().isEmpty());
}

void TestFtpData::finalReplyAndCloseInEitherOrder_data()
{
    QTest::addColumn<bool>("replyFirst");
    QTest::newRow("226 before the close") << true;
    QTest::newRow("226 after the close") << false;
}

void TestFtpData::finalReplyAndCloseInEitherOrder()
{
    QFETCH(bool, replyFirst);
    QBuffer log;
    QVERIFY(log.open(QIODevice::WriteOnly));
    TProtocolLogger logger;
    logger.LogOptions = TProtocolLogger::loProtSpecInfo | TProtocolLogger::loProtSpecDump;
    logger.setDevice(&log);
    m_ftp->setProtocolLogger(&logger);
    openAndLogin();
    const QByteArray data = pattern(200000);
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    if (replyFirst) {
        // The final reply comes in the same packet as the go-ahead, long before the data ends.
        m_srv->reply("150 Opening\r\n226 Transfer complete\r\n");
    } else {
        m_srv->reply("150 Opening\r\n");
        m_srv->onDataEof = [this] {
            QTimer::singleShot(300, m_srv, [this] { m_srv->send("226 Transfer complete\r\n"); });
        };
    }
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(data));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_srv->dataReceived(), data);
    QCOMPARE(m_ftp->TransferredBytes(), qint64(data.size()));
    const QByteArray text = log.data();
    const qsizetype closed = text.indexOf("! Data Session closed");
    const qsizetype reply = text.indexOf(">|226 Transfer complete|");
    QVERIFY(closed >= 0 && reply >= 0);
    QCOMPARE(reply < closed, replyFirst);
    // Both the close and the final reply were taken before the end: the next request-done is
    // the mark's, not a second one of the upload.
    QVERIFY(m_c->markWithCwd());
    QCOMPARE(m_c->done.size(), 2);
    m_ftp->setProtocolLogger(nullptr);
}

// STOR has left while the connection was being made; the server answers it once it gives up
// waiting for the connection, and the request ends then, with the connection's failure.
void TestFtpData::dataConnectionRefused()
{
    openAndLogin();
    m_srv->then([this](const QByteArray &) {
        const QByteArray r = m_srv->passiveReply();
        m_srv->stopDataListening();
        m_srv->send(r);
    });
    m_srv->then([this](const QByteArray &) {
        QTimer::singleShot(200, m_srv, [this] { m_srv->send("425 Can't open data connection\r\n"); });
    });
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(pattern(1000)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(550));
    QVERIFY(m_ftp->LastReplyLine().startsWith(QLatin1String("Unable to establish data connection - ")));
    QVERIFY(m_ftp->LastReplyLine().contains(QLatin1String("(#")));
    QCOMPARE(m_srv->commands().last(), QStringLiteral("STOR plik.prn"));
}

void TestFtpData::readyToTransmitCancels()
{
    openAndLogin();
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    int progress = 0;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&progress](qint64, bool &) { ++progress; });
    connect(m_ftp, &TCustomFtpCli::readyToTransmit, m_ftp, [](bool &cancel) { cancel = true; });
    QBuffer source;
    source.setData(pattern(5000));
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_ftp->setPassiveMode(true);
    m_ftp->setTransferStream(&source);
    m_ftp->setHostFileName(QStringLiteral("start.txt"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(426));
    QCOMPARE(m_ftp->ErrorMessage(), QStringLiteral("426 Transmit cancelled by application"));
    QVERIFY(m_c->trace.contains(QStringLiteral("! 426 Transmit cancelled by application")));
    // The session goes on; whatever the cancel set off (a data connection, a read of the
    // source, a progress event) has come by the time the next command is answered.
    QVERIFY(m_ftp->ControlConnected());
    QVERIFY(m_c->markWithCwd());
    QCOMPARE(m_srv->dataConnections(), 0);
    QCOMPARE(source.pos(), qint64(0)); // nothing read
    QCOMPARE(progress, 0);
}

void TestFtpData::abortInFirstProgressEvent()
{
    openAndLogin();
    scriptPassiveStor();
    int calls = 0;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&calls](qint64, bool &abort) {
        ++calls;
        abort = true;
    });
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(pattern(100000)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->setResumePosition(0);
    m_ftp->PutAsync();
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QCOMPARE(m_ftp->EngineState(), ftpStIdle);
    QVERIFY(!m_ftp->ControlConnected());
    QVERIFY(m_ftp->TransferStream() == nullptr);
    QCOMPARE(m_ftp->ResumePosition(), qint64(0));
    QTRY_VERIFY(!m_srv->controlConnected());
    QCOMPARE(m_srv->dataReceived().size(), 0);
    // An abort reports no success.
    for (const DoneRecord &d : m_c->done)
        QVERIFY(d.code != 0);
}

void TestFtpData::resumePositions_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<qint64>("resume");
    QTest::addColumn<int>("expectedBytes");
    QTest::newRow("APPE from 1000 of 5000") << true << qint64(1000) << 4000;
    QTest::newRow("STOR from 0") << false << qint64(0) << 5000;
    QTest::newRow("resume past the end sends nothing") << true << qint64(9000) << 0;
}

void TestFtpData::grownBlocksMeetASlowServer_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("a local file") << true;
    QTest::newRow("the caller's stream") << false;
}

// On a fast start the blocks grow past UploadBlockSize; when the server then takes less than a
// block, what the system does not take waits in the socket layer only up to UploadBlockSize and
// the rest is read again later: every byte arrives once, in order, and the progress counts
// what went.
void TestFtpData::grownBlocksMeetASlowServer()
{
    QFETCH(bool, fromFile);
    openAndLogin();
    m_srv->dataReadChunk = 65536; // 64 KB a millisecond at most
    m_srv->dataReadGapMs = 1;
    scriptPassiveStor();
    QByteArray data = pattern(12 * 1024 * 1024 + 7);
    QBuffer stream(&data);
    if (fromFile) {
        m_ftp->setLocalFileName(writeLocal(data));
    } else {
        QVERIFY(stream.open(QIODevice::ReadOnly));
        m_ftp->setTransferStream(&stream);
    }
    QList<qint64> counts;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&counts](qint64 c, bool &) { counts << c; });
    qint64 mostQueued = 0;
    QTimer look;
    connect(&look, &QTimer::timeout, this,
            [&] { mostQueued = qMax(mostQueued, m_ftp->DataChannel()->BufferedByteCount()); });
    look.start(1);
    m_ftp->setPassiveMode(true);
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone(1, 60000));
    look.stop();
    m_ftp->setTransferStream(nullptr);
    QCOMPARE(m_c->done.last().code, quint16(0));
    QVERIFY(m_srv->dataReceived() == data);
    QCOMPARE(m_ftp->TransferredBytes(), qint64(data.size()));
    QCOMPARE(counts.last(), qint64(data.size()));
    qint64 largestStep = 0;
    for (qsizetype i = 1; i < counts.size(); ++i) {
        QVERIFY(counts[i] >= counts[i - 1]);
        largestStep = qMax(largestStep, counts[i] - counts[i - 1]);
    }
    QVERIFY2(largestStep > m_ftp->UploadBlockSize(), "the blocks never grew");
    QVERIFY2(mostQueued <= m_ftp->UploadBlockSize(), qPrintable(QString::number(mostQueued)));
    QVERIFY2(mostQueued > 0, "the server never held the upload back");
}

void TestFtpData::resumePositions()
{
    QFETCH(bool, append);
    QFETCH(qint64, resume);
    QFETCH(int, expectedBytes);
    openAndLogin();
    scriptPassiveStor();
    const QByteArray data = pattern(5000);
    QList<qint64> counts;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&counts](qint64 c, bool &) { counts << c; });
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(data));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->setResumePosition(resume);
    if (append)
        m_ftp->AppendAsync();
    else
        m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_c->done.last().rq, append ? ftpAppendAsync : ftpPutAsync);
    QCOMPARE(m_srv->commands().last(), (append ? QStringLiteral("APPE ") : QStringLiteral("STOR ")) + QStringLiteral("plik.prn"));
    QCOMPARE(m_srv->dataReceived(), expectedBytes ? data.right(expectedBytes) : QByteArray());
    QCOMPARE(m_ftp->TransferredBytes(), qint64(expectedBytes));
    QCOMPARE(m_ftp->ResumePosition(), qint64(0));
    QCOMPARE(counts.first(), resume);
    QCOMPARE(counts.last(), resume + expectedBytes);
    if (resume > data.size())
        QVERIFY(m_c->trace.contains(QStringLiteral("! Upload Size -4000")));
}

void TestFtpData::localFileMissing()
{
    openAndLogin();
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(m_dir.filePath(QStringLiteral("nie-ma.prn")));
    m_ftp->setHostFileName(QStringLiteral("nie-ma.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(426));
    QVERIFY(m_ftp->LastReplyLine().startsWith(QStringLiteral("Unable to open local file ")));
    QCOMPARE(m_srv->commands().last(), QStringLiteral("PASV"));
    // A caller stream that cannot be positioned where asked ends with 550 before STOR.
    m_c->done.clear();
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    QBuffer small;
    small.setData(pattern(10));
    QVERIFY(small.open(QIODevice::ReadOnly));
    m_ftp->setTransferStream(&small);
    m_ftp->setResumePosition(100);
    m_ftp->AppendAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(550));
    QCOMPARE(m_ftp->LastReplyLine(), QStringLiteral("Unable to set resume position in local file"));
    QCOMPARE(m_srv->commands().last(), QStringLiteral("PASV"));
    m_ftp->setTransferStream(nullptr);
}

// The server ends the data connection and claims success before the file was sent: the upload
// is not reported as a success.
void TestFtpData::serverClosesDataEarly()
{
    openAndLogin();
    m_srv->then([this](const QByteArray &) { m_srv->send(m_srv->passiveReply()); });
    m_srv->reply("150 Opening\r\n");
    m_srv->onDataConnected = [this] {
        QTimer::singleShot(20, m_srv, [this] {
            m_srv->closeData();
            m_srv->send("226 Transfer complete\r\n");
        });
    };
    m_ftp->setPassiveMode(true);
    m_ftp->setLocalFileName(writeLocal(pattern(64 * 1024 * 1024)));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QVERIFY(m_c->done.last().code != 0);
    QVERIFY(m_ftp->TransferredBytes() < 64 * 1024 * 1024);
}
// ---- Bandwidth limiter -------------------------------------------------------------------

void TestFtpData::bandwidthLimiter_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("sampling");
    QTest::addColumn<QList<qint64>>("counts");
    // Allowance 65536 per interval: the third block pauses, the tick carries 32768 over.
    QTest::newRow("allowance of two blocks")
        << 655360 << 100 << QList<qint64>{0, 32768, 65536, 32768, 65536, 32768, 65536};
    // Allowance below one block: one block per interval, the count keeps growing.
    QTest::newRow("allowance below one block")
        << 10000 << 50 << QList<qint64>{0, 32268, 64536, 96804, 129072, 161340, 193608};
}

void TestFtpData::bandwidthLimiter()
{
    QFETCH(int, limit);
    QFETCH(int, sampling);
    QFETCH(QList<qint64>, counts);
    openAndLogin();
    scriptPassiveStor();
    QList<qint64> seen;
    bool pausedDuringProgress = false;
    connect(m_ftp, &TCustomFtpCli::progress, m_ftp, [&](qint64, bool &) {
        seen << m_ftp->BandwidthCount();
        pausedDuringProgress = pausedDuringProgress || m_ftp->BandwidthPaused();
    });
    m_ftp->setOptions(ftpAcceptLF | ftpBandwidthControl);
    m_ftp->setBandwidthLimit(limit);
    m_ftp->setBandwidthSampling(sampling);
    m_ftp->setPassiveMode(true);
    const QByteArray data = pattern(6 * 32768);
    m_ftp->setLocalFileName(writeLocal(data));
    m_ftp->setHostFileName(QStringLiteral("plik.prn"));
    m_ftp->PutAsync();
    QVERIFY(m_c->waitDone());
    QCOMPARE(m_c->done.last().code, quint16(0));
    QCOMPARE(m_srv->dataReceived(), data);
    QCOMPARE(seen, counts);
    QVERIFY(!pausedDuringProgress); // no data-sent event comes while paused
}

// ---- Statistics --------------------------------------------------------------------------

void TestFtpData::statisticsText_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("text");
    const QString p = QLocale::system().decimalPoint();
    QTest::newRow("bytes") << 500.0 << QStringLiteral("500");
    QTest::newRow("1.00K") << 1024.0 << "1" + p + "00K";
    QTest::newRow("10.0K") << 10240.0 << "10" + p + "0K";
    QTest::newRow("100K") << 102400.0 << QStringLiteral("100K");
    QTest::newRow("1.00M") << 1048576.0 << "1" + p + "00M";
    QTest::newRow("128K") << 131072.0 << QStringLiteral("128K");
    QTest::newRow("1000M") << 1048576000.0 << QStringLiteral("1000M");
    QTest::newRow("4.50G") << 4.5 * 1073741824.0 << "4" + p + "50G";
    QTest::newRow("12.0G") << 12.0 * 1073741824.0 << "12" + p + "0G";
    QTest::newRow("150G") << 150.0 * 1073741824.0 << QStringLiteral("150G");
}

void TestFtpData::statisticsText()
{
    QFETCH(double, size);
    QFETCH(QString, text);
    QCOMPARE(TCustomFtpCli::CompactSize(size), text);
}

QTEST_MAIN(TestFtpData)
#include "tst_ftpdata.moc"
