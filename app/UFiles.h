#pragma once

// The main window's view of the order's file list: its rows (each owns its entry), the one way
// into it (AddFileToList, by the order's rules) and the list file read into it.

#include "order/Order.h"

#include <QHash>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

// The record of one list entry. Size is the file's size when it was added (the list's limits keep
// it and every sum of sizes within 32 bits).
struct TFileEntry
{
    qint32 Size = 0;
    TFileState State = stPrepared;
};

// Columns of the list.
enum TFileColumn { colName = 0, colSize = 1, colState = 2 };

// A row of the list. It owns its entry; the caption (column 0) is the file's full path.
class TFileItem : public QTreeWidgetItem
{
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 1;

    TFileItem(const QString &path, const TFileEntry &entry);
    ~TFileItem() override;

    TFileEntry &entry() { return m_entry; }
    const TFileEntry &entry() const { return m_entry; }
    QString path() const { return text(colName); }

    // Sorts by the list's sort column: 0 the path (A-Z folded), 1 the size, otherwise the state.
    bool operator<(const QTreeWidgetItem &other) const override;

private:
    TFileEntry m_entry;
};

// The entry of a list row; null for a row that is not a file entry.
TFileEntry *FileEntryOf(QTreeWidgetItem *item);
const TFileEntry *FileEntryOf(const QTreeWidgetItem *item);

// Sets an entry's state and the matching status text.
void SetFileState(QTreeWidgetItem *item, TFileState state);

// The main window's list view. It keeps an index of the captions so that the duplicate test
// does not scan the whole list for every file of a large batch, and it announces every row that
// leaves it, whatever removes it (deleting the row, clearing the list, taking the row out).
class TFileList : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TFileList(QWidget *parent = nullptr);
    ~TFileList() override;

    // True when some row's caption equals `path` with the letters a-z folded.
    bool containsPath(const QString &path) const;

Q_SIGNALS:
    // A row is leaving the list; it is still complete when this is emitted.
    void itemDeleting(QTreeWidgetItem *item);
    // Local files or folders were dropped on the list, in the order the drag gave them.
    void filesDropped(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class TFileItem;
    void rowsLeaving(int first, int last);
    void allRowsLeaving();
    void itemLeaving(QTreeWidgetItem *item);
    void rowsArrived(int first, int last);
    void rebuildIndex();

    QHash<QString, int> m_paths; // folded caption -> number of rows with it
};

// True if a row's caption equals `path` (cleaned), ignoring the case of the letters A-Z only.
bool IsFileOnList(QTreeWidget *list, const QString &path);

// Checks `path` by the order's rules (CheckFileForList) and appends it (cleaned) to the list with
// `state`, adding its size to `total`. A refusal with a reason shows an error box; a path that does not
// exist is refused silently. A refusal changes neither the list nor `total`.
bool AddFileToList(QTreeWidget *list, const QString &path, TFileState state, qint32 &total);

// The list's entries, in its order.
QList<TOrderEntry> EntriesOfList(const QTreeWidget *list);

// Writes the list file: line 1 the order directory name, then "path" and the state digit per
// row. The old file is replaced only by a completely written new one. Shows the error box and
// returns false on failure.
bool WriteListFile(QTreeWidget *list, const QString &fileName, const QString &orderDirName);

// Appends the entries of a list file through AddFileToList and returns the sum of their sizes.
// `orderDirName` takes the name of line 1 when that is a plain directory name. Any failure ends
// the reading with an error box; the entries added before it stay.
qint32 ReadListFile(QTreeWidget *list, const QString &fileName, QString &orderDirName);
