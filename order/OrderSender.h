#pragma once

// One session of sending an order with the FTP engine: log in (the primary server, else the
// secondary), enter or make "zamowienia" and the order directory, upload start.txt, the files
// that are not sent yet and koniec.txt, and keep every entry's state, so that an interrupted
// order sent again into the same directory continues with its unfinished files.
//
// An explicit state machine driven by the engine's request-done events: every request is started
// from a state and its end is handled by the handler of that state; no wait runs the event loop.
// The state changes in one setter, which traces old -> new. What needs the customer (a file
// that is on the server already, an error to read) goes through TOrderQuestions; the figures,
// states and texts go out as signals. No windows.
//
// One call starts a send (Send): it checks the order, takes its totals and starts. The sender
// works on the caller's order object itself, not on a copy, for the whole send: a window or the
// command line that shows the order reads the entries' states, their sizes and the order
// directory from it as the sender writes them.

#include "ftp/FtpDigest.h"
#include "ftp/FtpTypes.h"
#include "order/Delivery.h"
#include "order/ServerPolicyStore.h"
#include "order/Order.h"
#include "settings/Settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class QBuffer;
class TFtpClient;
namespace zvp {
class CodePage;
}

// Why a session could not be opened; each kind ends the error message with its own text.
enum TConnectError {
    ceNoResponse = 1,       // neither server accepts the connection
    ceUserRejected = 2,     // the user name is refused
    cePasswordRejected = 3, // the password is refused
    ceTypeRejected = 4,     // the binary transfer type is refused
    ceOrderDirRejected = 5, // no order directory could be entered
    ceRootDirRejected = 6,  // "zamowienia" can be neither entered nor created
    ceTlsNotOffered = 7,    // TLS is required and the server does not offer it
    ceTlsUnverified = 8,    // TLS is required and the server could not be verified
    ceTlsRequiredByServer = 9, // TLS is off and the server refuses the login without it
    ceConnectionLost = 10,  // the connection was lost during the log-in or the directories
};

// The answer to a file that the server holds already: append the rest, send the whole file
// again, send no further files, or leave this file out.
enum TExistsChoice { ecResume = 0, ecRestart = 1, ecStop = 2, ecSkip = 3 };

// The decisions and messages that need the customer (a window, or the command line).
class TOrderQuestions
{
public:
    virtual ~TOrderQuestions() = default;
    // The server holds a non-empty `name` of `serverSize` bytes; the local file has `localSize`.
    // The answer goes to TOrderSender::AnswerFileExists, at once or later.
    virtual void AskFileExists(const QString &name, qint64 serverSize, qint64 localSize) = 0;
    // An error the customer must read before the session goes on to its end. That it was read
    // goes to TOrderSender::ErrorShown, at once or later.
    virtual void ShowError(const QString &text) = 0;
};

// The order directories whose files all reached the server but whose end marker did not:
// sending such an order still has something to do, and the check of Send lets it start. The
// sender is handed the record (setOwedEndMarkers); without one it remembers nothing of the kind
// beyond the send.
class TOwedEndMarkers
{
public:
    virtual ~TOwedEndMarkers() = default;
    virtual bool Owed(const QString &orderDir) const = 0;
    virtual void SetOwed(const QString &orderDir, bool owed) = 0;
};

// The record in the user's settings store, so that it outlives the program: the one that the
// transfer dialog and the command line hand to their senders.
class TStoredOwedEndMarkers final : public TOwedEndMarkers
{
public:
    bool Owed(const QString &orderDir) const override;
    void SetOwed(const QString &orderDir, bool owed) override;
};

