// Uploads: STOR and APPE of a local file or of the caller's stream, the send loop, the end of the
// data, completion and the statistics line.
#include "ftp/FtpClient.h"

#include "ftp/FtpEvents.h"
#include "ftp/FtpLocalFile.h"
#include "platform/AsyncSocket.h"

#include <QLocale>

#include <string>
#include <utility>

namespace {

class EReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class EFOpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QString kindOf(const std::exception &e)
{
    if (dynamic_cast<const EReadError *>(&e))
        return QStringLiteral("EReadError");
    if (dynamic_cast<const EFOpenError *>(&e))
        return QStringLiteral("EFOpenError");
    return ExceptionClassName(e);
}

} // namespace

void TCustomFtpCli::PutStep()
{
    m_currentRequest = ftpPutAsync;
    StartPutTransfer();
}

void TCustomFtpCli::AppendStep()
{
    m_currentRequest = ftpAppendAsync;
    StartPutTransfer();
}

// Ends the running upload before any data moved, with `code` and the line `text`.
void TCustomFtpCli::EndTransferEarly(const QString &text, int code, bool display, TFtpFailure kind)
{
    NoteFailure(code, text, kind);
    if (display)
        Display(QStringLiteral("! ") + m_errorMessage);
    CloseDataChannel();
    FinishRequest(code);
}

void TCustomFtpCli::StartPutTransfer()
{
    const bool pipelined = m_storeTiming == StoreTiming::WithPasv;
    if (pipelined)
        m_doneReported = false; // the upload's step begins (PASV's step has reported its end)
    else if (!PreparePutSource())
        return;
    const QString command = StoreCommand();
    if (m_passiveMode) {
        if (!ConnectPassive(true, pipelined))
            return;
        if (pipelined) {
            // The command went out with PASV; its answer is the next reply.
            SetTransferStep(TransferStep::CommandSent);
            AwaitAnswerTo(command);
            SetEngineState(ftpStAwaitReply);
            WatchPipelinedAnswer(); // counted again from the 227
            return;
        }
        // In clear the command leaves while the data connection is being made (RFC 959 servers
        // take the command and the connection in either order): on a link with latency the
        // connection's round trip no longer comes before the command's. Under TLS, and when the
        // server sent more after the passive reply (that must be read as not asked for before
        // any command leaves), STOR or APPE leaves from PutDataConnected once the connection
        // stands.
        if (m_protP || m_lineBufferLen > 0)
            return;
        m_storeTiming = StoreTiming::WhileConnecting;
    }
    SetEngineState(ftpStAwaitReply);
    SetTransferStep(TransferStep::CommandSent);
    WriteCommand(command, &TCustomFtpCli::PutFirstReply);
}

// "STOR name", or "APPE name" for an append.
QString TCustomFtpCli::StoreCommand() const
{
    return (m_transferKind == TransferKind::Append ? QStringLiteral("APPE ") : QStringLiteral("STOR ")) + m_hostFileName;
}

// Everything of an upload that comes before its command: the checks, and the source opened at
// the resume position. False when the request has ended.
bool TCustomFtpCli::PreparePutSource()
{
    if (!m_controlConnected) {
        ReportUsageError(QStringLiteral("STOR/APPE: not connected"));
        return false;
    }
    if (!m_streamFromCaller && m_localFileName.isEmpty()) {
        ReportUsageError(QStringLiteral("LocalFileName empty"));
        return false;
    }
    const QString problem = CommandTextProblem(StoreCommand());
    if (!problem.isEmpty()) {
        ReportUsageError(problem);
        return false;
    }
    m_doneReported = false; // the upload's step begins (its data step reset the transfer)

    if (NotifyReadyToTransmit()) {
        m_errorMessage = QStringLiteral("426 Transmit cancelled by application");
        m_replyCode = 426;
        Display(QStringLiteral("! ") + m_errorMessage);
        m_stepResult = 426;
        SetFailure(ftpFailLocal); // the program itself did not hand over the file
        FinishRequest(426);
        return false;
    }
    m_dataSocket->OnSessionAvailable = [this](TAsyncSocket *, int e) { PutDataAccepted(e); };

    try {
        CloseLocalStream();
        m_endOfDataSent = false;
        qint64 pos = m_resumePosition;
        if (!m_transferStream && !m_streamFromCaller) {
            auto *file = new TBufferedFileStream(m_localFileName, m_shareFlags);
            if (!file->openForReading()) {
                const QString why = file->errorString();
                delete file;
                throw EFOpenError(why.toStdString());
            }
            m_transferStream = file;
        }
        if (!m_transferStream || !m_transferStream->isReadable())
            throw EFOpenError("the stream is not open for reading");
        if (m_resumePosition > 0) {
            m_transferStream->seek(m_resumePosition);
            pos = m_transferStream->pos();
        }
        if (pos != m_resumePosition) {
            EndTransferEarly(QStringLiteral("Unable to set resume position in local file"), 550, false,
                             ftpFailLocal);
            return false;
        }
    } catch (const std::exception &e) {
        EndTransferEarly(QStringLiteral("Unable to open local file ") + m_localFileName + QStringLiteral(": ")
                             + QString::fromStdString(e.what()), 426, true, ftpFailLocal);
        return false;
    }

    const qint64 remaining = m_transferStream->size() - m_transferStream->pos();
    Display(QStringLiteral("! Upload Size ") + CompactSize(double(remaining)));
    return true;
}

