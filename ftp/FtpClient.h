#pragma once

// The FTP client component: TCustomFtpCli holds the engine (requests, control connection,
// commands and sequences, data connection, uploads, the listing an order checks its files
// with) and the requests an order makes; TFtpClient adds the synchronous calls; the plain
// settings are TFtpProperties (FtpProperties.h). The requests an order does not use (downloads,
// the other listings, SITE, MODE Z, the FTP proxy, ...) are TFtpFullClient's (FtpFullClient.h).
// Every asynchronous operation starts one request and returns at once; the request ends with
// exactly one requestDone signal, delivered from the event loop. The engine is split over several
// source files by concern (FtpComponent, FtpControl, FtpReplies, FtpCommands, FtpSequence,
// FtpDataConn, FtpUpload, FtpDownload, FtpStall, FtpTls, FtpSync).

#include "ftp/FtpDigest.h"
#include "ftp/FtpProperties.h"
#include "ftp/FtpTypes.h"
#include "ftp/ServerPolicy.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>

class QIODevice;
class QTcpSocket;
class TAsyncSocket;
struct TTlsClientSettings;
#include "platform/ProtocolLogger.h"

class TCustomFtpCli : public QObject, public TFtpProperties
{
    Q_OBJECT
public:
    explicit TCustomFtpCli(QObject *parent = nullptr);
    ~TCustomFtpCli() override;

    // ---- Properties the engine acts on (the plain ones are in FtpProperties.h) ------------
    quint32 CodePage() const { return m_codePage; }         // 0 = the program's ANSI code page
    void setCodePage(quint32 v);
    quint32 DataPortRangeStart() const { return m_dataPortRangeStart; }
    void setDataPortRangeStart(quint32 v);
    quint32 DataPortRangeEnd() const { return m_dataPortRangeEnd; }
    void setDataPortRangeEnd(quint32 v);
    QString LocalFileName() const { return m_localFileName; }
    void setLocalFileName(const QString &v);                // non-empty: ends a caller stream
    QString ErrorMessage() const { return m_errorMessage; }
    TFtpShareMode ShareMode() const;
    void setShareMode(TFtpShareMode v);
    TProtocolLogger *ProtocolLogger() const { return m_protocolLogger; }
    void setProtocolLogger(TProtocolLogger *logger);
    // Passive uploads in clear write STOR or APPE in one write with PASV, once the session has
    // stored a file with the command after the 227: a round trip less per file. Off: every
    // command waits for the answer to the one before. The engine turns it off itself when the
    // path to the server shows that it does not take two commands at once (the request then
    // ends with LastFailure() == ftpFailPipeline), and the server's policy has it refused
    // (ServerPolicy()); it stays off until it is set on again, and off for that server.
    bool Pipelining() const { return !m_pipelineOff && !PolicyRefuses(TServerPolicy::TwoCommandsAtOnce); }
    void setPipelining(bool on) { m_pipelineOff = !on; }
    // EPSV (RFC 2428) on an IPv4 control connection where this session's FEAT offers it (on
    // IPv6 it is EPSV in any case). Until an EPSV has given a data connection in this session,
    // its answer and then its data connection are each owed within PipelineAnswerTimeout, as is
    // FEAT's answer while it decides: one that comes to nothing (no answer, a lost connection,
    // no data connection, as behind a firewall that opens its passive ports for 227 only) ends
    // the request with LastFailure() == ftpFailExtendedPassive, the session closed, and PASV it
    // is on IPv4 from then on, until this is set on again (and for that server, by its policy).
    bool ExtendedPassiveOnIPv4() const { return !m_epsvV4Off && !PolicyRefuses(TServerPolicy::ExtendedPassiveOnIPv4); }
    void setExtendedPassiveOnIPv4(bool on) { m_epsvV4Off = !on; }
    // What is known of the server's path (two commands at once, EPSV on IPv4, data over IPv6):
    // given with the server before a session opens (a policy of another host and port counts
    // for nothing), and learned into by the sessions; every change is said by policyLearned.
    const TServerPolicy &ServerPolicy() const { return m_policy; }
    void setServerPolicy(const TServerPolicy &policy) { m_policy = policy; }
    // FEAT would decide this session's data command: an IPv4 control connection, EPSV allowed.
    bool FeaturesDecidePassive() const;
    QString ClientIdStr() const { return m_clientIdStr; }