class TOrderSender : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,
        Connecting, ConnectingSecondary, LoggingInUser, LoggingInPass, AskingFeatures, SettingType,
        EnteringRoot, MakingRoot, EnteringMadeRoot,
        EnteringOrderDir, LeavingTakenDir, MakingOrderDir, EnteringMadeOrderDir,
        CheckingTakenDir, ListingLostDir, AskingLostDirManifest,
        CheckingHeld, SendingManifest, AskingSize, AwaitingAnswer, Uploading, CheckingDigests, CheckingSizes, AskingSizes,
        SendingEndMarker, CheckingEndMarker,
        WaitingToRetry,
        LeavingGivenUpDir, ListingGivenUpDir, AskingGivenUpDirManifest, RemovingGivenUpDir,
        Quitting,
        Finished, Failed, Aborted,
    };
    Q_ENUM(State)
    // How a send ended (the state it ends in). Incomplete: everything that could be sent is on
    // the server, but files were left out (refused, missing, unreadable), so the end marker was
    // not written.
    enum class Outcome { None, Completed, Incomplete, ConnectFailed, UploadFailed, Aborted };

    explicit TOrderSender(QObject *parent = nullptr);
    ~TOrderSender() override;

    // How long after Send the connection is opened (0, the default: at once). A window that
    // shows the send is on the screen first, and "Przerwij" in that time ends the send before
    // anything reached the server.
    void setStartDelay(int ms) { m_startDelay = ms; }

    // The FTP engine of the sessions (its trace also comes as `trace`).
    TFtpClient *Ftp() const { return m_ftp; }
    void setQuestions(TOrderQuestions *questions) { m_questions = questions; }
    // Where the end markers still owed are kept (none: nothing is remembered beyond a send).
    void setOwedEndMarkers(TOwedEndMarkers *owed) { m_owed = owed; }
    bool EndMarkerOwed(const QString &orderDir) const;

    // Sends `order` with `settings`. First the check, before anything of the order reaches the
    // server: when the order cannot be sent ("Nie ma plików do wysłania!", a name with a line
    // break) the answer is the reason, and nothing starts and nothing of `order` changes. Else
    // the totals are taken (each file counted as it is on the disk now) and the session starts;
    // the answer is empty and the send goes on from the event loop.
    //
    // The sender works on `order` itself until `finished`: the entries' states, the sizes it
    // counts them with (a file that changed since it was added) and the order directory are
    // written into it as the send goes, and entryChanged follows each change of an entry. The
    // caller keeps `order` alive, and leaves it alone, until `finished` (after Abort the session
    // touches it no more). While a send runs, another is refused; one whose outcome is known and
    // that only closes its connection is cut (FinishClosing) and the new one starts.
    QString Send(TOrder &order, const TSettings &settings);
    // A send whose outcome is known (outcomeKnown) and that only waits for its connection to
    // close (QUIT unanswered, a request still running after "Przerwij") is ended now: the
    // connection is cut and `finished` comes. Nothing happens otherwise.
    void FinishClosing();
    // "Przerwij": the session ends at once, quietly; the file on its way goes back to prepared.
    // The outcome (Aborted) is known when this returns, though the connection may still close.
    // After a send that ended without the order (it could not connect, a file failed) the
    // customer gives it up: the status says so, nothing else changes.
    void Abort();
    // The customer's answer to AskFileExists.
    void AnswerFileExists(TExistsChoice choice);
    // The running question is about a copy that this send did not make from the file as it is
    // now (an entry sent earlier whose file has changed since, or whose copy differs from it):
    // appending to it would mix two versions of the file.
    bool AskingAboutOtherCopy() const { return m_askingOtherCopy; }
    // The objects (start.txt, files, koniec.txt) whose arrival the server could not confirm
    // (no listing, no usable SIZE, no digest): they count as sent on the server's 226 alone.
    QStringList Unconfirmed() const { return m_unconfirmed; }
    // The customer has read the error of ShowError: the session goes on to its end.
    void ErrorShown();

    // Without windows nobody can be asked to fix a file: a file that cannot be sent (refused by
    // the server, gone, unreadable, grown over the limits) is left out with its state, the other
    // files are still sent, and the order ends Incomplete, without the end marker. With the
    // windows (the default) such a file ends the session with the error box.
    void setKeepGoing(bool keepGoing) { m_keepGoing = keepGoing; }
    // Entries of the customer's list that are not in the order handed to Send (refused when the
    // list was read): the order cannot be complete, and no end marker is written.
    void setEntriesLeftOut(int count) { m_entriesLeftOut = count; }
    // After a failed send: true when what stopped it can mend itself (the connection, a server
    // that did not answer or was busy), so that sending the list again later may finish it;
    // false when a person must act (a refused login, name or file, a missing file, a question).
    bool LaterRunMayFinish() const { return m_laterRunMayFinish; }
    // Which attempt follows now (1 after the first failure), of how many in a row.
    int RetryAttempt() const { return m_failuresInARow; }
    int RetryAttempts() const { return m_settings.Retries; }
    // Reconnections of the running or the last send, fallbacks included, and their ceiling.
    int Reconnections() const { return m_reconnections; }
    int MaxReconnections() const;
    // How often one object is stored again within a send after the server showed another copy.
    static constexpr int MaxResends = 2;

    // The wait before reconnection number `attempt` (1, 2, ...): `first`, then 3, 6, 12 and 24
    // times as long.
    static int RetryWaitMs(int first, int attempt);
    // What this sender knows of the path to a server (host and port): learned in this run, or
    // kept by earlier ones (TServerPolicyStore). A server whose path lost two commands written
    // together gets one at a time, one whose path (IPv4) EPSV or the FEAT before it came to
    // nothing gets PASV, one whose path FEAT came to nothing is not asked it (no digests) — in
    // every later send on this computer.
    TServerPolicy PolicyOf(const QString &host, const QString &port);
    // The sizes of the regular files of a directory listing (LIST), by their case-folded name.
    static QHash<QString, qint64> ListedSizes(const QByteArray &listing, const zvp::CodePage &page);

    State CurrentState() const { return m_state; }
    // The entry being handled (-1: none).
    int CurrentFile() const { return m_current; }
    static QString StateName(State state);
    Outcome EndedAs() const { return m_outcome; }
    // The outcome of the send is final and was said (outcomeKnown); the connection may still
    // be closing (Quitting), and nothing of the order changes any more.
    bool OutcomeKnown() const { return m_outcomeSaid; }
    bool Running() const { return (m_state != State::Idle || m_startTimer.isActive()) && !Ended(); }
    bool Ended() const { return m_state == State::Finished || m_state == State::Failed || m_state == State::Aborted; }
    bool AbortRequested() const { return m_aborted; }
    // The order of the running or the last send: the caller's object handed to Send (valid as
    // long as the caller keeps it).
    const TOrder &Order() const { return m_order ? *m_order : NoOrder; }
    QString OrderDirName() const { return Order().OrderDirName; }

    // The clock that names new order directories (tests set a fixed one).
    std::function<QDateTime()> CurrentTime = [] { return QDateTime::currentDateTime(); };

    // How long an unanswered QUIT, or a request still running after "Przerwij", may keep the
    // connection before it is cut; how long a log-in step may take without an answer.
    static constexpr int QuitTimeout = 3;      // seconds
    static constexpr int AbortGrace = 3000;    // ms
    static constexpr int RequestTimeout = 15;  // seconds
    // How many numbered names ("_1", "_2", ...) a new order's directory may try: a server that
    // answers every CWD with success would otherwise keep the search going for ever.
    static constexpr int MaxOrderDirNumber = 999;

    // The figures, from the totals that Send takes. Byte totals count the files as they are on
    // the disk when the order is sent (a file may have changed since it was added), in 64 bits,
    // so that no sum can overflow.
    qint64 TotalBytes() const { return m_totalBytes; }
    qint64 SentBytes() const { return m_sentBytes; }
    qint64 SentAtStart() const { return m_sentAtStart; }
    QDateTime StartTime() const { return m_startTime; }
    qint64 SumAllSizes() const;
    qint64 SumPendingSizes() const;
    qint64 DoneBytes() const { return m_done; }
    qint64 SecondsLeft() const { return m_secondsLeft; }
    qint64 FileDone() const { return m_fileDone; } // of the running upload
    // The running upload has `count` bytes on their way (from the engine's progress report).
    void Progress(qint64 count);

    // The texts of start.txt and koniec.txt for the order being sent.
    QByteArray StartManifestBytes() const;
    // The note start.txt carries: the typed one, or for an empty field the one kept for the order.
    QString ManifestNote() const;
    QByteArray EndMarkerBytes() const;

