// The control connection's replies: the reply code, cutting received bytes into reply lines,
// multi-line replies, lines that belong to no command, and judging the final reply.
#include "ftp/FtpClient.h"

#include "ftp/FtpReplyTable.h"
#include "platform/AsyncSocket.h"
#include "platform/CodePage.h"
#include "platform/ProtocolLogger.h"

#include <cstring>

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Valid UTF-8 with at least one multi-byte sequence: a line a server sent in UTF-8.
bool isMultiByteUtf8(const QByteArray &bytes)
{
    bool multi = false;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (extra > 0 && i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        if (extra == 2 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F)))
            return false;
        if (extra == 3 && ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] > 0x8F)))
            return false;
        multi = multi || extra > 0;
        i += extra + 1;
    }
    return multi;
}

bool beginsWithDigit(const QString &line)
{
    return !line.isEmpty() && isDigit(line[0]);
}

} // namespace

int TCustomFtpCli::ParseReplyCode(const QString &line, int *posAfter)
{
    int i = 0;
    const int n = int(line.size());
    while (i < n && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')
                     || line[i] == QLatin1Char('\r') || line[i] == QLatin1Char('\n')))
        ++i;
    bool negative = false;
    if (i < n && (line[i] == QLatin1Char('+') || line[i] == QLatin1Char('-'))) {
        negative = line[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < n && isDigit(line[i])) {
        if (value < 100000000)
            value = value * 10 + (line[i].unicode() - '0');
        ++i;
    }
    if (posAfter)
        *posAfter = i;
    return int(negative ? -value : value);
}

int TCustomFtpCli::RefusalCode(int replyCode)
{
    return replyCode >= 1 && replyCode <= 999 ? replyCode : 500;
}

bool TCustomFtpCli::IsContinuationLine(const QString &line)
{
    int pos = 0;
    ParseReplyCode(line, &pos);
    return pos < line.size() && line[pos] == QLatin1Char('-');
}

// ---- Reading replies ---------------------------------------------------------------------

void TCustomFtpCli::ControlDataAvailable(int)
{
    if (m_lineOverflow) {
        char sink[4096];
        while (m_controlSocket->Receive(sink, sizeof sink) > 0) {
        }
        return;
    }
    ReadControlInput(false);
}

// Closes the control connection from inside the engine: lines still unread are not handled.
void TCustomFtpCli::CloseControl()
{
    ++m_controlGen;
    m_controlSocket->Close();
}

// Reads from the control connection (one buffer, or with `all` everything it holds) and handles
// every complete line. It stops when a handler closed or aborted the connection, or deleted the
// component; a close by the server does not stop it: every line that came before that close is
// handled before the close is.
void TCustomFtpCli::ReadControlInput(bool all)
{
    const QPointer<TCustomFtpCli> alive(this);
    const quint32 gen = m_controlGen;
    char *buf = m_lineBuffer.data();
    do {
        const qint64 n = m_controlSocket->Receive(buf + m_lineBufferLen,
                                                  LineBufferSize - m_lineBufferLen - 1);
        if (n <= 0)
            return;
        if (!InDataPhase())
            Activity(); // while data flows, only the data connection shows progress
        m_lineBufferLen += int(n);
        buf[m_lineBufferLen] = '\0';

        while (m_lineBufferLen > 0) {
            // RFC 959 ends lines with CR LF; many servers send a bare LF, taken under ftpAcceptLF.
            const bool acceptLF = hasOption(ftpAcceptLF);
            int lineLen = -1;
            int consumed = 0;
            if (acceptLF) {
                const void *lf = std::memchr(buf, '\n', size_t(m_lineBufferLen));
                if (lf) {
                    lineLen = int(static_cast<const char *>(lf) - buf) + 1;
                    consumed = lineLen;
                }
            } else {
                for (int i = 0; i + 1 < m_lineBufferLen; ++i) {
                    if (buf[i] == '\r' && buf[i + 1] == '\n') {
                        lineLen = i + 1;
                        consumed = i + 2;
                        break;
                    }
                }
            }
            if (lineLen < 0) {
                if (m_lineBufferLen >= LineBufferSize - 1) {
                    ControlLineOverflow();
                    return;
                }
                break; // the rest of the line is still to come
            }
            int end = lineLen;
            while (end > 0 && (buf[end - 1] == '\r' || buf[end - 1] == '\n'))
                --end;
            const QByteArray raw(buf, end);

            m_lineBufferLen -= consumed;
            if (m_lineBufferLen > 0)
                std::memmove(buf, buf + consumed, size_t(m_lineBufferLen) + 1);
            else
                m_lineBufferLen = 0;
            buf[m_lineBufferLen] = '\0';

            m_replyBytes += consumed;
            ProcessLine(raw);
            if (!alive || gen != m_controlGen || m_lineOverflow)
                return; // a handler closed or aborted the connection, or deleted the component
            if (m_replyBytes > MaxReplyBytes && !listingOnControl()) {
                ControlReplyTooLong();
                return;
            }
        }
    } while (all);
}

