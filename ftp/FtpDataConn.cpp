// The data connection: PASV or PORT (the stpPort step), the passive reply, connecting out or
// taking the server's connection, its close, and the bandwidth limiter.
#include "ftp/FtpClient.h"

#include "ftp/FtpEvents.h"
#include "platform/AsyncSocket.h"

#include <QFileDevice>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>

// ---- The stpPort step --------------------------------------------------------------------

void TCustomFtpCli::PortAsync()
{
    if (RefuseWhileRunning())
        return; // the running transfer's data connection is left alone
    m_dataSocket->Proto = QStringLiteral("tcp");
    m_dataSocket->Addr = ControlOverIPv6() ? QStringLiteral("::") : QStringLiteral("0.0.0.0");
    m_dataSocket->Port = QStringLiteral("0");
    m_dataSocket->OnSessionAvailable = nullptr;
    m_dataSocket->OnSessionClosed = nullptr;
    m_dataSocket->OnDataAvailable = nullptr;
    m_dataSocket->SetTlsCapable(m_protP);
    m_passiveReply.clear(); // the 227 (229) of this transfer's PASV (EPSV) is still to come
    m_currentStep = stpPort;
    // The transfer starts here, with its data connection: what this step learns of it (in active
    // mode the server may connect before it answers PORT) must still be there for the transfer's
    // own step. Its direction is decided here, once: an upload (STOR or APPE) or a download (a
    // file or a listing).
    const TransferKind kind = m_pendingSteps.contains(stpAppend) ? TransferKind::Append
                              : m_pendingSteps.contains(stpPut) ? TransferKind::Store
                                                                : TransferKind::Download;
    const bool upload = kind != TransferKind::Download;
    ResetTransferState(kind);

    QString cmd;
    QString then; // a command written with this one
    if (m_passiveMode) {
        cmd = ExtendedPassive() ? QStringLiteral("EPSV") : QStringLiteral("PASV");
        if (CanPipelineStore()) {
            if (!PreparePutSource())
                return;
            then = StoreCommand();
            m_storeTiming = StoreTiming::WithPasv;
        }
    } else {
        // Nothing is listened on for a request that cannot be sent.
        if (RefuseUnlessConnected())
            return;
        if (upload)
            m_dataSocket->OnSessionAvailable = [this](TAsyncSocket *, int e) { PutDataAccepted(e); };
        else
            m_dataSocket->OnSessionAvailable = [this](TAsyncSocket *, int e) { GetDataAccepted(e); };
        m_dataSocket->SetLingerOption(true, 10);

        quint32 port = 0;
        if (m_dataPortRangeStart == 0 && m_dataPortRangeEnd == 0) {
            try {
                m_dataSocket->Listen();
            } catch (const std::exception &e) {
                ReportUsageError(QStringLiteral("Data connection bind failed - ")
                                 + TAsyncSocket::ErrorDesc(m_dataSocket->LastError));
                return;
            }
            port = m_dataSocket->GetXPort();
        } else {
            if (m_dataPortRangeStart > m_dataPortRangeEnd) {
                ReportUsageError(QStringLiteral("DataPortRangeEnd must be greater than DataPortRangeStart"));
                return;
            }
            if (m_nextDataPort < m_dataPortRangeStart || m_nextDataPort > m_dataPortRangeEnd)
                m_nextDataPort = m_dataPortRangeStart;
            quint32 p = m_nextDataPort;
            const quint32 first = p;
            for (;;) {
                m_dataSocket->Port = QString::number(p);
                try {
                    m_dataSocket->Listen();
                    break;
                } catch (const std::exception &) {
                    if (m_dataSocket->LastError != EADDRINUSE) {
                        ReportUsageError(QStringLiteral("Data connection bind failed - ")
                                         + TAsyncSocket::ErrorDesc(m_dataSocket->LastError));
                        return;
                    }
                }
                if (++p > m_dataPortRangeEnd)
                    p = m_dataPortRangeStart;
                if (p == first) {
                    ReportUsageError(QStringLiteral("All ports in DataPortRange are in use"));
                    return;
                }
            }
            m_nextDataPort = p + 1 > m_dataPortRangeEnd ? m_dataPortRangeStart : p + 1;
            port = p;
        }
        const QString local = m_controlSocket->GetXAddr();
        const QString peer = m_controlSocket->GetPeerAddr();
        if (ControlOverIPv6()) {
            // RFC 2428: EPRT |2|address|port|, the address the server reaches us at.
            cmd = QStringLiteral("EPRT |2|%1|%2|").arg(QHostAddress(local).toString()).arg(port);
        } else {
            const QString a = peer == QLatin1String("127.0.0.1") ? QStringLiteral("127.0.0.1") : local;
            cmd = QStringLiteral("PORT ") + QString(a).replace(QLatin1Char('.'), QLatin1Char(','))
                  + QLatin1Char(',') + QString::number(port / 256) + QLatin1Char(',') + QString::number(port % 256);
        }
    }
    m_epsvAsked = cmd == QLatin1String("EPSV") && !ControlOverIPv6();
    if (m_storeTiming == StoreTiming::WithPasv)
        ExecuteCommand(ftpPortAsync, cmd, {200, 227, 229}, &TCustomFtpCli::PipelinedPassiveDone, then,
                       &TCustomFtpCli::PutFirstReply);
    else
        ExecuteCommand(ftpPortAsync, cmd, {200, 227, 229}, &TCustomFtpCli::DataCommandDone);
    if (EpsvOnProbation() && !RequestEnded())
        m_epsvWatch.start(m_pipelineAnswerTimeout);
}

