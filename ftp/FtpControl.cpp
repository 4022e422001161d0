// The control connection: opening (lookup, connect, greeting), writing one command, the close and
// the server's features. Reading and judging the replies is in FtpReplies.cpp.
#include "ftp/FtpClient.h"

#include "ftp/FtpEvents.h"
#include "platform/AsyncSocket.h"
#include "platform/CodePage.h"
#include "platform/ProtocolLogger.h"

#include <QHostAddress>

#include <algorithm>

#include <typeinfo>

QString ExceptionClassName(const std::exception &e)
{
    if (dynamic_cast<const FtpException *>(&e))
        return QStringLiteral("FtpException");
    if (dynamic_cast<const ESocketException *>(&e))
        return QStringLiteral("ESocketException");
    return QString::fromLatin1(typeid(e).name()).section(QLatin1Char('N'), -1);
}

QString TCustomFtpCli::CommandTextProblem(const QString &cmd)
{
    for (QChar c : cmd) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return QStringLiteral("Command refused: it contains a line break or a NUL character");
    }
    return QString();
}

// ---- Opening -----------------------------------------------------------------------------

void TCustomFtpCli::OpenAsync()
{
    if (RefuseWhileRunning())
        return;
    if (!IsReady()) {
        ReportUsageError(QStringLiteral("FTP component not ready"));
        return;
    }
    if (m_controlConnected) {
        ReportUsageError(QStringLiteral("FTP component already connected"));
        return;
    }
    if (!inSequence()) {
        BeginRequest(ftpOpenAsync);
        m_inSequence = false; // what is left of a sequence stopped by a usage error
    }
    m_sessionDropped = false;
    m_droppedForViolation = false;
    m_doneReported = false;
    m_lineBufferLen = 0;
    m_lineBuffer[0] = '\0';
    m_lineOverflow = false;
    ++m_controlGen;
    m_replyBytes = m_replyLinesShown = 0;
    m_openReplyCode.clear();
    m_nextLineUnsolicited = false;
    m_expectClose = false;
    m_stepResult = 0;
    m_resolvedAddress.clear();
    m_resolvedAddresses.clear();
    m_serverFeatures = 0;
    ForgetServerDigests();
    m_tlsFailure = ftpTlsOk;
    m_protP = false;
    m_epsvOff = false;
    m_epsvProven = false;
    if (!DirectConnection())
        m_passiveMode = true;
    SetEngineState(ftpStResolving);
    Activity();
    m_controlSocket->DnsLookup(ControlPeerName());
}

void TCustomFtpCli::ControlLookupDone(int error)
{
    if (m_engineState != ftpStResolving)
        return;
    if (error != 0) {
        NoteFailure(500, QStringLiteral("500 DNS lookup error - ") + TAsyncSocket::ErrorDesc(error), ftpFailConnection);
        FinishRequest(error);
        return;
    }
    // Every address of the host, in turn (a dual-stack name: IPv6 and IPv4 race, TAsyncSocket).
    QStringList addresses = m_controlSocket->DnsResults();
    if (PolicyRefuses(TServerPolicy::DataOverIPv6))
        std::stable_partition(addresses.begin(), addresses.end(), [](const QString &a) {
            return QHostAddress(a).protocol() == QAbstractSocket::IPv4Protocol;
        });
    m_resolvedAddress = addresses.value(0);
    m_resolvedAddresses = addresses;
    m_controlSocket->Addr = m_resolvedAddress;
    m_controlSocket->AltAddrs = addresses.mid(1);
    m_controlSocket->LocalAddr = m_localAddr;
    m_controlSocket->Proto = QStringLiteral("tcp");
    m_controlSocket->Port = ControlPeerPort();
    // Commands are small: they leave at once instead of waiting for the peer's delayed
    // acknowledgement. Keep-alive notices a connection that a router dropped silently.
    m_controlSocket->SetNoDelay(true);
    m_controlSocket->SetTlsCapable(m_secureMode != ftpSecureNone);
    m_controlSocket->SetKeepAlive(m_keepAliveIdle, m_keepAliveInterval, m_keepAliveProbes);
    SetEngineState(ftpStAwaitGreeting);
    Activity();
    try {
        m_controlSocket->Connect();
    } catch (const std::exception &e) {
        NoteFailure(500, QStringLiteral("500 ") + ExceptionClassName(e) + QStringLiteral(": ") + QString::fromStdString(e.what()),
                    ftpFailConnection);
        FinishRequest(500);
    }
}