// ---- The command with PASV -----------------------------------------------------------------

// STOR or APPE may go out in one write with PASV, before the passive reply: a round trip less
// per file (the server answers PASV, then the command; the data still waits for the go-ahead).
// Only in clear, on a direct connection, for a plain store or append, with Pipelining on, and
// once this session has stored a file with the command after a 227 that had nothing behind it:
// a server that answers PASV with more than one reply, or not at all, is never asked two things
// at once. A path that shows it cannot take two commands at once (FailPipelined) is not asked
// so again by this component: the next attempt of the order goes the old way.
bool TCustomFtpCli::CanPipelineStore() const
{
    return m_passiveMode && m_pipelineProven && Pipelining() && !m_protP && DirectConnection()
           && (m_currentRequest == ftpPutAsync || m_currentRequest == ftpAppendAsync)
           && m_pendingSteps == TFtpSteps{m_currentRequest == ftpPutAsync ? stpPut : stpAppend};
}

// PASV of a command sent with it has been answered: a refusal ends the request without the
// connection (DropPipelinedStore), anything else goes on to the store step.
void TCustomFtpCli::PipelinedPassiveDone()
{
    if (m_stepResult != 0) {
        // RFC 959: 421, the service is closing the control connection, whatever came with PASV.
        DropPipelinedStore(m_replyCode == 421 ? ftpFailRefused : ftpFailPipeline);
        return;
    }
    FinishRequest(m_stepResult);
}

// PASV of a command sent with it was refused or its reply cannot be used: the command's answer is
// still owed, and the server may wait for a data connection that will not come. The session is
// dropped (a late answer must never be taken for the next command's), and the request ends with
// the failure already recorded. A refused PASV or an unusable 227 may be what the path made of
// the two commands: one at a time from now on. A data connection that could not even be asked
// for (`kind` ftpFailConnection) says nothing of the path.
void TCustomFtpCli::DropPipelinedStore(TFtpFailure kind)
{
    if (kind == ftpFailPipeline) {
        FailPipelined(m_stepResult);
        return;
    }
    Display(QStringLiteral("! The command sent with PASV cannot go on: the connection is closed"));
    SetFailure(kind);
    DropSession();
    FinishRequest(m_stepResult);
}

void TCustomFtpCli::FailPipelined(int code)
{
    Display(QStringLiteral("! The path to the server does not take two commands at once: one command at a "
                           "time from now on"));
    LearnOfServer(TServerPolicy::TwoCommandsAtOnce, TPathKnowledge::Refused);
    m_pipelineOff = true; // and for whatever server this engine meets next, until set on again
    SetFailure(ftpFailPipeline);
    DropSession();
    m_stepResult = code;
    FinishRequest(code);
}

// The answer to a command written with PASV is owed: the short watch runs (PipelineAnswerTimeout),
// counted anew from now.
void TCustomFtpCli::WatchPipelinedAnswer()
{
    if (!PipelinedAnswerOwed())
        return;
    m_pipelineTimer.stop();
    m_pipelineTimer.setInterval(m_pipelineAnswerTimeout);
    m_pipelineTimer.start();
}

// Whether the server's silence now says something of the path: a command written with PASV is
// owed its answer. While the data connection is still being made the server may wait for it
// before it answers (vsftpd does), and after it failed the answer waits for the server to give up
// on it: neither is the path's doing.
bool TCustomFtpCli::SilenceOnThePath() const
{
    return PipelinedAnswerOwed() && m_dataSocket->State() != wsConnecting && m_dataConnectError.isEmpty();
}

