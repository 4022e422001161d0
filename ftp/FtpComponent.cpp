// The component as a whole: construction, properties, engine state, the end of a request and
// its delivery from the event loop, usage errors, abort, traces and the background-exception
// rule.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"
#include "platform/CodePage.h"
#include "platform/ProtocolLogger.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QMetaMethod>

const char *FtpRequestName(TFtpRequest rq)
{
    static const char *const names[ftpRequestCount] = {
        "ftpNone", "ftpOpenAsync", "ftpUserAsync", "ftpPassAsync", "ftpCwdAsync",
        "ftpConnectAsync", "ftpReceiveAsync", "ftpDirAsync", "ftpLsAsync", "ftpPortAsync",
        "ftpGetAsync", "ftpDirectoryAsync", "ftpListAsync", "ftpSystemAsync", "ftpSystAsync",
        "ftpQuitAsync", "ftpAbortXferAsync", "ftpSizeAsync", "ftpPutAsync", "ftpAppendAsync",
        "ftpFileSizeAsync", "ftpRqAbort", "ftpMkdAsync", "ftpRmdAsync", "ftpRenameAsync",
        "ftpDeleAsync", "ftpRenAsync", "ftpRenToAsync", "ftpRenFromAsync", "ftpDeleteAsync",
        "ftpMkdirAsync", "ftpRmdirAsync", "ftpPwdAsync", "ftpQuoteAsync", "ftpCDupAsync",
        "ftpDoQuoteAsync", "ftpTransmitAsync", "ftpTypeSetAsync", "ftpRestAsync",
        "ftpRestGetAsync", "ftpRestartGetAsync", "ftpRestPutAsync", "ftpRestartPutAsync",
        "ftpMlsdAsync", "ftpFeatAsync", "ftpMlstAsync", "ftpMdtmAsync", "ftpMdtmyyAsync",
        "ftpAuthAsync", "ftpMfmtAsync", "ftpMd5Async", "ftpAccountAsync", "ftpProtAsync",
        "ftpPbszAsync", "ftpModeZAsync", "ftpOptsAsync", "ftpCccAsync", "ftpXCrcAsync",
        "ftpClntAsync", "ftpSitePaswdAsync", "ftpSiteExecAsync", "ftpSiteIndexAsync",
        "ftpSiteZoneAsync", "ftpSiteMsgAsync", "ftpSiteCmlsdAsync", "ftpSiteDmlsdAsync",
        "ftpAlloAsync", "ftpCombAsync", "ftpXMd5Async", "ftpConnectHostAsync", "ftpReinAsync",
        "ftpHostAsync", "ftpLangAsync", "ftpXCmlsdAsync", "ftpXDmlsdAsync", "ftpSizesAsync",
        "ftpDigestsAsync",
    };
    return int(rq) < ftpRequestCount ? names[rq] : "?";
}

Q_LOGGING_CATEGORY(lcFtp, "zvp.ftp", QtWarningMsg)

const char *FtpStateName(TFtpEngineState st)
{
    switch (st) {
    case ftpStClosed: return "ftpStClosed";
    case ftpStIdle: return "ftpStIdle";
    case ftpStStepDone: return "ftpStStepDone";
    case ftpStResolving: return "ftpStResolving";
    case ftpStConnected: return "ftpStConnected";
    case ftpStAborting: return "ftpStAborting";
    case ftpStAwaitGreeting: return "ftpStAwaitGreeting";
    case ftpStAwaitReply: return "ftpStAwaitReply";
    case ftpStPassiveReply: return "ftpStPassiveReply";
    }
    return "?";
}

const char *FtpFailureName(TFtpFailure failure)
{
    switch (failure) {
    case ftpFailNone: return "ftpFailNone";
    case ftpFailRefused: return "ftpFailRefused";
    case ftpFailConnection: return "ftpFailConnection";
    case ftpFailStalled: return "ftpFailStalled";
    case ftpFailOutOfStep: return "ftpFailOutOfStep";
    case ftpFailPipeline: return "ftpFailPipeline";
    case ftpFailLocal: return "ftpFailLocal";
    case ftpFailTls: return "ftpFailTls";
    case ftpFailUsage: return "ftpFailUsage";
    case ftpFailExtendedPassive: return "ftpFailExtendedPassive";
    }
    return "?";
}

