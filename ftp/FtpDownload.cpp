// Downloads and listings over the same data connection as uploads: LIST (an order lists its
// folder before the end marker), MLSD and, for TFtpFullClient, RETR (with resume), NLST,
// SITE DMLSD and XDMLSD.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"
#include "platform/CodePage.h"

#include <QFile>

#include <cerrno>

// Fetches a listing or a file over the data connection into a local file, the caller's stream or
// the display. StartGetTransfer checks the request, opens the target, prepares the data connection
// and sends the command. From then on two paths run side by side: GetFirstReply and GetFinalReply
// follow the control connection, while GetDataAvailable stores what the data socket brings. They
// meet in GetCheckDone, which completes the transfer only when the final reply is in and the data
// link is closed.
void TCustomFtpCli::DirStep() { m_currentStep = stpDir; StartGetTransfer(QStringLiteral("LIST")); }
void TCustomFtpCli::MlsdStep() { m_currentStep = stpMlsd; StartGetTransfer(QStringLiteral("MLSD")); }

// Opens the target of a download: the caller's stream, or the local file (positioned at
// ResumePosition for a resumed RETR, else created anew). False when the request has ended.
bool TCustomFtpCli::OpenLocalTarget(bool resume)
{
    // Ends with what an earlier transfer left open before the target is chosen. With neither a
    // caller's stream nor a file name nothing is opened, and the data goes to the display alone.
    CloseLocalStream();
    if (m_streamFromCaller || m_localFileName.isEmpty())
        return true;
    auto *file = new QFile(m_localFileName);
    if (resume && m_resumePosition > 0) {
        // ReadWrite keeps the bytes already there, where WriteOnly by itself would truncate them.
        // It also creates a missing file, which the size check below then turns away.
        if (!file->open(QIODevice::ReadWrite)) {
            const QString why = file->errorString();
            delete file;
            EndTransferEarly(QStringLiteral("Unable to open local file ") + m_localFileName
                                 + QStringLiteral(": ") + why, 426, true, ftpFailLocal);
            return false;
        }
        // A seek past the end can succeed and would leave a gap, so the size is checked first:
        // position 5000 in a file of 3000 bytes is refused.
        if (file->size() < m_resumePosition || !file->seek(m_resumePosition)) {
            delete file;
            EndTransferEarly(QStringLiteral("Unable to set resume position in local file"), 550, false,
                             ftpFailLocal);
            return false;
        }
    } else if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString why = file->errorString();
        delete file;
        EndTransferEarly(QStringLiteral("Unable to open local file ") + m_localFileName
                             + QStringLiteral(": ") + why, 426, true, ftpFailLocal);
        return false;
    }
    // Until here the file belongs to this method, which is why each failure above deletes it.
    m_transferStream = file;
    return true;
}

void TCustomFtpCli::StartGetTransfer(const QString &verb)
{
    if (!m_controlConnected) {
        ReportUsageError(verb + QStringLiteral(": not connected"));
        return;
    }
    // The data needs somewhere to go: a file, the display or the caller's stream.
    if (m_localFileName.isEmpty() && !m_displayFileFlag && !m_streamFromCaller) {
        ReportUsageError(QStringLiteral("LocalFileName empty"));
        return;
    }
    const QString command = m_hostFileName.isEmpty() ? verb : verb + QLatin1Char(' ') + m_hostFileName;
    // Checked before anything is opened, so that a command that cannot be sent does not truncate
    // the local file.
    const QString problem = CommandTextProblem(command);
    if (!problem.isEmpty()) {
        ReportUsageError(problem);
        return;
    }
    const bool retr = verb == QLatin1String("RETR");
    // A position meant for a RETR must not carry over to a listing, which starts at the beginning.
    if (!retr)
        m_resumePosition = 0;
    m_doneReported = false; // the download's step begins (its data step reset the transfer)
    m_dataSocket->OnSessionAvailable = [this](TAsyncSocket *, int e) { GetDataAccepted(e); };
    // False means that the request has been ended there already, so there is nothing left to
    // report.
    if (!OpenLocalTarget(retr))
        return;
    if (m_passiveMode) {
        if (!ConnectPassive(false))
            return;
        WriteLog(QStringLiteral("! Data Socket Connect"));
    }
    SetEngineState(ftpStAwaitReply);
    SetTransferStep(TransferStep::CommandSent);
    WriteCommand(command, &TCustomFtpCli::GetFirstReply);
}

