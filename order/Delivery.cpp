/*
 * Remembers between runs what was uploaded for each order and which note went with it, as two text
 * values in the settings store. Both values are rewritten whole: a save reads the lines, drops
 * those of its own order, appends the new ones and writes everything back, so position in the text
 * stands for age and trimming starts at the front. An empty order directory or a store that does
 * not open ends a call quietly, with an empty result or nothing written.
 */
#include "order/Delivery.h"

#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>

// Size and modification time stand in for the content, which is not read. The localSize >= 0 test
// makes a record that never noted a file match nothing.
bool TDelivery::SameLocalFile(const QString &path) const
{
    const QFileInfo info(path);
    return localSize >= 0 && info.isFile() && info.size() == localSize
           && info.lastModified().toMSecsSinceEpoch() == localModified;
}

void TDelivery::NoteLocalFile(const QString &path)
{
    const QFileInfo info(path);
    // A path that is no regular file gets size -1, so SameLocalFile stays false even if a file
    // appears there later.
    localSize = info.isFile() ? info.size() : -1;
    localModified = info.isFile() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

// ---- The store ---------------------------------------------------------------------------------
//
// One string value, a line per record: the order directory, the entry's path, the length, the
// local file's size and time, the digest's kind and the digest, and 1 when the server showed it
// whole, separated by tabs; names are
// percent-encoded (a path may hold a tab). Orders in the order they were last saved.

namespace {
const QString ValueName = QStringLiteral("Dostarczone");

// Percent-encoding leaves plain ASCII without tabs or line breaks, so a field cannot break the
// line format and Latin-1 loses nothing: "a\tb" becomes "a%09b".
QString Encode(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString Decode(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

QStringList ReadLines(const zvp::SettingsStore &store)
{
    try {
        return store.readString(ValueName).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } catch (const zvp::ESettingsStoreException &) {
        return {}; // a value of another type: as if nothing were kept
    }
}

// The lines of every order but `orderDir`, of at most `keep` orders (the newest).
QStringList OtherOrders(const QStringList &lines, const QString &orderDir, int keep)
{
    // The tab belongs to the prefix: without it, order "A_1" would also match the lines of "A_10".
    const QString prefix = Encode(orderDir) + QLatin1Char('\t');
    QStringList orders;
    for (const QString &line : lines) {
        const QString dir = line.section(QLatin1Char('\t'), 0, 0);
        if (line.startsWith(prefix) || orders.contains(dir))
            continue;
        orders << dir;
    }
    // Directories stand in order of their first line, so the front one was saved longest ago. With
    // keep = 19 and 20 other orders, one goes, together with all its lines.
    while (orders.size() > keep)
        orders.removeFirst();
    QStringList kept;
    for (const QString &line : lines)
        if (!line.startsWith(prefix) && orders.contains(line.section(QLatin1Char('\t'), 0, 0)))
            kept << line;
    return kept;
}

void Write(const QStringList &lines)
{
    zvp::SettingsStore store;
    if (!store.open())
        return;
    store.writeString(ValueName, lines.join(QLatin1Char('\n')));
    store.close();
}
} // namespace

TDeliveryStore::Records TDeliveryStore::Load(const QString &orderDir)
{
    Records records;
    if (orderDir.isEmpty())
        return records;
    zvp::SettingsStore store;
    if (!store.open())
        return records;
    const QString prefix = Encode(orderDir) + QLatin1Char('\t');
    for (const QString &line : ReadLines(store)) {
        if (!line.startsWith(prefix))
            continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        // Empty parts are kept by the split, so a record without a digest still has 8 fields.
        if (f.size() != 8)
            continue;
        TDelivery d;
        bool ok[4] = {};
        d.length = f[2].toLongLong(&ok[0]);
        d.localSize = f[3].toLongLong(&ok[1]);
        d.localModified = f[4].toLongLong(&ok[2]);
        d.digestAlgo = f[5].toInt(&ok[3]);
        d.digest = f[6].toLatin1();
        // The covered byte count is not stored: Save writes a digest only when it covers the full
        // length, so the length serves again here.
        d.digestBytes = d.digest.isEmpty() ? -1 : d.length;
        // One unreadable number drops this record alone; the others still load.
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
            continue;
        d.started = true;
        d.verified = f[7] == QLatin1String("1");
        records.insert(Decode(f[1]), d);
    }
    return records;
}

// Replaces all records of the order. If none of them has been started, the order vanishes from the
// store.
void TDeliveryStore::Save(const QString &orderDir, const Records &records)
{
    if (orderDir.isEmpty())
        return;
    zvp::SettingsStore store;
    if (!store.open())
        return;
    // One place is left for this order: at most 19 others plus this one make MaxOrders.
    QStringList lines = OtherOrders(ReadLines(store), orderDir, MaxOrders - 1);
    store.close();
    const QString dir = Encode(orderDir);
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const TDelivery &d = *it;
        if (!d.started)
            continue;
        lines << QStringList{dir,
                             Encode(it.key()),
                             QString::number(d.length),
                             QString::number(d.localSize),
                             QString::number(d.localModified),
                             QString::number(d.digestAlgo),
                             // only a digest of the whole copy is worth keeping
                             QString::fromLatin1(d.digestBytes == d.length ? d.digest : QByteArray()),
                             QString::number(d.verified ? 1 : 0)}
                     .join(QLatin1Char('\t'));
    }
    Write(lines);
}

void TDeliveryStore::Forget(const QString &orderDir)
{
    if (orderDir.isEmpty())
        return;
    zvp::SettingsStore store;
    if (!store.open())
        return;
    const QStringList lines = ReadLines(store);
    const QStringList kept = OtherOrders(lines, orderDir, MaxOrders);
    store.close();
    // Kept lines are a subset of those read, so equal counts mean nothing was dropped and the
    // write can be spared.
    if (kept.size() != lines.size())
        Write(kept);
}

// ---- The notes sent ----------------------------------------------------------------------------
//
// One string value, a line per order: the order directory and the note, percent-encoded and
// separated by a tab. The order saved last comes last.

namespace {
const QString NotesValueName = QStringLiteral("UwagiZlecen");

QStringList ReadNotes(const zvp::SettingsStore &store)
{
    try {
        return store.readString(NotesValueName).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } catch (const zvp::ESettingsStoreException &) {
        return {};
    }
}
} // namespace

QString TSentNotes::Load(const QString &orderDir)
{
    if (orderDir.isEmpty())
        return QString();
    zvp::SettingsStore store;
    if (!store.open())
        return QString();
    const QString prefix = Encode(orderDir) + QLatin1Char('\t');
    for (const QString &line : ReadNotes(store))
        if (line.startsWith(prefix))
            return Decode(line.mid(prefix.size()));
    return QString();
}

void TSentNotes::Save(const QString &orderDir, const QString &note)
{
    if (orderDir.isEmpty())
        return;
    zvp::SettingsStore store;
    if (!store.open())
        return;
    const QString prefix = Encode(orderDir) + QLatin1Char('\t');
    QStringList lines = ReadNotes(store);
    const QString line = prefix + Encode(note);
    // The same note already in last place needs neither a new text nor a new position, so the
    // store is not written.
    if (!lines.isEmpty() && lines.last() == line)
        return;
    // Removing the old line before appending keeps one line per order and moves the order to the
    // newest end; an empty note only removes.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(prefix); }),
                lines.end());
    if (!note.isEmpty())
        lines << line;
    while (lines.size() > MaxOrders)
        lines.removeFirst();
    store.writeString(NotesValueName, lines.join(QLatin1Char('\n')));
    store.close();
}