Q_SIGNALS:
    void stateChanged(TOrderSender::State from, TOrderSender::State to);
    // The status line: "Nawiązywanie połączenia", "Trwa transmisja", ..., and at the end
    // "Transmisja zakończona", "Błąd transmisji" or "Transmisja przerwana".
    void status(const QString &text);
    void orderDirEntered(const QString &name);     // the session is in the order directory
    void abortableChanged(bool abortable);         // "Przerwij" may be used
    void fileStarted(const QString &name);         // the file handled now (empty: none)
    void uploadStarted(qint64 size, qint64 resumeAt); // its upload starts at resumeAt of size
    void entryChanged(int index);                  // an entry's state or size changed (in the order)
    void figuresChanged();                         // totals or done bytes moved
    void trace(const QString &line);               // a line of the FTP trace
    // The connection was lost; after `waitMs` the sender reconnects by itself, as attempt
    // `attempt` of `attempts`. `reason` says what happened ("Połączenie przerwane.").
    void retrying(const QString &reason, int waitMs, int attempt, int attempts);
    // An entry was left out of this send (setKeepGoing): `reason` says why, in Polish.
    void entryLeftOut(int index, const QString &reason);
    // How the send ends, as soon as that is final: at the end of the order or at "Przerwij",
    // before the QUIT that closes the connection has been answered. Once per send; the status
    // has said it already.
    void outcomeKnown(TOrderSender::Outcome outcome);
    void finished(TOrderSender::Outcome outcome);  // the session is over, the connection closed

