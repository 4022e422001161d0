// The check before an order is called sent: the order directory's listing (LIST), read once,
// and every object stored (start.txt, the files, and after it koniec.txt) counts only with the
// size it has there, compared with the record of what this send handed to the server.
//
// A server answers 226 for what reached it. When the data connection of an upload is cut on
// its way (a router or firewall that resets it), some servers take the cut for the end of the
// file and answer 226 all the same, while our side had already handed every byte to the
// system and cannot tell a reset from the server's close. Without this check such an order
// got its end marker with a file cut short: the print shop would print half a file.
//
// A file that the listing shows with another size, or does not show, goes back to the queue as
// this send's own copy: the SIZE before its upload decides (a shorter copy is continued with
// APPE, a longer one replaced, one found whole counts as sent). A cut start.txt or koniec.txt
// is stored again, whole. One object is stored again at most MaxResends times: a server that
// keeps cutting it is a matter for a person, not for another round. A server that cannot show
// a size at all (no listing, SIZE refused or unreadable) leaves the check impossible: the
// object counts as sent on its 226, as it always did, and the trace says so. One LIST per order,
// not a SIZE per file: the per-file round trips are what an order of many small files costs.
#include "order/OrderSender.h"

#include "ftp/FtpClient.h"
#include "order/DirListing.h"
#include "platform/CodePage.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// The listing of an order directory holds a line per file. A server that sends without end is
// cut here: the listing ends as a failure, and the files are asked for their sizes one by one.
constexpr qint64 MaxListingBytes = 8 << 20;

} // namespace

// The sizes of the regular files in a directory listing, by name: see ListedFileSizes.
QHash<QString, qint64> TOrderSender::ListedSizes(const QByteArray &listing, const zvp::CodePage &page)
{
    return ListedFileSizes(listing, page);
}

// ---- The objects and their records ---------------------------------------------------------

TDelivery &TOrderSender::Record(int object)
{
    if (object == ManifestObject)
        return m_manifest;
    if (object == EndMarkerObject)
        return m_endMarker;
    return m_delivered[object];
}

QString TOrderSender::ObjectName(int object) const
{
    if (object == ManifestObject)
        return QStringLiteral("start.txt");
    if (object == EndMarkerObject)
        return QStringLiteral("koniec.txt");
    return FileNamePart(m_order->Entries[object].Path);
}

// What the server should hold: what this send handed over, or for an entry that an earlier run
// sent and whose record is gone, the file as it is now (the best there is to compare with).
qint64 TOrderSender::ExpectedLength(int object)
{
    const TDelivery &d = Record(object);
    if (d.length >= 0 || object < 0)
        return d.length;
    return CountedSize(object);
}

// The server has shown `held` bytes of `object`: more than ever before is the order moving
// forward, and only that resets the count of failures in a row.
void TOrderSender::NoteHeld(int object, qint64 held)
{
    TDelivery &d = Record(object);
    held = qMin(held, ExpectedLength(object));
    if (held <= d.held)
        return;
    d.held = held;
    ProgressMade();
}

void TOrderSender::Confirmed(int object)
{
    TDelivery &d = Record(object);
    if (d.length < 0)
        d.length = ExpectedLength(object);
    NoteHeld(object, d.length);
    d.verified = true;
}

void TOrderSender::TraceOtherSize(int object, qint64 onServer)
{
    if (onServer == TFtpClient::SizeMissing)
        Q_EMIT trace(QStringLiteral("! %1: not on the server, %2 bytes sent").arg(ObjectName(object)).arg(ExpectedLength(object)));
    else
        Q_EMIT trace(QStringLiteral("! %1: %2 bytes on the server, %3 sent")
                         .arg(ObjectName(object))
                         .arg(onServer)
                         .arg(ExpectedLength(object)));
}

// An entry whose copy on the server this send cannot call its own: the SIZE before its upload
// finds it, and the customer is asked.
void TOrderSender::OtherCopy(int index)
{
    m_otherCopy.insert(index);
    m_sentBytes -= CountedSize(index);
    SetEntryState(index, stInTransfer);
}

