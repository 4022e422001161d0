#pragma once

// The settings of the FTP client component that are plain values: where to connect, who logs
// in, what to send, the watches and blocks, TLS. The engine
// (TCustomFtpCli, FtpClient.h) reads them; setting one never starts anything. Settings whose
// change the engine must act on (the code page, the data port range, ...)
// are the engine's own.

#include "ftp/FtpTypes.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class TFtpProperties
{
public:
    QString HostName() const { return m_hostName; }
    void setHostName(const QString &v) { m_hostName = v; }
    QString Port() const { return m_port; }                 // a number or a service name
    void setPort(const QString &v) { m_port = v; }
    QString LocalAddr() const { return m_localAddr; }
    void setLocalAddr(const QString &v) { m_localAddr = v; }
    QString UserName() const { return m_userName; }
    void setUserName(const QString &v) { m_userName = v; }
    QString PassWord() const { return m_passWord; }
    void setPassWord(const QString &v) { m_passWord = v; }
    QString HostDirName() const { return m_hostDirName; }
    void setHostDirName(const QString &v) { m_hostDirName = v; }
    QString HostFileName() const { return m_hostFileName; }
    void setHostFileName(const QString &v) { m_hostFileName = v; }
    bool DisplayFileFlag() const { return m_displayFileFlag; }
    void setDisplayFileFlag(bool v) { m_displayFileFlag = v; }
    bool Binary() const { return m_typeLetter == 'I'; }
    void setBinary(bool v) { m_typeLetter = v ? 'I' : 'A'; }
    TFtpOptions Options() const { return m_options; }
    void setOptions(TFtpOptions v) { m_options = v; }
    bool hasOption(TFtpOption o) const { return (m_options & o) != 0; }
    QString Account() const { return m_account; }
    void setAccount(const QString &v) { m_account = v; }
    int BandwidthLimit() const { return m_bandwidthLimit; }
    void setBandwidthLimit(int v) { m_bandwidthLimit = v; }
    int BandwidthSampling() const { return m_bandwidthSampling; }
    void setBandwidthSampling(int v) { m_bandwidthSampling = v; }
    // TCP keep-alive of the control connection, so that a connection dropped silently (a router
    // forgetting it during a long upload) is noticed: first probe after KeepAliveIdle seconds
    // without traffic, then every KeepAliveInterval seconds, given up after KeepAliveProbes
    // unanswered probes. Applied when the next connection is made; 0 idle switches it off.
    int KeepAliveIdle() const { return m_keepAliveIdle; }
    void setKeepAliveIdle(int seconds) { m_keepAliveIdle = seconds; }
    int KeepAliveInterval() const { return m_keepAliveInterval; }
    void setKeepAliveInterval(int seconds) { m_keepAliveInterval = seconds; }
    int KeepAliveProbes() const { return m_keepAliveProbes; }
    // Bytes handed to the data connection per send-loop round of an upload (one block in
    // flight). Under bandwidth control the block is always 32768 bytes.
    int UploadBlockSize() const { return m_uploadBlockSize; }
    void setUploadBlockSize(int bytes) { m_uploadBlockSize = qBound(DataBlockSize, bytes, MaxUploadBlockSize); }
    void setKeepAliveProbes(int count) { m_keepAliveProbes = count; }
    // Milliseconds a running request may wait with nothing moving: no reply (not a byte of
    // one) to the command written, no greeting, no data connection, no byte moved on the data
    // connection of a transfer. Then the request ends with 426 and a trace line that says what
    // was awaited, and the connections are dropped (a late answer cannot be taken for the
    // answer to a later command). A slow server that keeps moving is never cut. 0: no limit.
    int StallTimeout() const { return m_stallTimeout; }
    void setStallTimeout(int ms) { m_stallTimeout = qMax(0, ms); }
    // Milliseconds the server may stay silent while it owes the answer to a command written
    // with PASV: counted from the write of the two, and again from the 227 (not while the data
    // connection is still being made, which a server may wait for before it answers). A path
    // that drops such a command is noticed long before StallTimeout.
    int PipelineAnswerTimeout() const { return m_pipelineAnswerTimeout; }
    void setPipelineAnswerTimeout(int ms) { m_pipelineAnswerTimeout = qMax(1, ms); }
    // Explicit TLS: set before OpenAsync. TlsFingerprint is the SHA-256 (32 bytes) of the
    // certificate the server must show; empty: the system's authorities and the host name.
    TFtpSecureMode SecureMode() const { return m_secureMode; }
    void setSecureMode(TFtpSecureMode v) { m_secureMode = v; }
    QByteArray TlsFingerprint() const { return m_tlsFingerprint; }
    void setTlsFingerprint(const QByteArray &sha256) { m_tlsFingerprint = sha256; }

protected:
    QString m_hostName;
    QString m_port = QStringLiteral("ftp");
    QString m_localAddr = QStringLiteral("0.0.0.0");
    QString m_userName;
    QString m_passWord;
    QString m_hostDirName;
    QString m_hostFileName;
    bool m_displayFileFlag = false;
    char m_typeLetter = 'I';
    TFtpOptions m_options = ftpAcceptLF;
    QString m_account;
    int m_bandwidthLimit = 10000;
    int m_bandwidthSampling = 1000;
    int m_keepAliveIdle = 60;
    int m_keepAliveInterval = 10;
    int m_keepAliveProbes = 5;
    int m_stallTimeout = 120000;
    int m_pipelineAnswerTimeout = 5000;
    static constexpr int DataBlockSize = 32768;
    int m_uploadBlockSize = 262144;
    static constexpr int MaxUploadBlockSize = 4 << 20;
    TFtpSecureMode m_secureMode = ftpSecureNone;
    QByteArray m_tlsFingerprint;
};