void TCustomFtpCli::ControlSessionConnected(int error)
{
    if (error != 0) {
        m_sequenceContinuation = nullptr;
        NoteFailure(500, QStringLiteral("500 Connect error - ") + TAsyncSocket::ErrorDesc(error) + QStringLiteral(" (")
                             + m_resolvedAddresses.join(QStringLiteral(", ")) + QStringLiteral(" port ")
                             + ControlPeerPort() + u')',
                    ftpFailConnection);
        FinishRequest(error);
        CloseControl();
        SetEngineState(ftpStIdle);
        return;
    }
    m_controlConnected = true;
    m_pipelineProven = false; // a new session proves itself again
    m_owed.clear();
    Activity();
}

// ---- Writing commands --------------------------------------------------------------------

void TCustomFtpCli::ExecuteCommand(TFtpRequest rq, const QString &cmd,
                                   std::initializer_list<int> accepted,
                                   void (TCustomFtpCli::*continuation)(), const QString &then,
                                   ReplyHandler thenHandler)
{
    // Not even ABOR or QUIT while a request runs: its answer would be taken for the running
    // request's, which would end as a success with its data cut short.
    if (RefuseWhileRunning())
        return;
    if (cmd != QLatin1String("ABOR") && cmd != QLatin1String("STAT") && cmd != QLatin1String("QUIT")) {
        if (!IsReady()) {
            ReportUsageError(QStringLiteral("FTP component not ready"));
            return;
        }
        // After the engine dropped a session whose replies were out of step, the next command
        // fails as one on a lost connection (550), as the caller could not know.
        if (!m_controlConnected && !m_sessionDropped) {
            ReportUsageError(QStringLiteral("FTP component not connected"));
            return;
        }
    }
    // A name with a line break would end this command early and start another one.
    const QString problem = CommandTextProblem(cmd);
    if (!problem.isEmpty()) {
        ReportUsageError(problem);
        return;
    }
    if (!inSequence()) {
        BeginRequest(rq);
        m_inSequence = false;
    }
    m_acceptedCodes.fill(0);
    int i = 0;
    for (int code : accepted) {
        if (i >= 15)
            break;
        m_acceptedCodes[size_t(i++)] = code;
    }
    m_replyText.clear();
    m_doneReported = false;
    m_activeStep = m_currentStep;
    m_stepContinuation = continuation;
    m_errorMessage.clear();
    SetEngineState(ftpStAwaitReply);
    WriteCommand(cmd, &TCustomFtpCli::EvaluateReply, then, thenHandler);
}

QString TCustomFtpCli::MaskedCommand(const QString &cmd) const
{
    if (cmd.startsWith(QLatin1String("PASS "), Qt::CaseInsensitive))
        return cmd.left(5) + QStringLiteral("******");
    if (cmd.startsWith(QLatin1String("SITE PSWD "), Qt::CaseInsensitive))
        return cmd.left(10) + QStringLiteral("******");
    return cmd;
}

// Writes a command and, with `then`, a second one in the same write: the server answers them
// one after the other, in the order they were written (RFC 959 servers read the control
// connection command by command).
void TCustomFtpCli::WriteCommand(const QString &command, ReplyHandler handler, const QString &then,
                                 ReplyHandler thenHandler)
{
    QList<Outgoing> commands{{command, handler}};
    if (!then.isEmpty())
        commands.append({then, thenHandler});
    WriteCommands(commands);
}

