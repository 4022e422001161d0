// The requests of an order made of one command, and what is taken from their replies; the
// other one-command requests are in FtpOtherCommands.cpp.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"

#include <QDate>
#include <QFileInfo>
#include <QIODevice>
#include <QTime>

namespace {

QString replyRest(const QString &line)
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
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + d;
        ++i;
    }
    return negative ? -value : value;
}

// The quoted name of a 257-style reply: "name", with "" standing for one quote (RFC 959).
QString quotedName(const QString &rest)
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

QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// ---- The program's requests --------------------------------------------------------------

void TCustomFtpCli::UserAsync()
{
    if (m_userName.isEmpty()) {
        ReportUsageError(QStringLiteral("UserName empty"));
        return;
    }
    m_currentStep = stpUser;
    QString cmd = QStringLiteral("USER ") + m_userName;
    if (m_connectionType == ftpProxy) {
        cmd += QLatin1Char('@') + m_hostName;
        if (m_port.compare(QLatin1String("ftp"), Qt::CaseInsensitive) != 0
            && m_port.compare(QLatin1String("21"), Qt::CaseInsensitive) != 0)
            cmd += QLatin1Char(':') + m_port;
    }
    ExecuteCommand(ftpUserAsync, cmd, {331, 230}, LoginContinuation());
}

void TCustomFtpCli::PassAsync()
{
    if (m_passWord.isEmpty()) {
        ReportUsageError(QStringLiteral("Password empty"));
        return;
    }
    m_currentStep = stpPass;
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

void TCustomFtpCli::SizeAsync()
{
    if (RefuseWhileRunning())
        return;
    m_remoteFileSize = 0;
    m_currentStep = stpSize;
    ExecuteCommand(ftpSizeAsync, QStringLiteral("SIZE ") + m_hostFileName, {213});
}

void TCustomFtpCli::QuitAsync()
{
    if (RefuseWhileRunning())
        return; // the running request's local file stays open
    CloseLocalStream();
    m_resumePosition = 0;
    m_currentStep = stpQuit;
    ExecuteCommand(ftpQuitAsync, QStringLiteral("QUIT"), {221}, &TCustomFtpCli::QuitContinuation);
}

// After the reply to QUIT the connection is closed; the request ends when the close is
// reported.
void TCustomFtpCli::QuitContinuation()
{
    m_expectClose = true;
    CloseControl();
}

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
    const QString rest = replyRest(m_lastReplyLine);
    switch (m_currentStep) {
    case stpSize:
        m_remoteFileSize = leadingNumber(rest);
        break;
    case stpCwd:
    case stpMkd:
    case stpPwd:
    case stpCDup:
        m_replyDirName = quotedName(rest);
        break;
    case stpMdtm: {
        if (m_replyCode != 213)
            break;
        const QStringList w = words(rest);
        const QString word = w.isEmpty() ? QString() : w.first();
        if (word.size() < 14) {
            m_remoteFileDate = QDateTime();
            break;
        }
        const int year = word.mid(0, 4).toInt(), month = word.mid(4, 2).toInt(), day = word.mid(6, 2).toInt();
        if (month < 1 || month > 12 || day < 1 || day > 31) {
            m_remoteFileDate = QDateTime();
            break;
        }
        int ms = 0;
        if (word.size() > 15 && word[14] == QLatin1Char('.')) {
            const QString frac = word.mid(15, 3);
            ms = frac.toInt() * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1);
        }
        const QDate d(year, month, day);
        const QTime t(word.mid(8, 2).toInt(), word.mid(10, 2).toInt(), word.mid(12, 2).toInt(), ms);
        m_remoteFileDate = d.isValid() && t.isValid() ? QDateTime(d, t, Qt::UTC) : QDateTime();
        break;
    }
    case stpMd5: {
        m_replyDirName.clear();
        m_hashResult.clear();
        if (m_replyCode == 251) {
            QString r = rest.trimmed();
            if (r.startsWith(QLatin1Char('"'))) {
                m_replyDirName = quotedName(r);
                const int close = int(r.indexOf(QLatin1Char('"'), 1));
                r = close >= 0 ? r.mid(close + 1) : QString();
                const QStringList w = words(r);
                m_hashResult = w.isEmpty() ? QString() : w.first();
            } else {
                const QStringList w = words(r);
                m_replyDirName = w.value(0);
                m_hashResult = w.value(1);
            }
        } else if (m_replyCode == 220 || m_replyCode == 250) {
            m_hashResult = words(rest).value(0);
        }
        break;
    }
    case stpXCrc:
        if (m_replyCode == 250) {
            const QStringList w = words(rest);
            m_crcResult = w.value(0) == QLatin1String("XCRC") ? w.value(1) : w.value(0);
        }
        break;
    default:
        break;
    }
}
