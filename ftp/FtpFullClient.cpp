// The requests an order does not use (TFtpFullClient, FtpFullClient.h): their sequences, their
// steps, what their replies give, and the connection through an FTP proxy.
#include "ftp/FtpFullClient.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

// Builds FTP requests on the engine of TFtpClient: a public call either sends one command through
// ExecuteCommand or hands StartSequence a list of steps, which RunStep turns into calls. The
// one-command methods set m_currentStep before they send, because ParseReplyResult chooses by it
// how to read the answer and which member receives the result. Names, texts and dates are taken
// from properties, so these must be set before the request. When an FTP proxy is used, the
// connection overrides change the peer that is called and the text of USER.
TFtpFullClient::TFtpFullClient(QObject *parent) : TFtpClient(parent) {}

// ---- The connection through an FTP proxy -------------------------------------------------

void TFtpFullClient::setConnectionType(TFtpConnectionType v)
{
    // Every kind but ftpDirect forces passive mode. Going back to ftpDirect does not undo this:
    // m_passiveMode stays true until something else changes it.
    m_connectionType = v;
    if (v != ftpDirect)
        m_passiveMode = true;
}

QString TFtpFullClient::ControlPeerName() const
{
    return m_connectionType == ftpProxy ? m_proxyServer : m_hostName;
}

// An empty proxy port falls back to m_port, the port meant for the target server. As m_proxyPort
// starts as "ftp", this happens only after it was set to an empty text.
QString TFtpFullClient::ControlPeerPort() const
{
    return (m_connectionType == ftpProxy && !m_proxyPort.isEmpty()) ? m_proxyPort : m_port;
}

// The proxy learns from the user name where to connect: USER user@host[:port].
QString TFtpFullClient::UserCommand() const
{
    QString cmd = TFtpClient::UserCommand();
    if (m_connectionType == ftpProxy) {
        cmd += QLatin1Char('@') + m_hostName;
        // The port is left out when it is the standard one, written as a name or a number. User
        // bob, host files and port 2121 give bob@files:2121, while port "FTP" or "21" gives
        // bob@files.
        if (m_port.compare(QLatin1String("ftp"), Qt::CaseInsensitive) != 0
            && m_port.compare(QLatin1String("21"), Qt::CaseInsensitive) != 0)
            cmd += QLatin1Char(':') + m_port;
    }
    return cmd;
}

void TFtpFullClient::OpenAsync()
{
    if (m_connectionType == ftpSocks4 || m_connectionType == ftpSocks4A || m_connectionType == ftpSocks5) {
        // The check for a running request comes first, so a call made during one is turned away by
        // RefuseWhileRunning and the SOCKS error is not reported on top of it.
        if (RefuseWhileRunning())
            return;
        ReportUsageError(QStringLiteral("SOCKS connections are not supported"));
        return;
    }
    TFtpClient::OpenAsync();
}

// ---- Sequences and their steps -----------------------------------------------------------