// A transfer over an IPv6 control connection ended before its data connection ever stood, the
// server unable to open it (425) or the connection failing or stalling on our side: a path that
// takes the control connection on IPv6 but not the data. A name with IPv4 addresses too gets
// them first from then on.
void TCustomFtpCli::NoteDataPathFailure(int code)
{
    if (m_passiveReply.isEmpty() || !DataPathFailed(code))
        return;
    if (!ControlOverIPv6() || PolicyRefuses(TServerPolicy::DataOverIPv6)
        || std::none_of(m_resolvedAddresses.cbegin(), m_resolvedAddresses.cend(), [](const QString &a) {
               return QHostAddress(a).protocol() == QAbstractSocket::IPv4Protocol;
           }))
        return;
    LearnOfServer(TServerPolicy::DataOverIPv6, TPathKnowledge::Refused);
    Display(QStringLiteral("! No data connection over IPv6: the IPv4 addresses of ") + m_hostName
            + QStringLiteral(" go first from now on"));
}

bool TCustomFtpCli::PolicyRefuses(TServerPolicy::Trait trait) const
{
    return m_policy.IsFor(m_hostName, m_port) && m_policy.Refused(trait);
}

void TCustomFtpCli::LearnOfServer(TServerPolicy::Trait trait, TPathKnowledge knowledge)
{
    if (!m_policy.IsFor(m_hostName, m_port))
        m_policy = TServerPolicy(m_hostName, m_port);
    if (!m_policy.Learn(trait, knowledge))
        return;
    Display(QStringLiteral("! What is known of ") + m_policy.Describe(trait));
    Q_EMIT policyLearned(trait);
}

// The running transfer ended before its data connection stood, for a reason the path may be
// behind: the server could not open it (425), or the connection failed or stalled on our side.
bool TCustomFtpCli::DataPathFailed(int code) const
{
    return m_transferStep >= TransferStep::DataStep && m_dataLink == DataLink::None
           && (code == 425 || m_lastFailure == ftpFailConnection || m_lastFailure == ftpFailStalled);
}

bool TCustomFtpCli::ControlOverIPv6() const
{
    const QHostAddress peer(m_controlSocket->GetPeerAddr());
    bool mapped = false;
    peer.toIPv4Address(&mapped);
    return peer.protocol() == QAbstractSocket::IPv6Protocol && !mapped;
}

