// The one-command requests that an order does not use (PWD, SYST, RMD, DELE, RNFR/RNTO, QUOTE,
// ABOR, FEAT, MLST, MDTM, MFMT, MD5, XCRC, MODE Z, OPTS, CLNT, ALLO, COMB, the SITE commands,
// REIN, HOST, LANG): kept apart from the requests of an order (FtpCommands.cpp).
#include "ftp/FtpClient.h"

#include <QDateTime>

// Sends single FTP commands for the engine: each method sets m_currentStep, builds the command
// text from the properties and passes it to ExecuteCommand with the reply codes that count as
// success. The step is set first so that the reply can be matched to the request. Methods that
// need a date or a local file check or open it before that and return without sending when this
// fails. Apart from that they keep no state of their own, so the properties must be set before the
// call.
void TCustomFtpCli::PwdAsync()
{
    m_currentStep = stpPwd;
    ExecuteCommand(ftpPwdAsync, QStringLiteral("PWD"), {250, 257});
}

void TCustomFtpCli::SystAsync()
{
    m_currentStep = stpSyst;
    ExecuteCommand(ftpSystAsync, QStringLiteral("SYST"), {215});
}

void TCustomFtpCli::RmdAsync()
{
    m_currentStep = stpRmd;
    ExecuteCommand(ftpRmdAsync, QStringLiteral("RMD ") + m_hostFileName, {200, 250, 257});
}

void TCustomFtpCli::DeleAsync()
{
    m_currentStep = stpDele;
    ExecuteCommand(ftpDeleAsync, QStringLiteral("DELE ") + m_hostFileName, {200, 250, 257});
}

// 350 is an intermediate reply: the server waits for the new name, so RenToAsync must be the next
// command.
void TCustomFtpCli::RenFromAsync()
{
    m_currentStep = stpRenFrom;
    ExecuteCommand(ftpRenFromAsync, QStringLiteral("RNFR ") + m_hostFileName, {350});
}

// LocalFileName serves as the new name on the server here; no local file is touched.
void TCustomFtpCli::RenToAsync()
{
    m_currentStep = stpRenTo;
    ExecuteCommand(ftpRenToAsync, QStringLiteral("RNTO ") + m_localFileName, {200, 250, 257});
}

// Sends LocalFileName unchanged as the command line, with no expected codes, since its replies
// cannot be known beforehand.
void TCustomFtpCli::QuoteAsync()
{
    m_currentStep = stpQuote;
    ExecuteCommand(ftpQuoteAsync, m_localFileName, {});
}

void TCustomFtpCli::AbortXferAsync()
{
    m_currentStep = stpAbortXfer;
    ExecuteCommand(ftpAbortXferAsync, QStringLiteral("ABOR"), {});
}

void TCustomFtpCli::FeatAsync()
{
    m_currentStep = stpFeat;
    ExecuteCommand(ftpFeatAsync, QStringLiteral("FEAT"), {211});
}

void TCustomFtpCli::MlstAsync()
{
    m_currentStep = stpMlst;
    ExecuteCommand(ftpMlstAsync, QStringLiteral("MLST ") + m_hostFileName, {250});
}

void TCustomFtpCli::MdtmAsync()
{
    m_currentStep = stpMdtm;
    ExecuteCommand(ftpMdtmAsync, QStringLiteral("MDTM ") + m_hostFileName, {213});
}

// RFC 3659: a time in UTC, yyyyMMddHHmmss.
static QString fileDateText(const QDateTime &when)
{
    // The conversion matters for a local time: 01:30 at UTC+2 on 1 March 2024 becomes
    // 20240229233000.
    return when.toUTC().toString(QStringLiteral("yyyyMMddHHmmss"));
}

// The form of MDTM with two arguments sets the date instead of asking for it, for example MDTM
// 20240229233000 name. An invalid date is refused here, as it would give an empty text and the
// server would read the command differently.
void TCustomFtpCli::MdtmyyAsync()
{
    if (!m_remoteFileDate.isValid()) {
        ReportUsageError(QStringLiteral("Modification date empty"));
        return;
    }
    m_currentStep = stpMdtmyy;
    ExecuteCommand(ftpMdtmyyAsync, QStringLiteral("MDTM ") + fileDateText(m_remoteFileDate)
                                       + QLatin1Char(' ') + m_hostFileName, {213, 253});
}

// Same arguments as MdtmyyAsync, but MFMT exists only for setting the date, and just 213 is
// accepted.
void TCustomFtpCli::MfmtAsync()
{
    if (!m_remoteFileDate.isValid()) {
        ReportUsageError(QStringLiteral("Modification date empty"));
        return;
    }
    m_currentStep = stpMfmt;
    ExecuteCommand(ftpMfmtAsync, QStringLiteral("MFMT ") + fileDateText(m_remoteFileDate)
                                     + QLatin1Char(' ') + m_hostFileName, {213});
}

void TCustomFtpCli::Md5Async()
{
    m_currentStep = stpMd5;
    ExecuteCommand(ftpMd5Async, QStringLiteral("MD5 ") + m_hostFileName, {251});
}

