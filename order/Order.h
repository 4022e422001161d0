#pragma once

// The order as data: its entries (path, size, state), the note and the order directory; the
// rules by which a file may join the list, and the list's limits. No windows: the main window
// shows an order, the sender sends one, and the command line loads and sends one alike.

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Transfer state of a list entry. The values are stored in list files as digits.
enum TFileState : quint8 {
    stPrepared = 0,   // ready to send
    stInTransfer = 1, // sending started and not finished
    stSent = 2,       // sent completely
    stSkipped = 3,    // left out by the user during a send
};

// Status texts of the "Stan" column, indexed by TFileState.
extern const QString FileStateText[4];

// One entry of the list. Size is the file's size when it was added, and as the sender counted it
// when the order was sent (a file may change in between); the list's limits keep it and every
// sum of sizes within 32 bits, and the sender writes no size that would break them.
struct TOrderEntry
{
    QString Path;
    qint32 Size = 0;
    TFileState State = stPrepared;
};

// An order: the entries in the list's order, the note as the note field holds it (its raw
// text), and the server directory of the order (empty: a new one is made when it is sent).
struct TOrder
{
    QList<TOrderEntry> Entries;
    QString Note;
    QString OrderDirName;

    // The sum of the entries' sizes.
    qint64 TotalSize() const;
    // True when an entry's path equals `path` (cleaned) with the letters a-z folded.
    bool Contains(const QString &path) const;
    // The path of the entry that goes to the server under the name of `path` (ServerNameKey),
    // or an empty text.
    QString NameHolder(const QString &path) const;
    // Checks `path` by the list's rules and appends it; false and the refusal's text when it is
    // refused (an empty text for a path that does not exist, which is refused silently).
    bool Add(const QString &path, TFileState state, QString *refusal = nullptr);
};

QString ListPathKey(const QString &path);

// The key by which the print shop's server tells the files of an order directory apart: the
// file-name part as the program's code page carries it (a character the page cannot hold becomes
// '?') with letter case folded, as a Windows server compares names. Two entries with one key
// would be one file on the server.
QString ServerNameKey(const QString &path);
namespace zvp { class CodePage; }
// The same in `page` (the session's code page, where it is known).
QString ServerNameKey(const QString &path, const zvp::CodePage &page);

// The entries of a list by path (ListPathKey) and by server name (ServerNameKey), so that the
// tests of a batch of thousands of files do not scan the list for every file.
class TEntryIndex
{
public:
    void Add(const QString &path);
    void Remove(const QString &path);
    void Clear();
    bool Contains(const QString &path) const { return m_paths.contains(ListPathKey(path)); }
    QString NameHolder(const QString &path) const { return m_names.value(ServerNameKey(path)); }

private:
    QHash<QString, int> m_paths;     // ListPathKey -> entries with it
    QHash<QString, QString> m_names; // ServerNameKey -> the entry's path
};

// Limits of the list: one file, and all files together.
constexpr qint64 MaxFileSize = 1048576000;  // 1000 MB
constexpr qint64 MaxTotalSize = 2097152000; // 2000 MB

// Checks `givenPath` for a list whose sizes add up to `total`, on which `isOnList` finds the
// paths already there and `nameHolder` the path of an entry with the same server name. Only
// regular files (or links to them) within the limits, not yet on the list, not named like the
// order's own files and not named like another entry on the server are taken. Returns the entry
// (its path cleaned); nullopt with the reason in `refusal` (empty when the path does not exist).
std::optional<TOrderEntry> CheckFileForList(const QString &givenPath, TFileState state, qint64 total,
                                            const std::function<bool(const QString &)> &isOnList,
                                            const std::function<QString(const QString &)> &nameHolder,
                                            QString &refusal);

// The refusal of `path`, whose name on the server is that of the entry `holder`.
QString SameServerNameText(const QString &path, const QString &holder);

// The locale of every figure and date the program shows, whatever the system's: Polish.
class QLocale;
const QLocale &PolishLocale();

// Whole bytes grouped by three with the Polish separator (a no-break space) whatever the
// system's locale, no decimals, no unit: "3 000 000".
QString FormatSize(qint64 bytes);

// The path with the letters a-z in upper case and every other character as it is: the
// comparison of paths that the list uses for duplicates and for sorting.
QString FoldAsciiCase(const QString &path);
// The key by which two spellings of a path are one entry of the list: the path cleaned
// (CleanListPath) and folded (FoldAsciiCase). The duplicate test compares these keys.
QString ListPathKey(const QString &path);
// Code unit by code unit with a-z folded; a prefix is smaller than the longer string.
bool FoldedLess(const QString &a, const QString &b);

// The file-name part of a path: what follows the last separator.
QString FileNamePart(const QString &path);

// The path as the list holds it: "." and ".." parts and doubled separators taken out, so that
// one file spelled two ways is one entry.
QString CleanListPath(const QString &path);

// Why `path` cannot be sent as a file because of what it is (a folder, a device, a pipe, a
// socket); empty for a regular file or a link to one.
QString NotRegularFileText(const QString &path);
// The refusals of the list's limits, naming the file; `cause`, when given, is a line before the
// limit.
QString FileSizeLimitText(const QString &path, const QString &cause = QString());
QString TotalSizeLimitText(const QString &path, const QString &cause = QString());
