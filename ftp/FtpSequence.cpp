// Multi-step requests: a sequence runs its steps in a fixed order and reports once at the end.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"
#include "platform/ProtocolLogger.h"

void TCustomFtpCli::StartSequence(TFtpRequest rq, TFtpSteps steps)
{
    if (RefuseWhileRunning())
        return;
    if (m_controlConnected && steps.contains(stpOpen)) {
        ReportUsageError(QStringLiteral("FTP component already connected"));
        return;
    }
    if (!IsReady()) {
        ReportUsageError(QStringLiteral("FTP component not ready"));
        return;
    }
    // A name that cannot go into a command is refused before the first step: no data connection
    // is opened for a transfer that could never be asked for.
    static const TFtpStep namedSteps[] = {stpGet, stpPut, stpAppend, stpDir, stpLs, stpMlsd,
                                      stpSiteDmlsd, stpXDmlsd};
    QString problem;
    if (steps.contains(stpCwd))
        problem = CommandTextProblem(m_hostDirName);
    for (TFtpStep step : namedSteps) {
        if (problem.isEmpty() && steps.contains(step))
            problem = CommandTextProblem(m_hostFileName);
    }
    if (!problem.isEmpty()) {
        ReportUsageError(problem);
        return;
    }
    m_savedReplyLine = m_lastReplyLine;
    m_savedReplyCode = -1;
    BeginRequest(rq);
    m_stepResult = 0;
    m_pendingSteps = steps;
    m_currentStep = stpNone;
    m_sequenceResult = 0;
    m_inSequence = true;
    m_lastReplyLine.clear();
    m_errorMessage.clear();
    m_sequenceContinuation = nullptr;
    RunNextStep();
}

// Runs once at the start and again after each step that leaves m_sequenceContinuation set. Each
// call judges the step that ended, starts at most one further step and returns; with nothing left
// to run it reports the result.
void TCustomFtpCli::RunNextStep()
{
    WriteDump(QStringLiteral("! Sequence step ") + QString::number(m_stepResult));
    // After an abort the whole set is emptied, QUIT included, so the loop below finds nothing to
    // run.
    if (m_engineState == ftpStAborting) {
        WriteLog(QStringLiteral("! Abort detected"));
        m_pendingSteps.clear();
        m_sequenceResult = 426;
        m_errorMessage = QStringLiteral("426 Operation aborted.");
    }
    // Set before the step starts, so that it is in place however soon the step ends. Stalled,
    // FailTlsSession and RefuseClearChannel clear it to keep the remaining steps from running.
    m_sequenceContinuation = &TCustomFtpCli::RunNextStep;
    // Kept because m_currentStep is overwritten below. Under TLS, ProtReplied has put back the
    // login step and its reply code, so the PASS and ACCT tests see USER or PASS and not PROT.
    const TFtpStep ended = m_currentStep;
    // A failed step drops all the others except QUIT. If CWD in ReceiveAsync fails with 550, the
    // result becomes 550 and only QUIT is left; when QUIT then ends with 0, 550 is still what is
    // reported.
    if (m_stepResult != 0) {
        m_sequenceResult = m_stepResult;
        if (ended != stpQuit && m_pendingSteps.contains(stpQuit))
            m_pendingSteps = TFtpSteps{stpQuit};
        else
            m_pendingSteps.clear();
    }
    ParseReplyResult();

    // TFtpSteps is a bit set without an order, so this table alone decides it. The enum values do
    // not: stpPort is 23 and stpGet 10, yet PORT must come first. A step missing here is never
    // run. The steps after stpQuit would run after QUIT, so they suit only sequences without it.
    static const TFtpStep order[] = {
        stpOpen, stpHost, stpAuth, stpPbsz, stpProt, stpCcc, stpUser, stpPass, stpAcct, stpCwd,
        stpCDup, stpTypeSet, stpPort, stpRest, stpGet, stpPut, stpAppend, stpDir, stpLs,
        stpSyst, stpMkd, stpRmd, stpRenFrom, stpRenTo, stpSize, stpDele, stpPwd, stpAbortXfer,
        stpQuote, stpQuit, stpMlsd, stpModeZ, stpOpts, stpSiteDmlsd, stpXDmlsd, stpClnt,
    };
    for (TFtpStep step : order) {
        if (!m_pendingSteps.contains(step))
            continue;
        // Removed before the tests below, so a skipped step is not looked at again on the next
        // call.
        m_pendingSteps.remove(step);
        // Inside this switch, continue skips the step and goes on to the next in the table, while
        // break lets it run.
        switch (step) {
        case stpAuth:
        case stpPbsz:
        case stpProt:
            // Under TLS the Open step has already sent AUTH, and the login step PBSZ and PROT.
            continue;
        case stpPass:
            // 331 asks for a password. After 230 the user is already logged in, and PASS is left
            // out.
            if (ended == stpUser && m_replyCode != 331)
                continue;
            break;
        case stpAcct:
            // After PASS, only 332 asks for an account. If USER itself was answered with 332, PASS
            // was skipped and ended is still stpUser, so ACCT is sent.
            if (ended == stpPass && m_replyCode != 332)
                continue;
            break;
        case stpCwd:
            if (m_hostDirName.isEmpty())
                continue;
            break;
        case stpQuit:
            // The reply to QUIT will replace these two, so the reply that matters to the caller,
            // such as the 226 of a transfer, is kept first.
            m_savedReplyLine = m_lastReplyLine;
            m_savedReplyCode = m_replyCode;
            break;
        default:
            break;
        }
        m_currentStep = m_activeStep = step;
        RunStep(step);
        return;
    }
    WriteDump(QStringLiteral("! Sequence done"));
    m_pendingSteps.clear();
    // Must be cleared before FinishRequest, so that this end is taken for the end of the request
    // and not of another step.
    m_sequenceContinuation = nullptr;
    m_doneReported = false;
    FinishRequest(m_sequenceResult);
}