TCustomFtpCli::TCustomFtpCli(QObject *parent) : QObject(parent)
{
    for (QTimer *t : {&m_stallTimer, &m_pipelineTimer, &m_bandwidthTimer, &m_epsvWatch})
        t->setTimerType(Qt::PreciseTimer);
    connect(&m_stallTimer, &QTimer::timeout, this, &TCustomFtpCli::StallTick);
    connect(&m_pipelineTimer, &QTimer::timeout, this, &TCustomFtpCli::PipelinedAnswerTick);
    m_epsvWatch.setSingleShot(true);
    connect(&m_epsvWatch, &QTimer::timeout, this, &TCustomFtpCli::ExtendedPassiveWatchTick);
    connect(&m_bandwidthTimer, &QTimer::timeout, this, &TCustomFtpCli::BandwidthTick);
    m_lineBuffer = QByteArray(LineBufferSize, '\0');
    m_dataBuffer = QByteArray(DataBlockSize, '\0');

    m_controlSocket = new TAsyncSocket(this);
    m_controlSocket->OnDnsLookupDone = [this](TAsyncSocket *, int e) { ControlLookupDone(e); };
    m_controlSocket->OnSessionConnected = [this](TAsyncSocket *, int e) { ControlSessionConnected(e); };
    m_controlSocket->OnDataAvailable = [this](TAsyncSocket *, int e) { ControlDataAvailable(e); };
    m_controlSocket->OnSessionClosed = [this](TAsyncSocket *, int e) { ControlSessionClosed(e); };
    m_dataSocket = new TAsyncSocket(this);
    // What the program has not read yet stays in the kernel, so TCP makes a fast sender wait:
    // memory does not grow with what a server sends (a paused download, a flood of replies).
    m_controlSocket->SetReadBufferLimit(2 * LineBufferSize);
    m_dataSocket->SetReadBufferLimit(2 * DataBlockSize);
}

TCustomFtpCli::~TCustomFtpCli()
{
    CloseLocalStream();
    for (TAsyncSocket *s : {m_controlSocket, m_dataSocket}) {
        s->OnDnsLookupDone = s->OnSessionConnected = s->OnSessionAvailable = nullptr;
        s->OnDataAvailable = s->OnDataSent = s->OnSessionClosed = nullptr;
        s->Abort();
    }
}

quint32 TCustomFtpCli::Tick()
{
    static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    // A tick that starts away from 0, so that 0 can mean "not started".
    return quint32(clock.elapsed() + 1000);
}

// ---- Properties --------------------------------------------------------------------------

void TCustomFtpCli::setCodePage(quint32 v)
{
    m_codePage = (v != 0 && v == zvp::CodePage::ansi().number()) ? 0 : v;
}

void TCustomFtpCli::setDataPortRangeStart(quint32 v)
{
    if (v > 65535) {
        ReportUsageError(QStringLiteral("DataPortRangeStart must be in the range 0..65535"));
        return;
    }
    m_dataPortRangeStart = v;
}

void TCustomFtpCli::setDataPortRangeEnd(quint32 v)
{
    if (v > 65535) {
        ReportUsageError(QStringLiteral("DataPortRangeEnd must be in the range 0..65535"));
        return;
    }
    m_dataPortRangeEnd = v;
}

void TCustomFtpCli::setLocalFileName(const QString &v)
{
    m_localFileName = v;
    // A file name ends the use of the caller's stream. The stream itself is the caller's and is
    // only forgotten: left set, the next upload would read it and then free it as if it were
    // the engine's own file.
    if (!v.isEmpty() && m_streamFromCaller) {
        m_streamFromCaller = false;
        m_transferStream = nullptr;
    }
}