void TFtpFullClient::ConnectHostAsync()
{
    // HOST goes before AUTH and USER, so that the server knows which virtual host is meant before
    // it shows a certificate or checks the login. There is no stpQuit: the session stays open for
    // later requests.
    StartSequence(ftpConnectHostAsync, {stpOpen, stpHost, stpAuth, stpUser, stpPass, stpAcct});
}
void TFtpFullClient::ReceiveAsync()
{
    StartSequence(ftpReceiveAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpTypeSet,
                                    stpPort, stpGet, stpQuit});
}
void TFtpFullClient::RestartGetAsync()
{
    // REST stands directly before RETR, after the port step, because the restart position applies
    // to the transfer command that follows it; a command in between could make the server drop it.
    StartSequence(ftpRestartGetAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpTypeSet,
                                       stpPort, stpRest, stpGet, stpQuit});
}
// No open or login steps here: the short sequences (this one, RestGetAsync, LsAsync, the two DMLSD
// listings and RenAsync) need a session that is already logged in, and they leave it open.
void TFtpFullClient::GetAsync() { StartSequence(ftpGetAsync, {stpPort, stpGet}); }
void TFtpFullClient::RestGetAsync() { StartSequence(ftpRestGetAsync, {stpPort, stpRest, stpGet}); }
void TFtpFullClient::LsAsync() { StartSequence(ftpLsAsync, {stpPort, stpLs}); }
void TFtpFullClient::DirectoryAsync()
{
    StartSequence(ftpDirectoryAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpPort,
                                      stpDir, stpQuit});
}
void TFtpFullClient::ListAsync()
{
    // Differs from DirectoryAsync only in the listing step: stpLs sends NLST, while stpDir is left
    // to the base class.
    StartSequence(ftpListAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpPort, stpLs,
                                 stpQuit});
}
void TFtpFullClient::SiteDmlsdAsync() { StartSequence(ftpSiteDmlsdAsync, {stpPort, stpSiteDmlsd}); }
void TFtpFullClient::XDmlsdAsync() { StartSequence(ftpXDmlsdAsync, {stpPort, stpXDmlsd}); }
void TFtpFullClient::SystemAsync()
{
    StartSequence(ftpSystemAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpSyst, stpQuit});
}
void TFtpFullClient::MkdirAsync()
{
    StartSequence(ftpMkdirAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpMkd, stpQuit});
}
void TFtpFullClient::RmdirAsync()
{
    StartSequence(ftpRmdirAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpRmd, stpQuit});
}
void TFtpFullClient::DeleteAsync()
{
    StartSequence(ftpDeleteAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpDele, stpQuit});
}
void TFtpFullClient::DoQuoteAsync()
{
    StartSequence(ftpDoQuoteAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpQuote, stpQuit});
}
void TFtpFullClient::RenameAsync()
{
    StartSequence(ftpRenameAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpRenFrom,
                                   stpRenTo, stpQuit});
}
// RNFR and RNTO must follow each other with nothing between them, since the server keeps the old
// name only for the next command.
void TFtpFullClient::RenAsync() { StartSequence(ftpRenAsync, {stpRenFrom, stpRenTo}); }
void TFtpFullClient::FileSizeAsync()
{
    StartSequence(ftpSizeAsync, {stpOpen, stpAuth, stpUser, stpPass, stpAcct, stpCwd, stpSize, stpQuit});
}
// Ends after AUTH without logging in, so it tests only whether the server accepts the secure mode.
void TFtpFullClient::AuthAsync() { StartSequence(ftpAuthAsync, {stpOpen, stpAuth, stpQuit}); }

// Maps a step to the call that performs it. The steps with a data connection set m_currentStep
// here and give StartGetTransfer the verb to send; the others leave that to their own method.
// Steps not named here, such as open, login, CWD, MKD, SIZE and QUIT, go to the base class, so a
// new step used in a sequence above needs a case in one of the two.
void TFtpFullClient::RunStep(TFtpStep step)
{
    switch (step) {
    case stpHost: HostAsync(); break;
    case stpGet: m_currentStep = stpGet; StartGetTransfer(QStringLiteral("RETR")); break;
    case stpLs: m_currentStep = stpLs; StartGetTransfer(QStringLiteral("NLST")); break;
    case stpSiteDmlsd: m_currentStep = stpSiteDmlsd; StartGetTransfer(QStringLiteral("SITE DMLSD")); break;
    case stpXDmlsd: m_currentStep = stpXDmlsd; StartGetTransfer(QStringLiteral("XDMLSD")); break;
    case stpSyst: SystAsync(); break;
    // RmdAsync is inherited, as this class does not declare it.
    case stpRmd: RmdAsync(); break;
    case stpRenFrom: RenFromAsync(); break;
    case stpRenTo: RenToAsync(); break;
    case stpDele: DeleAsync(); break;
    case stpPwd: PwdAsync(); break;
    case stpAbortXfer: AbortXferAsync(); break;
    case stpQuote: QuoteAsync(); break;
    case stpModeZ: ModeZAsync(); break;
    case stpOpts: OptsAsync(); break;
    case stpClnt: ClntAsync(); break;
    default: TFtpClient::RunStep(step); break;
    }
}

// The listings that come on the control connection are written to the local file.
bool TFtpFullClient::OpenListingTarget()
{
    if (!IsReady() || !m_controlConnected)
        return true; // ExecuteCommand reports it
    // The stream of an earlier request is closed first, even when no new file is opened below.
    CloseLocalStream();
    // With a stream supplied by the caller, or without a local file name, no file is created and
    // the command is still sent.
    if (m_streamFromCaller || m_localFileName.isEmpty())
        return true;
    auto *file = new QFile(m_localFileName);
    // Truncate empties an existing file before the command is sent, so a listing the server
    // refuses leaves an empty file behind.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The error text is copied before the file object that holds it is deleted.
        const QString why = file->errorString();
        delete file;
        ReportUsageError(QStringLiteral("Unable to open local file ") + m_localFileName + QStringLiteral(": ") + why);
        // False means that the error was already reported, so the caller returns without sending
        // anything.
        return false;
    }
    m_transferStream = file;
    return true;
}