    // ---- Public state ---------------------------------------------------------------------
    TFtpEngineState EngineState() const { return m_engineState; }
    // The last request has ended (ftpStIdle, or ftpStStepDone between the steps of the engine's
    // own): the one place that says so for the engine, the synchronous calls and the callers.
    bool RequestEnded() const { return m_engineState == ftpStIdle || m_engineState == ftpStStepDone; }
    int ReplyCode() const { return m_replyCode; }
    int StepResult() const { return m_stepResult; }
    // Why the last request failed, so that a caller can tell what may mend it (reconnect,
    // one command at a time, nothing); ftpFailNone when it succeeded. A usage error sets
    // ftpFailUsage. Set once per request, by the first cause of its failure. A session that
    // the engine dropped itself (replies out of step, a stall, a path that lost a command) is
    // not used again: until the next OpenAsync every command fails with 550 "not connected"
    // (ftpFailConnection) and nothing is written.
    TFtpFailure LastFailure() const { return m_lastFailure; }
    TFtpRequest CurrentRequest() const { return m_currentRequest; }
    TFtpStep CurrentStep() const { return m_currentStep; }
    QString LastReplyLine() const { return m_lastReplyLine; }
    QString ReplyText() const { return m_replyText; }
    bool ControlConnected() const { return m_controlConnected; }
    bool ControlSocketOpen() const;
    qint64 RemoteFileSize() const { return m_remoteFileSize; }
    qint64 ResumePosition() const { return m_resumePosition; }
    void setResumePosition(qint64 v) { m_resumePosition = v; }
    qint64 TransferredBytes() const { return m_transferredBytes; }
    QString ReplyDirName() const { return m_replyDirName; }
    quint32 ServerFeatures() const { return m_serverFeatures; }
    QString ResolvedAddress() const { return m_resolvedAddress; }
    // Every address the host name gave, in the order they were tried (empty before a lookup).
    QStringList ResolvedAddresses() const { return m_resolvedAddresses; }
    bool PassiveMode() const { return m_passiveMode; }
    void setPassiveMode(bool v);
    // The caller's source of an upload (or target of a download) instead of LocalFileName; the
    // engine never closes, frees or rewinds it. nullptr ends its use.
    QIODevice *TransferStream() const { return m_transferStream; }
    void setTransferStream(QIODevice *stream);
    bool StreamFromCaller() const { return m_streamFromCaller; }
    quint32 TransferMillis() const { return m_transferMillis; }
    QString PassiveReply() const { return m_passiveReply; }
    quint32 NextDataPort() const { return m_nextDataPort; }
    void setNextDataPort(quint32 v) { m_nextDataPort = v; }
    qint64 BandwidthCount() const { return m_bandwidthCount; }
    bool BandwidthPaused() const { return m_bandwidthPaused; }
    TAsyncSocket *ControlSocket() const { return m_controlSocket; }
    // Why the last session with TLS required failed to open or to protect its data
    // connections; ftpTlsOk otherwise.
    TFtpTlsFailure TlsFailure() const { return m_tlsFailure; }
    bool ControlEncrypted() const;
    bool DataProtected() const { return m_protP; }   // PROT P accepted
    TAsyncSocket *DataChannel() const { return m_dataSocket; }

Q_SIGNALS:
    // ---- Events ---------------------------------------------------------------------------
    // Emitted synchronously from the engine (connect in the component's thread). The
    // component is the sender; a slot that needs it uses sender() or captures it. Parameters
    // passed by non-const reference are answers the slot may give.

