/*
 * Keeps the rows of the order's file list and the view that shows them. AddFileToList has a path
 * checked, makes a TFileItem of the accepted entry and appends it; the model's signal then counts
 * its folded caption in TFileList's index, which IsFileOnList consults for the next path. A
 * leaving row lowers that count, and itemDeleting goes out while its text and entry can still be
 * read. EntriesOfList turns the rows back into plain entries.
 */
#include "app/UFiles.h"

#include "ui/MessageBoxes.h"

#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

namespace {

// The list's grid: a thin line under and to the right of every cell, as in a report view.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The cell goes first, so that its background cannot cover the lines.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

// Links that are not local files are skipped, so a mixed drag gives only its local part. An empty
// result makes the drag handlers refuse.
QStringList localPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

// ---- entries ---------------------------------------------------------------------------------

TFileItem::TFileItem(const QString &path, const TFileEntry &entry)
    : QTreeWidgetItem(Type), m_entry(entry)
{
    setText(colName, path);
    setText(colSize, FormatSize(entry.Size));
    setText(colState, FileStateText[entry.State]);
    setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
    setTextAlignment(colState, Qt::AlignCenter);
}

TFileItem::~TFileItem()
{
    // The base destructor takes the row out of the view; announce it while the entry still
    // exists. (Clearing the list detaches the rows first and announces them itself.)
    if (auto *list = qobject_cast<TFileList *>(treeWidget()))
        list->itemLeaving(this);
}

// Sizes compare as numbers, because as text "10" would come before "9". States compare by their
// enum value, not by the text shown. A row outside a view compares by path.
bool TFileItem::operator<(const QTreeWidgetItem &other) const
{
    const TFileEntry *b = FileEntryOf(&other);
    if (!b)
        return QTreeWidgetItem::operator<(other);
    const QTreeWidget *view = treeWidget();
    const int column = view ? view->sortColumn() : colName;
    switch (column) {
    case colName:
        return FoldedLess(text(colName), other.text(colName));
    case colSize:
        return m_entry.Size < b->Size;
    default:
        return quint8(m_entry.State) < quint8(b->State);
    }
}

TFileEntry *FileEntryOf(QTreeWidgetItem *item)
{
    // The cast gives null for a null row as well as for a row of another type, so callers need not
    // test first.
    auto *fileItem = dynamic_cast<TFileItem *>(item);
    return fileItem ? &fileItem->entry() : nullptr;
}

const TFileEntry *FileEntryOf(const QTreeWidgetItem *item)
{
    auto *fileItem = dynamic_cast<const TFileItem *>(item);
    return fileItem ? &fileItem->entry() : nullptr;
}

void SetFileState(QTreeWidgetItem *item, TFileState state)
{
    if (TFileEntry *entry = FileEntryOf(item)) {
        entry->State = state;
        item->setText(colState, FileStateText[state]);
    }
}

// ---- the list view -------------------------------------------------------------------------

TFileList::TFileList(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false); // sorted only when the user clicks a column header
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    setItemDelegate(new GridDelegate(this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);

    // Listening to the model catches rows however they come or go. Arrivals are counted after
    // insertion and departures before removal, since topLevelItem() must find the row both times.
    QAbstractItemModel *m = model();
    connect(m, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    rowsArrived(first, last);
            });
    connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    rowsLeaving(first, last);
            });
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, &TFileList::allRowsLeaving);
    // A caption changed in place (rare: the program sets it once) makes the index stale.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (column == colName && !item->parent())
            rebuildIndex();
    });
}

TFileList::~TFileList()
{
    // The rows are destroyed by the base class after this object is gone: stop listening.
    disconnect(model(), nullptr, this, nullptr);
    m_paths.clear();
}

bool TFileList::containsPath(const QString &path) const
{
    return m_paths.contains(FoldAsciiCase(path));
}

void TFileList::rowsArrived(int first, int last)
{
    for (int row = first; row <= last; ++row)
        if (QTreeWidgetItem *item = topLevelItem(row))
            ++m_paths[FoldAsciiCase(item->text(colName))];
}