// Whatever the server sent before a command is written cannot be the command's answer: it is
// read now and handled as not asked for (an extra final line after an earlier reply must not
// be taken for the answer to the next command, shifting every later answer by one).
void TCustomFtpCli::TakeEarlierInput()
{
    if (m_controlSocket->State() != wsConnected || m_lineOverflow)
        return;
    m_controlSocket->PollInput();
    const bool outer = m_takingEarlierInput;
    m_takingEarlierInput = true;
    ReadControlInput(true);
    m_takingEarlierInput = outer;
    // A line begun before the command and ended after it belongs to the earlier input too.
    if (m_lineBufferLen > 0)
        m_nextLineUnsolicited = true;
}

bool TCustomFtpCli::RequestRunning() const
{
    return !m_doneReported && m_engineState != ftpStIdle && m_engineState != ftpStClosed;
}

// RFC 959, 4.2: a reply is either one line "xyz text", or several lines from "xyz-text" to the
// first line that begins with the same code followed by a space. The lines between may hold
// anything, also digits at their start ("2 messages are waiting for you"): they never end it.
// Outside a multi-line reply a line that does not begin with a digit is only shown, and a line
// that begins with digits not followed by '-' is a final line.
TCustomFtpCli::LineKind TCustomFtpCli::ClassifyLine(const QString &line, int *code)
{
    *code = -1; // no code of a reply (an inner line of a multi-line reply, a line without one)
    if (!m_openReplyCode.isEmpty()) {
        const qsizetype n = m_openReplyCode.size();
        if (line.startsWith(m_openReplyCode) && (line.size() == n || line[n] == QLatin1Char(' '))) {
            m_openReplyCode.clear();
            *code = ParseReplyCode(line);
            return LineKind::Final;
        }
        return LineKind::Continuation;
    }
    if (!beginsWithDigit(line))
        return LineKind::Text;
    int pos = 0;
    *code = ParseReplyCode(line, &pos);
    if (pos < line.size() && line[pos] == QLatin1Char('-')) {
        m_openReplyCode = line.left(pos);
        return LineKind::Continuation;
    }
    return LineKind::Final;
}

bool TCustomFtpCli::listingOnControl() const
{
    return m_currentStep == stpSiteIndex || m_currentStep == stpSiteCmlsd || m_currentStep == stpXCmlsd;
}