    // A line of the trace: "> CWD zamowienia", "< 250 OK", "! Aborting", ...
    void display(const QString &text);
    // A session learned something of the server's path: ServerPolicy() holds it.
    void policyLearned(TServerPolicy::Trait trait);
    // A piece of a download or listing received while DisplayFileFlag is set, decoded.
    void displayFile(const QString &text);
    // The command about to be written, as it will be sent; the slot may change it (a line
    // break or NUL put into it refuses the command as a usage error, nothing is written).
    void sendingCommand(QString &command);
    // A usage error (a request while another runs, a missing argument, ...). With no slot
    // connected, the call that made it throws FtpException instead.
    void usageError(const QString &message);
    // A line of a reply has come (LastReplyLine()), before the engine handles it.
    void replyLineReceived();
    // `count` bytes of the running transfer have gone or come (ResumePosition included);
    // setting `abort` ends the session at once, the request with 426.
    void progress(qint64 count, bool &abort);
    // The server's greeting was accepted (errCode 0).
    void sessionConnected(quint16 errCode);
    // The control connection that was up has closed; a slot may delete the component.
    void sessionClosed(quint16 errCode);
    // A request has ended, from the event loop: exactly once per request. A slot may delete
    // the component.
    void requestDone(TFtpRequest request, quint16 errCode);
    // EngineState() has changed.
    void engineStateChanged();
    // An upload is about to be set going (its checks passed); setting `cancel` ends the
    // request with 426 before its data connection is asked for or anything of the file read.
    void readyToTransmit(bool &cancel);
    // An exception escaped a step run from the event loop (a slot of requestDone, say);
    // `canClose` (true) aborts the session afterwards, false keeps it.
    void backgroundException(const std::exception &e, bool &canClose);

public:
    // ---- The requests of an order -----------------------------------------------------------
    virtual void OpenAsync();
    virtual void UserAsync();
    virtual void PassAsync();
    virtual void AcctAsync();
    virtual void ConnectAsync();
    virtual void QuitAsync();
    virtual void AbortSession();
    virtual void PutAsync();
    virtual void TransmitAsync();
    virtual void AppendAsync();
    virtual void TransmitAppendAsync();
    virtual void DirAsync();
    virtual void TypeSetAsync();
    virtual void TypeBinaryAsync();
    virtual void TypeAsciiAsync();
    virtual void CwdAsync();
    virtual void CDupAsync();
    virtual void SizeAsync();
    // The sizes of several files (SIZE each): Sizes() then holds one figure per name, in
    // order, or SizeMissing (550: no such file) or SizeUnknown (any other answer, a 213 whose
    // figure cannot be read included). Written several at a time once this
    // session has shown that it takes two commands at once (a store written with PASV), or on
    // an encrypted control connection, otherwise one after the other; a server that answers 421
    // or goes silent ends it as a failure (one command at a time from then on).
    void SizesAsync(const QStringList &names);
    // FEAT (RFC 2389): ServerFeatures() then holds what the reply offers; a refusal leaves none.
    void FeatAsync();
    QList<qint64> Sizes() const { return m_sizes; }
    static constexpr qint64 SizeMissing = -1;
    static constexpr qint64 SizeUnknown = -2;
    static qint64 SizeFromReply(int code, const QString &line);
    // The last request failed because the server broke the protocol: a reply that does not fit
    // its command, a reply line or reply too long to be one, a passive reply that cannot be read.
    // A server that does so again at the same step is not having a hiccup.
    // Also when the session was dropped for it between two requests (a reply nobody asked for),
    // and the request now fails for the connection that is gone.
    bool ProtocolViolated() const { return m_protocolViolated || (m_sessionDropped && m_droppedForViolation); }
    static constexpr int SizesInFlight = 8;
    static constexpr int DigestsInFlight = 128;
    // The best digest this session's FEAT offered, as HASH (draft-bryan-ftpext-hash) or as one
    // of XSHA256, XSHA1, XMD5, XCRC: SHA-256, then SHA-1, MD5, CRC32; None when FEAT offered
    // none of them, was refused or was not asked in this session.
    TDigestAlgo BestServerDigest() const;
    // FEAT offered MLST, and so MLSD (RFC 3659).
    bool OffersMlsd() const { return (m_serverFeatures & ftpFeatMlst) != 0; }
    // The server's `algo` digests of several files of the current directory: Digests() then
    // holds one lower-case hex per name, in order, empty for a name that was refused or whose
    // answer could not be read. Where FEAT offered HASH with `algo`, HASH is asked (first OPTS
    // HASH when the session's selected algorithm is another one; its refusal ends the request
    // with every entry empty), else the X-command of `algo`. Written several at a time as
    // SizesAsync writes SIZE; 421 or silence ends it as a failure.
    void DigestsAsync(const QStringList &names, TDigestAlgo algo);
    QList<QByteArray> Digests() const;
    // The caller's digest of uploads (the engine never frees it; nullptr: none). While set,
    // every byte of a STOR or APPE is added to it as it is handed to the data connection, once
    // and in order: after an APPE from ResumePosition N it is the digest of the bytes from N on.
    // The caller resets it (or sets another) before it goes.
    void setUploadDigest(TRunningDigest *digest) { m_uploadDigest = digest; }
    TRunningDigest *UploadDigest() const { return m_uploadDigest; }
    // MLSD (RFC 3659) of the current directory into LocalFileName or the caller's stream, over
    // a data connection as DirAsync's LIST.
    virtual void MlsdAsync();
    virtual void MkdAsync();
    // RMD of HostFileName: an order removes the empty directory it made and then gave up.
    void RmdAsync();
    virtual void RestAsync();
    virtual void RestPutAsync();
    virtual void RestartPutAsync();
    virtual void PortAsync();

protected:
    using ReplyHandler = void (TCustomFtpCli::*)();

