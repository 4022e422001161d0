// The requests of an order made of one command, and what is taken from their replies; the
// requests an order does not use are TFtpFullClient's (FtpFullClient.cpp).
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"

#include <QFileInfo>
#include <QIODevice>

QString TCustomFtpCli::ReplyRest(const QString &line)
{
    int pos = 0;
    int i = 0;
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
        ++i;
    if (i < line.size() && (line[i] == QLatin1Char('+') || line[i] == QLatin1Char('-')))
        ++i;
    while (i < line.size() && line[i].isDigit())
        ++i;
    pos = i;
    return line.mid(pos);
}

namespace {

// Reads an optional sign and the digits after it, and stops at the first other character, so "
// 1234 bytes" gives 1234. Text without a number gives 0, which a caller cannot tell from a real 0.
qint64 leadingNumber(const QString &text)
{
    int i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')
                               || text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        const int d = text[i].unicode() - '0';
        // Tested before the multiplication, because signed overflow is undefined in C++. With
        // value at 922337203685477580, a next digit of 7 still fits and gives the largest qint64,
        // while an 8 returns the limit instead. A number that is too large is thus clamped and
        // never wraps.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + d;
        ++i;
    }
    return negative ? -value : value;
}

} // namespace

// What a reply to SIZE says of the file: its size; SizeMissing for 550 (RFC 3659: the file does
// not exist, or is no plain file); SizeUnknown for anything else, a 213 whose figure cannot be
// read ("213 garbage", "213 -5", a number that does not fit) included. A figure read loosely
// would turn such a reply into a size the caller compares with what it sent.
qint64 TCustomFtpCli::SizeFromReply(int code, const QString &line)
{
    if (code == 550)
        return SizeMissing;
    if (code != 213)
        return SizeUnknown;
    const QString rest = ReplyRest(line).trimmed();
    if (rest.isEmpty() || rest.size() > 18)
        return SizeUnknown;
    qint64 value = 0;
    for (const QChar c : rest) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return SizeUnknown;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The quoted name of a 257-style reply: "name", with "" standing for one quote (RFC 959).
QString TCustomFtpCli::QuotedName(const QString &rest)
{
    int i = 0;
    while (i < rest.size() && (rest[i] == QLatin1Char(' ') || rest[i] == QLatin1Char('\t')))
        ++i;
    if (i >= rest.size() || rest[i] != QLatin1Char('"'))
        return QString();
    QString name;
    for (++i; i < rest.size(); ++i) {
        if (rest[i] == QLatin1Char('"')) {
            if (i + 1 < rest.size() && rest[i + 1] == QLatin1Char('"')) {
                name += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        name += rest[i];
    }
    return name;
}


// ---- The program's requests --------------------------------------------------------------

void TCustomFtpCli::UserAsync()
{
    if (m_userName.isEmpty()) {
        ReportUsageError(QStringLiteral("UserName empty"));
        return;
    }
    m_currentStep = stpUser;
    ExecuteCommand(ftpUserAsync, UserCommand(), {331, 230}, LoginContinuation());
}

void TCustomFtpCli::PassAsync()
{
    if (m_passWord.isEmpty()) {
        ReportUsageError(QStringLiteral("Password empty"));
        return;
    }
    m_currentStep = stpPass;
    // 332 also counts as success: the password was taken, but the server still wants an account,
    // which AcctAsync sends.
    ExecuteCommand(ftpPassAsync, QStringLiteral("PASS ") + m_passWord, {230, 332}, LoginContinuation());
}

void TCustomFtpCli::AcctAsync()
{
    if (m_account.isEmpty()) {
        ReportUsageError(QStringLiteral("Account empty!"));
        return;
    }
    m_currentStep = stpAcct;
    ExecuteCommand(ftpAccountAsync, QStringLiteral("ACCT ") + m_account, {230, 202}, LoginContinuation());
}

void TCustomFtpCli::TypeSetAsync()
{
    m_currentStep = stpTypeSet;
    ExecuteCommand(ftpTypeSetAsync, QStringLiteral("TYPE ") + QLatin1Char(m_typeLetter), {200});
}

void TCustomFtpCli::TypeBinaryAsync()
{
    // The mode has to be chosen first, because TypeSetAsync builds its command from the current
    // m_typeLetter.
    setBinary(true);
    TypeSetAsync();
}

void TCustomFtpCli::TypeAsciiAsync()
{
    setBinary(false);
    TypeSetAsync();
}

void TCustomFtpCli::CwdAsync()
{
    if (m_hostDirName.isEmpty()) {
        ReportUsageError(QStringLiteral("HostDirName empty"));
        return;
    }
    m_currentStep = stpCwd;
    ExecuteCommand(ftpCwdAsync, QStringLiteral("CWD ") + m_hostDirName, {200, 250, 257});
}

void TCustomFtpCli::CDupAsync()
{
    m_currentStep = stpCDup;
    ExecuteCommand(ftpCDupAsync, QStringLiteral("CDUP"), {250, 257});
}

void TCustomFtpCli::MkdAsync()
{
    m_currentStep = stpMkd;
    ExecuteCommand(ftpMkdAsync, QStringLiteral("MKD ") + m_hostFileName, {200, 250, 257});
}

void TCustomFtpCli::RmdAsync()
{
    m_currentStep = stpRmd;
    ExecuteCommand(ftpRmdAsync, QStringLiteral("RMD ") + m_hostFileName, {200, 250, 257});
}

void TCustomFtpCli::SizeAsync()
{
    // The check comes before any member is changed, so a refused call does not wipe the size that
    // a running request may be using. RefuseWhileRunning returns true only if OnError is set;
    // otherwise it throws.
    if (RefuseWhileRunning())
        return;
    m_remoteFileSize = 0;
    m_currentStep = stpSize;
    ExecuteCommand(ftpSizeAsync, QStringLiteral("SIZE ") + m_hostFileName, {213});
}

void TCustomFtpCli::FeatAsync()
{
    if (RefuseWhileRunning())
        return;
    m_serverFeatures = 0;
    ForgetServerDigests();
    m_featDecides = FeaturesDecidePassive();
    m_currentStep = stpFeat;
    ExecuteCommand(ftpFeatAsync, QStringLiteral("FEAT"), {211});
    // While the answer decides between EPSV and PASV, a path that swallows it must not hold the
    // session for StallTimeout: PASV needs no FEAT.
    if (!RequestEnded() && m_featDecides)
        m_epsvWatch.start(m_pipelineAnswerTimeout);
}

// A name that `verb` cannot carry (a line break) refuses the whole request, as a usage error.
bool TCustomFtpCli::RefuseNames(const QString &verb, const QStringList &names)
{
    for (const QString &name : names) {
        const QString problem = CommandTextProblem(verb + name);
        if (!problem.isEmpty()) {
            ReportUsageError(problem);
            return true;
        }
    }
    return false;
}

// A request of one command per name (SIZE, the digests), written several at a time.
void TCustomFtpCli::BeginNamesRequest(TFtpRequest rq, TFtpStep step)
{
    BeginRequest(rq);
    m_inSequence = false;
    m_currentStep = step;
    m_activeStep = m_currentStep;
    m_stepContinuation = nullptr;
    m_errorMessage.clear();
    m_doneReported = false;
}

void TCustomFtpCli::SizesAsync(const QStringList &names)
{
    if (RefuseWhileRunning() || RefuseUnlessConnected() || RefuseNames(QStringLiteral("SIZE "), names))
        return;
    BeginNamesRequest(ftpSizesAsync, stpSize);
    m_sizeNames = names;
    m_sizes.clear();
    m_sizesWritten = 0;
    if (names.isEmpty()) {
        StepNoCommand();
        return;
    }
    SetEngineState(ftpStAwaitReply);
    WriteSizes();
}

bool TCustomFtpCli::RefuseUnlessConnected()
{
    if (!IsReady()) {
        ReportUsageError(QStringLiteral("FTP component not ready"));
        return true;
    }
    if (!m_controlConnected) {
        ReportUsageError(QStringLiteral("FTP component not connected"));
        return true;
    }
    return false;
}

// Keeps up to SizesInFlight commands owed an answer: in clear once the session took two at once
// (a firewall that inspects FTP may drop a command that comes before the answer to the one
// before it), over TLS at once (nothing on the way can read the commands); one otherwise.
int TCustomFtpCli::ReplyWindow() const
{
    const bool together = Pipelining() && (m_pipelineProven || m_controlSocket->Encrypted());
    return together ? SizesInFlight : 1;
}

void TCustomFtpCli::WriteSizes()
{
    const int window = ReplyWindow();
    const qsizetype owed = m_sizesWritten - m_sizes.size();
    const qsizetype count = qMin<qsizetype>(window - owed, m_sizeNames.size() - m_sizesWritten);
    if (count <= 0)
        return;
    QList<Outgoing> commands;
    for (qsizetype i = 0; i < count; ++i)
        commands.append({QStringLiteral("SIZE ") + m_sizeNames[m_sizesWritten++], &TCustomFtpCli::SizeReplied});
    WriteCommands(commands);
}

void TCustomFtpCli::SizeReplied()
{
    DisplayReply();
    m_replyCode = ParseReplyCode(m_lastReplyLine);
    if (!m_owed.empty())
        AwaitAnswerTo(m_owed.front().command);
    if (m_replyCode == 421) {
        // The server closes: what is still owed will not come.
        NoteFailure(421, m_lastReplyLine);
        m_owed.clear();
        FinishRequest(421);
        return;
    }
    m_sizes.append(SizeFromReply(m_replyCode, m_lastReplyLine));
    if (m_sizes.size() == m_sizeNames.size()) {
        m_pipelineTimer.stop();
        m_stepResult = 0;
        FinishRequest(0);
        return;
    }
    WriteSizes();
    WatchPipelinedAnswer(); // counted anew from this answer
}

void TCustomFtpCli::QuitAsync()
{
    if (RefuseWhileRunning())
        return; // the running request's local file stays open
    // Closes and deletes a file the engine opened itself; a stream supplied by the caller is left
    // alone.
    CloseLocalStream();
    m_resumePosition = 0;
    m_currentStep = stpQuit;
    ExecuteCommand(ftpQuitAsync, QStringLiteral("QUIT"), {221}, &TCustomFtpCli::QuitContinuation);
}

// After the reply to QUIT the connection is closed; the request ends when the close is
// reported.
void TCustomFtpCli::QuitContinuation()
{
    // Set before CloseControl, so the flag is already in place if the close is reported during
    // that call.
    m_expectClose = true;
    CloseControl();
}

// Sets the resume position to the size of the local file, so a partial download of 1000 bytes goes
// on at offset 1000. For the two restarting uploads, or with ftpNoAutoResumeAt, the position
// already set is kept, because there the local file's size does not say how much has been
// transferred.
void TCustomFtpCli::TakeResumeFromLocalFile()
{
    if (m_currentRequest == ftpRestPutAsync || m_currentRequest == ftpRestartPutAsync
        || hasOption(ftpNoAutoResumeAt))
        return;
    const QFileInfo info(m_localFileName);
    m_resumePosition = info.exists() ? info.size() : -1;
}

void TCustomFtpCli::RestAsync()
{
    if (RefuseWhileRunning())
        return; // the running transfer's resume position stays
    m_currentStep = stpRest;
    TakeResumeFromLocalFile();
    // Both 0 (an empty file) and -1 (no file) mean there is nothing to resume, so no REST is sent
    // and the step ends as done.
    if (m_resumePosition > 0) {
        ExecuteCommand(ftpRestAsync, QStringLiteral("REST ") + QString::number(m_resumePosition), {});
        return;
    }
    StepNoCommand();
}

// A step that needs no command ends at once (inside a sequence the next step runs).
void TCustomFtpCli::StepNoCommand()
{
    m_doneReported = false;
    m_stepContinuation = nullptr;
    FinishRequest(0);
}

// Under TLS the request that logs the user in goes on with PBSZ and PROT (FtpTls.cpp).
TCustomFtpCli::Continuation TCustomFtpCli::LoginContinuation() const
{
    return m_secureMode != ftpSecureNone ? &TCustomFtpCli::LoginReplied : nullptr;
}

// ---- What the accepted replies give ------------------------------------------------------

void TCustomFtpCli::ParseReplyResult()
{
    if (m_stepResult != 0)
        return;
    const QString rest = ReplyRest(m_lastReplyLine);
    switch (m_currentStep) {
    case stpSize:
        m_remoteFileSize = leadingNumber(rest);
        break;
    case stpCwd:
    case stpMkd:
    case stpCDup:
        m_replyDirName = QuotedName(rest);
        break;
    default:
        break;
    }
}
