#include "order/Order.h"

#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

// The position of each text is the numeric value of its TFileState, so the two must keep the same
// order.
const QString FileStateText[4] = {
    QStringLiteral("Przygotowany"),
    QStringLiteral("Trwa transmisja"),
    QStringLiteral("Przesłany"),
    QStringLiteral("Pominięty"),
};

namespace {

inline char16_t foldAscii(char16_t c)
{
    // One code unit becomes one code unit, so lengths never change. Letters outside a-z, such as
    // "ą", stay distinct from their capitals.
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

QString limitText(const QString &path, const QString &cause, const QString &rule, qint64 limit)
{
    QString text = path + QStringLiteral(":\r\n");
    if (!cause.isEmpty())
        text += cause + QStringLiteral("\r\n");
    // The division is whole: 1048576000 / 1048576 gives "1000MB".
    return text + rule + QString::number(limit / 1048576) + QStringLiteral("MB");
}

} // namespace

// ---- the order ------------------------------------------------------------------------------

qint64 TOrder::TotalSize() const
{
    qint64 sum = 0;
    for (const TOrderEntry &e : Entries)
        sum += e.Size;
    return sum;
}

bool TOrder::Contains(const QString &path) const
{
    const QString key = ListPathKey(path);
    for (const TOrderEntry &e : Entries)
        if (FoldAsciiCase(e.Path) == key) // entries hold cleaned paths
            return true;
    return false;
}

QString TOrder::NameHolder(const QString &path) const
{
    const QString key = ServerNameKey(path);
    for (const TOrderEntry &e : Entries)
        if (ServerNameKey(e.Path) == key)
            return e.Path;
    return QString();
}

bool TOrder::Add(const QString &path, TFileState state, QString *refusal)
{
    QString why;
    const std::optional<TOrderEntry> entry = CheckFileForList(
        path, state, TotalSize(), [this](const QString &p) { return Contains(p); },
        [this](const QString &p) { return NameHolder(p); }, why);
    if (refusal)
        *refusal = why;
    if (!entry)
        return false;
    Entries.append(*entry);
    return true;
}

// ---- the index of a list ----------------------------------------------------------------------

void TEntryIndex::Add(const QString &path)
{
    ++m_paths[ListPathKey(path)];
    m_names.insert(ServerNameKey(path), path);
}

void TEntryIndex::Remove(const QString &path)
{
    const auto it = m_paths.find(ListPathKey(path));
    if (it != m_paths.end() && --it.value() <= 0)
        m_paths.erase(it);
    const auto name = m_names.find(ServerNameKey(path));
    if (name != m_names.end() && name.value() == path)
        m_names.erase(name);
}

void TEntryIndex::Clear()
{
    m_paths.clear();
    m_names.clear();
}

std::optional<TOrderEntry> CheckFileForList(const QString &givenPath, TFileState state, qint64 total,
                                            const std::function<bool(const QString &)> &isOnList,
                                            const std::function<QString(const QString &)> &nameHolder,
                                            QString &refusal)
{
    refusal.clear();
    if (quint8(state) > quint8(stSkipped))
        return std::nullopt;
    const QString path = CleanListPath(givenPath);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    // A folder is not expanded, a device may read without end, and opening a pipe waits for a
    // writer: only regular files (or links to them) can be sent.
    refusal = NotRegularFileText(path);
    if (!refusal.isEmpty())
        return std::nullopt;
    const qint64 size = info.size();

    if (isOnList(path)) {
        refusal = path + QStringLiteral(":\r\nPlik jest już na liście do wysłania");
        return std::nullopt;
    }
    // The order's manifest and end marker on the server carry these names.
    const QString fileName = FileNamePart(path);
    const QString name = FoldAsciiCase(fileName);
    if (name == QLatin1String("START.TXT") || name == QLatin1String("KONIEC.TXT")) {
        refusal = QStringLiteral("Nie można wysyłać plików o nazwach START.TXT i KONIEC.TXT\r\n"
                                 "To są nazwy zastrzeżone dla programu");
        return std::nullopt;
    }
    // A server with Windows path rules reads "..\x.pdf" as a path out of the order's directory.
    if (fileName.contains(u'\\')) {
        refusal = path + QStringLiteral(":\r\nNie można wysyłać plików, których nazwa zawiera znak \\\r\n"
                                        "Serwer drukarni mógłby odczytać taką nazwę jako ścieżkę");
        return std::nullopt;
    }
    // Two folders of one job often hold files of one name ("okladka.pdf" in each); in the order
    // directory they would be one file, the second stored over the first, and a server with
    // Windows rules takes "Plakat.pdf" and "plakat.pdf" for one name too.
    if (nameHolder) {
        const QString holder = nameHolder(path);
        if (!holder.isEmpty()) {
            refusal = SameServerNameText(path, holder);
            return std::nullopt;
        }
    }
    if (size > MaxFileSize) {
        refusal = FileSizeLimitText(path);
        return std::nullopt;
    }
    if (total + size > MaxTotalSize) {
        refusal = TotalSizeLimitText(path);
        return std::nullopt;
    }
    TOrderEntry entry;
    entry.Path = path;
    entry.Size = qint32(size);
    entry.State = state;
    return entry;
}

// ---- paths and texts ------------------------------------------------------------------------

const QLocale &PolishLocale()
{
    static const QLocale polish(QLocale::Polish, QLocale::Poland);
    return polish;
}

QString FormatSize(qint64 bytes)
{
    // Every three digits, as the size column always showed them (the locale's own rules may
    // leave a four-digit group, which lines up badly in a column of sizes), with the Polish
    // separator (a no-break space) whatever the system's locale: the program, its start.txt and
    // its command line speak Polish, also where cron starts it with no LANG at all.
    const QLocale &locale = PolishLocale();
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
    // The non-const data() detaches the copy, so writing through the pointer leaves the caller's
    // string unchanged.
    char16_t *p = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = 0, n = folded.size(); i < n; ++i)
        p[i] = foldAscii(p[i]);
    return folded;
}