// The server stayed silent for PipelineAnswerTimeout while it owed the answer: a firewall in a
// strict FTP mode drops a command that comes before the answer to the one before it, and some
// servers read one command per read and lose what came with it. Silence that the data
// connection explains is not counted (the stall watch still bounds it).
void TCustomFtpCli::PipelinedAnswerTick()
{
    if (!PipelinedAnswerOwed() || !RequestRunning()) {
        m_pipelineTimer.stop();
        return;
    }
    if (!SilenceOnThePath())
        return; // the timer runs on: a whole period again
    m_pipelineTimer.stop();
    NoteFailure(426, QStringLiteral("426 Timeout: no reply to ") + m_lastCommand + QStringLiteral(" within ")
                         + QString::number(m_pipelineAnswerTimeout / 1000.0) + QStringLiteral(" s"));
    Display(QStringLiteral("! ") + m_lastReplyLine);
    FailPipelined(426);
}

// ---- Replies -----------------------------------------------------------------------------

// Shows the line; false when it is not a final line (no code, or a continuation line).
bool TCustomFtpCli::TakeTransferReply()
{
    DisplayReply();
    if (m_lastReplyLine.isEmpty() || !m_lastReplyLine[0].isDigit())
        return false;
    m_replyCode = ParseReplyCode(m_lastReplyLine);
    return !IsContinuationLine(m_lastReplyLine);
}

void TCustomFtpCli::PutFirstReply()
{
    if (!TakeTransferReply())
        return;
    if (m_answering.together && m_firstReply) {
        m_pipelineTimer.stop();
        // RFC 959: 500-502 the command was not understood or taken, 503 bad sequence of commands:
        // a server that took the command as part of PASV, or read it too early.
        if (m_replyCode >= 500 && m_replyCode <= 503) {
            SetErrorMessageIfEmpty(m_lastReplyLine);
            FailPipelined(m_replyCode);
            return;
        }
    }
    const bool goAhead = m_replyCode == 150 || m_replyCode == 125;
    if (!m_dataConnectError.isEmpty()) {
        // The data connection failed after the command left: the request ends with that
        // failure once the command's answer is in, not before (a late answer would be taken
        // for the next command's).
        if (goAhead)
            ThenRepliesTo(&TCustomFtpCli::PutFinalReply);
        else
            EndTransferEarly(m_dataConnectError, 550, false, ftpFailConnection);
        return;
    }
    if (goAhead) {
        SetTransferStep(TransferStep::GoAhead);
        ThenRepliesTo(&TCustomFtpCli::PutFinalReply);
        if (m_passiveMode) {
            WriteLog(QStringLiteral("! Send first block"));
            m_dataSocket->OnDataSent = [this](TAsyncSocket *, int e) { PutDataSent(e); };
            PutDataSent(0);
        } else if (m_dataLink == DataLink::Open && m_transferStartTick == 0) {
            Later(&TCustomFtpCli::StartSending);
        }
        return;
    }
    RefuseTransfer();
}

// The server refused a store or retrieve command (or its first reply): the data connection and
// the local file are let go, and the request ends with the refusing code.
void TCustomFtpCli::RefuseTransfer()
{
    SetErrorMessageIfEmpty(m_lastReplyLine);
    CloseRefusedData();
    CloseLocalStream();
    m_resumePosition = 0;
    m_stepResult = RefusalCode(m_replyCode);
    FinishRequest(m_stepResult);
}

// The data connection of a refused transfer is closed; an upload's is reset when data the server
// has not taken is still on our side (in our buffers or the system's): the server will never read
// it, and an orderly close would wait behind it.
void TCustomFtpCli::CloseRefusedData()
{
    if (!Downloading() && m_dataSocket->UnacknowledgedByteCount() > 0)
        m_dataSocket->Abort();
    CloseDataChannel();
}

void TCustomFtpCli::StartSending()
{
    if (Downloading() || m_transferStartTick != 0 || !m_transferStream)
        return;
    m_transferStartTick = Tick();
    m_transferMillis = 0;
    PutDataSent(0);
}

void TCustomFtpCli::PutFinalReply()
{
    if (!TakeTransferReply())
        return;
    if (!m_dataConnectError.isEmpty()) {
        EndTransferEarly(m_dataConnectError, 550, false, ftpFailConnection);
        return;
    }
    if (m_replyCode == 226 || m_replyCode == 250) {
        SetTransferStep(TransferStep::FinalReply);
        PutCheckDone();
        return;
    }
    SetErrorMessageIfEmpty(m_lastReplyLine);
    CloseLocalStream();
    CloseRefusedData();
    Display(QStringLiteral("! STOR Failed"));
    m_stepResult = RefusalCode(m_replyCode);
    FinishRequest(m_stepResult);
}