public:
    // The box of a local file that could not be sent, for `reason` ("nie ma go już na dysku.").
    static QString LocalFileFailedText(const QString &path, const QString &reason);

private:
    // The texts of `status` that more than one step says.
    static inline const QString ConnectingStatus = QStringLiteral("Nawiązywanie połączenia");
    static inline const QString AbortedStatus = QStringLiteral("Transmisja przerwana");
    static const TOrder NoOrder;

    // Why `order` cannot be sent, or empty.
    QString Refusal(const TOrder &order) const;
    void Start(const TSettings &settings);
    void Connect();
    void TakeTotals();
    void SetEndMarkerOwed(bool owed);
    void SetState(State state);
    void RequestDone(quint16 errCode);
    // Starts a request of the engine in `state`; a refusal before it starts ends like a request
    // that failed with 500. `timeout`: seconds it may take (0: the engine's own watch only).
    void Request(State state, const std::function<void()> &start, int timeout = 0);

    // The handlers, one per awaited request.
    void OpenDone(quint16 err);
    void UserDone(quint16 err);
    void PassDone(quint16 err);
    void FeatDone(quint16 err);
    void SetType();
    void TypeDone(quint16 err);
    void RootDone(quint16 err);
    void OrderDirDone(quint16 err);
    void ManifestDone(quint16 err);
    void SizeDone(quint16 err);
    void UploadDone(quint16 err);
    void QuitDone();

    void EnterRoot();
    void EnterOrderDir();
    void TryNextOrderDirName();
    // The directory MKD has just made: this send's, until start.txt reaches it.
    void NoteMadeDir();
    // Whether a directory shows nothing: its listing (MLSD where this session's FEAT offers it,
    // else LIST) of `dir` (empty: the current directory) in state `listing`, then, where that
    // shows no entry, SIZE of its start.txt in state `asking`.
    void ListDir(State listing, const QString &dir);
    QByteArray TakeListing();
    // After the listing: true when it shows no entry and the SIZE has been asked.
    bool ListedNothing(quint16 err, const QByteArray &listing, State asking, const QString &dir);
    bool ManifestMissing(quint16 err) const;
    // The directory this send made is given up with the send: removed (RMD) where it still shows
    // nothing. True while that runs; the QUIT follows it.
    bool RemoveGivenUpDir(bool inside);
    void GivenUpDirDone(quint16 err);
    void SendManifest();
    void NextFile();
    void StartUpload(TExistsChoice choice);
    // Before the end: the sizes on the server (OrderCheck.cpp).
    void CheckSizes();
    void SizesChecked(quint16 err);
    void SizesAnswered(quint16 err);
    void CheckDone();
    // After a reconnection: what this send stored before is asked for its size (HeldChecked).
    bool CheckHeld();
    void HeldChecked(quint16 err);
    // The objects of the order directory: start.txt, the entries (0, 1, ...), koniec.txt.
    static constexpr int ManifestObject = -1;
    static constexpr int EndMarkerObject = -2;
    TDelivery &Record(int object);
    QString ObjectName(int object) const;
    qint64 ExpectedLength(int object);
    // The server's evidence of `object`: `held` bytes, or TFtpClient's SizeMissing or SizeUnknown.
    void TakeEvidence(int object, qint64 held, bool final = true);
    // The server's digest of `object` (lower-case hex) against the record.
    void TakeDigest(int object, const QByteArray &hex);
    void DigestsAnswered(quint16 err);
    // The digest the server offers and the record has for `object` (None: sizes only).
    TDigestAlgo DigestFor(int object);
    void StartUploadDigest();
    void KeepUploadDigest(bool whole);
    // The objects to check by digest, from m_checking; the others stay there for sizes.
    QStringList TakeDigestable(QList<int> &byDigest);
    void CheckBySizes();
    void Confirmed(int object);
    void OtherCopy(int index);
    bool ChangedSinceSent(int object);
    void StoreAgain(int object, bool fromStart);
    void NoteHeld(int object, qint64 held);
    // A file the check showed with another size, or not at all: this send's own copy goes back
    // to the queue, where the SIZE before its upload decides.
    void RequeueUnchecked(int index);
    void TraceOtherSize(int object, qint64 onServer);
    void StoreManifest();
    void SendEndMarker();
    void EndMarkerStored(quint16 err);
    void EndMarkerChecked(quint16 err);
    void EndMarkerConfirmed();
    void CheckEndMarker();
    void NotKept();
    // The records of this order are kept between runs (TDeliveryStore) until its end is confirmed.
    void LoadRecords();
    void SaveRecords();
    void ConnectFailed(TConnectError kind);
    QString ConnectErrorText(TConnectError kind) const;
    void UploadFailed(const QString &text = QStringLiteral("Błąd komunikacji z serwerem drukarni"));
    // A file that cannot be sent: left out (setKeepGoing) or the session ends with `text`.
    void FileFailed(const QString &reason, const QString &text = QStringLiteral("Błąd komunikacji z serwerem drukarni"));

    // Reconnection (OrderRetry.cpp). What a failed request with `err` leaves to mend.
    enum class Mend { Nothing, Reconnect, OneCommandAtATime, PlainPassive, NoFeatures };
    void FallBackNoFeatures();
    Mend WhatMends(quint16 err) const;
    // Ends the connection and reconnects by itself, after a wait, when `mend` allows it and the
    // attempts are not used up; false when the caller must report the failure.
    bool RetryLater(Mend mend);
    // `err` ended a request: true when the send is taken care of, by a reconnection or, when
    // the attempts are used up, by the error of a lost connection; false for a refusal, which
    // the caller handles.
    bool RetriedOrLost(quint16 err);
    // The same break of the protocol at the same step as the failure before: no hiccup.
    bool BrokenAgain();
    void RetryTick();
    void Reconnect();
    void AimAt(const QString &host);
    void ProgressMade();
    void Failed();
    QString RetryStatus() const;
    void OwnCopyFound(qint64 remote);
    // Shows `text` to the customer; `then` runs once it was read, unless the session ended
    // meanwhile.
    void ShowErrorThen(const QString &text, std::function<void()> then);
    void EndConnection(Outcome outcome);
    void SayOutcome();
    void End();
    TConnectError LoginError(TConnectError kind) const;
    bool EngineReady() const;

    static int NextFileToSend(const TOrder &order, const QSet<int> &leftOut = {});
    void SetEntryState(int index, TFileState state);
    // The entry takes `size` as counted, where the list's limits let it (see CountSize).
    void SetEntrySize(int index, qint64 size);
    QString NameProblem(const TOrder &order) const;
    QString RemoteKey(const QString &name) const;
    qint64 FileSizeNow(int index) const;
    qint64 CountedSize(int index) const;
    QString TakeFileAsItIsNow(int index, qint64 &size);
    void CountSize(int index, qint64 size);

    TFtpClient *m_ftp = nullptr;
    // The engine's progress reports move the running upload's figures (Progress); off between
    // the uploads of the order's files, so that start.txt, koniec.txt and the listing do not.
    bool m_followProgress = false;
    TOrderQuestions *m_questions = nullptr;
    std::function<void()> m_afterError; // what follows the error being shown
    TOwedEndMarkers *m_owed = nullptr;
    TOrder *m_order = nullptr;      // the caller's, from Send on
    TSettings m_settings = TSettings::Defaults();
    State m_state = State::Idle;
    Outcome m_outcome = Outcome::None;
    bool m_aborted = false;
    bool m_outcomeSaid = false;     // outcomeKnown has come for this send
    bool m_sessionOpen = false;     // from the order directory's entry to the end
    QTimer m_requestTimer;          // a log-in step or QUIT that takes too long is cut
    QTimer m_abortGrace;            // a request still running after "Przerwij" is cut
    QTimer m_startTimer;            // the start delay
    int m_startDelay = 0;

    QString m_orderDirBase;         // a new order's name without its number
    QString m_candidateDir;         // the name tried for a new order (not yet the order's own)
    int m_orderDirNumber = 0;
    TConnectError m_orderDirError = ceOrderDirRejected;
    bool m_freshDirectory = false;  // the order directory was made by this send
    // A new order's name whose MKD was written and whose answer was lost (the connection went):
    // the next session looks whether that directory is there and shows nothing.
    QString m_lostMkdDir;
    // The directory this send made (or found showing nothing after the answer to its MKD was
    // lost), until the send ends; `m_madeDirNew`: the order had no directory before.
    QString m_madeDir;
    bool m_madeDirNew = false;
    static constexpr int GivenUpDirTimeout = 5; // seconds, each request of RemoveGivenUpDir
    QHash<QString, int> m_storedBy; // RemoteKey of every name this send stored -> the entry stored last
    QSet<int> m_sentThisSession;    // entries stored on the current connection
    // What this send stored, or the send it continues: by entry, and start.txt and koniec.txt.
    QHash<int, TDelivery> m_delivered;
    TDelivery m_manifest, m_endMarker;
    QByteArray m_manifestSent;      // the bytes of start.txt the server should hold
    QByteArray m_manifestSentHash;  // ... their SHA-256 (kept between runs)
    QString m_keptNote;             // the note the order's start.txt carried (for an empty field)
    bool m_manifestDue = false;     // start.txt is to be stored (again)
    QList<int> m_checking;          // objects asked for their sizes (CheckingHeld, AskingSizes)
    QStringList m_notKept;          // objects the server did not keep whole after MaxResends
    QStringList m_unconfirmed;
    bool m_askingOtherCopy = false;
    TDigestAlgo m_digestAlgo = TDigestAlgo::None; // the server's digest, from this session's FEAT
    std::unique_ptr<TRunningDigest> m_uploadDigest; // of the running upload, from the file's start
    QList<int> m_byDigest;          // objects asked for their digests (CheckingDigests)
    bool m_endMarkerByDigest = false;
    bool m_listedByMlsd = false;    // the check's listing is MLSD's
    QSet<int> m_storeWhole;         // a copy whose content was wrong: stored again from the start
    QSet<int> m_otherCopy;          // entries sent earlier whose server copy is not as they are now
    QSet<int> m_leftOut;            // entries left out of this send (setKeepGoing)
    bool m_keepGoing = false;
    int m_entriesLeftOut = 0;
    bool m_laterRunMayFinish = false;

    // Reconnection.
    int m_failuresInARow = 0;       // failures since the server last confirmed more of the order
    int m_reconnections = 0;        // every reconnection of this send, fallbacks included
    bool m_fellBackOneAtATime = false, m_fellBackPlainPassive = false, m_fellBackNoFeatures = false; // in this send
    bool m_askFeatures = true;      // FEAT for the digests, where it does not decide EPSV
    bool m_featForDigests = false;  // the running FEAT is asked for them alone
    static constexpr int FeaturesForDigestsTimeout = 5; // seconds
    QString m_lastBreak;            // the last failure that broke the protocol, and where
    // What this sender learned of servers' paths (by TServerPolicy::Key), should the settings
    // not keep it: a fallback that is not counted as a failure must never come round again.
    QHash<QString, TServerPolicy> m_policies;
    // The engine learned `trait` of its server: kept here and, where kept between runs, stored.
    void KeepPolicy(TServerPolicy::Trait trait);
    // This send has seen `knowledge` of `trait` on the path to its server: into the engine's
    // policy and this sender's, said in the trace and stored where it is kept between runs.
    void LearnOfPath(TServerPolicy::Trait trait, TPathKnowledge knowledge);
    QTimer m_retryTimer;            // the wait before the next attempt
    QElapsedTimer m_retryClock;
    int m_retryWaitMs = 0;
    QString m_retryReason;
    bool m_timedOut = false;        // the sender's own watch cut the request
    bool m_refusedUnconnected = false; // the engine refused the request: no connection
    Mend m_lastMend = Mend::Nothing; // what the last failed request left to mend
    std::unique_ptr<QBuffer> m_stream; // start.txt or koniec.txt on its way

    int m_current = -1;             // the entry being handled
    qint64 m_currentSize = 0;
    qint64 m_resumeAt = 0;          // the resume position given to the running upload
    QString m_currentKey;

    qint64 m_totalBytes = 0;
    qint64 m_sentBytes = 0;
    qint64 m_sentAtStart = 0;
    QDateTime m_startTime;
    QHash<int, qint64> m_sizes;     // each entry as the totals count it
    QElapsedTimer m_clock;          // since the totals were taken
    qint64 m_done = 0;
    qint64 m_secondsLeft = 0;
    qint64 m_fileDone = 0;
};