// EPSV on IPv6 (PASV cannot name an IPv6 address; the program never uses the address anyway, but
// a server need not answer PASV there), and on IPv4 where FEAT offered it, unless this session's
// server refused it or it did not get through before.
bool TCustomFtpCli::ExtendedPassive() const
{
    if (m_epsvOff)
        return false;
    return ControlOverIPv6() || (ExtendedPassiveOnIPv4() && (m_serverFeatures & ftpFeatEpsv) != 0);
}

bool TCustomFtpCli::FeaturesDecidePassive() const
{
    return ExtendedPassiveOnIPv4() && !ControlOverIPv6();
}

// On IPv4 a device on the path may know FTP by PASV alone: a firewall that opens the passive
// port it reads in a 227, or a strict one that drops or resets a command it does not know. Such a
// path shows itself at the first EPSV of a session, which is therefore watched closely; once an
// EPSV has given a data connection, this session's path takes it.
bool TCustomFtpCli::EpsvOnProbation() const
{
    return m_epsvAsked && !m_epsvProven && m_transferStep >= TransferStep::DataStep;
}

bool TCustomFtpCli::FeatDeciding() const
{
    return m_currentRequest == ftpFeatAsync && m_featDecides && ExtendedPassiveOnIPv4();
}

void TCustomFtpCli::ExtendedPassiveWatchTick()
{
    if (!RequestRunning())
        return;
    const QString seconds = QString::number(m_pipelineAnswerTimeout / 1000.0);
    if (FeatDeciding())
        FailExtendedPassive(QStringLiteral("no reply to FEAT within ") + seconds + QStringLiteral(" s"));
    else if (EpsvOnProbation())
        FailExtendedPassive((m_passiveReply.isEmpty() ? QStringLiteral("no reply to EPSV")
                                                      : QStringLiteral("no data connection after EPSV"))
                            + QStringLiteral(" within ") + seconds + QStringLiteral(" s"));
}

// The session is dropped (a late answer is never taken for a later command's), and the caller
// learns that a new session with PASV gets through where this one did not.
void TCustomFtpCli::FailExtendedPassive(const QString &why)
{
    m_epsvWatch.stop();
    NoteFailure(426, QStringLiteral("426 ") + why);
    Display(QStringLiteral("! ") + why);
    NoteExtendedPassiveFailure(426, true);
    DropSession();
    FinishRequest(426);
}

// A request that ended while FEAT decided (the connection lost, reset or stalled) or an EPSV was
// on probation (DataPathFailed): the path's doing, as far as can be told. PASV from now on; at
// worst a server that would have taken EPSV gets PASV, as it always did.
void TCustomFtpCli::NoteExtendedPassiveFailure(int code, bool certain)
{
    const bool deciding = FeatDeciding();
    if (m_doneReported || (!deciding && !EpsvOnProbation()))
        return;
    const bool lost = m_lastFailure == ftpFailConnection || m_lastFailure == ftpFailStalled;
    if (!certain && !(deciding ? lost : DataPathFailed(code)))
        return;
    LearnOfServer(TServerPolicy::ExtendedPassiveOnIPv4, TPathKnowledge::Refused);
    m_epsvV4Off = true; // and for whatever server this engine meets next, until set on again
    m_lastFailure = ftpFailExtendedPassive;
    Display(deciding ? QStringLiteral("! FEAT did not get through: PASV from now on")
                     : QStringLiteral("! EPSV did not get through: PASV from now on"));
}

void TCustomFtpCli::DataCommandDone()
{
    // RFC 2428: a server that does not know EPSV answers 500 or 502 (501, 504: not in this
    // form); a 421 ends the session whatever the command was.
    const bool epsvRefused = m_lastCommand == QLatin1String("EPSV")
                             && (m_replyCode == 500 || m_replyCode == 501 || m_replyCode == 502 || m_replyCode == 504);
    if (m_stepResult != 0 && epsvRefused && m_controlConnected) {
        Display(QStringLiteral("! EPSV refused: PASV for the rest of the session"));
        m_epsvOff = true;
        SetEngineState(ftpStStepDone);
        PortAsync();
        return;
    }
    FinishRequest(m_stepResult);
}