// The file has changed since this copy was made from it: the copy is not this send's to mend.
bool TOrderSender::ChangedSinceSent(int object)
{
    const TDelivery &d = Record(object);
    if (object < 0 || !d.started || d.SameLocalFile(m_order->Entries[object].Path))
        return false;
    Q_EMIT trace(QStringLiteral("! %1: the file has changed since it was sent").arg(ObjectName(object)));
    OtherCopy(object);
    return true;
}

// The server holds another copy of `object` than the one sent: stored again (a file from the
// start when `fromStart`, else as the SIZE before its upload decides), at most MaxResends times.
void TOrderSender::StoreAgain(int object, bool fromStart)
{
    TDelivery &d = Record(object);
    if (++d.resends > MaxResends) {
        m_notKept << ObjectName(object);
        return;
    }
    d.verified = false;
    if (object == ManifestObject) {
        m_manifestDue = true;
    } else if (object >= 0) {
        if (fromStart)
            m_storeWhole.insert(object);
        RequeueUnchecked(object);
    }
}

void TOrderSender::TakeEvidence(int object, qint64 held, bool final)
{
    TDelivery &d = Record(object);
    if (ChangedSinceSent(object))
        return;
    if (held == TFtpClient::SizeUnknown) {
        // Nothing the server says shows what it holds: the 226 is all there is.
        d.verified = true;
        if (!m_unconfirmed.contains(ObjectName(object)))
            m_unconfirmed << ObjectName(object);
        Q_EMIT trace(QStringLiteral("! %1: the server cannot confirm its size; taken as sent on its 226").arg(ObjectName(object)));
        return;
    }
    if (held >= 0 && held == ExpectedLength(object)) {
        // The right length; where the server has digests, only its digest confirms the bytes.
        if (final || DigestFor(object) == TDigestAlgo::None)
            Confirmed(object);
        else
            NoteHeld(object, held);
        return;
    }
    TraceOtherSize(object, held);
    if (held > 0)
        NoteHeld(object, held);
    if (object >= 0 && !d.started) {
        // Sent by an earlier run of which nothing is known but that it ended: its copy is not
        // this send's to mend. The customer decides, as for any copy on the server.
        OtherCopy(object);
        return;
    }
    StoreAgain(object, false);
}

void TOrderSender::RequeueUnchecked(int index)
{
    // This order's own copy, whichever send made it: nobody is asked about it.
    const QString key = RemoteKey(FileNamePart(m_order->Entries[index].Path));
    m_storedBy.insert(key, index);
    m_sentBytes -= CountedSize(index);
    SetEntryState(index, stInTransfer);
}

// ---- The check before the end marker -------------------------------------------------------

void TOrderSender::CheckSizes()
{
    if (!m_sessionOpen || m_aborted)
        return;
    m_current = -1;
    // start.txt lists the files as they were counted: when that changed since it was stored,
    // the new one goes first.
    if (m_manifest.started && StartManifestBytes() != m_manifestSent) {
        Q_EMIT trace(QStringLiteral("! The order changed since start.txt was stored: it is stored again"));
        StoreManifest();
        return;
    }
    // Every file has gone: from here on the order is owed its end marker, so that a send that
    // fails now (the check, the marker) leaves the list something to finish.
    SetEndMarkerOwed(true);
    m_checking.clear();
    if (m_manifest.length >= 0 && !m_manifest.verified)
        m_checking << ManifestObject;
    if (m_endMarker.length >= 0 && !m_endMarker.verified)
        m_checking << EndMarkerObject;
    // Two entries that reach the server under one name leave one copy there: the last stored.
    // The others have nothing to compare.
    const int n = int(m_order->Entries.size());
    QHash<QString, int> holder;
    for (int i = 0; i < n; ++i)
        if (m_order->Entries[i].State == stSent)
            holder.insert(RemoteKey(FileNamePart(m_order->Entries[i].Path)), i);
    for (auto it = holder.begin(); it != holder.end(); ++it) {
        const int stored = m_storedBy.value(it.key(), -1);
        if (stored >= 0 && m_order->Entries[stored].State == stSent)
            *it = stored;
    }
    for (int i = 0; i < n; ++i) {
        if (m_order->Entries[i].State != stSent || Record(i).verified)
            continue;
        if (holder.value(RemoteKey(FileNamePart(m_order->Entries[i].Path))) != i) {
            Record(i).verified = true;
            continue;
        }
        m_checking << i;
    }
    if (m_checking.isEmpty()) {
        SendEndMarker();
        return;
    }
    Q_EMIT fileStarted(QString());
    m_followProgress = false;
    // The server's digests first, where it has them and the record has one to compare; the
    // sizes for the rest.
    const QStringList names = TakeDigestable(m_byDigest);
    if (!names.isEmpty()) {
        const TDigestAlgo algo = m_digestAlgo;
        Request(State::CheckingDigests, [this, names, algo] { m_ftp->DigestsAsync(names, algo); });
        return;
    }
    CheckBySizes();
}