void TCustomFtpCli::ProcessLine(const QByteArray &raw)
{
    const zvp::CodePage cp = zvp::CodePage::fromNumber(m_codePage);
    if (!cp.isUtf8() && hasOption(ftpAutoDetectCodePage) && isMultiByteUtf8(raw))
        m_lastReplyLine = QString::fromUtf8(raw);
    else
        m_lastReplyLine = cp.decode(raw);

    const bool listing = listingOnControl();
    if (m_replyText.size() < 65536 && !listing)
        m_replyText += m_lastReplyLine + QStringLiteral("\r\n");
    Q_EMIT replyLineReceived();
    WriteDump(QStringLiteral(">|") + m_lastReplyLine + QStringLiteral("|\r\n"));

    const QString &line = m_lastReplyLine;
    const bool opensReply = m_openReplyCode.isEmpty();
    int code = -1;
    const LineKind kind = ClassifyLine(line, &code);
    // Nobody asked for it: it came before the command was written, or no command is owed an
    // answer (or the engine awaits none, such as during the TLS handshake or an abort).
    bool unsolicited = m_takingEarlierInput || m_nextLineUnsolicited
                       || (m_engineState != ftpStAwaitGreeting
                           && (m_engineState != ftpStAwaitReply || m_owed.empty()));
    m_nextLineUnsolicited = false;
    if (opensReply && kind == LineKind::Continuation)
        m_openReplyUnsolicited = unsolicited;
    else if (!opensReply)
        unsolicited = unsolicited || m_openReplyUnsolicited;
    if (unsolicited) {
        // ReplyCode stays the code of the last reply to a command.
        UnsolicitedLine(kind, code);
        return;
    }
    if (code >= 0)
        m_replyCode = code;

    if (m_engineState == ftpStAwaitGreeting) {
        DisplayReply();
        if (kind != LineKind::Final)
            return;
        if (m_replyCode != 220) {
            // The request ends when the close that follows is reported.
            SetErrorMessageIfEmpty(line);
            m_stepResult = RefusalCode(m_replyCode);
            CloseControl();
            return;
        }
        m_replyBytes = m_replyLinesShown = 0;
        SetEngineState(ftpStConnected);
        Q_EMIT sessionConnected(quint16(0));
        if (m_secureMode != ftpSecureNone) {
            StartAuthTls();
            return;
        }
        FinishRequest(0);
        return;
    }

    // ftpStAwaitReply
    if (m_currentStep == stpFeat)
        RecordFeature(line);
    if (listing && kind == LineKind::Continuation) {
        const int listed = ParseReplyCode(line);
        if (listed == 200 || listed == 250) {
            DisplayReply();
            if (m_transferStream) {
                const QByteArray bytes = (raw.size() > 4 ? raw.mid(4) : QByteArray()) + "\r\n";
                if (m_transferStream->write(bytes) != bytes.size())
                    Display(QStringLiteral("! Error writing local file"));
            }
            return;
        }
    }
    if (kind != LineKind::Final) {
        DisplayReply();
        return;
    }
    // A positive reply that the command at the head cannot have (CWD answered 200, STOR
    // answered 227, a second 150) is some other command's answer.
    OwedReply &head = m_owed.front();
    if (!FtpReplyCanAnswer(head.command, m_replyCode, head.preliminary)) {
        DisplayReply();
        ReplyOutOfStep(QStringLiteral("! The reply does not fit the command ")
                       + head.command.section(QLatin1Char(' '), 0, 0)
                       + QStringLiteral(": the replies and the commands are out of step, the connection is closed"));
        return;
    }
    m_replyBytes = m_replyLinesShown = 0;
    if (listing)
        CloseLocalStream();
    // A preliminary reply (1xx) leaves the command owed its final one.
    const bool preliminary = m_replyCode >= 100 && m_replyCode <= 199;
    m_firstReply = !head.answered;
    head.answered = true;
    head.preliminary = head.preliminary || preliminary;
    m_answering = head;
    if (!preliminary)
        m_owed.pop_front();
    if (!m_answering.handler) {
        ReportUsageError(QStringLiteral("Program error: no reply handler"));
        return;
    }
    (this->*m_answering.handler)();
}

void TCustomFtpCli::ThenRepliesTo(ReplyHandler handler)
{
    if (!m_owed.empty())
        m_owed.front().handler = handler;
}

bool TCustomFtpCli::PipelinedAnswerOwed() const
{
    for (const OwedReply &o : m_owed)
        if (o.together && !o.answered)
            return true;
    return false;
}

// A line while no command awaits an answer. Text without a code and the inner lines of a reply
// are only shown. A final reply means that the server answered something twice, or answered a
// command before it came: the replies no longer match the commands, and the session is not
// trusted again (taken for the next command's answer, it would shift every later answer by
// one). Only 421 may come unasked (RFC 959: a server that must close says so whenever it
// must); it ends a running request with the server's words, and the server closes.
void TCustomFtpCli::UnsolicitedLine(LineKind kind, int code)
{
    DisplayReply();
    if (kind != LineKind::Final)
        return;
    if (code != 421) {
        ReplyOutOfStep(QStringLiteral("! Reply not asked for: the replies and the commands are out of step, "
                                      "the connection is closed"));
        return;
    }
    Display(QStringLiteral("! Reply not asked for, discarded"));
    if (!RequestRunning())
        return;
    NoteFailure(code, m_lastReplyLine);
    Display(QStringLiteral("! The request ends: the server refused something while no command awaited an answer"));
    m_owed.clear();
    m_stepContinuation = nullptr;
    m_sequenceContinuation = nullptr;
    CloseDataChannel();
    CloseLocalStream();
    m_resumePosition = 0;
    FinishRequest(m_stepResult);
}