// ---- The passive reply -------------------------------------------------------------------

// Reads the six numbers h1,h2,h3,h4,p1,p2 of a 227 reply wherever they stand after the code:
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", or without the parentheses as RFC 1123
// (4.1.2.6) allows. The port is taken from the reply; the address is not: the data connection
// always goes to the server of the control connection, so that a server cannot point the client
// at another host. False (with the reason) for a reply that is not a fresh 227 with six numbers
// 0..255 and a port above 0.
bool TCustomFtpCli::ReadPassiveReply(QString *port, QString *addr, QString *error)
{
    if (m_passiveReply.isEmpty()) {
        *error = m_lastCommand + QStringLiteral(" was not answered with 227: ") + m_lastReplyLine;
        if (m_lastCommand == QLatin1String("EPSV"))
            error->replace(QStringLiteral("227"), QStringLiteral("229"));
        return false;
    }
    const QString &r = m_passiveReply;
    int afterCode = 0;
    const int code = ParseReplyCode(r, &afterCode);
    if (code == 229) {
        // RFC 2428: "229 Entering Extended Passive Mode (|||port|)", the delimiter being any
        // printable character; the port alone, the address is the control connection's.
        static const QRegularExpression extended(QStringLiteral("\\(([!-~])\\1\\1(\\d{1,5})\\1\\)"));
        const QRegularExpressionMatch m = extended.match(r, afterCode);
        const int p = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (p <= 0 || p > 65535) {
            *error = QStringLiteral("Invalid extended passive reply: ") + r;
            return false;
        }
        *addr = m_controlSocket->GetPeerAddr();
        *port = QString::number(p);
        return true;
    }
    static const QRegularExpression six(QStringLiteral(
        "(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)"));
    const QRegularExpressionMatch m = six.match(r, afterCode);
    int n[6] = {};
    bool good = m.hasMatch();
    for (int i = 0; good && i < 6; ++i) {
        bool ok = false;
        n[i] = m.captured(i + 1).toInt(&ok);
        good = ok && n[i] >= 0 && n[i] <= 255;
    }
    const int p = n[4] * 256 + n[5];
    if (!good || p == 0 || p > 65535) {
        *error = QStringLiteral("Invalid passive reply: ") + r;
        return false;
    }
    const QString named = QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]);
    *addr = m_controlSocket->GetPeerAddr();
    *port = QString::number(p);
    if (QHostAddress(named) != QHostAddress(*addr))
        Display(QStringLiteral("! Passive reply names address ") + named
                + QStringLiteral(", using the server's address ") + *addr);
    return true;
}

void TCustomFtpCli::PreparePassivePut(const QString &port, const QString &addr)
{
    PreparePassive(port, addr, [this](TAsyncSocket *, int e) { PutDataConnected(e); });
}

void TCustomFtpCli::PreparePassiveGet(const QString &port, const QString &addr)
{
    PreparePassive(port, addr, [this](TAsyncSocket *, int e) { GetDataConnected(e); });
}

void TCustomFtpCli::PreparePassive(const QString &port, const QString &addr,
                                   std::function<void(TAsyncSocket *, int)> onConnected)
{
    m_dataSocket->Port = port;
    m_dataSocket->Addr = addr;
    m_dataSocket->LocalAddr = m_localAddr;
    m_dataSocket->OnSessionConnected = std::move(onConnected);
    m_dataSocket->SetLingerOption(false, 0);
}

