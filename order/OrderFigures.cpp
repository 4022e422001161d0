// The sender's figures and checks: the byte totals of the order as its files are now (and the
// entries' sizes that follow them), the files' names on the wire, start.txt and koniec.txt, and
// the record of end markers still owed.
#include "order/OrderSender.h"

#include "ftp/FtpClient.h"
#include "order/OrderManifest.h"
#include "order/TransferProgress.h"
#include "platform/CodePage.h"
#include "platform/SettingsStore.h"

#include <QFileInfo>

// ---- Totals ---------------------------------------------------------------------------------

void TOrderSender::TakeTotals()
{
    m_done = 0;
    m_fileDone = 0;
    // The files as they are now: one may have changed since it was added.
    m_sizes.clear();
    for (int i = 0, n = int(m_order->Entries.size()); i < n; ++i) {
        const qint64 size = FileSizeNow(i);
        m_sizes.insert(i, size);
        SetEntrySize(i, size);
    }
    m_totalBytes = SumAllSizes();
    m_sentBytes = m_totalBytes - SumPendingSizes();
    m_sentAtStart = m_sentBytes;
    m_startTime = QDateTime::currentDateTime();
    m_clock.start();
    m_done = m_sentBytes;
    m_secondsLeft = 0;
    Q_EMIT figuresChanged();
}

qint64 TOrderSender::SumAllSizes() const
{
    qint64 sum = 0;
    for (int i = 0, n = int(Order().Entries.size()); i < n; ++i)
        sum += CountedSize(i);
    return sum;
}

qint64 TOrderSender::SumPendingSizes() const
{
    qint64 sum = 0;
    for (int i = 0, n = int(Order().Entries.size()); i < n; ++i) {
        const TFileState state = Order().Entries[i].State;
        if (state == stPrepared || state == stInTransfer)
            sum += CountedSize(i);
    }
    return sum;
}

void TOrderSender::Progress(qint64 count)
{
    m_fileDone = count;
    m_done = m_sentBytes + count;
    // The time since the totals were taken, from a monotonic clock (the wall clock may jump).
    const double elapsedDays = double(m_clock.elapsed()) / 86400000.0;
    m_secondsLeft = EstimateSecondsLeft(m_totalBytes, m_done, m_sentAtStart, elapsedDays);
    Q_EMIT figuresChanged();
}

qint64 TOrderSender::FileSizeNow(int index) const
{
    const TOrderEntry &entry = m_order->Entries[index];
    const QFileInfo info(entry.Path);
    return info.isFile() ? info.size() : entry.Size;
}

qint64 TOrderSender::CountedSize(int index) const
{
    const auto it = m_sizes.constFind(index);
    return it != m_sizes.constEnd() ? *it : Order().Entries[index].Size;
}

// Counts an entry at a new size: the total follows, and so does the entry.
void TOrderSender::CountSize(int index, qint64 size)
{
    m_totalBytes += size - CountedSize(index);
    m_sizes.insert(index, size);
    SetEntrySize(index, size);
    Q_EMIT figuresChanged();
}

// The entry shows the size that the figures and start.txt count. The list's limits keep every
// entry and every sum of the entries within 32 bits: a size that would break them (a file that
// grew past a limit) is counted by the figures but not written into the entry, and such a file
// is refused when its turn comes (TakeFileAsItIsNow).
void TOrderSender::SetEntrySize(int index, qint64 size)
{
    TOrderEntry &entry = m_order->Entries[index];
    if (size == entry.Size || size < 0 || size > MaxFileSize)
        return;
    if (m_order->TotalSize() - entry.Size + size > MaxTotalSize)
        return;
    entry.Size = qint32(size);
    Q_EMIT entryChanged(index);
}

QString TOrderSender::TakeFileAsItIsNow(int index, qint64 &size)
{
    const QString path = m_order->Entries[index].Path;
    const QFileInfo info(path);
    size = CountedSize(index);
    if (!info.exists())
        return QString(); // gone: the upload reports it
    // Opening anything but a regular file could block the program (a pipe) or never end (a
    // device); it was one when it was added, but may have been replaced since.
    const QString what = NotRegularFileText(path);
    if (!what.isEmpty())
        return what;
    size = info.size();
    CountSize(index, size);
    // The list's limits hold for the files as they are sent, not only as they were added.
    if (size > MaxFileSize)
        return FileSizeLimitText(path, QStringLiteral("Plik powiększył się po dodaniu do listy."));
    if (m_totalBytes > MaxTotalSize)
        return TotalSizeLimitText(path, QStringLiteral("Pliki powiększyły się po dodaniu do listy."));
    return QString();
}