// A reply line longer than the line buffer can never be completed: rather than wait forever,
// the connection is closed and the running request ends with an error.
void TCustomFtpCli::ControlLineOverflow()
{
    m_lineOverflow = true;
    m_protocolViolated = true;
    m_lineBufferLen = 0;
    m_lineBuffer[0] = '\0';
    NoteFailure(500, QStringLiteral("500 Reply line too long (more than %1 bytes)").arg(LineBufferSize - 2),
                ftpFailConnection);
    Display(QStringLiteral("! ") + m_lastReplyLine);
    m_expectClose = false;
    CloseControl();
}

// One reply larger than MaxReplyBytes (a server flooding the control connection): the
// connection is closed and the running request ends with an error.
void TCustomFtpCli::ControlReplyTooLong()
{
    m_lineOverflow = true; // what still comes is read and dropped
    m_protocolViolated = true;
    m_lineBufferLen = 0;
    m_lineBuffer[0] = '\0';
    NoteFailure(500, QStringLiteral("500 Reply too long (more than %1 bytes)").arg(MaxReplyBytes), ftpFailConnection);
    Display(QStringLiteral("! ") + m_lastReplyLine);
    m_expectClose = false;
    CloseControl();
}

// ---- Replies that do not belong to their command -----------------------------------------

void TCustomFtpCli::AwaitAnswerTo(const QString &cmd)
{
    m_lastCommand = MaskedCommand(cmd);
}

void TCustomFtpCli::ReplyOutOfStep(const QString &what)
{
    Display(what);
    const QString line = m_lastReplyLine;
    const bool running = RequestRunning();
    DropSession();
    m_droppedForViolation = true;
    if (!running) {
        // Nobody waits: the next request learns that the connection is gone.
        SetEngineState(ftpStIdle);
        return;
    }
    m_protocolViolated = true;
    NoteFailure(500, QStringLiteral("500 Reply out of step with the commands: ") + line, ftpFailOutOfStep);
    FinishRequest(500);
}

void TCustomFtpCli::DisplayReply()
{
    // A flood of lines is not copied into the trace line by line.
    if (++m_replyLinesShown > MaxReplyLinesShown) {
        if (m_replyLinesShown == MaxReplyLinesShown + 1)
            Display(QStringLiteral("! Further lines of this reply are not shown"));
        return;
    }
    if (m_lastReplyLine.contains(QLatin1String("Will attempt to restart")))
        Display(QStringLiteral("< DEBUG !"));
    Display(QStringLiteral("< ") + m_lastReplyLine);
}

// ---- Judging the final reply -------------------------------------------------------------

void TCustomFtpCli::EvaluateReply()
{
    DisplayReply();
    if (!beginsWithDigit(m_lastReplyLine) || IsContinuationLine(m_lastReplyLine))
        return;
    m_replyCode = ParseReplyCode(m_lastReplyLine);
    if (m_acceptedCodes[0] != 0) {
        // The list ends at its first 0, which is no code a reply may match: a line such as
        // "000 x" is a refusal, reported with a code that cannot be mistaken for success.
        for (int code : m_acceptedCodes) {
            if (code == 0) {
                m_stepResult = RefusalCode(m_replyCode);
                SetErrorMessageIfEmpty(m_lastReplyLine);
                break;
            }
            if (code == m_replyCode) {
                m_stepResult = 0;
                break;
            }
        }
    } else if (m_replyCode < 500) {
        m_stepResult = 0;
    } else {
        m_stepResult = RefusalCode(m_replyCode);
        SetErrorMessageIfEmpty(m_lastReplyLine);
    }
    if (m_passiveMode && (m_replyCode == 227 || m_replyCode == 229)) {
        SetEngineState(ftpStPassiveReply);
        m_passiveReply = m_lastReplyLine;
    }
    ParseReplyResult();
    if (m_stepContinuation)
        (this->*m_stepContinuation)();
    else
        FinishRequest(m_stepResult);
}