void TCustomFtpCli::WriteCommands(const QList<Outgoing> &commands)
{
    QStringList cmds;
    for (const Outgoing &o : commands) {
        QString text = o.command;
        Q_EMIT sendingCommand(text);
        const QString problem = CommandTextProblem(text);
        if (!problem.isEmpty()) {
            // A slot of sendingCommand put a line break into the command: nothing is written.
            SetEngineState(ftpStIdle);
            m_doneReported = true;
            ReportUsageError(problem);
            return;
        }
        if (m_controlSocket->State() == wsConnected && !CommandAllowedInClear(text)) {
            RefuseClearChannel();
            return;
        }
        cmds << text;
    }
    const QString &cmd = cmds.first();
    // What came before a command that nothing is owed ahead of was not asked for by it.
    if (m_controlSocket->State() == wsConnected && m_owed.empty()) {
        const quint32 gen = m_controlGen;
        const bool wasDone = m_doneReported;
        TakeEarlierInput();
        if (gen != m_controlGen || (m_doneReported && !wasDone))
            return; // what came before ended the request: the command is not sent
    }
    if (m_controlSocket->State() == wsConnected) {
        Activity();
        QByteArray bytes;
        const zvp::CodePage cp = zvp::CodePage::fromNumber(m_codePage);
        for (const QString &c : std::as_const(cmds)) {
            Display(QStringLiteral("> ") + MaskedCommand(c));
            bytes += cp.encode(c) + "\r\n";
        }
        if (m_owed.empty())
            AwaitAnswerTo(cmd); // the first to be answered
        for (qsizetype i = 0; i < cmds.size(); ++i) {
            const bool together = !m_owed.empty(); // behind a command still owed its answer
            m_owed.push_back({MaskedCommand(cmds[i]), commands[i].handler, together});
        }
        m_controlSocket->SendStr(bytes);
        WatchPipelinedAnswer(); // nothing to watch unless one was written together
        return;
    }
    AwaitAnswerTo(cmd);
    Display(QStringLiteral("> ") + m_lastCommand);
    const bool quit = cmd == QLatin1String("QUIT");
    m_replyCode = quit ? 200 : 550;
    m_sequenceContinuation = nullptr;
    m_stepContinuation = nullptr;
    m_controlConnected = false;
    m_stepResult = m_replyCode;
    m_lastReplyLine = QString::number(m_replyCode) + QStringLiteral(" not connected");
    if (quit) {
        FinishRequest(0);
    } else {
        SetErrorMessageIfEmpty(m_lastReplyLine);
        SetFailure(ftpFailConnection);
        FinishRequest(550);
    }
}

// ---- The close ---------------------------------------------------------------------------

void TCustomFtpCli::ControlSessionClosed(int error)
{
    if (m_controlConnected) {
        m_controlConnected = false;
        if (m_engineState != ftpStAborting)
            SetEngineState(ftpStClosed);
        const QPointer<TCustomFtpCli> alive(this);
        Q_EMIT sessionClosed(quint16(error));
        if (!alive)
            return; // a slot deleted the component
    }
    if (m_engineState != ftpStAborting)
        SetEngineState(ftpStStepDone);
    // A sequence whose next step could not start (the socket layer aborted the connection
    // after the step raised) has not reported its end yet: the close reports it.
    if (m_inSequence)
        m_doneReported = false;
    bool lost = false;
    if (error != 0) {
        NoteFailure(500, QStringLiteral("500 Control connection closed - ") + TAsyncSocket::ErrorDesc(error));
        lost = true;
    } else if (!m_doneReported && m_stepResult == 0 && !m_expectClose && m_currentStep != stpQuit) {
        // The server hung up while a request waited for its answer (an orderly close is
        // not an answer): the request failed, it must not be reported as a success.
        NoteFailure(500, QStringLiteral("500 Control connection closed by the server"));
        lost = true;
    }
    m_expectClose = false;
    // A firewall in a strict FTP mode resets or closes the connection when a command comes
    // before the answer to the one before it.
    if (lost && PipelinedAnswerOwed() && !m_doneReported) {
        FailPipelined(m_stepResult);
        return;
    }
    if (lost)
        SetFailure(ftpFailConnection);
    FinishRequest(m_stepResult);
}

// ---- FEAT --------------------------------------------------------------------------------

