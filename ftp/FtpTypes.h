#pragma once

// Types shared by the FTP client engine and its callers: request codes, engine states, steps,
// options and the usage-error exception.

#include <QString>

#include <stdexcept>

// A usage error of the FTP client (a request while another runs, a missing argument, ...),
// thrown when no slot is connected to the component's usageError signal.
class FtpException : public std::runtime_error
{
public:
    explicit FtpException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString Message() const { return m_message; }

private:
    QString m_message;
};

// The requests of the component, in this order (0..76); its requestDone signal names one of them.
enum TFtpRequest : quint8 {
    ftpNone, ftpOpenAsync, ftpUserAsync, ftpPassAsync, ftpCwdAsync, ftpConnectAsync,
    ftpReceiveAsync, ftpDirAsync, ftpLsAsync, ftpPortAsync, ftpGetAsync, ftpDirectoryAsync,
    ftpListAsync, ftpSystemAsync, ftpSystAsync, ftpQuitAsync, ftpAbortXferAsync, ftpSizeAsync,
    ftpPutAsync, ftpAppendAsync, ftpFileSizeAsync, ftpRqAbort, ftpMkdAsync, ftpRmdAsync,
    ftpRenameAsync, ftpDeleAsync, ftpRenAsync, ftpRenToAsync, ftpRenFromAsync, ftpDeleteAsync,
    ftpMkdirAsync, ftpRmdirAsync, ftpPwdAsync, ftpQuoteAsync, ftpCDupAsync, ftpDoQuoteAsync,
    ftpTransmitAsync, ftpTypeSetAsync, ftpRestAsync, ftpRestGetAsync, ftpRestartGetAsync,
    ftpRestPutAsync, ftpRestartPutAsync, ftpMlsdAsync, ftpFeatAsync, ftpMlstAsync, ftpMdtmAsync,
    ftpMdtmyyAsync, ftpAuthAsync, ftpMfmtAsync, ftpMd5Async, ftpAccountAsync, ftpProtAsync,
    ftpPbszAsync, ftpModeZAsync, ftpOptsAsync, ftpCccAsync, ftpXCrcAsync, ftpClntAsync,
    ftpSitePaswdAsync, ftpSiteExecAsync, ftpSiteIndexAsync, ftpSiteZoneAsync, ftpSiteMsgAsync,
    ftpSiteCmlsdAsync, ftpSiteDmlsdAsync, ftpAlloAsync, ftpCombAsync, ftpXMd5Async,
    ftpConnectHostAsync, ftpReinAsync, ftpHostAsync, ftpLangAsync, ftpXCmlsdAsync, ftpXDmlsdAsync,
    ftpSizesAsync, ftpDigestsAsync,
};
constexpr int ftpRequestCount = 77;

// The engine's state. ftpStIdle and ftpStStepDone mean that the running request has ended.
enum TFtpEngineState : quint8 {
    ftpStClosed = 0,
    ftpStIdle = 1,
    ftpStStepDone = 2,
    ftpStResolving = 3,
    ftpStConnected = 4,
    ftpStAborting = 5,
    ftpStAwaitGreeting = 7,
    ftpStAwaitReply = 8,
    ftpStPassiveReply = 9,
};

// The steps of which multi-step requests (sequences) are made; 49 and 50 are not assigned.
enum TFtpStep : quint8 {
    stpNone, stpOpen, stpUser, stpPass, stpCwd, stpSize, stpMkd, stpRmd, stpRenFrom, stpRenTo,
    stpGet, stpDir, stpQuit, stpSyst, stpDele, stpPwd, stpQuote, stpPut, stpTypeSet, stpRest,
    stpCDup, stpLs, stpAppend, stpPort, stpAbortXfer, stpMlsd, stpFeat, stpMlst, stpMdtm,
    stpMdtmyy, stpAuth, stpMfmt, stpMd5, stpAcct, stpProt, stpPbsz, stpModeZ, stpOpts, stpCcc,
    stpXCrc, stpClnt, stpSitePswd, stpSiteExec, stpSiteIndex, stpSiteZone, stpSiteMsg,
    stpSiteCmlsd, stpSiteDmlsd, stpDigest,
    stpRein = 51, stpHost, stpLang, stpXCmlsd, stpXDmlsd,
};

