// The check before an order is called sent: the order directory's listing (LIST), read once,
// and every file sent counts only with the size it has there.
//
// A server answers 226 for what reached it. When the data connection of an upload is cut on
// its way (a router or firewall that resets it), some servers take the cut for the end of the
// file and answer 226 all the same, while our side had already handed every byte to the
// system and cannot tell a reset from the server's close. Without this check such an order
// got its end marker with a file cut short: the print shop would print half a file.
//
// A file that the listing shows with another size, or does not show, goes back to the queue as
// this send's own copy: the SIZE before its upload decides (a shorter copy is continued with
// APPE, a longer one replaced, one found whole counts as sent). One LIST per order, not a SIZE
// per file: the per-file round trips are what an order of many small files costs.
#include "order/OrderSender.h"

#include "ftp/FtpClient.h"
#include "order/DirListing.h"
#include "platform/CodePage.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// Rounds of "a file has another size on the server": a path that keeps cutting the same file
// short ends the send (a later send may get through), instead of sending it for ever.
constexpr int MaxCheckRounds = 5;

// The listing of an order directory holds a line per file. A server that sends without end is
// cut here: the listing ends as a failure, and the files are asked for their sizes one by one.
constexpr qint64 MaxListingBytes = 8 << 20;

class TCappedBuffer : public QBuffer
{
protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (size() + len > MaxListingBytes)
            return -1;
        return QBuffer::writeData(data, len);
    }
};

} // namespace

// The sizes of the regular files in a directory listing, by name: see ListedFileSizes.
QHash<QString, qint64> TOrderSender::ListedSizes(const QByteArray &listing, const zvp::CodePage &page)
{
    return ListedFileSizes(listing, page);
}

void TOrderSender::CheckSizes()
{
    if (!m_sessionOpen || m_aborted)
        return;
    m_current = -1;
    bool anyToCheck = false;
    for (int i = 0, n = int(m_order->Entries.size()); i < n && !anyToCheck; ++i)
        anyToCheck = m_order->Entries[i].State == stSent && !m_checked.contains(i);
    if (!anyToCheck) {
        SendEndMarker();
        return;
    }
    Q_EMIT fileStarted(QString());
    m_followProgress = false;
    m_stream = std::make_unique<TCappedBuffer>();
    m_stream->open(QIODevice::WriteOnly);
    m_ftp->setHostFileName(QString());
    m_ftp->setTransferStream(m_stream.get());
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
    // A server that refuses the listing (or floods it) shows nothing: each file is then asked
    // for its size.
    const zvp::CodePage page = zvp::CodePage::fromNumber(m_ftp->CodePage());
    const QHash<QString, qint64> listed = err == 0 ? ListedSizes(listing, page) : QHash<QString, qint64>();
    if (err != 0)
        Q_EMIT trace(QStringLiteral("! No listing to compare: every file is asked for its size"));
    // Two entries that reach the server under one name (the customer chose to send the second
    // too) leave one copy there: the last stored. The others have nothing to compare.
    const int n = int(m_order->Entries.size());
    QList<QString> keys(n);
    QHash<QString, int> holder;
    for (int i = 0; i < n; ++i) {
        if (m_order->Entries[i].State != stSent)
            continue;
        keys[i] = RemoteKey(FileNamePart(m_order->Entries[i].Path));
        holder.insert(keys[i], i); // the last one sent, for copies of earlier sends
    }
    for (auto it = holder.begin(); it != holder.end(); ++it) {
        const int stored = m_storedBy.value(it.key(), -1);
        if (stored >= 0 && m_order->Entries[stored].State == stSent)
            *it = stored;
    }
    int differ = 0;
    m_unlisted.clear();
    for (int i = 0; i < n; ++i) {
        if (m_order->Entries[i].State != stSent || m_checked.contains(i))
            continue;
        const QString &key = keys[i];
        if (holder.value(key) != i) {
            m_checked.insert(i);
            continue;
        }
        const auto it = listed.constFind(key);
        if (it != listed.constEnd() && *it == CountedSize(i)) {
            m_checked.insert(i);
            continue;
        }
        if (it == listed.constEnd()) {
            m_unlisted << i; // asked for its size below
            continue;
        }
        TraceOtherSize(i, *it);
        RequeueUnchecked(i);
        ++differ;
    }
    if (m_unlisted.size() > 1) {
        // Files the listing does not show (a listing refused, or empty for this login, as
        // vsftpd lists anonymous uploads): their sizes are asked for in one go, several SIZE
        // commands at a time where the session takes that, not one before each file's turn.
        m_checkDiffer = differ;
        m_checkListed = err == 0;
        QStringList names;
        for (int i : std::as_const(m_unlisted))
            names << FileNamePart(m_order->Entries[i].Path);
        Request(State::AskingSizes, [this, names] { m_ftp->SizesAsync(names); });
        return;
    }
    for (int i : std::as_const(m_unlisted)) {
        RequeueUnchecked(i);
        ++differ;
    }
    CheckDone(differ, err == 0);
}

void TOrderSender::TraceOtherSize(int index, qint64 onServer)
{
    Q_EMIT trace(QStringLiteral("! %1: %2 bytes on the server, %3 sent")
                     .arg(FileNamePart(m_order->Entries[index].Path))
                     .arg(onServer)
                     .arg(CountedSize(index)));
}

void TOrderSender::RequeueUnchecked(int index)
{
    // This order's own copy, whichever send made it: nobody is asked about it.
    const QString key = RemoteKey(FileNamePart(m_order->Entries[index].Path));
    m_storedBy.insert(key, index);
    m_sentBytes -= CountedSize(index);
    SetEntryState(index, stInTransfer);
}

void TOrderSender::SizesAnswered(quint16 err)
{
    if (err != 0 && !m_ftp->ControlSocketOpen() && RetriedOrLost(err))
        return; // the next session checks again
    const QList<qint64> sizes = err == 0 ? m_ftp->Sizes() : QList<qint64>();
    int differ = m_checkDiffer;
    for (qsizetype k = 0; k < m_unlisted.size(); ++k) {
        const int i = m_unlisted[k];
        if (k < sizes.size() && sizes[k] == CountedSize(i)) {
            m_checked.insert(i);
            continue;
        }
        if (k < sizes.size() && sizes[k] >= 0)
            TraceOtherSize(i, sizes[k]);
        RequeueUnchecked(i);
        ++differ;
    }
    m_unlisted.clear();
    CheckDone(differ, m_checkListed);
}

void TOrderSender::CheckDone(int differ, bool listed)
{
    if (differ == 0) {
        SendEndMarker();
        return;
    }
    Q_EMIT figuresChanged();
    if (listed && ++m_checkRounds > MaxCheckRounds) {
        // The same files keep arriving cut short: the order is not complete, and a later send
        // continues them.
        Failed();
        m_laterRunMayFinish = true;
        UploadFailed();
        return;
    }
    NextFile();
}