// itemChanged does not tell the old caption, so its count cannot be lowered alone; everything is
// counted anew. For an empty list the range is 0 to -1 and the loop does not run.
void TFileList::rebuildIndex()
{
    m_paths.clear();
    rowsArrived(0, topLevelItemCount() - 1);
}

// The skip below prevents double counting: with two rows of one caption, deleting one would
// otherwise take the count from 2 to 0, and the remaining row would no longer be found as a
// duplicate.
void TFileList::rowsLeaving(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        QTreeWidgetItem *item = topLevelItem(row);
        if (!item)
            continue;
        // A file row whose own destructor is running has announced itself already.
        if (item->type() == TFileItem::Type && !dynamic_cast<TFileItem *>(item))
            continue;
        itemLeaving(item);
    }
}

// Slots of itemDeleting must not add or remove rows here: the row count is read once, before the
// loop. The index still holds all captions until the last signal has gone out.
void TFileList::allRowsLeaving()
{
    for (int row = 0, n = topLevelItemCount(); row < n; ++row)
        Q_EMIT itemDeleting(topLevelItem(row));
    m_paths.clear();
}

void TFileList::itemLeaving(QTreeWidgetItem *item)
{
    // A count that reaches zero is erased, because containsPath tests only whether the key is
    // there.
    const auto it = m_paths.find(FoldAsciiCase(item->text(colName)));
    if (it != m_paths.end() && --it.value() <= 0)
        m_paths.erase(it);
    Q_EMIT itemDeleting(item);
}

void TFileList::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TFileList::dragMoveEvent(QDragMoveEvent *event)
{
    // Each move is answered like the entry, without the base class, whose own rules for dropped
    // items would otherwise decide. The copy action tells the source that its files stay where
    // they are.
    if (!localPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TFileList::dropEvent(QDropEvent *event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    Q_EMIT filesDropped(paths);
}

// ---- adding ----------------------------------------------------------------------------------

bool IsFileOnList(QTreeWidget *list, const QString &path)
{
    if (auto *fileList = qobject_cast<TFileList *>(list))
        return fileList->containsPath(CleanListPath(path));
    const QString folded = FoldAsciiCase(CleanListPath(path));
    for (int row = 0, n = list->topLevelItemCount(); row < n; ++row)
        if (FoldAsciiCase(list->topLevelItem(row)->text(colName)) == folded)
            return true;
    return false;
}

// The total is both read and changed: the check gets the sum so far, then the new size is added.
// With 1000 on the list, a file of 200 makes it 1200, and the next path is checked against that.
bool AddFileToList(QTreeWidget *list, const QString &givenPath, TFileState state, qint32 &total)
{
    if (!list)
        return false;
    QString refusal;
    const std::optional<TOrderEntry> entry = CheckFileForList(
        givenPath, state, total, [list](const QString &path) { return IsFileOnList(list, path); }, refusal);
    if (!entry) {
        if (!refusal.isEmpty())
            zvp::ShowErrorBox(list->window(), refusal);
        return false;
    }
    TFileEntry fileEntry;
    fileEntry.Size = entry->Size;
    fileEntry.State = entry->State;
    // The list takes ownership of the row. Its caption is indexed before this call returns, so the
    // same path later in a batch is already found.
    list->addTopLevelItem(new TFileItem(entry->Path, fileEntry));
    total += fileEntry.Size;
    return true;
}

QList<TOrderEntry> EntriesOfList(const QTreeWidget *list)
{
    QList<TOrderEntry> entries;
    for (int row = 0, n = list->topLevelItemCount(); row < n; ++row) {
        const QTreeWidgetItem *item = list->topLevelItem(row);
        TOrderEntry entry;
        entry.Path = item->text(colName);
        if (const TFileEntry *e = FileEntryOf(item)) {
            entry.Size = e->Size;
            entry.State = e->State;
        }
        // A row without a file entry is appended too, with default size and state. Entry numbers
        // therefore equal row numbers, which SendList relies on when it sets a row's state by
        // index.
        entries.append(entry);
    }
    return entries;
}
