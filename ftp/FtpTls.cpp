// Explicit FTP over TLS (RFC 4217): AUTH TLS after the greeting and the handshake on the control
// connection, PBSZ 0 and PROT P once logged in, TLS on every data connection resuming the
// control connection's session. With TLS required nothing leaves in clear text but AUTH itself:
// a refusal, a failed handshake or a certificate that is not accepted ends the session before
// USER, and CCC (the way back to clear text) is never sent.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"

bool TCustomFtpCli::ControlEncrypted() const
{
    return m_controlSocket->Encrypted();
}

// ---- The control connection --------------------------------------------------------------

// The greeting was 220: the Open request goes on with AUTH TLS.
void TCustomFtpCli::StartAuthTls()
{
    m_currentStep = stpAuth;
    SetEngineState(ftpStStepDone); // ready for the command, still inside the Open request
    ExecuteCommand(m_currentRequest, QStringLiteral("AUTH TLS"), {234}, &TCustomFtpCli::AuthReplied);
}

void TCustomFtpCli::AuthReplied()
{
    if (m_stepResult != 0) {
        FailTlsSession(ftpTlsAuthRefused, m_lastReplyLine);
        return;
    }
    // Whatever came after the 234 in clear text was not protected by the handshake and is not
    // read as a reply (a man in the middle could have put it there).
    m_lineBufferLen = 0;
    m_lineBuffer[0] = '\0';
    m_controlSocket->OnTlsDone = [this](TAsyncSocket *, int e) { ControlTlsDone(e); };
    SetEngineState(ftpStAwaitReply);
    if (!m_controlSocket->StartTls(TlsSettings(false)))
        FailTlsSession(ftpTlsHandshakeFailed, QStringLiteral("534 TLS handshake could not be started"));
}

void TCustomFtpCli::ControlTlsDone(int error)
{
    if (m_engineState != ftpStAwaitReply || m_currentStep != stpAuth)
        return;
    if (error != 0) {
        const bool certificate = error == TAsyncSocket::TlsCertificateError;
        FailTlsSession(certificate ? ftpTlsCertificateRejected : ftpTlsHandshakeFailed,
                       (certificate ? QStringLiteral("534 Server certificate rejected - ")
                                    : QStringLiteral("534 TLS handshake failed - "))
                           + m_controlSocket->TlsErrorText());
        return;
    }
    const QString group = m_controlSocket->TlsKeyGroup();
    Display(QStringLiteral("! TLS ") + m_controlSocket->TlsProtocolName() + QStringLiteral(", cipher ")
            + m_controlSocket->TlsCipherName() + (group.isEmpty() ? QString() : QStringLiteral(", key exchange ") + group)
            + QStringLiteral(", server certificate SHA-256 ")
            + TAsyncSocket::FingerprintText(m_controlSocket->PeerCertificateSha256()));
    m_stepResult = 0;
    FinishRequest(0);
}

// The session cannot be made safe: the connection is dropped at once, so that nothing (not
// even QUIT) follows in clear text, and the request ends with the refusing code.
void TCustomFtpCli::FailTlsSession(TFtpTlsFailure why, const QString &line)
{
    m_tlsFailure = why;
    NoteFailure(RefusalCode(ParseReplyCode(line)), line, ftpFailTls);
    if (why != ftpTlsAuthRefused && why != ftpTlsProtRefused)
        Display(QStringLiteral("! ") + line);
    Display(QStringLiteral("! No encrypted connection: the session is closed"));
    m_sequenceContinuation = nullptr;
    m_stepContinuation = nullptr;
    m_controlSocket->Abort();
    m_dataSocket->Abort();
    m_controlConnected = false;
    m_protP = false;
    FinishRequest(m_stepResult);
}

// With TLS required only AUTH may leave before the handshake.
bool TCustomFtpCli::CommandAllowedInClear(const QString &cmd) const
{
    return m_secureMode == ftpSecureNone || m_controlSocket->Encrypted()
           || cmd == QLatin1String("AUTH TLS");
}

// A command was asked for on a connection that TLS should protect and does not: it is not sent.
void TCustomFtpCli::RefuseClearChannel()
{
    m_sequenceContinuation = nullptr;
    m_stepContinuation = nullptr;
    NoteFailure(534, QStringLiteral("534 Not sent: the control connection is not encrypted"), ftpFailTls);
    Display(QStringLiteral("! ") + m_lastReplyLine);
    FinishRequest(534);
}