void TCustomFtpCli::GetFirstReply()
{
    if (!TakeTransferReply())
        return;
    // These codes announce that the data is coming, so a second reply is still owed. Any other
    // code at this point, even a 226, is handled as a refusal.
    if ((m_replyCode >= 150 && m_replyCode <= 159) || m_replyCode == 125) {
        SetTransferStep(TransferStep::GoAhead);
        ThenRepliesTo(&TCustomFtpCli::GetFinalReply);
        return;
    }
    RefuseTransfer();
}

void TCustomFtpCli::GetFinalReply()
{
    if (!TakeTransferReply())
        return;
    if (m_replyCode == 125 || m_replyCode == 226 || m_replyCode == 250) {
        SetTransferStep(TransferStep::FinalReply);
        // The final reply can overtake the last of the data, so it does not complete the transfer
        // by itself.
        GetCheckDone();
        return;
    }
    SetErrorMessageIfEmpty(m_lastReplyLine);
    Display(QStringLiteral("! RETR/LIST/NLST Failed"));
    m_resumePosition = 0;
    CloseDataChannel();
    CloseLocalStream();
    m_stepResult = RefusalCode(m_replyCode);
    FinishRequest(m_stepResult);
}

// A short write counts as a failure, as on a full disk. Having no stream counts as success,
// because the data may be for the display only.
bool TCustomFtpCli::WriteToLocalStream(const char *data, qint64 len)
{
    if (!m_transferStream)
        return true;
    return m_transferStream->write(data, len) == len;
}

void TCustomFtpCli::GetDataAvailable(int)
{
    if (NotifyProgress())
        return;
    const qint64 n = m_dataSocket->Receive(m_dataBuffer.data(), DataBlockSize);
    if (n < 0) {
        const int e = m_dataSocket->LastError;
        // EWOULDBLOCK and EAGAIN mean only that nothing is there to read yet, so the transfer goes
        // on waiting.
        if (e != EWOULDBLOCK && e != EAGAIN && m_dataSocket->Connected()) {
            Display(QStringLiteral("! Data: Receive Error - ") + TAsyncSocket::ErrorDesc(e));
            NoteLocalFailure(426, QStringLiteral("426 Data: Receive Error - ") + TAsyncSocket::ErrorDesc(e),
                             ftpFailConnection);
            m_dataSocket->ShutDown(2);
        }
        return;
    }
    if (n == 0)
        return;
    Activity();
    // Counted before the check for an abort, so the total includes bytes that are then ignored.
    m_transferredBytes += n;
    CountBandwidth(n);
    if (m_engineState == ftpStAborting) {
        Display(QStringLiteral("! Data ignored while aborting"));
        return;
    }
    if (!WriteToLocalStream(m_dataBuffer.constData(), n)) {
        Display(QStringLiteral("! Error writing local file"));
        NoteLocalFailure(426, QStringLiteral("426 Error writing local file ") + m_localFileName, ftpFailLocal);
        // The connection is reset: the server learns at once that nothing more is taken, where
        // a connection left unread would hold it (and the request) until a watch gave up.
        m_dataSocket->Abort();
        // Called directly, so that the closing is dealt with now; the failure was noted first and
        // is on record by then.
        GetDataClosed(0);
        return;
    }
    // Only the displayed text is decoded; the stream above has received the bytes as they came.
    if (m_displayFileFlag)
        DisplayFileLine(zvp::CodePage::fromNumber(m_codePage).decode(QByteArrayView(m_dataBuffer.constData(), n)));
}

void TCustomFtpCli::GetCheckDone()
{
    // Whichever of the two events comes first returns here, and the second one completes the
    // transfer.
    if (m_transferStep != TransferStep::FinalReply || m_dataLink != DataLink::Closed)
        return;
    CompleteTransfer();
}