void TOrderSender::SetEntryState(int index, TFileState state)
{
    if (!m_order || index < 0 || index >= m_order->Entries.size())
        return;
    m_order->Entries[index].State = state;
    Q_EMIT entryChanged(index);
}

// ---- Names ------------------------------------------------------------------------------------

QString TOrderSender::NameProblem(const TOrder &order) const
{
    for (const TOrderEntry &entry : order.Entries) {
        if (TFtpClient::CommandTextProblem(FileNamePart(entry.Path)).isEmpty())
            continue;
        // A line break would end the FTP command early and add lines to start.txt.
        QString shown = entry.Path;
        shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return QStringLiteral("Pliku „%1” nie można wysłać: jego nazwa zawiera znak "
                              "końca wiersza.\r\nZmień nazwę pliku i dodaj go do listy ponownie.")
            .arg(shown);
    }
    return QString();
}

// The bytes of the command, read back: two names that the code page turns into the same bytes
// ("Меню.pdf" and "Мапа.pdf" both go as "????.pdf") are one file on the server, and so are
// "A.pdf" and "a.pdf" on a server that ignores letter case.
QString TOrderSender::RemoteKey(const QString &name) const
{
    return ServerNameKey(name, zvp::CodePage::fromNumber(m_ftp->CodePage()));
}

// ---- start.txt and koniec.txt -----------------------------------------------------------------

QByteArray TOrderSender::StartManifestBytes() const
{
    StartManifest m;
    m.email = m_settings.Email;
    m.company = m_settings.Company;
    m.login = m_settings.Login;
    m.internalAddress = m_settings.InternalAddress;
    const TOrder &sent = Order();
    m.orderDirName = sent.OrderDirName;
    // The sizes as the entries hold them: as the totals of this send counted the files.
    for (const TOrderEntry &entry : sent.Entries)
        m.entries.append({FileNamePart(entry.Path), FormatSize(entry.Size)});
    m.note = ManifestNote();
    return ManifestBytes(StartManifestText(m));
}

QString TOrderSender::ManifestNote() const
{
    const QString &typed = Order().Note;
    return typed.trimmed().isEmpty() && !m_keptNote.isEmpty() ? m_keptNote : NoteTextForManifest(typed);
}

QByteArray TOrderSender::EndMarkerBytes() const
{
    return ManifestBytes(EndMarkerText(m_settings.Email, m_settings.Company));
}

// ---- End markers owed -------------------------------------------------------------------------

namespace {
const QString OwedValueName = QStringLiteral("BrakZnacznikaKonca");
const QChar OwedSeparator = QLatin1Char('/'); // cannot occur in an order directory's name

QStringList ReadOwed(const zvp::SettingsStore &store)
{
    try {
        return store.readString(OwedValueName).split(OwedSeparator, Qt::SkipEmptyParts);
    } catch (const zvp::ESettingsStoreException &) {
        return {}; // a value of another type: as if nothing were owed
    }
}
} // namespace

bool TStoredOwedEndMarkers::Owed(const QString &orderDir) const
{
    if (orderDir.isEmpty())
        return false;
    zvp::SettingsStore store;
    return store.open() && ReadOwed(store).contains(orderDir);
}

void TStoredOwedEndMarkers::SetOwed(const QString &orderDir, bool owed)
{
    if (orderDir.isEmpty())
        return;
    zvp::SettingsStore store;
    if (!store.open())
        return;
    QStringList list = ReadOwed(store);
    if (list.contains(orderDir) == owed)
        return;
    if (owed)
        list.append(orderDir);
    else
        list.removeAll(orderDir);
    store.writeString(OwedValueName, list.join(OwedSeparator));
    store.close();
}

bool TOrderSender::EndMarkerOwed(const QString &orderDir) const
{
    return m_owed && !orderDir.isEmpty() && m_owed->Owed(orderDir);
}

// The end marker of the order being sent is owed (or delivered).
void TOrderSender::SetEndMarkerOwed(bool owed)
{
    if (m_owed && m_order && !m_order->OrderDirName.isEmpty())
        m_owed->SetOwed(m_order->OrderDirName, owed);
}
