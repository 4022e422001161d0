#pragma once

// The order's file list: its entries, the one way into it (AddFileToList) and the list file.

#include <QHash>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <stdexcept>

// Transfer state of a list entry. The values are stored in list files as digits.
enum TFileState : quint8 {
    stPrepared = 0,   // ready to send
    stInTransfer = 1, // sending started and not finished
    stSent = 2,       // sent completely
    stSkipped = 3,    // left out by the user during a send
};

// Status texts of the "Stan" column, indexed by TFileState.
extern const QString FileStateText[4];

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

// Whole bytes grouped with the locale's thousands separator, no decimals, no unit.
QString FormatSize(qint64 bytes);

// The path with the letters a-z in upper case and every other character as it is: the
// comparison of paths that the list uses for duplicates and for sorting.
QString FoldAsciiCase(const QString &path);

// The file-name part of a path: what follows the last separator.
QString FileNamePart(const QString &path);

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

// Raised inside AddFileToList to refuse a file; the text is shown to the user.
class EFileException : public std::runtime_error
{
public:
    explicit EFileException(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Limits of the list: one file, and all files together.
constexpr qint64 MaxFileSize = 1048576000;  // 1000 MB
constexpr qint64 MaxTotalSize = 2097152000; // 2000 MB

// Why `path` cannot be sent as a file because of what it is (a folder, a device, a pipe, a
// socket); empty for a regular file or a link to one.
QString NotRegularFileText(const QString &path);
// The refusals of the list's limits, naming the file; `cause`, when given, is a line before the
// limit.
QString FileSizeLimitText(const QString &path, const QString &cause = QString());
QString TotalSizeLimitText(const QString &path, const QString &cause = QString());

// The path as the list holds it: "." and ".." parts and doubled separators taken out, so that
// one file spelled two ways is one entry.
QString CleanListPath(const QString &path);

// True if a row's caption equals `path` (cleaned), ignoring the case of the letters A-Z only.
bool IsFileOnList(QTreeWidget *list, const QString &path);

// Checks `path` and appends it (cleaned) to the list with `state`, adding its size to `total`.
// Only regular files are taken. A refusal with a reason shows an error box; a path that does not
// exist is refused silently. A refusal changes neither the list nor `total`.
bool AddFileToList(QTreeWidget *list, const QString &path, TFileState state, qint32 &total);

// Writes the list file: line 1 the order directory name, then "path" and the state digit per
// row. The old file is replaced only by a completely written new one. Shows the error box and
// returns false on failure.
bool WriteListFile(QTreeWidget *list, const QString &fileName, const QString &orderDirName);

// Appends the entries of a list file through AddFileToList and returns the sum of their sizes.
// `orderDirName` takes the name of line 1 when that is a plain directory name. Any failure ends
// the reading with an error box; the entries added before it stay.
qint32 ReadListFile(QTreeWidget *list, const QString &fileName, QString &orderDirName);