void TCustomFtpCli::setTransferStream(QIODevice *stream)
{
    if (!m_streamFromCaller && m_transferStream != stream)
        CloseLocalStream(); // a file the engine opened itself is closed, not leaked
    m_transferStream = stream;
    m_streamFromCaller = stream != nullptr;
    if (stream)
        m_localFileName.clear();
}

TFtpShareMode TCustomFtpCli::ShareMode() const
{
    switch (m_shareFlags) {
    case 0: return ftpShareCompat;
    case 32: return ftpShareDenyWrite;
    case 48: return ftpShareDenyRead;
    case 64: return ftpShareDenyNone;
    default: return ftpShareExclusive;
    }
}

void TCustomFtpCli::setShareMode(TFtpShareMode v)
{
    static const int flags[] = {0, 16, 32, 48, 64};
    m_shareFlags = flags[qBound(0, int(v), 4)];
}

void TCustomFtpCli::setPassiveMode(bool v)
{
    m_passiveMode = v || !DirectConnection();
}

void TCustomFtpCli::setProtocolLogger(TProtocolLogger *logger)
{
    m_protocolLogger = logger;
    m_controlSocket->SetProtocolLogger(logger);
    m_dataSocket->SetProtocolLogger(logger);
}

bool TCustomFtpCli::ControlSocketOpen() const
{
    return m_controlSocket->State() != wsClosed;
}

// ---- State and the end of a request ------------------------------------------------------

// Every change of the engine's state goes through here, traced as "old -> new" under the
// category zvp.ftp (QT_LOGGING_RULES="zvp.ftp.debug=true" shows them).
void TCustomFtpCli::SetEngineState(TFtpEngineState st)
{
    if (st == m_engineState)
        return;
    qCDebug(lcFtp) << FtpStateName(m_engineState) << "->" << FtpStateName(st);
    m_engineState = st;
    Q_EMIT engineStateChanged();
}

void TCustomFtpCli::SetTransferStep(TransferStep step)
{
    if (step == m_transferStep)
        return;
    qCDebug(lcFtp) << "transfer" << TransferStepName(m_transferStep) << "->" << TransferStepName(step);
    m_transferStep = step;
}

void TCustomFtpCli::SetDataLink(DataLink link)
{
    if (link == m_dataLink)
        return;
    qCDebug(lcFtp) << "data" << DataLinkName(m_dataLink) << "->" << DataLinkName(link);
    m_dataLink = link;
}

const char *TCustomFtpCli::DataLinkName(DataLink link)
{
    switch (link) {
    case DataLink::None: return "None";
    case DataLink::Securing: return "Securing";
    case DataLink::Open: return "Open";
    case DataLink::Closed: return "Closed";
    }
    return "?";
}

const char *TCustomFtpCli::TransferStepName(TransferStep step)
{
    switch (step) {
    case TransferStep::None: return "None";
    case TransferStep::DataStep: return "DataStep";
    case TransferStep::CommandSent: return "CommandSent";
    case TransferStep::GoAhead: return "GoAhead";
    case TransferStep::FinalReply: return "FinalReply";
    }
    return "?";
}

bool TCustomFtpCli::IsReady() const
{
    // ftpStPassiveReply is ready for the store or retrieve command that follows PASV, not while
    // a transfer of a running sequence makes its data connection.
    // ftpStStepDone inside a request is the engine itself going on to its next command.
    return RequestEnded() || (m_engineState == ftpStPassiveReply && !RequestRunning());
}

bool TCustomFtpCli::RefuseWhileRunning()
{
    if (!RequestRunning() || m_engineState == ftpStStepDone)
        return false;
    m_currentStep = m_activeStep; // a request may have named its step before it was refused
    ++m_usageErrors;
    if (UsageErrorsTaken()) {
        Q_EMIT usageError(QStringLiteral("FTP component not ready"));
        return true;
    }
    throw FtpException(QStringLiteral("FTP component not ready"));
}

void TCustomFtpCli::SetErrorMessageIfEmpty(const QString &text)
{
    if (m_errorMessage.isEmpty())
        m_errorMessage = text;
}