// ---- What their replies give ------------------------------------------------------------

static QStringList words(const QString &text)
{
    // Empty parts are skipped, so several spaces in a row count as one separator and the word
    // positions used below stay right.
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Reads the result out of the last reply line, by the step that was running. Steps without a case
// here are parsed by the base class.
void TFtpFullClient::ParseReplyResult()
{
    // m_modeZ changes only once the server has confirmed with 200, and takes the mode that was
    // asked for, so a confirmed MODE S sets it to false.
    if (m_currentStep == stpModeZ && m_replyCode == 200)
        m_modeZ = m_modeZRequested;
    // A step that ended with an error stores nothing more, so the date, hash or checksum of an
    // earlier request is still there; check the outcome of the request before reading them.
    if (m_stepResult != 0)
        return;
    const QString rest = ReplyRest(m_lastReplyLine);
    switch (m_currentStep) {
    case stpPwd:
        m_replyDirName = QuotedName(rest);
        break;
    case stpMdtm: {
        if (m_replyCode != 213)
            break;
        const QStringList w = words(rest);
        const QString word = w.isEmpty() ? QString() : w.first();
        // Fourteen characters are the least a full yyyyMMddHHmmss needs. A shorter or missing word
        // clears the date, so that an old one is not taken for the answer.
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
        // Up to three digits after the point are read and scaled to milliseconds by their count:
        // "20240229123045.5" gives 500, ".25" gives 250, and ".1234" is cut to 123.
        if (word.size() > 15 && word[14] == QLatin1Char('.')) {
            const QString frac = word.mid(15, 3);
            ms = frac.toInt() * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1);
        }
        const QDate d(year, month, day);
        const QTime t(word.mid(8, 2).toInt(), word.mid(10, 2).toInt(), word.mid(12, 2).toInt(), ms);
        // Catches what the range check above lets through, such as 30 February or a second of 60:
        // the date becomes invalid instead of being shifted. The time is built as UTC, as MDTM
        // gives it.
        m_remoteFileDate = d.isValid() && t.isValid() ? QDateTime(d, t, Qt::UTC) : QDateTime();
        break;
    }
    // Shared by MD5 and XMD5. Both results are cleared first, so an answer of an unexpected form
    // leaves them empty.
    case stpMd5: {
        m_replyDirName.clear();
        m_hashResult.clear();
        if (m_replyCode == 251) {
            QString r = rest.trimmed();
            // A quoted name may contain spaces, so the hash is looked for only after the closing
            // quote: "my file.txt" 0A1B gives the name my file.txt and the hash 0A1B. Without a
            // closing quote the hash stays empty.
            if (r.startsWith(QLatin1Char('"'))) {
                m_replyDirName = QuotedName(r);
                const int close = int(r.indexOf(QLatin1Char('"'), 1));
                r = close >= 0 ? r.mid(close + 1) : QString();
                const QStringList w = words(r);
                m_hashResult = w.isEmpty() ? QString() : w.first();
            } else {
                const QStringList w = words(r);
                // Without quotes the first word is the name and the second the hash; value() gives
                // an empty text when a word is missing.
                m_replyDirName = w.value(0);
                m_hashResult = w.value(1);
            }
        } else if (m_replyCode == 220 || m_replyCode == 250) {
            // These replies carry no name, so the hash is the first word.
            m_hashResult = words(rest).value(0);
        }
        break;
    }
    case stpXCrc:
        if (m_replyCode == 250) {
            const QStringList w = words(rest);
            // Some servers repeat the command name: both "250 XCRC 1A2B" and "250 1A2B" give 1A2B.
            m_crcResult = w.value(0) == QLatin1String("XCRC") ? w.value(1) : w.value(0);
        }
        break;
    default:
        TFtpClient::ParseReplyResult();
        break;
    }
}

// ---- One command each --------------------------------------------------------------------

void TFtpFullClient::PwdAsync()
{
    m_currentStep = stpPwd;
    ExecuteCommand(ftpPwdAsync, QStringLiteral("PWD"), {250, 257});
}