TTlsClientSettings TCustomFtpCli::TlsSettings(bool resume) const
{
    TTlsClientSettings s;
    s.peerName = m_hostName;
    s.pinnedSha256 = m_tlsFingerprint;
    if (resume) {
        s.session = m_controlSocket->TlsSession();
        s.keyGroup = m_controlSocket->TlsKeyGroup();
    }
    return s;
}

// ---- After the login: PBSZ 0, PROT P -----------------------------------------------------

// The continuation of USER, PASS and ACCT under TLS: once the server has logged the user in,
// the data connections are protected before the request reports (RFC 4217 9: PBSZ, then PROT).
void TCustomFtpCli::LoginReplied()
{
    const bool loggedIn = m_stepResult == 0 && (m_replyCode == 230 || m_replyCode == 202);
    if (!loggedIn || m_protP) {
        FinishRequest(m_stepResult);
        return;
    }
    m_loginReplyLine = m_lastReplyLine;
    m_loginReplyCode = m_replyCode;
    m_loginStep = m_currentStep;
    m_currentStep = stpPbsz;
    SetEngineState(ftpStStepDone);
    ExecuteCommand(m_currentRequest, QStringLiteral("PBSZ 0"), {200}, &TCustomFtpCli::PbszReplied);
}

void TCustomFtpCli::PbszReplied()
{
    if (m_stepResult != 0) {
        FailTlsSession(ftpTlsProtRefused, m_lastReplyLine);
        return;
    }
    m_currentStep = stpProt;
    SetEngineState(ftpStStepDone);
    ExecuteCommand(m_currentRequest, QStringLiteral("PROT P"), {200}, &TCustomFtpCli::ProtReplied);
}

void TCustomFtpCli::ProtReplied()
{
    if (m_stepResult != 0) {
        FailTlsSession(ftpTlsProtRefused, m_lastReplyLine);
        return;
    }
    m_protP = true;
    // The request reports the login's reply, as it would without TLS.
    m_lastReplyLine = m_loginReplyLine;
    m_replyCode = m_loginReplyCode;
    m_currentStep = m_loginStep;
    FinishRequest(0);
}

// ---- Data connections --------------------------------------------------------------------

// The data connection is up: under PROT P its TLS handshake starts at once (the client speaks
// first), resuming the control connection's session. False when the connection stays plain.
bool TCustomFtpCli::StartDataTls()
{
    m_dataTls = false;
    if (!m_protP)
        return false;
    m_dataTls = true;
    m_dataSocket->OnTlsDone = [this](TAsyncSocket *, int e) { DataTlsDone(e); };
    if (!m_dataSocket->StartTls(TlsSettings(true))) {
        // Never plain data under PROT P: the connection is closed, and its close ends the
        // transfer as a failure.
        Display(QStringLiteral("! TLS on the data connection could not be started"));
        NoteLocalFailure(426, QStringLiteral("426 TLS on the data connection could not be started"), ftpFailTls);
        CloseDataChannel();
    }
    return true;
}

void TCustomFtpCli::DataTlsDone(int error)
{
    if (error != 0) {
        // The connection is gone; the server's reply decides how the transfer ends, and it
        // cannot end as a success.
        const QString text = QStringLiteral("TLS on the data connection failed - ")
                             + m_dataSocket->TlsErrorText();
        // The data connection's server is not the one the session was accepted with.
        if (error == TAsyncSocket::TlsCertificateError)
            m_tlsFailure = ftpTlsCertificateRejected;
        Display(QStringLiteral("! ") + text);
        NoteLocalFailure(426, QStringLiteral("426 ") + text, ftpFailTls);
        DataSessionClosed(error);
        SetDataLink(DataLink::Closed);
        if (Downloading())
            GetCheckDone();
        else
            PutCheckDone();
        return;
    }
    WriteLog(QStringLiteral("! Data connection encrypted"));
    Display(QStringLiteral("! Data connection: ") + m_dataSocket->TlsProtocolName());
    if (Downloading())
        return;
    SetDataLink(DataLink::Open);
    if (m_transferStep < TransferStep::GoAhead)
        return;
    if (m_passiveMode)
        PutDataSent(0);
    else if (m_transferStartTick == 0)
        Later(&TCustomFtpCli::StartSending);
}

// A TLS data stream that the server closed without close_notify was cut off: what came may
// not be all there was.
bool TCustomFtpCli::DataStreamTruncated() const
{
    return m_dataTls && !m_dataSocket->TlsCloseNotifyReceived();
}
