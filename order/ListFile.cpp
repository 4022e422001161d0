// The list file (*.zvk, "Zestaw plików"): line 1 the order directory name, then one line per
// entry: the path in double quotes, a blank and the state digit. Text in the ANSI code page with
// CR LF line ends and no byte-order mark; a list whose paths the code page cannot hold is written
// in UTF-8 with a byte-order mark instead, so that no path comes back as '?'.

#include "order/ListFile.h"

#include "order/OrderManifest.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <optional>

namespace {

const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

QChar stateDigit(TFileState state)
{
    // A skipped file is offered again when the list is loaded.
    switch (state) {
    case stInTransfer:
        return u'1';
    case stSent:
        return u'2';
    default:
        return u'0';
    }
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// Whole number: optional sign and decimal digits, or hexadecimal after "$", "x" or "0x".
std::optional<qint64> parseNumber(QStringView text)
{
    // Blanks and control characters around the number do not count.
    while (!text.isEmpty() && text.front().unicode() <= 0x20)
        text = text.mid(1);
    while (!text.isEmpty() && text.back().unicode() <= 0x20)
        text.chop(1);

    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X')) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const int digit = c.isDigit() && c.unicode() < 0x80 ? c.unicode() - u'0'
                          : base == 16 && c.unicode() >= u'a' && c.unicode() <= u'f' ? c.unicode() - u'a' + 10
                          : base == 16 && c.unicode() >= u'A' && c.unicode() <= u'F' ? c.unicode() - u'A' + 10
                                                                                      : -1;
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL) // beyond any 32-bit number
            return std::nullopt;
    }
    return negative ? -value : value;
}

// Longest line the reader takes: far beyond any path a system allows, so a longer one is damage
// (and a file without line ends is not read into memory whole).
constexpr qint64 MaxLineBytes = 65536;
// Line 1 of a list file is empty or a name the program gives order directories: the date and
// time of sending, and "_1", "_2", ... when that name was taken. Anything else is not a list
// file of the program (a PDF would make "%PDF-1.7" the order directory).
bool isOrderDirName(const QString &name)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}(_[1-9][0-9]{0,8})?$"));
    return name.isEmpty() || form.match(name).hasMatch();
}

class ListFileReader
{
public:
    explicit ListFileReader(QFile &file) : m_file(file) {}

    bool open()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray head = m_file.peek(Utf8Bom.size());
        m_utf8 = head == Utf8Bom;
        if (m_utf8)
            m_file.skip(Utf8Bom.size());
        return m_file.error() == QFileDevice::NoError;
    }

    bool atEnd() const { return m_file.atEnd(); }

    // The next line without its line end; nullopt on a read error or a line too long.
    std::optional<QString> readLine()
    {
        QByteArray bytes = m_file.readLine(MaxLineBytes + 3);
        if (m_file.error() != QFileDevice::NoError)
            return std::nullopt;
        if (!bytes.endsWith('\n') && !m_file.atEnd())
            return std::nullopt;
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        return m_utf8 ? QString::fromUtf8(bytes) : zvp::CodePage::ansi().decode(bytes);
    }

private:
    QFile &m_file;
    bool m_utf8 = false;
};

} // namespace

QString ListFileWriteErrorText()
{
    return QStringLiteral("Wystąpiły błędy podczas zapisu do pliku");
}

QString ListFileReadErrorText()
{
    return QStringLiteral("Wystąpiły błędy podczas odczytu pliku");
}

QString ListFileNotWrittenText(const QString &listFile, const QString &reason, const QString &orderSentWhole)
{
    const QString file = QDir::toNativeSeparators(listFile);
    if (orderSentWhole.isEmpty())
        return ListFileWriteErrorText() + QStringLiteral("\r\n") + file + QStringLiteral(":\r\n") + reason;
    return QStringLiteral("Zlecenie %1 zostało wysłane w całości, ale nie można zapisać pliku zestawu %2: %3.\r\n"
                          "Tego zestawu nie należy wysyłać ponownie, dopóki plik nie zostanie poprawiony (w "
                          "pierwszym wierszu nazwa zlecenia %1, wszystkie pliki oznaczone jako przesłane): "
                          "drukarnia dostałaby to zlecenie drugi raz.")
        .arg(orderSentWhole, file, reason);
}

namespace {

// Writes `text` to `fileName` in the code page (or UTF-8 with a byte-order mark where the page
// cannot hold it). The old file is replaced only once the new one is completely on the disk.
bool WriteText(const QString &fileName, const QString &text, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // A read-only file is not replaced.
    const QFileInfo target(fileName);
    if (target.exists() && !target.isWritable())
        return fail(QStringLiteral("plik jest tylko do odczytu"));
    const zvp::CodePage &page = zvp::CodePage::ansi();
    const QByteArray bytes = page.canEncode(text) ? page.encode(text) : Utf8Bom + text.toUtf8();
    // Unbuffered, so that a short write (a full disk) is seen here: a buffered file device drops
    // the unwritten rest when it is flushed and the save would be committed truncated.
    QSaveFile file(fileName);
    // In a folder where no new file can be made (the temporary file beside the list), the file
    // itself is rewritten in place: it may then be left incomplete on a failure.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("nie można utworzyć pliku (brak uprawnień do folderu albo folder nie istnieje)"));
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("zapis się nie powiódł (np. brak miejsca na dysku)"));
    return true;
}