// Gives the optional byte range for XMD5 and XCRC. Only 0 <= start < end yields text: 0 and 500
// give " 0 500", while 0 and 0, the same value twice or a negative start give nothing and the
// command goes without a range.
QString TCustomFtpCli::RangeSuffix() const
{
    if (PosStart >= 0 && PosStart < PosEnd)
        return QLatin1Char(' ') + QString::number(PosStart) + QLatin1Char(' ') + QString::number(PosEnd);
    return QString();
}

// Shares stpMd5 with Md5Async but expects 250 instead of 251. The name is quoted because range
// numbers may follow it.
void TCustomFtpCli::XMd5Async()
{
    m_currentStep = stpMd5;
    ExecuteCommand(ftpXMd5Async, QStringLiteral("XMD5 \"") + m_hostFileName + QLatin1Char('"') + RangeSuffix(), {250});
}

void TCustomFtpCli::XCrcAsync()
{
    m_currentStep = stpXCrc;
    ExecuteCommand(ftpXCrcAsync, QStringLiteral("XCRC \"") + m_hostFileName + QLatin1Char('"') + RangeSuffix(), {250});
}

// Asks for the mode in m_modeZRequested; false sends MODE S, the plain stream mode, which also
// switches an earlier MODE Z off.
void TCustomFtpCli::ModeZAsync()
{
    m_currentStep = stpModeZ;
    ExecuteCommand(ftpModeZAsync, m_modeZRequested ? QStringLiteral("MODE Z") : QStringLiteral("MODE S"), {200});
}

void TCustomFtpCli::OptsAsync()
{
    m_currentStep = stpOpts;
    ExecuteCommand(ftpOptsAsync, QStringLiteral("OPTS ") + OptsText, {200});
}

void TCustomFtpCli::ClntAsync()
{
    m_currentStep = stpClnt;
    ExecuteCommand(ftpClntAsync, QStringLiteral("CLNT ") + m_clientIdStr, {200, 215});
}

void TCustomFtpCli::AlloAsync()
{
    m_currentStep = stpClnt;
    ExecuteCommand(ftpAlloAsync, QStringLiteral("ALLO ") + QString::number(AlloSize), {200});
}

void TCustomFtpCli::CombAsync()
{
    m_currentStep = stpClnt;
    ExecuteCommand(ftpCombAsync, QStringLiteral("COMB ") + m_hostFileName, {200});
}

void TCustomFtpCli::SitePaswdAsync()
{
    m_currentStep = stpSitePswd;
    ExecuteCommand(ftpSitePaswdAsync, QStringLiteral("SITE PSWD ") + m_passWord + QLatin1Char(' ') + m_hostFileName, {200});
}

void TCustomFtpCli::SiteExecAsync()
{
    m_currentStep = stpSiteExec;
    ExecuteCommand(ftpSiteExecAsync, QStringLiteral("SITE EXEC ") + m_hostFileName, {200});
}

// The listing comes on the control connection, so its local file is opened first. A false return
// has already been reported, and nothing is sent.
void TCustomFtpCli::SiteIndexAsync()
{
    if (!OpenListingTarget())
        return;
    m_currentStep = stpSiteIndex;
    ExecuteCommand(ftpSiteIndexAsync, QStringLiteral("SITE INDEX ") + m_hostFileName, {200});
}

void TCustomFtpCli::SiteZoneAsync()
{
    m_currentStep = stpSiteZone;
    ExecuteCommand(ftpSiteZoneAsync, QStringLiteral("SITE ZONE"), {210});
}

void TCustomFtpCli::SiteMsgAsync()
{
    m_currentStep = stpSiteMsg;
    ExecuteCommand(ftpSiteMsgAsync, QStringLiteral("SITE MSG ") + m_hostFileName, {200});
}

void TCustomFtpCli::SiteCmlsdAsync()
{
    if (!OpenListingTarget())
        return;
    m_currentStep = stpSiteCmlsd;
    ExecuteCommand(ftpSiteCmlsdAsync, QStringLiteral("SITE CMLSD ") + m_hostFileName, {200, 250});
}

void TCustomFtpCli::XCmlsdAsync()
{
    if (!OpenListingTarget())
        return;
    m_currentStep = stpXCmlsd;
    ExecuteCommand(ftpXCmlsdAsync, QStringLiteral("XCMLSD ") + m_hostFileName, {200, 250});
}

// The server answers 220, the code of its greeting, and forgets the login, so the user must log in
// again.
void TCustomFtpCli::ReinAsync()
{
    m_currentStep = stpRein;
    ExecuteCommand(ftpReinAsync, QStringLiteral("REIN"), {220});
}

// An address given as the host name equals m_resolvedAddress and is put in brackets; a real name
// is sent as it is. The connection must have been opened before, or there is no resolved address
// to compare with.
void TCustomFtpCli::HostAsync()
{
    m_currentStep = stpHost;
    const QString host = m_hostName == m_resolvedAddress
                             ? QLatin1Char('[') + m_hostName + QLatin1Char(']') : m_hostName;
    // Servers without HOST refuse it; that counts as success.
    ExecuteCommand(ftpHostAsync, QStringLiteral("HOST ") + host, {200, 220, 421, 500, 502, 504, 530, 550});
}

// Sends m_language as it stands; the language must be one the server offers, or it will not answer
// 200.
void TCustomFtpCli::LangAsync()
{
    m_currentStep = stpLang;
    ExecuteCommand(ftpLangAsync, QStringLiteral("LANG ") + m_language, {200});
}