// ---- The send loop -----------------------------------------------------------------------

// Remembers a failure on our side of the upload: the data connection is closed and, whatever
// the server answers, the request does not end as a success.
void TCustomFtpCli::FailUpload(const QString &text, int code, TFtpFailure kind)
{
    Display(QStringLiteral("! ") + text);
    NoteLocalFailure(code, QString::number(code) + QLatin1Char(' ') + text, kind);
    CloseDataChannel();
}

void TCustomFtpCli::NoteLocalFailure(int code, const QString &line, TFtpFailure kind)
{
    if (m_localFailure != 0)
        return;
    m_localFailure = code;
    m_localFailureText = line;
    m_localFailureKind = kind;
}

void TCustomFtpCli::PutDataSent(int error)
{
    if (!m_transferStream)
        return;
    if (NotifyProgress())
        return;
    if (!m_transferStream)
        return;
    if (error != 0) {
        FailUpload(QStringLiteral("Error sending data - ") + TAsyncSocket::ErrorDesc(error), 426, ftpFailConnection);
        return;
    }
    if (m_endOfDataSent || m_transferStep < TransferStep::GoAhead || m_dataLink != DataLink::Open)
        return;
    try {
        // 32768-byte blocks keep the limiter's accounting exact; without it a larger block
        // keeps a fast network busy with fewer rounds through the event loop. Over TLS a block
        // is encrypted and queued whole before any of it is written: smaller blocks keep the
        // connection fed and the buffers in the cache. In clear the block grows up to four
        // times UploadBlockSize while the system takes each block whole at once (a link faster
        // than the program feeds it), and goes back as soon as part of one has to wait: a slow
        // link keeps the usual block, and its progress the usual steps.
        if (m_sendBlock == 0)
            m_sendBlock = m_uploadBlockSize;
        const int block = hasOption(ftpBandwidthControl) ? DataBlockSize
                          : m_dataSocket->Encrypted()    ? qMin(m_uploadBlockSize, TlsBlockSize)
                                                         : m_sendBlock;
        if (m_dataBuffer.size() < block)
            m_dataBuffer.resize(block);
        const qint64 pos = m_transferStream->pos();
        const qint64 n = m_transferStream->read(m_dataBuffer.data(), block);
        if (n < 0)
            throw EReadError(m_transferStream->errorString().toStdString());
        if (LogEnabled(1))
            WriteLog(QStringLiteral("Data block sent ") + QString::number(n));
        if (n == 0) {
            m_endOfDataDeadline = Tick() + EndOfDataWait * 1000;
            Later(&TCustomFtpCli::CheckEndOfData);
            return;
        }
        // What the system does not take now waits in the socket layer's queue up to the usual
        // block; the rest of a grown block is read again when the connection can take more.
        const bool rewind = !m_transferStream->isSequential();
        const qint64 taken = m_dataSocket->SendSome(m_dataBuffer.constData(), n, rewind ? m_uploadBlockSize : n);
        if (taken < 0)
            throw ESocketException(QStringLiteral("Send failed - ") + TAsyncSocket::ErrorDesc(m_dataSocket->LastError),
                                   m_dataSocket->LastError);
        // What the connection took has gone, whatever comes next; the rest is read again.
        if (m_uploadDigest)
            m_uploadDigest->add(m_dataBuffer.constData(), taken);
        if (taken < n && !m_transferStream->seek(pos + taken))
            throw EReadError("the file cannot be read again from " + std::to_string(pos + taken));
        m_transferredBytes += taken;
        Activity();
        CountBandwidth(taken);
        if (block == m_sendBlock && n == block)
            m_sendBlock = m_dataSocket->BufferedByteCount() == 0
                              ? qMin(m_sendBlock * 2, qMin(m_uploadBlockSize * 4, MaxUploadBlockSize))
                              : m_uploadBlockSize;
    } catch (const std::exception &e) {
        // (A send the connection refused comes here too, under the same words.)
        const bool sending = dynamic_cast<const ESocketException *>(&e) != nullptr;
        FailUpload(QStringLiteral("Error reading file ") + kindOf(e) + QStringLiteral(": ")
                       + QString::fromStdString(e.what()), 426, sending ? ftpFailConnection : ftpFailLocal);
    }
}