void TCustomFtpCli::RunStep(TFtpStep step)
{
    switch (step) {
    case stpOpen: OpenAsync(); break;
    case stpCcc:
        // CCC would turn the control connection back to clear text.
        ReportUsageError(QStringLiteral("CCC refused: the control connection stays encrypted"));
        break;
    case stpUser: UserAsync(); break;
    case stpPass: PassAsync(); break;
    case stpAcct: AcctAsync(); break;
    case stpCwd: CwdAsync(); break;
    case stpCDup: CDupAsync(); break;
    case stpTypeSet: TypeSetAsync(); break;
    case stpPort: PortAsync(); break;
    case stpRest: RestAsync(); break;
    case stpPut: PutStep(); break;
    case stpAppend: AppendStep(); break;
    case stpDir: DirStep(); break;
    case stpMlsd: MlsdStep(); break;
    case stpMkd: MkdAsync(); break;
    case stpSize: SizeAsync(); break;
    case stpQuit: QuitAsync(); break;
    default: break;
    }
}

// ---- The sequences -----------------------------------------------------------------------

// A data connection's failure ends the request with the failure, as any other: it is never
// thrown from the call that started the request (whose end may already be on its way).
void TCustomFtpCli::PutAsync() { StartSequence(ftpPutAsync, {stpPort, stpPut}); }

void TCustomFtpCli::AppendAsync() { StartSequence(ftpAppendAsync, {stpPort, stpAppend}); }
void TCustomFtpCli::RestPutAsync() { StartSequence(ftpRestPutAsync, {stpPort, stpRest, stpPut}); }
void TCustomFtpCli::ConnectAsync() { StartSequence(ftpConnectAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct}); }
void TCustomFtpCli::TransmitAsync()
{
    StartSequence(ftpTransmitAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpTypeSet,
                                     stpPort, stpPut, stpQuit});
}
void TCustomFtpCli::TransmitAppendAsync()
{
    StartSequence(ftpTransmitAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpTypeSet,
                                     stpPort, stpAppend, stpQuit});
}
void TCustomFtpCli::RestartPutAsync()
{
    StartSequence(ftpRestartPutAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpTypeSet,
                                       stpPort, stpRest, stpPut, stpQuit});
}
void TCustomFtpCli::DirAsync() { StartSequence(ftpDirAsync, {stpPort, stpDir}); }
void TCustomFtpCli::MlsdAsync() { StartSequence(ftpMlsdAsync, {stpPort, stpMlsd}); }