// A request starts with no result and no failure: what an earlier one ended with (a refusal's
// code) must not be taken for this one's, say when the server closes without answering it.
void TCustomFtpCli::BeginRequest(TFtpRequest rq)
{
    m_currentRequest = rq;
    m_lastFailure = ftpFailNone;
    m_protocolViolated = false;
    m_stepResult = 0;
}

void TCustomFtpCli::NoteFailure(int code, const QString &line, TFtpFailure kind)
{
    m_lastReplyLine = line;
    m_replyCode = m_stepResult = code;
    SetErrorMessageIfEmpty(line);
    if (kind != ftpFailNone)
        SetFailure(kind);
}

void TCustomFtpCli::SetFailure(TFtpFailure kind)
{
    if (!m_doneReported && m_lastFailure == ftpFailNone)
        m_lastFailure = kind;
}

void TCustomFtpCli::FinishRequest(int code)
{
    if (m_doneReported)
        return;
    if (code != 0) {
        SetFailure(ftpFailRefused);
        NoteDataPathFailure(code);
        NoteExtendedPassiveFailure(code);
    }
    m_doneReported = true;
    if (code == 0 && m_sequenceContinuation) {
        if (m_engineState != ftpStAborting && m_engineState != ftpStPassiveReply)
            SetEngineState(ftpStStepDone);
        (this->*m_sequenceContinuation)();
        return;
    }
    if (code == 0)
        m_lastFailure = ftpFailNone;
    m_pipelineTimer.stop();
    m_epsvWatch.stop();
    // The transfer ends with its request: a later request's failure is not the transfer's.
    SetTransferStep(TransferStep::None);
    // An answer still owed to the ended request is no answer to the next one's commands.
    m_owed.clear();
    SetEngineState(ftpStIdle);
    if (m_dataSocket->State() != wsClosed)
        CloseDataChannel();
    if (m_inSequence && m_savedReplyCode >= 0) {
        // A sequence that ended with QUIT reports the reply that came before QUIT.
        m_lastReplyLine = m_savedReplyLine;
        m_replyCode = m_savedReplyCode;
    }
    m_inSequence = false;
    m_sequenceContinuation = nullptr;
    PostRequestDone(code);
}

void TCustomFtpCli::DeliverRequestDone(int errCode)
{
    Q_EMIT requestDone(m_currentRequest, quint16(errCode));
}

void TCustomFtpCli::Later(void (TCustomFtpCli::*step)())
{
    QMetaObject::invokeMethod(this, [this, step] {
        try {
            (this->*step)();
        } catch (const std::exception &e) {
            HandleBackGroundException(e);
        } catch (...) {
            HandleBackGroundException(std::runtime_error("unknown exception"));
        }
    }, Qt::QueuedConnection);
}

void TCustomFtpCli::PostRequestDone(int code)
{
    m_queuedDone.push_back(code);
    Later(&TCustomFtpCli::DeliverQueuedDone);
}

// One end per queued call; an end already reported by DeliverPendingDone leaves its call with
// nothing to do, or with the next end, which is then reported a little earlier but still from
// the event loop.
void TCustomFtpCli::DeliverQueuedDone()
{
    if (m_queuedDone.empty())
        return;
    const int code = m_queuedDone.front();
    m_queuedDone.pop_front();
    DeliverRequestDone(code);
}

void TCustomFtpCli::DeliverPendingDone()
{
    const QPointer<TCustomFtpCli> alive(this);
    while (alive && !m_queuedDone.empty())
        DeliverQueuedDone(); // a slot of requestDone may delete the component
}

void TCustomFtpCli::HandleBackGroundException(const std::exception &e)
{
    bool canClose = true;
    try {
        Q_EMIT backgroundException(e, canClose);
    } catch (...) {
    }
    if (canClose) {
        try {
            AbortSession();
        } catch (...) {
        }
    }
}

void TCustomFtpCli::ReportUsageError(const QString &message)
{
    ++m_usageErrors;
    m_lastFailure = ftpFailUsage;
    m_pendingSteps.clear();
    m_currentStep = stpNone;
    m_lastReplyLine.clear();
    m_errorMessage.clear();
    m_sequenceContinuation = nullptr;
    if (UsageErrorsTaken()) {
        Q_EMIT usageError(message);
        return;
    }
    throw FtpException(message);
}