// The whole source has been handed over: once the socket layer has written it, the sending
// side is shut down and the server sees the end of the data. The sending side is never shut
// down with bytes still waiting, as they would be lost while the server took the short file
// for the whole one.
void TCustomFtpCli::CheckEndOfData()
{
    if (Downloading() || m_endOfDataSent || !m_transferStream)
        return;
    if (m_dataSocket->BufferedByteCount() == 0) {
        m_dataSocket->ShutDown(1);
        m_endOfDataSent = true;
        return;
    }
    if (!m_controlConnected || !m_dataSocket->Connected())
        return;
    if (qint32(Tick() - m_endOfDataDeadline) > 0) {
        FailUpload(QStringLiteral("Error sending data - the end of the data could not be sent"), 426,
                   ftpFailConnection);
        return;
    }
    Later(&TCustomFtpCli::CheckEndOfData);
}

void TCustomFtpCli::PutCheckDone()
{
    WriteLog(QStringLiteral("! Upload check"));
    if (m_transferStep != TransferStep::FinalReply || m_dataLink != DataLink::Closed)
        return;
    if (m_dataCloseError == 0 && m_localFailure == 0 && !m_endOfDataSent) {
        // The server ended the transfer before the source was sent to its end.
        NoteLocalFailure(426, QStringLiteral("426 Data connection closed before the whole file was sent"),
                         ftpFailConnection);
        Display(QStringLiteral("! ") + m_localFailureText.mid(4));
    }
    CompleteTransfer();
}

// Both the final reply and the close are there: the statistics, then the end of the request
// with the close's error, or with a failure on our side, never with 0 after one.
void TCustomFtpCli::CompleteTransfer()
{
    ShowTransferStats();
    m_resumePosition = 0;
    int code = m_dataCloseError;
    // The first cause names the failure, whichever code reports it: TLS that failed on the data
    // connection closes it with an error too.
    if (m_localFailure != 0)
        SetFailure(m_localFailureKind);
    else if (code != 0)
        SetFailure(ftpFailConnection); // the data connection was reset or failed
    if (code == 0 && m_localFailure != 0) {
        code = m_localFailure;
        m_lastReplyLine = m_localFailureText;
        m_replyCode = m_localFailure;
        SetErrorMessageIfEmpty(m_localFailureText);
    }
    m_stepResult = code;
    // A passive upload whose command left after a 227 with nothing behind it: this server may
    // get the next command together with PASV.
    if (code == 0 && StoreWentEarly()) {
        m_pipelineProven = true;
        LearnOfServer(TServerPolicy::TwoCommandsAtOnce, TPathKnowledge::Proven);
    }
    FinishRequest(code);
}

// ---- Statistics --------------------------------------------------------------------------

QString TCustomFtpCli::CompactSize(double x)
{
    const double g = 1073741824.0, m = 1048576.0, k = 1024.0;
    const char *fmt;
    double v;
    if (x / 100 >= g) { v = x / g; fmt = "%5.0fG"; }
    else if (x / 10 >= g) { v = x / g; fmt = "%5.1fG"; }
    else if (x >= g) { v = x / g; fmt = "%5.2fG"; }
    else if (x >= 104857600) { v = x / m; fmt = "%5.0fM"; }
    else if (x >= 10485760) { v = x / m; fmt = "%5.1fM"; }
    else if (x >= 1048576) { v = x / m; fmt = "%5.2fM"; }
    else if (x >= 102400) { v = x / k; fmt = "%5.0fK"; }
    else if (x >= 10240) { v = x / k; fmt = "%5.1fK"; }
    else if (x >= 1024) { v = x / k; fmt = "%5.2fK"; }
    else { v = x; fmt = "%5.0f "; }
    QString text = QString::asprintf(fmt, v).trimmed();
    const QString point = QLocale::system().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

void TCustomFtpCli::ShowTransferStats()
{
    m_transferEndTick = Tick();
    const quint32 start = m_transferStartTick, end = m_transferEndTick;
    const quint32 elapsed = start <= end ? end - start : (4294967295u - start) + end;
    QString text = CompactSize(double(m_transferredBytes)) + QStringLiteral("bytes received/sent in ");
    if (elapsed < 5000) {
        text += QString::number(elapsed) + QStringLiteral(" milliseconds");
    } else {
        text += QString::number(elapsed / 1000) + QStringLiteral(" seconds");
        if (end != start) {
            const qint64 rate = m_transferredBytes > 32767 ? (m_transferredBytes / elapsed) * 1000
                                                           : (m_transferredBytes * 1000) / elapsed;
            text += QStringLiteral(" (") + CompactSize(double(rate)) + QStringLiteral("bytes/sec)");
        }
    }
    m_transferMillis = elapsed;
    Display(QStringLiteral("! ") + text);
}