void TFtpFullClient::SystAsync()
{
    m_currentStep = stpSyst;
    ExecuteCommand(ftpSystAsync, QStringLiteral("SYST"), {215});
}

void TFtpFullClient::DeleAsync()
{
    m_currentStep = stpDele;
    ExecuteCommand(ftpDeleAsync, QStringLiteral("DELE ") + m_hostFileName, {200, 250, 257});
}

void TFtpFullClient::RenFromAsync()
{
    m_currentStep = stpRenFrom;
    ExecuteCommand(ftpRenFromAsync, QStringLiteral("RNFR ") + m_hostFileName, {350});
}

// The new name is taken from LocalFileName, not from a property of its own; HostFileName holds the
// old one for RNFR.
void TFtpFullClient::RenToAsync()
{
    m_currentStep = stpRenTo;
    ExecuteCommand(ftpRenToAsync, QStringLiteral("RNTO ") + m_localFileName, {200, 250, 257});
}

// LocalFileName holds the whole command line to send. The list of expected codes is empty, because
// the command can be anything.
void TFtpFullClient::QuoteAsync()
{
    m_currentStep = stpQuote;
    ExecuteCommand(ftpQuoteAsync, m_localFileName, {});
}

void TFtpFullClient::AbortXferAsync()
{
    m_currentStep = stpAbortXfer;
    ExecuteCommand(ftpAbortXferAsync, QStringLiteral("ABOR"), {});
}

void TFtpFullClient::MlstAsync()
{
    m_currentStep = stpMlst;
    ExecuteCommand(ftpMlstAsync, QStringLiteral("MLST ") + m_hostFileName, {250});
}

void TFtpFullClient::MdtmAsync()
{
    m_currentStep = stpMdtm;
    ExecuteCommand(ftpMdtmAsync, QStringLiteral("MDTM ") + m_hostFileName, {213});
}

// RFC 3659: a time in UTC, yyyyMMddHHmmss.
static QString fileDateText(const QDateTime &when)
{
    // Milliseconds are dropped, and a local time is converted first: 14:00 at UTC+2 is sent as
    // 120000.
    return when.toUTC().toString(QStringLiteral("yyyyMMddHHmmss"));
}

void TFtpFullClient::MdtmyyAsync()
{
    // Checked before m_currentStep is touched, so a refused call leaves the step as it was.
    if (!m_remoteFileDate.isValid()) {
        ReportUsageError(QStringLiteral("Modification date empty"));
        return;
    }
    m_currentStep = stpMdtmyy;
    ExecuteCommand(ftpMdtmyyAsync, QStringLiteral("MDTM ") + fileDateText(m_remoteFileDate)
                                       + QLatin1Char(' ') + m_hostFileName, {213, 253});
}

void TFtpFullClient::MfmtAsync()
{
    if (!m_remoteFileDate.isValid()) {
        ReportUsageError(QStringLiteral("Modification date empty"));
        return;
    }
    m_currentStep = stpMfmt;
    ExecuteCommand(ftpMfmtAsync, QStringLiteral("MFMT ") + fileDateText(m_remoteFileDate)
                                     + QLatin1Char(' ') + m_hostFileName, {213});
}

void TFtpFullClient::Md5Async()
{
    m_currentStep = stpMd5;
    ExecuteCommand(ftpMd5Async, QStringLiteral("MD5 ") + m_hostFileName, {251});
}

QString TFtpFullClient::RangeSuffix() const
{
    // The defaults 0 and 0 give no range, and neither does an end equal to or below the start. 100
    // and 200 give " 100 200", with the leading space that parts it from the quoted name.
    if (PosStart >= 0 && PosStart < PosEnd)
        return QLatin1Char(' ') + QString::number(PosStart) + QLatin1Char(' ') + QString::number(PosEnd);
    return QString();
}

void TFtpFullClient::XMd5Async()
{
    // Uses the step of MD5, so the hash lands in m_hashResult through the same parsing. The quotes
    // keep a name with spaces apart from the range numbers.
    m_currentStep = stpMd5;
    ExecuteCommand(ftpXMd5Async, QStringLiteral("XMD5 \"") + m_hostFileName + QLatin1Char('"') + RangeSuffix(), {250});
}