    // Where the running transfer's command stands, from its data step on. It only moves forward
    // (ResetTransferState starts it again at the next data step) and every move is traced under
    // zvp.ftp. The data connection's own end (DataLink::Closed) may come before or after
    // FinalReply.
    enum class TransferStep : quint8 {
        None,        // no transfer yet
        DataStep,    // PASV or PORT written
        CommandSent, // STOR, APPE, RETR or a listing written (with PASV, or after it)
        GoAhead,     // the command's 1xx came: the data flows
        FinalReply,  // the command's final positive reply came
    };
    static const char *TransferStepName(TransferStep step);
    // What the running transfer is, decided once at its data step.
    enum class TransferKind : quint8 { Download, Store, Append };
    // When a passive upload's command left: once its data connection stood (under TLS, or with
    // more lines behind the 227), while it was being made (in clear), or in one write with PASV.
    enum class StoreTiming : quint8 { AfterConnection, WhileConnecting, WithPasv };
    void SetTransferStep(TransferStep step);
    // The running transfer's data connection: not (yet) usable, in its TLS handshake, open for
    // the data, ended. Traced under zvp.ftp as the transfer's step is.
    enum class DataLink : quint8 { None, Securing, Open, Closed };
    static const char *DataLinkName(DataLink link);
    void SetDataLink(DataLink link);

    // ---- Component and requests (FtpComponent.cpp) ----------------------------------------
    // Runs `step` later, from the event loop, never inside the call that asks for it. An
    // exception that escapes it is handed to HandleBackGroundException and never leaves the
    // event loop. Nothing queued runs once the component is gone.
    void Later(void (TCustomFtpCli::*step)());
    void HandleBackGroundException(const std::exception &e);
    // The end of a request is queued (PostRequestDone) and reported from the event loop
    // (DeliverQueuedDone); DeliverPendingDone reports at once what is still queued, for the
    // synchronous calls that must not leave their end to the caller's next wait.
    void PostRequestDone(int code);
    void DeliverQueuedDone();
    void DeliverPendingDone();

    void SetEngineState(TFtpEngineState st);
    void FinishRequest(int code);
    // A new request begins: nothing has failed yet.
    void BeginRequest(TFtpRequest rq);
    // The running request fails for `kind` (the first cause counts; no request running: no
    // effect). A request that ends with a code and no kind failed on a refusing reply.
    void SetFailure(TFtpFailure kind);
    virtual void DeliverRequestDone(int errCode);
    std::deque<int> m_queuedDone; // ends of requests not yet reported
    void ReportUsageError(const QString &message);
    // A call while another request runs: refused as a usage error that leaves the running
    // request exactly as it was (its steps, its handlers, its step).
    bool RefuseWhileRunning();
    virtual void Display(const QString &text);
    virtual void DisplayFileLine(const QString &text);
    virtual void NotifyError(const QString &message);
    virtual bool NotifyProgress();            // true when a slot of progress asked to abort
    virtual bool NotifyReadyToTransmit();     // true when a slot of readyToTransmit cancelled
    // A slot takes usage errors (usageError); without one, they are thrown as FtpException.
    bool UsageErrorsTaken() const;
    virtual void WriteLog(const QString &text);    // protocol-information note to the logger
    void WriteDump(const QString &text);           // protocol-dump note to the logger
    virtual bool LogEnabled(int option) const;
    bool IsReady() const;
    // A step of a running sequence (the sequencer is armed), as opposed to a request of its own.
    bool inSequence() const { return m_inSequence && m_sequenceContinuation != nullptr; }
    void SetErrorMessageIfEmpty(const QString &text);
    // The request fails with `code` and the reply line `line` (the server's words or the
    // engine's): the last reply, the step's result, the error message unless one is set, and
    // the kind of failure unless `kind` is ftpFailNone. The caller then ends the request.
    void NoteFailure(int code, const QString &line, TFtpFailure kind = ftpFailNone);
    void CloseLocalStream();
    void CloseDataChannel();