// Reads the passive reply and asks for the connection. False when the request has ended.
bool TCustomFtpCli::ConnectPassive(bool upload, bool pipelined)
{
    const int failCode = upload ? 426 : 550;
    QString port, addr, error;
    if (!ReadPassiveReply(&port, &addr, &error)) {
        m_protocolViolated = true;
        if (EpsvOnProbation() && !m_passiveReply.isEmpty()) {
            // A 229 that cannot be read, as a device on the path that rewrites what it takes
            // for a passive reply may leave it.
            FailExtendedPassive(error);
            return false;
        }
        NoteFailure(failCode, QString::number(failCode) + QLatin1Char(' ') + error);
        Display(QStringLiteral("! ") + error);
        if (pipelined) {
            DropPipelinedStore(ftpFailPipeline);
            return false;
        }
        CloseDataChannel();
        SetFailure(ftpFailConnection); // no data connection can be made from this reply
        FinishRequest(failCode);
        return false;
    }
    if (upload)
        PreparePassivePut(port, addr);
    else
        PreparePassiveGet(port, addr);
    try {
        m_dataSocket->Connect();
        if (EpsvOnProbation())
            m_epsvWatch.start(m_pipelineAnswerTimeout); // now for the data connection
    } catch (const std::exception &e) {
        NoteFailure(failCode, QString::number(failCode) + QLatin1Char(' ') + ExceptionClassName(e)
                                  + QStringLiteral(": ") + QString::fromStdString(e.what()));
        if (pipelined) {
            DropPipelinedStore(ftpFailConnection);
            return false;
        }
        CloseDataChannel();
        SetFailure(ftpFailConnection);
        FinishRequest(failCode);
        return false;
    }
    return true;
}

// ---- Connected, accepted, closed ---------------------------------------------------------

void TCustomFtpCli::PutDataConnected(int error)
{
    WriteLog(QStringLiteral("! Data Session opened (Put)"));
    m_dataSocket->OnSessionClosed = [this](TAsyncSocket *, int e) { PutDataClosed(e); };
    // Nothing is to come on an upload's data connection; what comes all the same is read and
    // dropped, never left to pile up.
    m_dataSocket->OnDataAvailable = [this](TAsyncSocket *, int e) { DiscardData(e); };
    m_dataSocket->OnDataSent = nullptr;
    SetDataLink(DataLink::Open);
    if (!PassiveDataConnected(error))
        return;
    if (StoreWentEarly()) {
        // STOR or APPE is out already; the data still waits for the go-ahead: a server may drop
        // a data connection whose bytes come before it has taken the command (pyftpdlib does,
        // and through a relay or on a busy server the data can overtake the command).
        m_dataSocket->OnDataSent = [this](TAsyncSocket *, int e) { PutDataSent(e); };
        if (m_transferStep >= TransferStep::GoAhead) {
            WriteLog(QStringLiteral("! Send first block"));
            PutDataSent(0);
        }
        return;
    }
    // Under TLS the data flows once the handshake is done; the command goes out meanwhile, as
    // the server answers it before it takes the handshake.
    if (StartDataTls())
        SetDataLink(DataLink::Securing);
    SetEngineState(ftpStAwaitReply);
    SetTransferStep(TransferStep::CommandSent);
    WriteCommand(StoreCommand(), &TCustomFtpCli::PutFirstReply);
}

void TCustomFtpCli::GetDataConnected(int error)
{
    WriteLog(QStringLiteral("! Data Session Connected (Get)"));
    m_dataSocket->OnSessionClosed = [this](TAsyncSocket *, int e) { GetDataClosed(e); };
    m_dataSocket->OnDataAvailable = [this](TAsyncSocket *, int e) { GetDataAvailable(e); };
    m_dataSocket->OnDataSent = nullptr;
    if (PassiveDataConnected(error))
        StartDataTls();
}

// The passive data connection has been made (or failed): the transfer's clock starts, and the
// socket is tuned and the limiter started; false after a failure, which has ended the request.
bool TCustomFtpCli::PassiveDataConnected(int error)
{
    m_transferStartTick = Tick();
    m_transferMillis = 0;
    if (error != 0) {
        if (EpsvOnProbation()) {
            // Whatever the server still owes (STOR may be out) is not waited for: a new session
            // with PASV gets through at once.
            FailExtendedPassive(QStringLiteral("Unable to establish data connection after EPSV - ")
                                + TAsyncSocket::ErrorDesc(error));
            return false;
        }
        DataConnectFailed(error);
        return false;
    }
    if (m_epsvAsked) {
        m_epsvProven = true;
        m_epsvWatch.stop();
        LearnOfServer(TServerPolicy::ExtendedPassiveOnIPv4, TPathKnowledge::Proven);
    }
    TuneDataSocket();
    StartBandwidthLimiter();
    Activity();
    WatchPipelinedAnswer(); // a server may answer a command written with PASV only now
    return true;
}