// A set of steps (bit number = step value).
class TFtpSteps
{
public:
    constexpr TFtpSteps() = default;
    constexpr TFtpSteps(std::initializer_list<TFtpStep> steps)
    {
        for (TFtpStep s : steps)
            m_bits |= bit(s);
    }
    constexpr bool contains(TFtpStep s) const { return (m_bits & bit(s)) != 0; }
    constexpr void insert(TFtpStep s) { m_bits |= bit(s); }
    constexpr void remove(TFtpStep s) { m_bits &= ~bit(s); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr void clear() { m_bits = 0; }
    constexpr quint64 bits() const { return m_bits; }
    friend constexpr bool operator==(TFtpSteps a, TFtpSteps b) { return a.m_bits == b.m_bits; }

private:
    static constexpr quint64 bit(TFtpStep s) { return quint64(1) << quint8(s); }
    quint64 m_bits = 0;
};

enum TFtpOption : quint8 {
    ftpAcceptLF = 0x01,           // a reply line may end with a bare LF
    ftpNoAutoResumeAt = 0x02,     // REST of a download keeps ResumePosition
    ftpWaitUsingSleep = 0x04,     // the synchronous wait yields instead of sleeping in the system
    ftpBandwidthControl = 0x08,   // data connections are throttled to BandwidthLimit
    ftpAutoDetectCodePage = 0x10, // reply lines that are valid UTF-8 are decoded as UTF-8
};
using TFtpOptions = quint8; // a set of TFtpOption bits

enum TFtpShareMode : quint8 {
    ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone,
};

enum TFtpConnectionType : quint8 { ftpDirect, ftpProxy, ftpSocks4, ftpSocks4A, ftpSocks5 };

// Plain FTP, or explicit TLS (RFC 4217): AUTH TLS after the greeting, the login and every data
// connection encrypted, no command ever sent in clear text.
enum TFtpSecureMode : quint8 { ftpSecureNone, ftpSecureExplicitTls };

// Why a session with TLS required did not come about (ftpTlsOk: it did, or TLS is not asked).
enum TFtpTlsFailure : quint8 {
    ftpTlsOk,
    ftpTlsAuthRefused,         // the server does not take AUTH TLS
    ftpTlsProtRefused,         // ... or refuses PBSZ 0 / PROT P after the login
    ftpTlsHandshakeFailed,     // no TLS connection came about
    ftpTlsCertificateRejected, // the server's certificate was not accepted
};

// Why the last request failed (ftpFailNone when it succeeded).
enum TFtpFailure {
    ftpFailNone,
    ftpFailRefused,     // the server answered with a refusing reply (ReplyCode/ErrorMessage say which; 421, 425, 426 included)
    ftpFailConnection,  // the control or data connection could not be made, was reset or closed, a lookup failed, sending failed
    ftpFailStalled,     // the stall watch gave up (nothing moved for StallTimeout)
    ftpFailOutOfStep,   // a reply did not fit its command, or a final reply came while none was awaited: the session was closed
    ftpFailPipeline,    // a command written together with PASV was lost, refused as out of sequence, or killed the connection: the session was closed, and this component writes one command at a time from now on
    ftpFailLocal,       // the local file could not be opened, positioned or read
    ftpFailTls,         // TLS could not be set up or the server could not be verified
    ftpFailUsage,       // a usage error (not a request of its own)
    ftpFailExtendedPassive, // FEAT or an EPSV on IPv4 not yet seen to work came to nothing (no answer, a lost connection, no data connection): the session was closed, and this component asks with PASV on IPv4 from now on
};

// Bits of ServerFeatures, from a FEAT reply.
enum TFtpFeature : quint32 {
    ftpFeatEpsv = 0x1, ftpFeatSize = 0x2, ftpFeatRest = 0x4, ftpFeatMdtmYy = 0x8, ftpFeatMdtm = 0x10,
    ftpFeatMlst = 0x20, ftpFeatMfmt = 0x40, ftpFeatMd5 = 0x80, ftpFeatAuthSsl = 0x100,
    ftpFeatAuthTls = 0x200, ftpFeatProtP = 0x400, ftpFeatProtC = 0x800, ftpFeatModeZ = 0x1000,
    ftpFeatCcc = 0x2000, ftpFeatPbsz = 0x4000, ftpFeatXCrc = 0x8000, ftpFeatXMd5 = 0x10000,
    ftpFeatSitePswd = 0x20000, ftpFeatSiteExec = 0x40000, ftpFeatSiteIndex = 0x80000,
    ftpFeatSiteZone = 0x100000, ftpFeatSiteMsg = 0x200000, ftpFeatSiteCmlsd = 0x400000,
    ftpFeatSiteDmlsd = 0x800000, ftpFeatClnt = 0x1000000, ftpFeatComb = 0x2000000,
    ftpFeatUtf8 = 0x4000000, ftpFeatLang = 0x8000000, ftpFeatHost = 0x10000000,
    ftpFeatXCmlsd = 0x20000000, ftpFeatXDmlsd = 0x40000000,
};

// Names for traces and test output.
const char *FtpRequestName(TFtpRequest rq);
const char *FtpStateName(TFtpEngineState st);
const char *FtpFailureName(TFtpFailure failure);
