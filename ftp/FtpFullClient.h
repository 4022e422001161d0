#pragma once

// The requests of the protocol that an order does not use: downloads (RETR, with resume), the
// other listings (NLST, MLST, SITE DMLSD, XDMLSD and those on the control connection),
// renames and deletes, checksums and dates, SITE, MODE Z, REIN/HOST/LANG, and the connection
// through an FTP proxy. They run on the same engine as an order's requests (TCustomFtpCli,
// FtpClient.h): same queue of owed replies, same data connection, same watches. The order
// itself uses TFtpClient; tools and the engine's tests use this class.

#include "ftp/FtpClient.h"

class TFtpFullClient : public TFtpClient
{
    Q_OBJECT
public:
    explicit TFtpFullClient(QObject *parent = nullptr);

    // ftpDirect, or through an FTP proxy (ftpProxy: the proxy is called, passive mode only,
    // USER user@host[:port]); the SOCKS kinds are refused when a connection is opened.
    TFtpConnectionType ConnectionType() const { return m_connectionType; }
    void setConnectionType(TFtpConnectionType v);
    QString ProxyServer() const { return m_proxyServer; }
    void setProxyServer(const QString &v) { m_proxyServer = v; }
    QString ProxyPort() const { return m_proxyPort; }
    void setProxyPort(const QString &v) { m_proxyPort = v; }
    QString SocksServer() const { return m_socksServer; }
    void setSocksServer(const QString &v) { m_socksServer = v; }
    QString SocksPort() const { return m_socksPort; }
    void setSocksPort(const QString &v) { m_socksPort = v; }
    QString SocksUserCode() const { return m_socksUserCode; }
    void setSocksUserCode(const QString &v) { m_socksUserCode = v; }
    QString SocksPassword() const { return m_socksPassword; }
    void setSocksPassword(const QString &v) { m_socksPassword = v; }
    QString Language() const { return m_language; }   // of LANG
    void setLanguage(const QString &v) { m_language = v; }

    // The modification time MDTM gave (UTC, RFC 3659), or the one MDTM (two arguments) and
    // MFMT set; invalid: none.
    QDateTime RemoteFileDate() const { return m_remoteFileDate; }
    void setRemoteFileDate(const QDateTime &v) { m_remoteFileDate = v; }
    QString HashResult() const { return m_hashResult; }
    QString CrcResult() const { return m_crcResult; }

    // Range of XMD5 / XCRC (added when 0 <= start < end), size of ALLO, text of OPTS.
    qint64 PosStart = 0;
    qint64 PosEnd = 0;
    qint64 AlloSize = 0;
    QString OptsText = QStringLiteral("MODE Z LEVEL 8");

    void OpenAsync() override;

    // Downloads and listings (sequences with their data step).
    void GetAsync();
    void RestGetAsync();
    void ReceiveAsync();
    void RestartGetAsync();
    void LsAsync();
    void ListAsync();
    void DirectoryAsync();
    void SiteDmlsdAsync();
    void XDmlsdAsync();
    // Sequences of a session of their own (open, log in, the command, QUIT).
    void SystemAsync();
    void MkdirAsync();
    void RmdirAsync();
    void DeleteAsync();
    void DoQuoteAsync();
    void RenameAsync();
    void RenAsync();
    void FileSizeAsync();
    void AuthAsync();
    void ConnectHostAsync();
    // One command each.
    void PwdAsync();
    void SystAsync();
    void DeleAsync();
    void RenFromAsync();
    void RenToAsync();
    void QuoteAsync();
    void AbortXferAsync();
    void MlstAsync();
    void MdtmAsync();
    void MdtmyyAsync();
    void MfmtAsync();
    void Md5Async();
    void XMd5Async();
    void XCrcAsync();
    void ModeZAsync();
    void OptsAsync();
    void ClntAsync();
    void AlloAsync();
    void CombAsync();
    void SitePaswdAsync();
    void SiteExecAsync();
    void SiteIndexAsync();
    void SiteZoneAsync();
    void SiteMsgAsync();
    void SiteCmlsdAsync();
    void XCmlsdAsync();
    void ReinAsync();
    void HostAsync();
    void LangAsync();

protected:
    void RunStep(TFtpStep step) override;
    void ParseReplyResult() override;
    bool DirectConnection() const override { return m_connectionType == ftpDirect; }
    QString ControlPeerName() const override;
    QString ControlPeerPort() const override;
    QString UserCommand() const override;

protected:
    bool OpenListingTarget();
    QString RangeSuffix() const;

    TFtpConnectionType m_connectionType = ftpDirect;
    QString m_proxyServer;
    QString m_proxyPort = QStringLiteral("ftp");
    QString m_socksServer, m_socksPort, m_socksUserCode, m_socksPassword;
    QString m_language = QStringLiteral("EN");
    QDateTime m_remoteFileDate;
    QString m_hashResult;
    QString m_crcResult;
    bool m_modeZRequested = false; // MODE Z is asked for (no data is inflated: MODE S is sent)
    bool m_modeZ = false;
};