void TOrderSender::CheckBySizes()
{
    if (m_checking.isEmpty()) {
        CheckDone();
        return;
    }
    m_stream = std::make_unique<TCappedListing>(MaxListingBytes);
    m_stream->open(QIODevice::WriteOnly);
    m_ftp->setHostFileName(QString());
    m_ftp->setTransferStream(m_stream.get());
    // MLSD (RFC 3659) where this session's FEAT offers it: its facts name the type and the size
    // of every entry, where LIST's lines have as many forms as there are servers.
    m_listedByMlsd = m_ftp->OffersMlsd();
    if (m_listedByMlsd)
        Request(State::CheckingSizes, [this] { m_ftp->MlsdAsync(); });
    else
        Request(State::CheckingSizes, [this] { m_ftp->DirAsync(); });
}

void TOrderSender::SizesChecked(quint16 err)
{
    m_ftp->setTransferStream(nullptr);
    const QByteArray listing = m_stream ? m_stream->data() : QByteArray();
    m_stream.reset();
    // Only a lost connection is mended by reconnecting; a listing that failed on a sound one
    // (refused, cut because it had no end) is done without.
    if (!m_ftp->ControlSocketOpen() && RetriedOrLost(err))
        return; // the next session checks again
    // A server that refuses the listing (or floods it) shows nothing: each object is then asked
    // for its size.
    const zvp::CodePage page = zvp::CodePage::fromNumber(m_ftp->CodePage());
    const QHash<QString, qint64> listed = err != 0 ? QHash<QString, qint64>()
                                          : m_listedByMlsd ? MlsdFileSizes(listing, page)
                                                           : ListedSizes(listing, page);
    if (err != 0)
        Q_EMIT trace(QStringLiteral("! No listing to compare: every file is asked for its size"));
    QList<int> unlisted;
    for (int object : std::as_const(m_checking)) {
        const auto it = listed.constFind(RemoteKey(ObjectName(object)));
        if (it == listed.constEnd())
            unlisted << object; // asked for its size below
        else
            TakeEvidence(object, *it);
    }
    m_checking = unlisted;
    if (m_checking.isEmpty()) {
        CheckDone();
        return;
    }
    // Objects the listing does not show (a listing refused, or empty for this login, as vsftpd
    // lists anonymous uploads): their sizes are asked for in one go, several SIZE commands at a
    // time where the session takes that, not one before each file's turn.
    QStringList names;
    for (int object : std::as_const(m_checking))
        names << ObjectName(object);
    Request(State::AskingSizes, [this, names] { m_ftp->SizesAsync(names); });
}

void TOrderSender::SizesAnswered(quint16 err)
{
    if (err != 0 && !m_ftp->ControlSocketOpen() && RetriedOrLost(err))
        return; // the next session checks again
    const QList<qint64> sizes = err == 0 ? m_ftp->Sizes() : QList<qint64>();
    for (qsizetype k = 0; k < m_checking.size(); ++k)
        TakeEvidence(m_checking[k], k < sizes.size() ? sizes[k] : TFtpClient::SizeUnknown);
    m_checking.clear();
    CheckDone();
}

// The evidence is in: what the server did not keep after MaxResends ends the send; what is to
// be stored again goes (start.txt first); else the end marker.
void TOrderSender::CheckDone()
{
    Progress(0); // the figures without what went back to the queue
    if (!m_notKept.isEmpty()) {
        NotKept();
        return;
    }
    if (m_manifest.length < 0 || m_manifestDue || StartManifestBytes() != m_manifestSent) {
        StoreManifest();
        return;
    }
    NextFile(); // what went back to the queue; with nothing there, the check again, then the end
}

