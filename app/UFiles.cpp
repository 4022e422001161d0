#include "app/UFiles.h"

#include "platform/MessageBoxes.h"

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

const QString FileStateText[4] = {
    QStringLiteral("Przygotowany"),
    QStringLiteral("Trwa transmisja"),
    QStringLiteral("Przesłany"),
    QStringLiteral("Pominięty"),
};

namespace {

inline char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

// Code unit by code unit with a-z folded; a prefix is smaller than the longer string.
bool foldedLess(const QString &a, const QString &b)
{
    const qsizetype n = qMin(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = foldAscii(pa[i]);
        const char16_t cb = foldAscii(pb[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// The list's grid: a thin line under and to the right of every cell, as in a report view.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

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

bool TFileItem::operator<(const QTreeWidgetItem &other) const
{
    const TFileEntry *b = FileEntryOf(&other);
    if (!b)
        return QTreeWidgetItem::operator<(other);
    const QTreeWidget *view = treeWidget();
    const int column = view ? view->sortColumn() : colName;
    switch (column) {
    case colName:
        return foldedLess(text(colName), other.text(colName));
    case colSize:
        return m_entry.Size < b->Size;
    default:
        return quint8(m_entry.State) < quint8(b->State);
    }
}

TFileEntry *FileEntryOf(QTreeWidgetItem *item)
{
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

QString FormatSize(qint64 bytes)
{
    // Every three digits, as the size column always showed them (the locale's own rules may
    // leave a four-digit group, which lines up badly in a column of sizes).
    const QLocale locale = QLocale::system();
    const QString digits = QString::number(bytes < 0 ? -quint64(bytes) : quint64(bytes));
    QString text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += locale.groupSeparator();
        text += digits.at(i);
    }
    return bytes < 0 ? locale.negativeSign() + text : text;
}

QString FoldAsciiCase(const QString &path)
{
    QString folded = path;
    char16_t *p = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = 0, n = folded.size(); i < n; ++i)
        p[i] = foldAscii(p[i]);
    return folded;
}

QString FileNamePart(const QString &path)
{
#ifdef Q_OS_WIN
    const qsizetype cut = qMax(qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')),
                               path.lastIndexOf(u':'));
#else
    const qsizetype cut = path.lastIndexOf(u'/');
#endif
    return path.mid(cut + 1);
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

void TFileList::rebuildIndex()
{
    m_paths.clear();
    rowsArrived(0, topLevelItemCount() - 1);
}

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

void TFileList::allRowsLeaving()
{
    for (int row = 0, n = topLevelItemCount(); row < n; ++row)
        Q_EMIT itemDeleting(topLevelItem(row));
    m_paths.clear();
}

void TFileList::itemLeaving(QTreeWidgetItem *item)
{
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

EFileException::EFileException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QString NotRegularFileText(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return QString();
    if (info.isDir())
        return path + QStringLiteral(":\r\nTo jest folder, a nie plik.\r\nDo listy można dodawać tylko pliki");
    return path + QStringLiteral(":\r\nTo nie jest zwykły plik, lecz urządzenie, potok lub gniazdo.\r\n"
                                 "Do listy można dodawać tylko pliki");
}

namespace {
QString limitText(const QString &path, const QString &cause, const QString &rule, qint64 limit)
{
    QString text = path + QStringLiteral(":\r\n");
    if (!cause.isEmpty())
        text += cause + QStringLiteral("\r\n");
    return text + rule + QString::number(limit / 1048576) + QStringLiteral("MB");
}
} // namespace

QString FileSizeLimitText(const QString &path, const QString &cause)
{
    return limitText(path, cause, QStringLiteral("Wielkość pliku nie może przekraczać "), MaxFileSize);
}

QString TotalSizeLimitText(const QString &path, const QString &cause)
{
    return limitText(path, cause, QStringLiteral("Wielkość wszystkich plików nie może przekraczać "),
                     MaxTotalSize);
}

QString CleanListPath(const QString &path)
{
    return path.isEmpty() ? path : QDir::toNativeSeparators(QDir::cleanPath(path));
}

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

bool AddFileToList(QTreeWidget *list, const QString &givenPath, TFileState state, qint32 &total)
{
    if (!list || quint8(state) > quint8(stSkipped))
        return false;
    try {
        const QString path = CleanListPath(givenPath);
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists())
            return false;
        // A folder is not expanded, a device may read without end, and opening a pipe waits
        // for a writer: only regular files (or links to them) can be sent.
        const QString notAFile = NotRegularFileText(path);
        if (!notAFile.isEmpty())
            throw EFileException(notAFile);
        const qint64 size = info.size();

        if (IsFileOnList(list, path))
            throw EFileException(path + QStringLiteral(":\r\nPlik jest już na liście do wysłania"));

        // The order's manifest and end marker on the server carry these names.
        const QString fileName = FileNamePart(path);
        const QString name = FoldAsciiCase(fileName);
        if (name == QLatin1String("START.TXT") || name == QLatin1String("KONIEC.TXT"))
            throw EFileException(QStringLiteral(
                "Nie można wysyłać plików o nazwach START.TXT i KONIEC.TXT\r\n"
                "To są nazwy zastrzeżone dla programu"));
        // A server with Windows path rules reads "..\x.pdf" as a path out of the order's
        // directory.
        if (fileName.contains(u'\\'))
            throw EFileException(path + QStringLiteral(
                ":\r\nNie można wysyłać plików, których nazwa zawiera znak \\\r\n"
                "Serwer drukarni mógłby odczytać taką nazwę jako ścieżkę"));

        if (size > MaxFileSize)
            throw EFileException(FileSizeLimitText(path));

        if (qint64(total) + size > MaxTotalSize)
            throw EFileException(TotalSizeLimitText(path));

        TFileEntry entry;
        entry.Size = qint32(size);
        entry.State = state;
        list->addTopLevelItem(new TFileItem(path, entry));
        total += entry.Size;
        return true;
    } catch (const EFileException &e) {
        zvp::ShowErrorBox(list->window(), e.message());
        return false;
    } catch (const std::exception &) {
        return false;
    }
}