// Reads a small text file written by WriteText; nullopt when it cannot be read.
std::optional<QString> ReadText(const QString &fileName, qint64 maxBytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (bytes.startsWith(Utf8Bom))
        return QString::fromUtf8(bytes.mid(Utf8Bom.size()));
    return zvp::CodePage::ansi().decode(bytes);
}

// A note longer than this is not a note (the field would take it, start.txt would carry it).
constexpr qint64 MaxNoteBytes = 1048576;

} // namespace

bool WriteListFile(const QList<TOrderEntry> &entries, const QString &fileName, const QString &orderDirName,
                   QString *reason)
{
    QString text = orderDirName + QStringLiteral("\r\n");
    bool fits = !hasLineBreak(orderDirName);
    for (qsizetype row = 0, n = entries.size(); row < n && fits; ++row) {
        const QString &path = entries[row].Path;
        // A line break cannot be stored in a line of the file.
        fits = !hasLineBreak(path);
        text += u'"' + path + QStringLiteral("\" ") + stateDigit(entries[row].State) + QStringLiteral("\r\n");
    }
    if (!fits) {
        if (reason)
            *reason = QStringLiteral("nazwa pliku na liście zawiera znak końca wiersza");
        return false;
    }
    return WriteText(fileName, text, reason);
}

QString ListNoteFileName(const QString &listFile)
{
    return listFile + QStringLiteral(".txt");
}

bool WriteListNote(const QString &listFile, const QString &note, QString *reason)
{
    const QString fileName = ListNoteFileName(listFile);
    if (note.isEmpty()) {
        // An old note must not come back with the list whose note was cleared.
        if (!QFileInfo::exists(fileName) || QFile::remove(fileName))
            return true;
        if (reason)
            *reason = QStringLiteral("nie można usunąć dawnych uwag do zlecenia (%1)").arg(QDir::toNativeSeparators(fileName));
        return false;
    }
    return WriteText(fileName, NoteTextForManifest(note), reason);
}

QString ReadListNote(const QString &listFile)
{
    const std::optional<QString> text = ReadText(ListNoteFileName(listFile), MaxNoteBytes);
    if (!text)
        return QString();
    QString note = *text;
    note.replace(QStringLiteral("\r\n"), QString(QChar(QChar::ParagraphSeparator)));
    return note;
}

QString ReadListFile(const QString &fileName, QString &orderDirName,
                     const std::function<void(const QString &path, TFileState state)> &add)
{
    QFile file(fileName);
    ListFileReader reader(file);
    // A list that was not read whole does not continue any order: its entries go into a new
    // order directory, never into that of the list shown before.
    orderDirName.clear();
    const auto fail = [&](const QString &text = ListFileReadErrorText()) {
        orderDirName.clear();
        return text;
    };
    if (!reader.open())
        return fail();

    QString dirName;
    if (!reader.atEnd()) {
        const std::optional<QString> line = reader.readLine();
        if (!line)
            return fail();
        dirName = *line;
    }
    if (!isOrderDirName(dirName))
        return fail(ListFileReadErrorText() + QStringLiteral("\r\n") + QDir::toNativeSeparators(fileName)
                    + QStringLiteral(":\r\nTo nie jest zestaw plików (pierwszy wiersz nie jest nazwą zlecenia)"));
    orderDirName = dirName;

    while (!reader.atEnd()) {
        const std::optional<QString> read = reader.readLine();
        if (!read)
            return fail();
        const QString &line = *read;
        if (line.isEmpty() || line.front() != u'"')
            continue;
        // The state digit follows the last quote, so a path may hold quotes itself.
        const qsizetype close = line.lastIndexOf(u'"');
        if (close <= 0)
            continue;
        const QString path = line.mid(1, close - 1);
        const std::optional<qint64> state = parseNumber(QStringView(line).mid(close + 1));
        if (!state || *state < stPrepared || *state > stSkipped)
            return fail();
        add(path, TFileState(*state));
    }
    if (file.error() != QFileDevice::NoError)
        return fail();
    file.close();
    return QString();
}

QString LoadOrder(const QString &fileName, TOrder &order,
                  const std::function<void(const QString &text)> &refused)
{
    order = TOrder();
    QString dirName;
    const QString error = ReadListFile(fileName, dirName, [&](const QString &path, TFileState state) {
        QString refusal;
        if (!order.Add(path, state, &refusal) && !refusal.isEmpty())
            refused(refusal);
    });
    order.OrderDirName = dirName;
    return error;
}