void TCustomFtpCli::DataConnectFailed(int error)
{
    const QString text = QStringLiteral("Unable to establish data connection - ") + TAsyncSocket::ErrorDesc(error);
    if (StoreWentEarly() && m_transferStep != TransferStep::FinalReply) {
        // The upload's command is out and its answer still to come: the request ends with this
        // failure when the answer is in (PutFirstReply, PutFinalReply).
        Display(QStringLiteral("! ") + text);
        m_dataConnectError = text;
        SetDataLink(DataLink::None);
        return;
    }
    EndTransferEarly(text, 550, false, ftpFailConnection);
}

void TCustomFtpCli::PutDataAccepted(int)
{
    AcceptDataSession(true);
}

void TCustomFtpCli::GetDataAccepted(int)
{
    AcceptDataSession(false);
}

// The server connects to our listening socket (active mode). Only a connection from the
// server's own address is taken; any other peer is turned away at once and the socket goes on
// listening for the server.
void TCustomFtpCli::AcceptDataSession(bool upload)
{
    WriteLog(QStringLiteral("! Data Session requested"));
    QTcpSocket *s = m_dataSocket->Accept();
    if (!s)
        return;
    const QHostAddress server(m_controlSocket->GetPeerAddr());
    if (server.isNull() || !s->peerAddress().isEqual(server, QHostAddress::ConvertV4MappedToIPv4)) {
        Display(QStringLiteral("! Data connection from ") + s->peerAddress().toString()
                + QStringLiteral(" refused: it is not the server"));
        s->abort();
        s->deleteLater();
        return;
    }
    if (upload) {
        m_dataSocket->OnDataAvailable = [this](TAsyncSocket *, int e) { DiscardData(e); };
        m_dataSocket->OnDataSent = [this](TAsyncSocket *, int e) { PutDataSent(e); };
        m_dataSocket->OnSessionClosed = [this](TAsyncSocket *, int e) { PutDataClosed(e); };
    } else {
        m_dataSocket->OnDataAvailable = [this](TAsyncSocket *, int e) { GetDataAvailable(e); };
        m_dataSocket->OnDataSent = nullptr;
        m_dataSocket->OnSessionClosed = [this](TAsyncSocket *, int e) { GetDataClosed(e); };
    }
    m_dataSocket->Dup(s);
    if (upload) {
        if (m_dataSocket->GetSendBufferSize() < 0) {
            ReportUsageError(QStringLiteral("getsockopt(SO_SNDBUF) failed"));
            return;
        }
        m_dataSocket->SetLingerOption(false, 10);
    }
    TuneDataSocket();
    StartBandwidthLimiter();
    const bool tls = StartDataTls(); // the server is the TLS server of a connection it made too
    Activity();
    if (upload) {
        // Under TLS the data flows once the handshake is done (DataTlsDone).
        SetDataLink(tls ? DataLink::Securing : DataLink::Open);
        if (!tls && m_transferStep >= TransferStep::GoAhead && m_transferStartTick == 0)
            Later(&TCustomFtpCli::StartSending);
    } else {
        m_transferStartTick = Tick();
        m_transferMillis = 0;
    }
    WriteLog(QStringLiteral("! Data Session opened"));
}

// Bytes a server sends on the data connection of an upload: read and dropped (traced once).
void TCustomFtpCli::DiscardData(int)
{
    char sink[16384];
    qint64 total = 0;
    qint64 n;
    while ((n = m_dataSocket->Receive(sink, sizeof sink)) > 0)
        total += n;
    if (total > 0 && !m_discardTraced) {
        m_discardTraced = true;
        Display(QStringLiteral("! The server sends data on the data connection of an upload: discarded"));
    }
}