// The server answers 226 and does not keep what it was sent: no later run will do better. A
// person at the print shop must look at it.
void TOrderSender::NotKept()
{
    Failed();
    m_laterRunMayFinish = false;
    UploadFailed(QStringLiteral("Błąd komunikacji z serwerem drukarni:\r\nserwer nie zapisał w całości pliku %1, "
                                "choć wysłano go %2 razy. Zlecenie nie zostało wysłane w całości.\r\n"
                                "Prosimy o kontakt z drukarnią.")
                     .arg(m_notKept.first())
                     .arg(MaxResends + 1));
}

// ---- At the start of a session ---------------------------------------------------------------

// A session that continues the order (after a lost connection, or a send of an earlier run whose
// records are kept) first asks what this send stored before and the server
// has not yet confirmed: start.txt then goes again only when its copy is not the one sent, and
// each file that is whole counts as the order moving forward.
bool TOrderSender::CheckHeld()
{
    m_checking.clear();
    if (m_manifest.length >= 0 && !m_manifest.verified && StartManifestBytes() == m_manifestSent && !m_manifestDue)
        m_checking << ManifestObject;
    // The files only after a lost connection of this send, where each one found whole is the
    // order moving forward; otherwise the check before the end marker lists them all at once.
    for (int i = 0, n = int(m_order->Entries.size()); i < n && m_reconnections > 0; ++i)
        if (m_order->Entries[i].State == stSent && Record(i).started && !Record(i).verified)
            m_checking << i;
    if (m_endMarker.length >= 0 && !m_endMarker.verified)
        m_checking << EndMarkerObject;
    if (m_checking.isEmpty())
        return false;
    QStringList names;
    for (int object : std::as_const(m_checking))
        names << ObjectName(object);
    Request(State::CheckingHeld, [this, names] { m_ftp->SizesAsync(names); });
    return true;
}

void TOrderSender::HeldChecked(quint16 err)
{
    if (err != 0 && !m_ftp->ControlSocketOpen() && RetriedOrLost(err))
        return;
    const QList<qint64> sizes = err == 0 ? m_ftp->Sizes() : QList<qint64>();
    const QList<int> checking = std::exchange(m_checking, {});
    for (qsizetype k = 0; k < checking.size(); ++k) {
        const int object = checking[k];
        const qint64 held = k < sizes.size() ? sizes[k] : TFtpClient::SizeUnknown;
        if (held == TFtpClient::SizeUnknown) {
            // Nothing to go by now: the check before the end marker asks again. start.txt is not
            // stored again for it: on a server that allows one upload per session and shows no
            // sizes, every session would spend its upload on it.
            continue;
        }
        TakeEvidence(object, held, false);
    }
    CheckDone();
}

// ---- The end marker ------------------------------------------------------------------------

void TOrderSender::EndMarkerStored(quint16 err)
{
    m_ftp->setTransferStream(nullptr);
    m_stream.reset();
    if (err != 0 || !EngineReady()) {
        // The files are there but the print shop was not told that the order is complete: not a
        // finished order. The next send of this list sends the marker again.
        SetEndMarkerOwed(true);
        if (RetriedOrLost(err))
            return;
        Failed();
        UploadFailed();
        return;
    }
    m_endMarker.length = m_ftp->TransferredBytes();
    m_endMarker.verified = false;
    // The order is complete only once the server shows the whole marker.
    CheckEndMarker();
}

void TOrderSender::CheckEndMarker()
{
    m_endMarkerByDigest = DigestFor(EndMarkerObject) != TDigestAlgo::None;
    const TDigestAlgo algo = m_digestAlgo;
    if (m_endMarkerByDigest)
        Request(State::CheckingEndMarker, [this, algo] { m_ftp->DigestsAsync({QStringLiteral("koniec.txt")}, algo); });
    else
        Request(State::CheckingEndMarker, [this] { m_ftp->SizesAsync({QStringLiteral("koniec.txt")}); });
}