void TCustomFtpCli::RecordFeature(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    // "after position n" (counted from 1) is an index of n or more (counted from 0).
    auto starts = [&line](const char *what) { return line.startsWith(QLatin1String(what)); };
    auto equals = [&line](const char *what) { return line == QLatin1String(what); };
    quint32 f = 0;
    if (starts("MDTM YYYYMMDDHHMMSS")) f |= 0x8;
    if (equals("MDTM")) f |= 0x10;
    if (equals("EPSV")) f |= ftpFeatEpsv;
    if (equals("SIZE")) f |= 0x2;
    if (equals("REST STREAM")) f |= 0x4;
    if (starts("MLST")) f |= 0x20;
    if (equals("MFMT")) f |= 0x40;
    if (equals("MD5")) f |= 0x80;
    if (starts("XMD5")) f |= 0x10000;
    if (starts("AUTH") && line.indexOf(QLatin1String("SSL"), 5) >= 5) f |= 0x100;
    if (starts("AUTH") && line.indexOf(QLatin1String("TLS"), 5) >= 5) f |= 0x200;
    if (starts("PROT") && line.indexOf(QLatin1Char('C'), 5) >= 5) f |= 0x800;
    if (starts("PROT") && line.indexOf(QLatin1Char('P'), 5) >= 5) f |= 0x400;
    if (equals("PBSZ")) f |= 0x4000;
    if (equals("CCC")) f |= 0x2000;
    if (starts("XCRC")) f |= 0x8000;
    if (starts("MODE Z")) f |= 0x1000;
    if (equals("CLNT")) f |= 0x1000000;
    if (equals("COMB")) f |= 0x2000000;
    if (starts("SITE")) {
        const QString site = line + QLatin1Char(';');
        auto siteHas = [&site](const char *what) {
            return site.indexOf(QLatin1String(what), 4) >= 4;
        };
        if (siteHas("PSWD;")) f |= 0x20000;
        if (siteHas("EXEC;")) f |= 0x40000;
        if (siteHas("INDEX;")) f |= 0x80000;
        if (siteHas("ZONE;")) f |= 0x100000;
        if (siteHas("MSG;")) f |= 0x200000;
        if (siteHas("CMLSD;")) f |= 0x400000;
        if (siteHas("DMLSD;")) f |= 0x800000;
    }
    if (equals("UTF8")) f |= 0x4000000;
    if (equals("HOST")) f |= 0x10000000;
    if (starts("LANG")) f |= 0x8000000;
    if (equals("XCMLSD")) f |= 0x20000000;
    if (equals("XDMLSD")) f |= 0x40000000;
    m_serverFeatures |= f;
    RecordDigestFeature(line);
}

void TCustomFtpCli::ForgetServerDigests()
{
    m_hashAlgos = 0;
    m_xDigestAlgos = 0;
    m_hashSelected = TDigestAlgo::None;
}

// "HASH SHA-1;SHA-256*;SHA-512;MD5;CRC32" (draft-bryan-ftpext-hash): the algorithms the server
// computes, the one marked '*' the one HASH gives now; "XSHA256", "XSHA1", "XMD5", "XCRC" (some
// followed by their arguments). Feature names and algorithm names are not case-sensitive.
void TCustomFtpCli::RecordDigestFeature(const QString &line)
{
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    auto is = [&word](const char *name) { return word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("HASH")) {
        const QStringList names = line.section(QLatin1Char(' '), 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString name : names) {
            name = name.trimmed();
            const bool selected = name.endsWith(QLatin1Char('*'));
            if (selected)
                name.chop(1);
            const TDigestAlgo algo = DigestAlgoFromName(QStringView(name).trimmed());
            if (algo == TDigestAlgo::None)
                continue;
            m_hashAlgos |= DigestBit(algo);
            if (selected)
                m_hashSelected = algo;
        }
        return;
    }
    if (is("XSHA256")) m_xDigestAlgos |= DigestBit(TDigestAlgo::Sha256);
    if (is("XSHA1")) m_xDigestAlgos |= DigestBit(TDigestAlgo::Sha1);
    if (is("XMD5")) m_xDigestAlgos |= DigestBit(TDigestAlgo::Md5);
    if (is("XCRC")) m_xDigestAlgos |= DigestBit(TDigestAlgo::Crc32);
}

TDigestAlgo TCustomFtpCli::BestServerDigest() const
{
    for (TDigestAlgo a : {TDigestAlgo::Sha256, TDigestAlgo::Sha1, TDigestAlgo::Md5, TDigestAlgo::Crc32})
        if ((m_hashAlgos | m_xDigestAlgos) & DigestBit(a))
            return a;
    return TDigestAlgo::None;
}