    // ---- Control connection (FtpControl.cpp, its replies in FtpReplies.cpp) -------------
    void ControlLookupDone(int error);
    virtual void ControlSessionConnected(int error);
    void ControlDataAvailable(int error);
    void ControlSessionClosed(int error);
    void ReadControlInput(bool all);
    void TakeEarlierInput();
    void CloseControl();
    void ProcessLine(const QByteArray &raw);
    enum class LineKind { Text, Continuation, Final };
    LineKind ClassifyLine(const QString &line, int *code);
    void UnsolicitedLine(LineKind kind, int code);
    bool RequestRunning() const;
    bool listingOnControl() const;
    void ExecuteCommand(TFtpRequest rq, const QString &cmd, std::initializer_list<int> accepted,
                        void (TCustomFtpCli::*continuation)() = nullptr, const QString &then = {},
                        ReplyHandler thenHandler = nullptr);
    // Writes `cmd`, whose replies go to `handler`, and with `then` a second command in the same
    // write, whose replies go to `thenHandler`: each is owed its answer (m_owed).
    void WriteCommand(const QString &cmd, ReplyHandler handler, const QString &then = {},
                      ReplyHandler thenHandler = nullptr);
    struct Outgoing {
        QString command;
        ReplyHandler handler = nullptr;
    };
    // Writes the commands in one write, each owed its answer; one written while the answer to
    // another is still owed counts as written together with it.
    void WriteCommands(const QList<Outgoing> &commands);
    // The command being answered now (its replies from now on go to `handler`): a transfer
    // command after its go-ahead.
    void ThenRepliesTo(ReplyHandler handler);
    // A command written together with the one before it has had no reply yet.
    bool PipelinedAnswerOwed() const;
    void DisplayReply();
    void EvaluateReply();
    void RecordFeature(const QString &line);
    void RecordDigestFeature(const QString &line);
    void ControlLineOverflow();
    void ControlReplyTooLong();
    // The command that the next final reply answers, as the trace and the error texts name it.
    void AwaitAnswerTo(const QString &cmd);
    // The replies and the commands are out of step: the session is dropped, and a running
    // request ends with 500 (ftpFailOutOfStep); `what` is the trace line that says why.
    void ReplyOutOfStep(const QString &what);
    // Drops both connections at once: nothing more of them is read, nothing of the running
    // request runs on. The caller ends the request.
    void DropSession();
    // What an abort and a dropped session share: both connections reset, nothing of them read
    // again, no step, continuation or owed reply left, the local stream let go.
    void ResetConnections();
    static int ParseReplyCode(const QString &line, int *posAfter = nullptr);
    // The error code with which a refusing reply ends a request: its reply code, or 500 when
    // that is no three-digit code (0, or a number that would wrap to 0 as a 16-bit ErrCode).
    static int RefusalCode(int replyCode);
    static bool IsContinuationLine(const QString &line);
    QString MaskedCommand(const QString &cmd) const;

    // ---- Commands and sequences (FtpCommands.cpp, FtpSequence.cpp) -------------------------
    // What the accepted reply of the step gives (a size, a directory name, ...).
    virtual void ParseReplyResult();
    static QString ReplyRest(const QString &line);   // the reply line after its code
    static QString QuotedName(const QString &rest);  // "name" of a 257-style reply
    void QuitContinuation();
    void StartSequence(TFtpRequest rq, TFtpSteps steps);
    void RunNextStep();
    // Starts a step of a sequence; the requests of TFtpFullClient add their own steps.
    virtual void RunStep(TFtpStep step);
    virtual void TakeResumeFromLocalFile();
    void RefuseClearChannel();
    using Continuation = void (TCustomFtpCli::*)();
    Continuation LoginContinuation() const;
    void StepNoCommand();
    // The connection through an FTP proxy (TFtpFullClient) changes where the control connection
    // goes and how the user logs in; an order connects directly.
    virtual bool DirectConnection() const { return true; }
    virtual QString ControlPeerName() const { return m_hostName; }
    virtual QString ControlPeerPort() const { return m_port; }
    virtual QString UserCommand() const { return QStringLiteral("USER ") + m_userName; }

    // ---- Data connection (FtpDataConn.cpp) ------------------------------------------------
    virtual void PreparePassivePut(const QString &port, const QString &addr);
    virtual void PreparePassiveGet(const QString &port, const QString &addr);
    void PreparePassive(const QString &port, const QString &addr, std::function<void(TAsyncSocket *, int)> onConnected);
    bool ReadPassiveReply(QString *port, QString *addr, QString *error);
    // The control connection runs over IPv6: the data connection is asked for with EPSV or EPRT
    // (RFC 2428), as PASV and PORT speak of IPv4 addresses only.
    bool ControlOverIPv6() const;
    // A usage error (and true) when no command can be sent now: the component is busy with
    // another state, or not connected.
    bool RefuseUnlessConnected();
    void NoteDataPathFailure(int code);
    // The policy of the server this session talks to says `trait` is refused.
    bool PolicyRefuses(TServerPolicy::Trait trait) const;
    // A session showed `knowledge` of `trait`: into the policy (one for this server, if the one
    // given was for another), and said by policyLearned.
    void LearnOfServer(TServerPolicy::Trait trait, TPathKnowledge knowledge);
    bool DataPathFailed(int code) const;
    // The running transfer's EPSV, on IPv4, in a session where none has given a data connection.
    bool EpsvOnProbation() const;
    // The running request is a FEAT whose answer decides between EPSV and PASV.
    bool FeatDeciding() const;
    void ExtendedPassiveWatchTick();
    // FEAT's answer, or an EPSV on probation, came to nothing: the failure is the path's, and
    // PASV it is on IPv4 from now on.
    void FailExtendedPassive(const QString &why);
    void NoteExtendedPassiveFailure(int code, bool certain = false);
    // The data step asks with EPSV, not PASV.
    bool ExtendedPassive() const;
    // The answer to the data step's command when it went out alone; an EPSV that the server does
    // not take is asked again as PASV (and PASV it is for the rest of the session).
    void DataCommandDone();
    bool ConnectPassive(bool upload, bool pipelined = false);
    void PutDataConnected(int error);
    void GetDataConnected(int error);
    void PutDataAccepted(int error);
    void GetDataAccepted(int error);
    void AcceptDataSession(bool upload);
    void DiscardData(int error);
    void PutDataClosed(int error);
    void DataSessionClosed(int error);
    void DataConnectFailed(int error);
    bool PassiveDataConnected(int error);
    void ResetTransferState(TransferKind kind);
    void GetDataClosed(int error);
    void StartBandwidthLimiter();
    void CountBandwidth(qint64 bytes);
    void BandwidthTick();
    virtual void TransferFinished();