void TOrderSender::EndMarkerChecked(quint16 err)
{
    if (err != 0 && !m_ftp->ControlSocketOpen()) {
        SetEndMarkerOwed(true);
        if (RetriedOrLost(err))
            return;
    }
    if (m_endMarkerByDigest) {
        const QList<QByteArray> digests = err == 0 ? m_ftp->Digests() : QList<QByteArray>();
        if (digests.isEmpty() || digests.first().isEmpty()) {
            m_endMarker.digest.clear(); // no digest of it after all: its size decides
            CheckEndMarker();
            return;
        }
        TakeDigest(EndMarkerObject, digests.first());
    } else {
        const QList<qint64> sizes = err == 0 ? m_ftp->Sizes() : QList<qint64>();
        TakeEvidence(EndMarkerObject, sizes.isEmpty() ? TFtpClient::SizeUnknown : sizes.first());
    }
    if (!m_notKept.isEmpty()) {
        SetEndMarkerOwed(true);
        NotKept();
        return;
    }
    if (!m_endMarker.verified) {
        SendEndMarker(); // cut on its way: stored again, whole
        return;
    }
    EndMarkerConfirmed();
}

void TOrderSender::EndMarkerConfirmed()
{
    SetEndMarkerOwed(false);
    TDeliveryStore::Forget(m_order->OrderDirName);
    Q_EMIT figuresChanged();
    EndConnection(Outcome::Completed);
}

// ---- Records between runs --------------------------------------------------------------------

void TOrderSender::LoadRecords()
{
    if (!m_order || m_order->OrderDirName.isEmpty())
        return;
    // Only an order whose list says it was begun continues anything of an earlier send.
    bool begun = false;
    for (const TOrderEntry &entry : std::as_const(m_order->Entries))
        begun = begun || entry.State != stPrepared;
    if (!begun)
        return;
    const TDeliveryStore::Records kept = TDeliveryStore::Load(m_order->OrderDirName);
    if (kept.isEmpty())
        return;
    for (int i = 0, n = int(m_order->Entries.size()); i < n; ++i) {
        const auto it = kept.constFind(m_order->Entries[i].Path);
        if (it == kept.constEnd() || m_order->Entries[i].State == stPrepared)
            continue; // a record only continues what the entry's state says was begun
        TDelivery d = *it;
        // Confirmed then, but the file is not that one any more: the check looks at it again.
        if (d.verified && !d.SameLocalFile(m_order->Entries[i].Path))
            d.verified = false;
        m_delivered.insert(i, d);
    }
    const auto manifest = kept.constFind(TDeliveryStore::ManifestKey);
    if (manifest != kept.constEnd() && manifest->length >= 0) {
        m_manifest = *manifest;
        m_manifestSentHash = manifest->digest;
    }
}

void TOrderSender::SaveRecords()
{
    if (!m_order || m_order->OrderDirName.isEmpty())
        return;
    TDeliveryStore::Records records;
    for (auto it = m_delivered.constBegin(); it != m_delivered.constEnd(); ++it)
        if (it->started && it.key() < m_order->Entries.size())
            records.insert(m_order->Entries[it.key()].Path, *it);
    if (m_manifest.started && m_manifest.length >= 0) {
        TDelivery manifest = m_manifest;
        manifest.digest = m_manifestSentHash; // the SHA-256 of its bytes, whatever the server offers
        manifest.digestAlgo = int(TDigestAlgo::Sha256);
        manifest.digestBytes = manifest.length;
        records.insert(TDeliveryStore::ManifestKey, manifest);
    }
    if (records.isEmpty())
        TDeliveryStore::Forget(m_order->OrderDirName);
    else
        TDeliveryStore::Save(m_order->OrderDirName, records);
}

// ---- Digests -----------------------------------------------------------------------------------