void TCustomFtpCli::NotifyError(const QString &message)
{
    ReportUsageError(message);
}

void TCustomFtpCli::AbortSession()
{
    // A request that was running ends with 426, reported once like any other end: a waiting
    // synchronous call returns False, and a caller that waits for request-done is not left
    // waiting.
    const bool running = RequestRunning();
    if (running)
        SetFailure(ftpFailConnection); // the caller closed the session under it
    WriteLog(QStringLiteral("! Aborting"));
    SetEngineState(ftpStAborting);
    // Nothing of the aborted request may run on: no sequence step, no reply handler.
    ResetConnections();
    m_inSequence = false;
    SetEngineState(ftpStIdle);
    if (running) {
        NoteFailure(426, QStringLiteral("426 Operation aborted."));
        m_doneReported = true;
        PostRequestDone(426);
    }
}

// ---- Traces and events -------------------------------------------------------------------

void TCustomFtpCli::Display(const QString &text)
{
    Q_EMIT display(text);
}

void TCustomFtpCli::DisplayFileLine(const QString &text)
{
    Q_EMIT displayFile(text);
}

bool TCustomFtpCli::UsageErrorsTaken() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&TCustomFtpCli::usageError);
    return isSignalConnected(signal);
}

bool TCustomFtpCli::LogEnabled(int option) const
{
    return m_protocolLogger && m_protocolLogger->hasOption(TProtocolLogger::TLogOption(option));
}

void TCustomFtpCli::WriteLog(const QString &text)
{
    if (LogEnabled(TProtocolLogger::loProtSpecInfo))
        m_protocolLogger->DoLogMsg(TProtocolLogger::loProtSpecInfo, text);
}

void TCustomFtpCli::WriteDump(const QString &text)
{
    if (LogEnabled(TProtocolLogger::loProtSpecDump))
        m_protocolLogger->DoLogMsg(TProtocolLogger::loProtSpecDump, text);
}

bool TCustomFtpCli::NotifyProgress()
{
    bool abort = false;
    Q_EMIT progress(m_transferredBytes + m_resumePosition, abort);
    if (abort)
        AbortSession();
    return abort;
}

bool TCustomFtpCli::NotifyReadyToTransmit()
{
    bool cancel = false;
    Q_EMIT readyToTransmit(cancel);
    return cancel;
}

// ---- Local stream and data channel -------------------------------------------------------

void TCustomFtpCli::CloseLocalStream()
{
    if (m_streamFromCaller)
        return;
    delete m_transferStream;
    m_transferStream = nullptr;
}

void TCustomFtpCli::CloseDataChannel()
{
    m_dataSocket->Close();
}

// Both connections are reset at once: a late line (an answer owed, a reply out of step) is never
// read, let alone taken for the answer to a later command. An aborted socket reports no close;
// the next command fails as one on a lost connection (550), not as a usage error the caller could
// not have foreseen.
void TCustomFtpCli::DropSession()
{
    m_sessionDropped = true;
    m_droppedForViolation = false; // ReplyOutOfStep says when it was for a broken protocol
    ResetConnections();
    m_pipelineProven = false;
    m_storeTiming = StoreTiming::AfterConnection;
    m_nextLineUnsolicited = false;
}

void TCustomFtpCli::ResetConnections()
{
    m_pendingSteps.clear();
    m_sequenceContinuation = nullptr;
    m_stepContinuation = nullptr;
    m_owed.clear();
    ++m_controlGen;
    m_controlSocket->Abort();
    m_dataSocket->Abort();
    m_controlConnected = false;
    m_protP = false;
    m_lineBufferLen = 0;
    m_lineBuffer[0] = '\0';
    m_openReplyCode.clear();
    m_bandwidthTimer.stop();
    m_pipelineTimer.stop();
    m_epsvWatch.stop();
    CloseLocalStream();
    m_resumePosition = 0;
}