    // ---- TLS (FtpTls.cpp) -----------------------------------------------------------------
    void StartAuthTls();
    void AuthReplied();
    void ControlTlsDone(int error);
    void FailTlsSession(TFtpTlsFailure why, const QString &line);
    void LoginReplied();
    void PbszReplied();
    void ProtReplied();
    bool CommandAllowedInClear(const QString &cmd) const;
    TTlsClientSettings TlsSettings(bool resume) const;
    bool StartDataTls();
    void DataTlsDone(int error);
    bool DataStreamTruncated() const;

    // ---- The stall watchdog (FtpStall.cpp) ----------------------------------------------
    void Activity();
    void StallTick();
    bool InDataPhase() const;
    QString AwaitedText() const;
    void Stalled();

    // ---- Uploads (FtpUpload.cpp) ----------------------------------------------------------
    void PutStep();
    void AppendStep();
    void StartPutTransfer();
    bool PreparePutSource();
    QString StoreCommand() const;
    bool CanPipelineStore() const;
    void PipelinedPassiveDone();
    void DropPipelinedStore(TFtpFailure kind);
    // The path to the server does not take two commands at once: the session is dropped, the
    // request ends with `code` (its line already recorded) and Pipelining() is off from now on.
    void FailPipelined(int code);
    void WatchPipelinedAnswer();
    void PipelinedAnswerTick();
    bool SilenceOnThePath() const;
    void PutFirstReply();
    void PutFinalReply();
    virtual void StartSending();
    void PutDataSent(int error);
    virtual void CheckEndOfData();
    void PutCheckDone();
    void CompleteTransfer();
    void ShowTransferStats();
    void FailUpload(const QString &text, int code, TFtpFailure kind);
    // A failure on our side of a running transfer (the first one counts): whatever the server
    // answers, the transfer ends with it.
    void NoteLocalFailure(int code, const QString &line, TFtpFailure kind);
    void EndTransferEarly(const QString &text, int code, bool display, TFtpFailure kind);
    bool TakeTransferReply();
    void RefuseTransfer();
    void CloseRefusedData();
    void TuneDataSocket();

public:
    // "1.00M", "500": a size with the user's decimal separator (statistics lines).
    static QString CompactSize(double x);
    // Empty, or why `cmd` may not be written (a line break or NUL would start another command).
    static QString CommandTextProblem(const QString &cmd);

protected:
    // ---- Downloads and listings (FtpDownload.cpp) -----------------------------------------
    void DirStep();
    void MlsdStep();
    // RETR or a listing (its verb) into LocalFileName or the caller's stream.
    void StartGetTransfer(const QString &verb);
    void GetFirstReply();
    void GetFinalReply();
    void GetDataAvailable(int error);
    void GetCheckDone();
    virtual bool WriteToLocalStream(const char *data, qint64 len);
    bool OpenLocalTarget(bool resume);

    // ---- Fields ---------------------------------------------------------------------------
    TAsyncSocket *m_controlSocket = nullptr;
    TAsyncSocket *m_dataSocket = nullptr;
    QPointer<TProtocolLogger> m_protocolLogger;
    QTimer m_bandwidthTimer;

    quint32 m_codePage = 0;
    quint32 m_dataPortRangeStart = 0;
    quint32 m_dataPortRangeEnd = 0;
    quint32 m_nextDataPort = 0;
    QString m_localFileName;
    QString m_errorMessage;
    int m_shareFlags = 16;
    QString m_clientIdStr = QStringLiteral("ZVP FTP Client V1.0 ");

