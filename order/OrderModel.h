#pragma once

// The order as the windows show it: a table over the order's entries (name, size, state) that
// holds the one TOrder of the main window. The main window's list is a view of it, the list file
// is read into it and written from it, and the order it holds is the very one the sender works
// on while it is sent (the sender's changes come back through EntryChanged). It keeps an index
// of the entries' paths, so that the duplicate test of a large batch does not scan the whole
// list for every file. No windows: refusals are returned, not shown.

#include "order/Order.h"

#include <QAbstractTableModel>
#include <QHash>

class OrderModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, SizeColumn = 1, StateColumn = 2, ColumnCount = 3 };

    explicit OrderModel(QObject *parent = nullptr);

    // The order as it is now. Changes go through the calls below, so that the views and the
    // index follow.
    const TOrder &Value() const { return m_order; }
    int Count() const { return int(m_order.Entries.size()); }
    const TOrderEntry &Entry(int row) const { return m_order.Entries.at(row); }
    // The sum of the entries' sizes, as the "Razem" label shows it.
    qint64 TotalSize() const { return m_total; }

    // True when an entry's path equals `path` (cleaned) with the letters a-z folded.
    bool Contains(const QString &path) const;
    // Checks `path` by the list's rules (CheckFileForList) and appends it; false and the
    // refusal's text when it is refused (empty for a path that does not exist, which is refused
    // silently). A refusal changes nothing.
    bool Add(const QString &path, TFileState state, QString *refusal = nullptr);
    void Remove(int row);
    // No entries and no order directory: the next send makes a new order.
    void Clear();
    void SetState(int row, TFileState state);
    // "Zeruj stan": every entry is prepared again.
    void ResetStates();
    void setNote(const QString &note) { m_order.Note = note; }
    void setOrderDirName(const QString &name) { m_order.OrderDirName = name; }

    // The order handed to the sender, which changes its entries' states and sizes and its
    // directory in place and reports each changed entry to EntryChanged.
    TOrder &OrderToSend() { return m_order; }
    // Entry `row` changed in place (its state or size): the views and the total follow.
    void EntryChanged(int row);

    // Sorts the entries by `column`: the name in the folded order (FoldedLess), the size, the
    // state. Entries that compare equal keep their order, in both directions.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // TotalSize() changed.
    void totalChanged(qint64 total);

private:
    // The total moves by what entry `row` adds to it now.
    void Recount(int row);
    void SetTotal(qint64 total);

    TOrder m_order;
    qint64 m_total = 0;
    QList<qint64> m_counted; // each entry's size as the total counts it
    TEntryIndex m_index; // the entries by path and by server name
};