void TFtpFullClient::XCrcAsync()
{
    m_currentStep = stpXCrc;
    ExecuteCommand(ftpXCrcAsync, QStringLiteral("XCRC \"") + m_hostFileName + QLatin1Char('"') + RangeSuffix(), {250});
}

void TFtpFullClient::ModeZAsync()
{
    m_currentStep = stpModeZ;
    ExecuteCommand(ftpModeZAsync, m_modeZRequested ? QStringLiteral("MODE Z") : QStringLiteral("MODE S"), {200});
}

void TFtpFullClient::OptsAsync()
{
    m_currentStep = stpOpts;
    ExecuteCommand(ftpOptsAsync, QStringLiteral("OPTS ") + OptsText, {200});
}

void TFtpFullClient::ClntAsync()
{
    m_currentStep = stpClnt;
    ExecuteCommand(ftpClntAsync, QStringLiteral("CLNT ") + m_clientIdStr, {200, 215});
}

void TFtpFullClient::AlloAsync()
{
    m_currentStep = stpClnt;
    ExecuteCommand(ftpAlloAsync, QStringLiteral("ALLO ") + QString::number(AlloSize), {200});
}

void TFtpFullClient::CombAsync()
{
    m_currentStep = stpClnt;
    ExecuteCommand(ftpCombAsync, QStringLiteral("COMB ") + m_hostFileName, {200});
}

void TFtpFullClient::SitePaswdAsync()
{
    m_currentStep = stpSitePswd;
    ExecuteCommand(ftpSitePaswdAsync, QStringLiteral("SITE PSWD ") + m_passWord + QLatin1Char(' ') + m_hostFileName, {200});
}

void TFtpFullClient::SiteExecAsync()
{
    m_currentStep = stpSiteExec;
    ExecuteCommand(ftpSiteExecAsync, QStringLiteral("SITE EXEC ") + m_hostFileName, {200});
}

void TFtpFullClient::SiteIndexAsync()
{
    // The target must be open before the command goes out, because the listing arrives with the
    // reply on the control connection.
    if (!OpenListingTarget())
        return;
    m_currentStep = stpSiteIndex;
    ExecuteCommand(ftpSiteIndexAsync, QStringLiteral("SITE INDEX ") + m_hostFileName, {200});
}

void TFtpFullClient::SiteZoneAsync()
{
    m_currentStep = stpSiteZone;
    ExecuteCommand(ftpSiteZoneAsync, QStringLiteral("SITE ZONE"), {210});
}

void TFtpFullClient::SiteMsgAsync()
{
    m_currentStep = stpSiteMsg;
    ExecuteCommand(ftpSiteMsgAsync, QStringLiteral("SITE MSG ") + m_hostFileName, {200});
}

void TFtpFullClient::SiteCmlsdAsync()
{
    if (!OpenListingTarget())
        return;
    m_currentStep = stpSiteCmlsd;
    ExecuteCommand(ftpSiteCmlsdAsync, QStringLiteral("SITE CMLSD ") + m_hostFileName, {200, 250});
}

void TFtpFullClient::XCmlsdAsync()
{
    if (!OpenListingTarget())
        return;
    m_currentStep = stpXCmlsd;
    ExecuteCommand(ftpXCmlsdAsync, QStringLiteral("XCMLSD ") + m_hostFileName, {200, 250});
}

// REIN resets the login on the server, so USER and PASS are needed again before further work.
void TFtpFullClient::ReinAsync()
{
    m_currentStep = stpRein;
    ExecuteCommand(ftpReinAsync, QStringLiteral("REIN"), {220});
}

void TFtpFullClient::HostAsync()
{
    m_currentStep = stpHost;
    // A host name equal to the resolved address was given as an address, and is sent in brackets
    // to tell it from a name. This needs m_resolvedAddress to be filled, so HOST comes after the
    // open step.
    const QString host = m_hostName == m_resolvedAddress
                             ? QLatin1Char('[') + m_hostName + QLatin1Char(']') : m_hostName;
    // Servers without HOST refuse it; that counts as success.
    ExecuteCommand(ftpHostAsync, QStringLiteral("HOST ") + host, {200, 220, 421, 500, 502, 504, 530, 550});
}

void TFtpFullClient::LangAsync()
{
    m_currentStep = stpLang;
    ExecuteCommand(ftpLangAsync, QStringLiteral("LANG ") + m_language, {200});
}