namespace {
// Adds the first `bytes` bytes of the file at `path` to `digest`; false when the file cannot be
// read or is shorter.
bool AddFileStart(const QString &path, qint64 bytes, TRunningDigest &digest)
{
    if (bytes <= 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray block(1 << 18, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0;) {
        const qint64 got = file.read(block.data(), qMin<qint64>(left, block.size()));
        if (got <= 0)
            return false;
        digest.add(block.constData(), got);
        left -= got;
    }
    return true;
}
} // namespace

// The digest of the running upload covers the file from its start: for an upload that continues a
// copy (APPE from N) the first N bytes are read from the file first, the file this order's record
// says the copy was made from. Without a server digest nothing is computed.
void TOrderSender::StartUploadDigest()
{
    m_ftp->setUploadDigest(nullptr);
    m_uploadDigest.reset();
    if (m_digestAlgo == TDigestAlgo::None)
        return;
    auto digest = std::make_unique<TRunningDigest>(m_digestAlgo);
    if (!AddFileStart(m_order->Entries[m_current].Path, m_resumeAt, *digest))
        return; // the upload reports the file; no digest of this copy
    m_uploadDigest = std::move(digest);
    m_ftp->setUploadDigest(m_uploadDigest.get());
}

// The upload ended (`whole`: with its 226): the record keeps the digest of what went.
void TOrderSender::KeepUploadDigest(bool whole)
{
    m_ftp->setUploadDigest(nullptr);
    if (!m_uploadDigest || m_current < 0)
        return;
    TDelivery &d = Record(m_current);
    d.digest = m_uploadDigest->hex();
    d.digestAlgo = int(m_uploadDigest->algo());
    d.digestBytes = m_uploadDigest->bytes();
    if (whole && d.digestBytes != d.length)
        d.digest.clear(); // the count does not add up: sizes only for this copy
    m_uploadDigest.reset();
}

TDigestAlgo TOrderSender::DigestFor(int object)
{
    if (m_digestAlgo == TDigestAlgo::None)
        return TDigestAlgo::None;
    TDelivery &d = Record(object);
    if (object == EndMarkerObject && d.length >= 0 && d.digest.isEmpty()) {
        d.digest = TRunningDigest::hexOf(m_digestAlgo, EndMarkerBytes());
        d.digestAlgo = int(m_digestAlgo);
        d.digestBytes = EndMarkerBytes().size();
    }
    const bool usable = !d.digest.isEmpty() && d.digestAlgo == int(m_digestAlgo) && d.digestBytes == d.length
                        && d.length >= 0;
    if (!usable && object >= 0 && d.started && d.length >= 0 && d.length == d.localSize
        && d.SameLocalFile(m_order->Entries[object].Path)) {
        // No digest of this copy was taken as it went (it was found whole after a lost
        // connection, or by a run that kept no digest): the file it was made from, unchanged
        // since, gives it. A second read of the file, but only in this case.
        TRunningDigest digest(m_digestAlgo);
        if (AddFileStart(m_order->Entries[object].Path, d.length, digest)) {
            d.digest = digest.hex();
            d.digestAlgo = int(m_digestAlgo);
            d.digestBytes = d.length;
            return m_digestAlgo;
        }
    }
    return usable ? m_digestAlgo : TDigestAlgo::None;
}

QStringList TOrderSender::TakeDigestable(QList<int> &byDigest)
{
    QStringList names;
    QList<int> rest;
    byDigest.clear();
    for (int object : std::as_const(m_checking)) {
        if (DigestFor(object) != TDigestAlgo::None) {
            byDigest << object;
            names << ObjectName(object);
        } else {
            rest << object;
        }
    }
    m_checking = rest;
    return names;
}

void TOrderSender::TakeDigest(int object, const QByteArray &hex)
{
    const TDelivery &d = Record(object);
    if (ChangedSinceSent(object))
        return;
    if (hex.compare(d.digest, Qt::CaseInsensitive) == 0) {
        Q_EMIT trace(QStringLiteral("! %1: the server's %2 is that of the %3 bytes sent")
                         .arg(ObjectName(object), DigestAlgoName(m_digestAlgo))
                         .arg(d.length));
        Confirmed(object);
        return;
    }
    Q_EMIT trace(QStringLiteral("! %1: the server's %2 is %3, of what was sent %4")
                     .arg(ObjectName(object), DigestAlgoName(m_digestAlgo), QString::fromLatin1(hex),
                          QString::fromLatin1(d.digest)));
    // Other bytes, whatever their length: only a copy stored anew from the start mends that.
    StoreAgain(object, true);
}

void TOrderSender::DigestsAnswered(quint16 err)
{
    if (err != 0 && !m_ftp->ControlSocketOpen() && RetriedOrLost(err))
        return; // the next session checks again
    const QList<QByteArray> digests = err == 0 ? m_ftp->Digests() : QList<QByteArray>();
    const QList<int> asked = std::exchange(m_byDigest, {});
    for (qsizetype k = 0; k < asked.size(); ++k) {
        const QByteArray hex = k < digests.size() ? digests[k] : QByteArray();
        if (hex.isEmpty())
            m_checking << asked[k]; // no digest of it after all: its size decides
        else
            TakeDigest(asked[k], hex);
    }
    CheckBySizes();
}