void TCustomFtpCli::PutDataClosed(int error)
{
    DataSessionClosed(error);
    SetDataLink(DataLink::Closed);
    PutCheckDone();
}

void TCustomFtpCli::GetDataClosed(int error)
{
    if (error == 0 && DataStreamTruncated() && m_localFailure == 0) {
        NoteLocalFailure(426, QStringLiteral("426 TLS data stream truncated: closed without close_notify"),
                         ftpFailTls);
        Display(QStringLiteral("! ") + m_localFailureText.mid(4));
    }
    DataSessionClosed(error);
    SetDataLink(DataLink::Closed);
    GetCheckDone();
}

void TCustomFtpCli::DataSessionClosed(int error)
{
    WriteLog(QStringLiteral("! Data Session closed"));
    if (m_bandwidthTimer.isActive()) {
        m_bandwidthTimer.stop();
        m_bandwidthPaused = true;
    }
    // A downloaded file is written out before it is closed; a full disk is a failure of the
    // download, not something to find out later.
    if (Downloading() && m_transferStream && !m_streamFromCaller) {
        auto *file = qobject_cast<QFileDevice *>(m_transferStream);
        if (file && !file->flush() && m_localFailure == 0) {
            NoteLocalFailure(426, QStringLiteral("426 Error writing local file ") + m_localFileName
                                      + QStringLiteral(": ") + file->errorString(), ftpFailLocal);
            Display(QStringLiteral("! Error writing local file"));
        }
    }
    CloseLocalStream();
    m_dataCloseError = quint16(error);
}

// A transfer starts with nothing received, sent, closed or failed yet.
void TCustomFtpCli::ResetTransferState(TransferKind kind)
{
    m_doneReported = false;
    SetTransferStep(TransferStep::DataStep);
    SetDataLink(DataLink::None);
    m_storeTiming = StoreTiming::AfterConnection;
    m_epsvAsked = false;
    m_dataConnectError.clear();
    m_sendBlock = 0;
    m_transferStartTick = 0;
    m_transferMillis = 0;
    m_transferredBytes = 0;
    m_dataCloseError = 0;
    m_localFailure = 0;
    m_localFailureText.clear();
    m_localFailureKind = ftpFailNone;
    m_transferKind = kind;
    m_dataTls = false;
    m_discardTraced = false;
}

void TCustomFtpCli::TuneDataSocket()
{
    if (m_dataSocketBuffer > 0) {
        m_dataSocket->SetSendBufferSize(m_dataSocketBuffer);
        m_dataSocket->SetReceiveBufferSize(m_dataSocketBuffer);
    }
}

void TCustomFtpCli::TransferFinished() {}

// ---- Bandwidth limiter -------------------------------------------------------------------

void TCustomFtpCli::StartBandwidthLimiter()
{
    m_bandwidthCount = 0;
    if (!hasOption(ftpBandwidthControl))
        return;
    m_bandwidthTimer.stop();
    m_bandwidthTimer.setInterval(qMax(1, m_bandwidthSampling));
    m_bandwidthTimer.start();
    m_bandwidthMaxCount = qint64(m_bandwidthLimit) * qint64(m_bandwidthSampling) / 1000;
    m_bandwidthPaused = false;
}

void TCustomFtpCli::CountBandwidth(qint64 bytes)
{
    m_bandwidthCount += bytes;
    if (hasOption(ftpBandwidthControl) && m_bandwidthCount > m_bandwidthMaxCount && !m_bandwidthPaused) {
        m_bandwidthPaused = true;
        m_dataSocket->Pause();
    }
}

// The excess of an interval carries over; an interval with less traffic gives no extra
// allowance later.
void TCustomFtpCli::BandwidthTick()
{
    if (!m_bandwidthPaused)
        return;
    m_bandwidthPaused = false;
    m_bandwidthCount -= m_bandwidthMaxCount;
    m_dataSocket->Resume();
}
