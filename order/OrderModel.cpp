/*
 * Keeps the order's entries as a Qt table and holds three things in step with them: the path
 * index, the size each entry last added to the total, and the total itself. A new file passes the
 * list's check, is appended, and is then counted through Recount and SetTotal, which signals a
 * changed total. Entries changed in place elsewhere join the same path through EntryChanged.
 * Sorting reorders the entries and their counted sizes together, while the index is addressed by
 * path and stays as it is.
 */
#include "order/OrderModel.h"

#include <algorithm>

namespace {

const QString HeaderText[OrderModel::ColumnCount] = {
    QStringLiteral("Nazwa pliku"),
    QStringLiteral("Rozmiar"),
    QStringLiteral("Stan"),
};

Qt::Alignment columnAlignment(int column)
{
    switch (column) {
    case OrderModel::SizeColumn: return Qt::AlignRight | Qt::AlignVCenter;
    case OrderModel::StateColumn: return Qt::AlignCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

OrderModel::OrderModel(QObject *parent) : QAbstractTableModel(parent) {}

// ---- the entries ---------------------------------------------------------------------------

bool OrderModel::Contains(const QString &path) const
{
    return m_index.Contains(path);
}

bool OrderModel::Add(const QString &path, TFileState state, QString *refusal)
{
    // Collected locally because the caller may pass no refusal pointer. The check sees the total
    // before this file is added.
    QString why;
    const std::optional<TOrderEntry> entry = CheckFileForList(
        path, state, m_total, [this](const QString &p) { return Contains(p); },
        [this](const QString &p) { return m_index.NameHolder(p); }, why);
    if (refusal)
        *refusal = why;
    if (!entry)
        return false;
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    m_order.Entries.append(*entry);
    // Counted as 0 at first, so that Recount adds the whole size: with a total of 500 and a file
    // of 200, 500 + 200 - 0 gives 700.
    m_counted.append(0);
    m_index.Add(entry->Path);
    endInsertRows();
    Recount(row);
    return true;
}

void OrderModel::Remove(int row)
{
    if (row < 0 || row >= Count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // The path is read from the entry, so the index must let go of it before the entry is removed.
    m_index.Remove(m_order.Entries.at(row).Path);
    m_order.Entries.removeAt(row);
    // What the total really contains for this row, which may differ from the entry's size if that
    // changed in place and was not yet reported.
    const qint64 counted = m_counted.takeAt(row);
    endRemoveRows();
    SetTotal(m_total - counted);
}

// The note stays; only the entries and the directory name go.
void OrderModel::Clear()
{
    beginResetModel();
    m_order.Entries.clear();
    m_order.OrderDirName.clear();
    m_index.Clear();
    m_counted.clear();
    endResetModel();
    SetTotal(0);
}

void OrderModel::SetState(int row, TFileState state)
{
    if (row < 0 || row >= Count())
        return;
    m_order.Entries[row].State = state;
    EntryChanged(row);
}

void OrderModel::ResetStates()
{
    for (TOrderEntry &entry : m_order.Entries)
        entry.State = stPrepared;
    // An empty list has no last row to name in the signal. Sizes are untouched, so nothing is
    // recounted.
    if (Count() > 0)
        Q_EMIT dataChanged(index(0, StateColumn), index(Count() - 1, StateColumn), {Qt::DisplayRole});
}

void OrderModel::EntryChanged(int row)
{
    if (row < 0 || row >= Count())
        return;
    Q_EMIT dataChanged(index(row, NameColumn), index(row, StateColumn), {Qt::DisplayRole});
    Recount(row);
}

// Replaces the entry's old share of the total without summing the list: a total of 1000 with a
// size grown from 100 to 150 becomes 1050.
void OrderModel::Recount(int row)
{
    const qint64 size = m_order.Entries.at(row).Size;
    const qint64 before = m_counted.at(row);
    m_counted[row] = size;
    SetTotal(m_total + size - before);
}

void OrderModel::SetTotal(qint64 total)
{
    if (total == m_total)
        return;
    m_total = total;
    Q_EMIT totalChanged(total);
}

// ---- sorting -------------------------------------------------------------------------------

void OrderModel::sort(int column, Qt::SortOrder order)
{
    const auto less = [column](const TOrderEntry &a, const TOrderEntry &b) {
        switch (column) {
        case NameColumn: return FoldedLess(a.Path, b.Path);
        case SizeColumn: return a.Size < b.Size;
        default: return quint8(a.State) < quint8(b.State);
        }
    };
    // Each entry's new place, so that the selection and the current row go with their entries.
    QList<int> rows(Count());
    for (int i = 0; i < Count(); ++i)
        rows[i] = i;
    const QList<TOrderEntry> &entries = m_order.Entries;
    // Descending swaps the arguments instead of reversing the result, so equal entries keep their
    // order: sizes A 5, B 5, C 9 give C, A, B.
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(entries[a], entries[b]); });
    else
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(entries[b], entries[a]); });

    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<TOrderEntry> sorted;
    sorted.reserve(Count());
    // The inverse of rows: if rows is {2, 0, 1}, old row 2 moves to 0, so newRowOf is {1, 2, 0}.
    QList<int> newRowOf(Count());
    QList<qint64> counted(Count());
    for (int i = 0; i < Count(); ++i) {
        sorted.append(entries[rows[i]]);
        counted[i] = m_counted[rows[i]];
        newRowOf[rows[i]] = i;
    }
    // Read only after layoutAboutToBeChanged, since views may create persistent indexes in answer
    // to it.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after.append(index(newRowOf[i.row()], i.column()));
    m_order.Entries = std::move(sorted);
    m_counted = std::move(counted);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- the table -----------------------------------------------------------------------------

int OrderModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a cell has no children.
    return parent.isValid() ? 0 : Count();
}

int OrderModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OrderModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    const TOrderEntry &entry = m_order.Entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn: return entry.Path;
        case SizeColumn: return FormatSize(entry.Size);
        case StateColumn: return FileStateText[entry.State];
        default: return {};
        }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(columnAlignment(index.column()));
    default:
        return {};
    }
}

QVariant OrderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header gets nothing, so rows carry no numbers.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return HeaderText[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columnAlignment(section));
    return {};
}