    TFtpEngineState m_engineState = ftpStIdle;
    int m_replyCode = 0;
    int m_stepResult = 0;
    TFtpFailure m_lastFailure = ftpFailNone;
    bool m_protocolViolated = false;
    TFtpRequest m_currentRequest = ftpNone;
    QString m_lastReplyLine;
    QString m_replyText;
    bool m_controlConnected = false;
    bool m_expectClose = false;     // QUIT was answered: the close that follows is orderly
    qint64 m_remoteFileSize = 0;
    qint64 m_resumePosition = 0;
    qint64 m_transferredBytes = 0;
    QString m_replyDirName;
    quint32 m_serverFeatures = 0;
    QString m_resolvedAddress;
    QStringList m_resolvedAddresses;
    bool m_passiveMode = false;

    // Sequencer and reply handling.
    TFtpSteps m_pendingSteps;
    TFtpStep m_currentStep = stpNone;
    TFtpStep m_lastStep = stpNone;  // the step that ended last (for the Pass/Acct conditions)
    TFtpStep m_activeStep = stpNone; // the step of the running request
    int m_sequenceResult = 0;
    bool m_inSequence = false;
    bool m_doneReported = false;
    std::array<int, 16> m_acceptedCodes{};
    // The commands written and not yet answered with their final reply, in the order they were
    // written: the server answers them in that order (RFC 959). A final reply answers the head;
    // a reply while none is owed was asked for by nobody. Two commands written together (PASV
    // with STOR) are two entries.
    struct OwedReply {
        QString command;              // as traced
        ReplyHandler handler = nullptr;
        bool together = false;        // written in one write behind the command before it
        bool preliminary = false;     // it has had a preliminary reply (1xx)
        bool answered = false;        // it has had a reply
    };
    std::deque<OwedReply> m_owed;
    OwedReply m_answering;            // the command whose reply is being handled ...
    bool m_firstReply = false;        // ... and whether this reply is its first
    void (TCustomFtpCli::*m_stepContinuation)() = nullptr;
    void (TCustomFtpCli::*m_sequenceContinuation)() = nullptr;
    QString m_savedReplyLine;
    int m_savedReplyCode = -1;
    quint64 m_usageErrors = 0;      // counts usage errors, so a synchronous call sees a refusal
    static constexpr int LineBufferSize = 32768;
    bool m_lineOverflow = false;    // a reply line did not fit: the connection is being closed
    // Bytes of reply lines since the last final line that answered a command; one reply (a
    // flood of continuation lines, of lines without a code, of replies nobody asked for) is
    // cut at MaxReplyBytes, and only its first MaxReplyLinesShown lines are traced.
    static constexpr qint64 MaxReplyBytes = 1 << 20;
    static constexpr int MaxReplyLinesShown = 500;
    qint64 m_replyBytes = 0;
    int m_replyLinesShown = 0;
    QString m_openReplyCode;        // the code of a multi-line reply not yet ended
    bool m_openReplyUnsolicited = false; // that reply began while no command awaited one
    bool m_takingEarlierInput = false;   // reading what came before a command is written
    bool m_nextLineUnsolicited = false;  // a line begun before the command was written
    quint32 m_controlGen = 0;       // changes whenever the engine closes or aborts the connection
    QString m_lastCommand;          // the command the next final reply answers, as traced
    bool m_sessionDropped = false;  // the engine dropped the session (DropSession), not reopened yet
    bool m_droppedForViolation = false; // ... because the server broke the protocol
    QTimer m_stallTimer;
    quint32 m_lastActivity = 0;     // tick of the last sign of life of the running request
    qint64 m_lastDataBuffered = -1; // the data connection's unsent bytes at the last look
    bool m_discardTraced = false;   // bytes on an upload's data connection were traced once
    QByteArray m_lineBuffer;        // LineBufferSize bytes, a zero byte after the filled part
    int m_lineBufferLen = 0;

