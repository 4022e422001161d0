#include "order/OrderSender.h"

#include "ftp/FtpClient.h"
#include "order/OrderManifest.h"
#include "order/TransferProgress.h"
#include "platform/CodePage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QMetaEnum>

#include <utility>

TOrderSender::TOrderSender(QObject *parent) : QObject(parent)
{
    // The engine's defaults are the order's (binary, a direct connection, the program's code
    // page, passive once the order directory is entered); the port and the host come with each
    // send's settings.
    m_ftp = new TFtpClient(this);
    connect(m_ftp, &TCustomFtpCli::display, this, &TOrderSender::trace);
    connect(m_ftp, &TCustomFtpCli::policyLearned, this, &TOrderSender::KeepPolicy);
    connect(m_ftp, &TCustomFtpCli::requestDone, this, [this](TFtpRequest, quint16 err) { RequestDone(err); });
    connect(m_ftp, &TCustomFtpCli::progress, this, [this](qint64 count, bool &) {
        if (m_followProgress)
            Progress(count);
    });

    m_requestTimer.setSingleShot(true);
    connect(&m_requestTimer, &QTimer::timeout, this, [this] {
        if (EngineReady())
            return;
        m_timedOut = true;
        m_ftp->AbortSession(); // the request ends with 426 and is reported
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &TOrderSender::RetryTick);
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &TOrderSender::Connect);
    m_abortGrace.setSingleShot(true);
    connect(&m_abortGrace, &QTimer::timeout, this, [this] {
        if (!EngineReady())
            m_ftp->AbortSession();
    });
}

TOrderSender::~TOrderSender()
{
    // The client reports into this object, which is half gone from here on: while the session
    // is cut below and the client is deleted with it, its trace, ends and progress reach
    // nobody (neither this object nor anyone who listened along).
    disconnect(m_ftp, &TCustomFtpCli::display, nullptr, nullptr);
    disconnect(m_ftp, &TCustomFtpCli::policyLearned, nullptr, nullptr);
    disconnect(m_ftp, &TCustomFtpCli::requestDone, nullptr, nullptr);
    disconnect(m_ftp, &TCustomFtpCli::progress, nullptr, nullptr);
    if (m_ftp->EngineState() != ftpStIdle && m_ftp->EngineState() != ftpStClosed)
        m_ftp->AbortSession();
    m_ftp->setTransferStream(nullptr);
}

// The state changes, traced when asked for: QT_LOGGING_RULES="zvp.order.debug=true".
Q_LOGGING_CATEGORY(lcOrder, "zvp.order", QtWarningMsg)

// ---- States -------------------------------------------------------------------------------