QString ListPathKey(const QString &path)
{
    return FoldAsciiCase(CleanListPath(path));
}

bool FoldedLess(const QString &a, const QString &b)
{
    const qsizetype n = qMin(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        // Folds in place of building two folded strings, as sorting calls for many comparisons.
        // Folding upwards puts letters before "_": "a" counts as 0x41, "_" is 0x5F.
        const char16_t ca = foldAscii(pa[i]);
        const char16_t cb = foldAscii(pb[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

QString FileNamePart(const QString &path)
{
#ifdef Q_OS_WIN
    const qsizetype cut = qMax(qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')),
                               path.lastIndexOf(u':'));
#else
    const qsizetype cut = path.lastIndexOf(u'/');
#endif
    // Without a separator cut is -1, so the whole path is the name; a path ending in one gives an
    // empty name.
    return path.mid(cut + 1);
}

QString ServerNameKey(const QString &path)
{
    return ServerNameKey(path, zvp::CodePage::ansi());
}

QString ServerNameKey(const QString &path, const zvp::CodePage &page)
{
    return page.decode(page.encode(FileNamePart(path))).toCaseFolded();
}

QString SameServerNameText(const QString &path, const QString &holder)
{
    return path + QStringLiteral(":\r\nNa liście jest już plik o tej samej nazwie:\r\n") + holder
           + QStringLiteral("\r\nNa serwerze drukarni oba pliki miałyby jedną nazwę (serwer nie rozróżnia "
                            "wielkich i małych liter), więc jeden zastąpiłby drugi.\r\nJeśli to różne pliki, "
                            "proszę zmienić nazwę jednego z nich (np. dopisać do niej nazwę folderu) "
                            "i dodać go ponownie.");
}

QString CleanListPath(const QString &path)
{
    // The cleaning works on the text alone: "a/./b//c.pdf" becomes "a/b/c.pdf", while links are
    // not resolved.
    return path.isEmpty() ? path : QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString NotRegularFileText(const QString &path)
{
    const QFileInfo info(path);
    // isFile follows links. A path that does not exist would fall through to the last text, so
    // callers test for existence first.
    if (info.isFile())
        return QString();
    if (info.isDir())
        return path + QStringLiteral(":\r\nTo jest folder, a nie plik.\r\nDo listy można dodawać tylko pliki");
    return path + QStringLiteral(":\r\nTo nie jest zwykły plik, lecz urządzenie, potok lub gniazdo.\r\n"
                                 "Do listy można dodawać tylko pliki");
}

QString FileSizeLimitText(const QString &path, const QString &cause)
{
    return limitText(path, cause, QStringLiteral("Wielkość pliku nie może przekraczać "), MaxFileSize);
}

QString TotalSizeLimitText(const QString &path, const QString &cause)
{
    return limitText(path, cause, QStringLiteral("Wielkość wszystkich plików nie może przekraczać "),
                     MaxTotalSize);
}