    // Data connection and transfers.
    QString m_passiveReply;         // the 227 of the running transfer's PASV; empty: none yet
    DataLink m_dataLink = DataLink::None;
    quint16 m_dataCloseError = 0;
    quint32 m_transferStartTick = 0;
    quint32 m_transferEndTick = 0;
    quint32 m_transferMillis = 0;
    qint64 m_bandwidthCount = 0;
    qint64 m_bandwidthMaxCount = 0;
    bool m_bandwidthPaused = false;
    QIODevice *m_transferStream = nullptr;
    bool m_streamFromCaller = false;
    TransferStep m_transferStep = TransferStep::None;
    StoreTiming m_storeTiming = StoreTiming::AfterConnection;
    // The upload's command left before its data connection stood (while it was made, or with PASV).
    bool StoreWentEarly() const { return m_storeTiming != StoreTiming::AfterConnection; }
    bool m_pipelineProven = false;  // this session stored a file with the command after the 227
    bool m_pipelineOff = false;     // one command at a time (the caller's choice, or a path that lost one)
    bool m_epsvOff = false;         // this session's server refused EPSV: PASV
    bool m_epsvV4Off = false;       // PASV on IPv4 (the caller's choice, or a path EPSV did not get through)
    bool m_epsvAsked = false;       // the running transfer's data connection was asked for with EPSV on IPv4
    bool m_featDecides = false;     // the running FEAT decides between EPSV and PASV
    bool m_epsvProven = false;      // an EPSV of this session has given a data connection
    QTimer m_epsvWatch;             // FEAT's or an EPSV's answer, or its data connection, is owed
    // A name whose data connection over IPv6 could not be made (a firewall that lets the control
    // connection through on IPv6 but not the passive ports): its IPv4 addresses go first from
    // then on, so that the next attempt gets through by itself.
    TServerPolicy m_policy;         // what is known of the way to this server
    // The digests this session's FEAT offered: bits (1 << TDigestAlgo) of HASH's list and of the
    // X-commands, and the algorithm HASH gives now (FEAT's '*', or what OPTS HASH selected).
    static constexpr quint8 DigestBit(TDigestAlgo a) { return quint8(1u << quint8(a)); }
    quint8 m_hashAlgos = 0;
    quint8 m_xDigestAlgos = 0;
    TDigestAlgo m_hashSelected = TDigestAlgo::None;
    void ForgetServerDigests();
    QStringList m_digestNames;      // DigestsAsync: the names asked for
    QList<QByteArray> m_digests;    // ... and the digests answered so far
    int m_digestsWritten = 0;
    TDigestAlgo m_digestAlgo = TDigestAlgo::None;
    bool m_digestByHash = false;    // ... asked with HASH, not with an X-command
    QString DigestCommand(const QString &name) const;
    bool RefuseNames(const QString &verb, const QStringList &names);
    void BeginNamesRequest(TFtpRequest rq, TFtpStep step);
    void WriteDigests();
    int DigestWindow() const;
    void AppendDigestCommands(QList<Outgoing> &commands);
    void OptsHashReplied();
    void DigestReplied();
    TRunningDigest *m_uploadDigest = nullptr;
    // Commands such as SIZE that may be owed their answers at once (SizesInFlight), or one.
    int ReplyWindow() const;
    QStringList m_sizeNames;        // SizesAsync: the names asked for
    QList<qint64> m_sizes;          // ... and the sizes answered so far
    int m_sizesWritten = 0;
    void WriteSizes();
    void SizeReplied();
    QTimer m_pipelineTimer;
    QString m_dataConnectError;     // that connection failed: the request ends with this text
    bool m_endOfDataSent = false;
    int m_localFailure = 0;         // a local read/send failure of the running transfer
    QString m_localFailureText;
    TFtpFailure m_localFailureKind = ftpFailNone;
    static constexpr int TlsBlockSize = 65536;
    int m_sendBlock = 0;            // the running upload's block in clear (0: not chosen yet)
    int m_dataSocketBuffer = 0;     // SO_SNDBUF / SO_RCVBUF of data connections; 0 = system's
    QByteArray m_dataBuffer;
    static constexpr quint32 EndOfDataWait = 5;
    quint32 m_endOfDataDeadline = 0;
    TransferKind m_transferKind = TransferKind::Download;
    bool Downloading() const { return m_transferKind == TransferKind::Download; }
    QByteArray m_lastPassiveAddr;

    // TLS.
    TFtpTlsFailure m_tlsFailure = ftpTlsOk;
    bool m_protP = false;           // PROT P accepted: every data connection is TLS
    bool m_dataTls = false;         // the running transfer's data connection is TLS
    QString m_loginReplyLine;       // the reply that completed the login, reported after PROT P
    int m_loginReplyCode = 0;
    TFtpStep m_loginStep = stpNone;

    static quint32 Tick();          // 32-bit millisecond tick
};

// The component with the synchronous calls: each runs one request and waits for its end while
// the event loop runs, at most Timeout seconds without progress.
class TFtpClient : public TCustomFtpCli
{
    Q_OBJECT
public:
    explicit TFtpClient(QObject *parent = nullptr);

    int Timeout() const { return m_timeout; }      // seconds; 0 or less: no limit
    void setTimeout(int seconds) { m_timeout = seconds; }

    bool Open();
    bool User();
    bool Pass();
    bool SetBinaryType();
    bool Cwd();
    bool Mkd();
    bool Quit();

    // Runs `op` (one of the asynchronous operations) and waits for its request to end.
    bool RunSync(const std::function<void()> &op);
    bool WaitUntilDone();

protected:
    bool NotifyProgress() override;

private:
    int m_timeout = 15;
    QElapsedTimer m_clock;
    qint64 m_timeoutDeadline = 0;
};