QString TOrderSender::StateName(State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

void TOrderSender::SetState(State state)
{
    if (state == m_state)
        return;
    const State from = m_state;
    m_state = state;
    qCDebug(lcOrder).noquote() << StateName(from) << "->" << StateName(state);
    Q_EMIT stateChanged(from, state);
}

bool TOrderSender::EngineReady() const
{
    return m_ftp->RequestEnded();
}

void TOrderSender::Request(State state, const std::function<void()> &start, int timeout)
{
    SetState(state);
    m_refusedUnconnected = false;
    if (timeout > 0)
        m_requestTimer.start(timeout * 1000);
    try {
        start();
    } catch (const FtpException &e) {
        // Refused before it started (not ready, a name the client will not send, ...): no
        // request-done follows. Refused because the connection is gone (closed between two
        // requests), it is a lost connection like any other.
        m_requestTimer.stop();
        m_refusedUnconnected = state != State::Connecting && state != State::ConnectingSecondary
                               && !m_ftp->ControlSocketOpen();
        Q_EMIT trace(QStringLiteral("! ") + e.Message());
        RequestDone(500);
    }
}

void TOrderSender::RequestDone(quint16 err)
{
    m_requestTimer.stop();
    m_lastMend = Mend::Nothing;
    if (m_state == State::Idle || Ended())
        return; // the end of a request given up on when the session ended
    if (m_state == State::Quitting) {
        QuitDone();
        return;
    }
    if (m_state >= State::LeavingGivenUpDir && m_state <= State::RemovingGivenUpDir) {
        GivenUpDirDone(err);
        return;
    }
    if (m_aborted) {
        // "Przerwij" came while the request ran: the session is left quietly, no box, no state.
        // A directory made (or entered) just now is this send's to remove.
        m_abortGrace.stop();
        if (err == 0 && m_state == State::MakingOrderDir)
            NoteMadeDir();
        if (err == 0 && m_state == State::EnteringMadeOrderDir)
            m_sessionOpen = true; // in it
        EndConnection(Outcome::Aborted);
        return;
    }
    switch (m_state) {
    case State::Connecting:
    case State::ConnectingSecondary: OpenDone(err); break;
    case State::LoggingInUser: UserDone(err); break;
    case State::LoggingInPass: PassDone(err); break;
    case State::AskingFeatures: FeatDone(err); break;
    case State::SettingType: TypeDone(err); break;
    case State::EnteringRoot:
    case State::MakingRoot:
    case State::EnteringMadeRoot: RootDone(err); break;
    case State::EnteringOrderDir:
    case State::LeavingTakenDir:
    case State::MakingOrderDir:
    case State::CheckingTakenDir:
    case State::ListingLostDir:
    case State::AskingLostDirManifest:
    case State::EnteringMadeOrderDir: OrderDirDone(err); break;
    case State::CheckingHeld: HeldChecked(err); break;
    case State::SendingManifest: ManifestDone(err); break;
    case State::AskingSize: SizeDone(err); break;
    case State::Uploading: UploadDone(err); break;
    case State::CheckingDigests: DigestsAnswered(err); break;
    case State::CheckingSizes: SizesChecked(err); break;
    case State::AskingSizes: SizesAnswered(err); break;
    case State::SendingEndMarker: EndMarkerStored(err); break;
    case State::CheckingEndMarker: EndMarkerChecked(err); break;
    default: break;
    }
}

// ---- Start, log-in and the directories -------------------------------------------------------

const TOrder TOrderSender::NoOrder;

QString TOrderSender::Send(TOrder &order, const TSettings &settings)
{
    if (Running() && !m_outcomeSaid)
        return QStringLiteral("Wysyłanie poprzedniego zlecenia jeszcze trwa.");
    const QString refusal = Refusal(order);
    if (!refusal.isEmpty())
        return refusal;
    FinishClosing();
    m_order = &order;
    TakeTotals();
    Start(settings);
    return QString();
}

void TOrderSender::FinishClosing()
{
    if (!Running() || !m_outcomeSaid)
        return;
    // The previous send has ended (sent, failed or given up) and only its connection is still
    // being closed: it is cut now (it touches its order no more).
    m_ftp->AbortSession();
    if (!Ended())
        End();
}

QString TOrderSender::Refusal(const TOrder &order) const
{
    if (NextFileToSend(order) < 0 && !EndMarkerOwed(order.OrderDirName))
        return QStringLiteral("Nie ma plików do wysłania!");
    // Every name goes into start.txt and into commands: one that cannot is found before
    // anything of the order reaches the server.
    return NameProblem(order);
}

void TOrderSender::Start(const TSettings &settings)
{
    m_settings = settings;
    AimAt(settings.Ftp1);
    m_ftp->setPort(settings.Port);
    m_ftp->setUserName(settings.Login);
    m_ftp->setPassWord(settings.Password);
    m_ftp->setSecureMode(settings.TlsRequired ? ftpSecureExplicitTls : ftpSecureNone);
    m_ftp->setTlsFingerprint(settings.TlsFingerprint);
    m_aborted = false;
    m_outcome = Outcome::None;
    m_outcomeSaid = false;
    m_sessionOpen = false;
    m_current = -1;
    m_freshDirectory = false;
    m_storedBy.clear();
    m_sentThisSession.clear();
    m_delivered.clear();
    m_manifest = TDelivery();
    m_endMarker = TDelivery();
    m_manifestSent.clear();
    m_manifestSentHash.clear();
    // A continued order whose note field is empty keeps the note the shop has.
    m_keptNote = m_order && m_order->Note.trimmed().isEmpty() ? TSentNotes::Load(m_order->OrderDirName) : QString();
    m_manifestDue = false;
    m_checking.clear();
    m_notKept.clear();
    m_unconfirmed.clear();
    m_askingOtherCopy = false;
    m_otherCopy.clear();
    m_digestAlgo = TDigestAlgo::None;
    m_ftp->setUploadDigest(nullptr);
    m_uploadDigest.reset();
    m_byDigest.clear();
    m_endMarkerByDigest = false;
    m_storeWhole.clear();
    LoadRecords();
    m_leftOut.clear();
    m_laterRunMayFinish = false;
    m_failuresInARow = 0;
    m_reconnections = 0;
    m_fellBackOneAtATime = false;
    m_fellBackPlainPassive = false;
    m_fellBackNoFeatures = false;
    m_lastBreak.clear();
    m_timedOut = false;
    m_retryTimer.stop();
    m_stream.reset();
    // A connection left over from an earlier order (it should not exist) would refuse the next.
    if (m_ftp->ControlSocketOpen() || !EngineReady())
        m_ftp->AbortSession();
    m_ftp->setTransferStream(nullptr);
    m_followProgress = false;
    SetState(State::Idle);

    Q_EMIT status(ConnectingStatus);
    if (m_ftp->SecureMode() != ftpSecureNone && !settings.TlsFingerprintValid)
        Q_EMIT trace(QStringLiteral("! TlsFingerprint of the deployment file is no SHA-256 fingerprint: "
                                    "no certificate can match it"));
    if (m_startDelay > 0)
        m_startTimer.start(m_startDelay);
    else
        Connect();
}

void TOrderSender::Connect()
{
    Request(State::Connecting, [this] { m_ftp->OpenAsync(); }, RequestTimeout);
}

// ---- The manifest, the files and the end marker -----------------------------------------------

// The session is in the order directory: what an earlier session stored is checked first, then
// start.txt goes where the server does not hold it as it is now, then the files.
void TOrderSender::SendManifest()
{
    if (m_manifest.started && m_manifestSent.isEmpty() && !m_manifestSentHash.isEmpty()
        && QCryptographicHash::hash(StartManifestBytes(), QCryptographicHash::Sha256).toHex() == m_manifestSentHash)
        m_manifestSent = StartManifestBytes(); // an earlier run stored this very start.txt
    if (CheckHeld())
        return;
    CheckDone();
}

void TOrderSender::StoreManifest()
{
    m_manifestDue = false;
    m_manifestSent = StartManifestBytes();
    TSentNotes::Save(m_order->OrderDirName, ManifestNote());
    m_manifestSentHash = QCryptographicHash::hash(m_manifestSent, QCryptographicHash::Sha256).toHex();
    m_manifest.started = true;
    m_manifest.length = -1;
    m_manifest.verified = false;
    m_stream = std::make_unique<QBuffer>();
    m_stream->setData(m_manifestSent);
    m_stream->open(QIODevice::ReadOnly);
    m_ftp->setHostFileName(QStringLiteral("start.txt"));
    m_ftp->setTransferStream(m_stream.get());
    m_ftp->setResumePosition(0);
    Request(State::SendingManifest, [this] { m_ftp->PutAsync(); });
}

void TOrderSender::ManifestDone(quint16 err)
{
    m_ftp->setTransferStream(nullptr);
    m_stream.reset();
    if (err != 0 || !EngineReady()) {
        if (RetriedOrLost(err))
            return;
        // The print shop tells who sent an order, and what it holds, by its start.txt: an order
        // without one is not sent.
        Failed();
        UploadFailed(QStringLiteral("Błąd komunikacji z serwerem drukarni:\r\nserwer nie przyjął opisu "
                                    "zlecenia (start.txt), więc zlecenie nie zostało wysłane."));
        return;
    }
    m_manifest.length = m_ftp->TransferredBytes();
    if (m_digestAlgo != TDigestAlgo::None && m_manifest.length == m_manifestSent.size()) {
        m_manifest.digest = TRunningDigest::hexOf(m_digestAlgo, m_manifestSent);
        m_manifest.digestAlgo = int(m_digestAlgo);
        m_manifest.digestBytes = m_manifest.length;
    }
    Q_EMIT status(QStringLiteral("Trwa transmisja"));
    NextFile();
}

int TOrderSender::NextFileToSend(const TOrder &order, const QSet<int> &leftOut)
{
    int prepared = -1;
    for (int i = 0, n = int(order.Entries.size()); i < n; ++i) {
        if (leftOut.contains(i))
            continue;
        const TFileState state = order.Entries[i].State;
        if (state == stInTransfer)
            return i; // an interrupted file goes first
        if (state == stPrepared && prepared < 0)
            prepared = i;
    }
    return prepared;
}

void TOrderSender::NextFile()
{
    m_followProgress = false;
    m_current = NextFileToSend(*m_order, m_leftOut);
    if (m_current < 0) {
        CheckSizes();
        return;
    }
    const TOrderEntry &entry = m_order->Entries[m_current];
    const QString name = FileNamePart(entry.Path);
    // Nothing of this file has gone yet: it may still be refused, or wait for the customer's
    // answer, and meanwhile its bar must not show the previous file's end.
    m_fileDone = 0;
    Q_EMIT fileStarted(name);
    if (!QFileInfo::exists(entry.Path)) {
        const QString reason = QStringLiteral("nie ma go już na dysku.");
        FileFailed(reason, LocalFileFailedText(entry.Path, reason));
        return;
    }
    const QString refusal = TakeFileAsItIsNow(m_current, m_currentSize);
    if (!refusal.isEmpty()) {
        // The entry keeps its state; nothing of this file reached the server.
        FileFailed(refusal, refusal);
        return;
    }
    m_ftp->setHostFileName(name);
    m_ftp->setLocalFileName(entry.Path);
    Q_EMIT abortableChanged(true);

    // In an order directory that this session has just made, the only files are the ones it
    // stored itself: the server is asked for a size only where a copy can exist.
    m_currentKey = RemoteKey(name);
    m_resumeAt = 0;
    if (!m_freshDirectory || m_storedBy.contains(m_currentKey)) {
        Request(State::AskingSize, [this] { m_ftp->SizeAsync(); });
        return;
    }
    StartUpload(ecRestart);
}

void TOrderSender::SizeDone(quint16 err)
{
    if (RetriedOrLost(err))
        return; // the connection is gone: a refusal ("no such file") goes on below
    // A refusal leaves RemoteFileSize at 0. A server copy of 2 GiB or more is compared with its
    // true size.
    const qint64 remote = m_ftp->RemoteFileSize();
    if (remote <= 0) {
        StartUpload(ecRestart);
        return;
    }
    m_resumeAt = remote;
    const TOrderEntry &entry = m_order->Entries[m_current];
    const TDelivery &record = Record(m_current);
    const bool sameFile = record.SameLocalFile(entry.Path);
    // A copy this send made (or the send it continues, by its record) from the file as it is now.
    if ((m_storedBy.value(m_currentKey, -1) == m_current || record.started) && sameFile
        && !m_otherCopy.contains(m_current)) {
        OwnCopyFound(remote);
        return;
    }
    // Any other copy is the customer's to decide: appending to it unasked could put the tail of
    // one version of the file behind the start of another.
    m_askingOtherCopy = record.started || m_otherCopy.contains(m_current);
    if (m_askingOtherCopy)
        Q_EMIT status(record.started ? QStringLiteral("Plik %1 zmienił się od czasu wysłania").arg(FileNamePart(entry.Path))
                                     : QStringLiteral("Plik %1 na serwerze różni się od pliku na dysku").arg(FileNamePart(entry.Path)));
    SetState(State::AwaitingAnswer);
    if (m_questions)
        m_questions->AskFileExists(FileNamePart(m_order->Entries[m_current].Path), remote, m_currentSize);
    else
        AnswerFileExists(ecStop);
}

void TOrderSender::AnswerFileExists(TExistsChoice choice)
{
    if (m_state != State::AwaitingAnswer || m_aborted || !m_sessionOpen || m_current < 0)
        return; // the session ended while the question was open
    if (std::exchange(m_askingOtherCopy, false))
        Q_EMIT status(QStringLiteral("Trwa transmisja"));
    m_otherCopy.remove(m_current); // answered: from now on what the customer chose is this send's
    switch (choice) {
    case ecStop:
        // "Przerwać przesyłanie plików do drukarni": the send ends as "Przerwij" ends it. The files
        // not sent stay to be sent, and no end marker tells the print shop that the order is whole.
        m_current = -1; // the entry keeps its state
        Abort();
        return;
    case ecSkip:
        if (m_resumeAt < m_currentSize) {
            // Only part of the file is on the server: left as it is, it is no file sent, and the
            // order goes without its end marker.
            m_leftOut.insert(m_current);
            m_followProgress = false;
            Q_EMIT entryLeftOut(m_current, QStringLiteral("na serwerze jest tylko jego część, a miał zostać pominięty."));
            NextFile();
            return;
        }
        SetEntryState(m_current, stSkipped);
        m_sentBytes += m_currentSize;
        Progress(0);
        NextFile();
        return;
    case ecResume:
    case ecRestart:
        StartUpload(choice);
        return;
    }
}

// The server holds a copy that this send made itself before its connection was lost: nobody needs
// to be asked. A shorter one is continued, a whole one is the file sent (only the answer to it
// was lost), a longer one cannot be this file's and is replaced.
void TOrderSender::OwnCopyFound(qint64 remote)
{
    NoteHeld(m_current, qMin(remote, m_currentSize));
    if (remote < m_currentSize && !m_storeWhole.contains(m_current)) {
        Q_EMIT trace(QStringLiteral("! The server holds the first %1 bytes of this file from the lost "
                                    "connection: the rest is appended").arg(remote));
        StartUpload(ecResume);
        return;
    }
    if (remote > m_currentSize || m_storeWhole.contains(m_current)) {
        StartUpload(ecRestart);
        return;
    }
    Q_EMIT trace(QStringLiteral("! The server holds the whole file from the lost connection"));
    TDelivery &record = Record(m_current);
    record.length = remote;
    // SIZE has just shown it whole; where the server has digests, the check compares them too.
    record.verified = DigestFor(m_current) == TDigestAlgo::None && m_digestAlgo == TDigestAlgo::None;
    CountSize(m_current, remote);
    m_sentBytes += remote;
    SetEntryState(m_current, stSent);
    m_sentThisSession.insert(m_current);
    Progress(0);
    NextFile();
}

void TOrderSender::StartUpload(TExistsChoice choice)
{
    m_storedBy.insert(m_currentKey, m_current);
    if (choice != ecResume)
        m_resumeAt = 0;
    TDelivery &record = Record(m_current);
    record.started = true;
    record.length = -1;
    record.verified = false;
    record.NoteLocalFile(m_order->Entries[m_current].Path);
    m_storeWhole.remove(m_current);
    StartUploadDigest();
    SetEntryState(m_current, stInTransfer);
    Q_EMIT uploadStarted(m_currentSize, m_resumeAt);
    m_ftp->setResumePosition(m_resumeAt);
    m_followProgress = true;
    Request(State::Uploading, [this, choice] {
        if (choice == ecResume)
            m_ftp->AppendAsync();
        else
            m_ftp->PutAsync();
    });
}

void TOrderSender::UploadDone(quint16 err)
{
    if (m_current < 0)
        return;
    if (!EngineReady() || err != 0) {
        KeepUploadDigest(false);
        if (RetriedOrLost(err))
            return; // the entry stays "Trwa transmisja": the next session resumes it
        Failed();
        if (m_ftp->LastFailure() == ftpFailLocal) {
            // The disk's fault, not the server's: the box names the file and the reason.
            const QString reason = QFileInfo::exists(m_order->Entries[m_current].Path)
                                       ? QStringLiteral("nie można go odczytać z dysku.")
                                       : QStringLiteral("nie ma go już na dysku.");
            FileFailed(reason, LocalFileFailedText(m_order->Entries[m_current].Path, reason));
            return;
        }
        FileFailed(m_ftp->LastFailure() == ftpFailRefused
                       ? QStringLiteral("serwer drukarni go nie przyjął (%1).").arg(m_ftp->ReplyCode())
                       : QStringLiteral("błąd komunikacji z serwerem drukarni."));
        return;
    }
    // The file may have changed while it went: the order counts what was stored.
    // A 226 is the server's word, not yet its evidence: the order moves forward (for the count of
    // failures) when the check shows the file there.
    const qint64 stored = m_resumeAt + m_ftp->TransferredBytes();
    Record(m_current).length = stored;
    KeepUploadDigest(true);
    CountSize(m_current, stored);
    m_sentBytes += stored;
    SetEntryState(m_current, stSent);
    m_sentThisSession.insert(m_current);
    NextFile();
}

void TOrderSender::SendEndMarker()
{
    if (!m_sessionOpen || m_aborted)
        return;
    m_current = -1;
    if (!m_leftOut.isEmpty() || m_entriesLeftOut > 0) {
        // Files of the order are missing on the server: the print shop must not take it for a
        // complete one.
        Q_EMIT fileStarted(QString());
        EndConnection(Outcome::Incomplete);
        return;
    }
    Q_EMIT status(QStringLiteral("Kończenie transmisji"));
    if (m_endMarker.verified) {
        EndMarkerConfirmed(); // stored on a connection lost before its check, and shown whole since
        return;
    }
    m_stream = std::make_unique<QBuffer>();
    m_stream->setData(EndMarkerBytes());
    m_stream->open(QIODevice::ReadOnly);
    m_followProgress = false;
    m_endMarker.started = true;
    m_endMarker.length = -1;
    m_endMarker.verified = false;
    m_ftp->setHostFileName(QStringLiteral("koniec.txt"));
    m_ftp->setTransferStream(m_stream.get());
    m_ftp->setResumePosition(0);
    Request(State::SendingEndMarker, [this] { m_ftp->PutAsync(); });
}

QString TOrderSender::LocalFileFailedText(const QString &path, const QString &reason)
{
    return QStringLiteral("Plik %1 nie został wysłany: %2\r\nGdy plik będzie na dysku (albo po usunięciu go z "
                          "listy), ponowne wysłanie zestawu dokończy zlecenie.")
        .arg(path, reason);
}

void TOrderSender::FileFailed(const QString &reason, const QString &text)
{
    if (m_keepGoing && m_current >= 0) {
        // Nobody is there to fix the file: the others still go, and the order stays incomplete.
        m_leftOut.insert(m_current);
        m_followProgress = false;
        Q_EMIT entryLeftOut(m_current, reason);
        NextFile();
        return;
    }
    UploadFailed(text);
}

void TOrderSender::UploadFailed(const QString &text)
{
    m_followProgress = false;
    Q_EMIT figuresChanged();
    // A data connection whose server could not be verified (its certificate is not the one the
    // control connection was accepted with): the box says that, not that a file was refused.
    const bool unverified = m_ftp->TlsFailure() == ftpTlsCertificateRejected;
    ShowErrorThen(unverified ? ConnectErrorText(ceTlsUnverified) : text, [this] {
        m_current = -1; // the entry stays "Trwa transmisja": the next attempt resumes it
        EndConnection(Outcome::UploadFailed);
    });
}

void TOrderSender::ShowErrorThen(const QString &text, std::function<void()> then)
{
    m_afterError = std::move(then);
    if (m_questions)
        m_questions->ShowError(text);
    else
        ErrorShown();
}

void TOrderSender::ErrorShown()
{
    const std::function<void()> then = std::exchange(m_afterError, nullptr);
    if (!then || m_aborted || Ended())
        return; // "Przerwij" while the box was up ended the session
    then();
}

// ---- The end ------------------------------------------------------------------------------

void TOrderSender::Abort()
{
    if (m_aborted)
        return;
    if (Ended() || m_outcomeSaid) {
        // The send ended without the order (its connection may still be closing): the customer
        // gives it up now.
        if (m_outcome != Outcome::Completed) {
            m_aborted = true;
            Q_EMIT status(AbortedStatus);
        }
        return;
    }
    m_aborted = true;
    Q_EMIT abortableChanged(false);
    if (m_current >= 0) {
        SetEntryState(m_current, stPrepared);
        m_current = -1;
    }
    // Every file is on the server and only the end marker was on its way: the order is not
    // complete, and the next send of this list delivers the marker.
    if (m_state == State::SendingEndMarker)
        SetEndMarkerOwed(true);
    Q_EMIT status(AbortedStatus);
    if (m_state == State::Idle || m_state == State::WaitingToRetry) {
        // Nothing is connected before the start or while a reconnection waits: the send ends
        // at once.
        m_retryTimer.stop();
        m_startTimer.stop();
        End();
        return;
    }
    if (m_sessionOpen || EngineReady()) {
        EndConnection(Outcome::Aborted);
        return;
    }
    // The outcome is known now, whatever the request still running does.
    m_outcome = Outcome::Aborted;
    SayOutcome();
    switch (m_state) {
    case State::EnteringOrderDir:
    case State::LeavingTakenDir:
    case State::MakingOrderDir:
    case State::EnteringMadeOrderDir:
        // The request may finish (then the connection is closed with QUIT), but a server that
        // does not answer does not hold the program.
        m_abortGrace.start(AbortGrace);
        break;
    default:
        m_ftp->AbortSession(); // a connect or log-in still waiting ends now
        break;
    }
}

// Ends the connection: QUIT when the client is ready (cut when it is not answered within
// QuitTimeout), an abort when a request is still running (an upload would go on otherwise).
void TOrderSender::EndConnection(Outcome outcome)
{
    if (m_outcome == Outcome::None || outcome == Outcome::Aborted)
        m_outcome = outcome;
    m_followProgress = false;
    const bool inOrderDir = std::exchange(m_sessionOpen, false);
    m_abortGrace.stop();
    if (!EngineReady()) {
        m_ftp->AbortSession();
        End();
        return;
    }
    if (!m_ftp->ControlSocketOpen()) {
        End();
        return;
    }
    // A directory this send made and that start.txt has not reached goes first, where it is empty.
    if (m_outcome != Outcome::Completed && RemoveGivenUpDir(inOrderDir))
        return;
    Request(State::Quitting, [this] { m_ftp->QuitAsync(); }, QuitTimeout);
    // The QUIT's answer changes nothing of the outcome: it is said now, not when the server has
    // answered (a server may take its time, up to QuitTimeout).
    if (m_state == State::Quitting)
        SayOutcome();
}

void TOrderSender::SayOutcome()
{
    if (m_outcomeSaid)
        return;
    m_outcomeSaid = true;
    if (m_outcome == Outcome::None)
        m_outcome = m_aborted ? Outcome::Aborted : Outcome::ConnectFailed;
    m_followProgress = false;
    // How the send ended, in the status line (an aborted one has said so already).
    if (m_outcome == Outcome::Completed)
        Q_EMIT status(QStringLiteral("Transmisja zakończona"));
    else if (m_outcome != Outcome::Aborted)
        Q_EMIT status(QStringLiteral("Błąd transmisji"));
    Q_EMIT outcomeKnown(m_outcome);
}

void TOrderSender::QuitDone()
{
    if (m_ftp->ControlSocketOpen() && !EngineReady())
        m_ftp->AbortSession();
    End();
}

void TOrderSender::End()
{
    m_startTimer.stop();
    m_requestTimer.stop();
    m_retryTimer.stop();
    m_abortGrace.stop();
    m_ftp->setTransferStream(nullptr);
    m_stream.reset();
    m_ftp->setUploadDigest(nullptr);
    m_uploadDigest.reset();
    m_lostMkdDir.clear();
    m_madeDir.clear();
    if (m_outcome != Outcome::Completed)
        SaveRecords();
    SayOutcome();
    SetState(m_outcome == Outcome::Completed ? State::Finished
             : m_outcome == Outcome::Aborted ? State::Aborted
                                             : State::Failed);
    Q_EMIT finished(m_outcome);
}
