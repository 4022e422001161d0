// LIST has no standard form (RFC 959 leaves it to the server); what servers send is mostly the
// output of "ls -l" and, on Windows servers, that of "dir". Both are read by the position of
// their fields: a line is taken only when every field before the name is where and what it
// must be, so that no other number of the line (an all-digit owner or group, a day, a name
// beginning with digits) can pass for the size. MLSD (RFC 3659) is made for machines and is
// read by its facts.
#include "order/DirListing.h"

#include "platform/CodePage.h"

#include <QList>
#include <QStringDecoder>
#include <QStringView>

#include <optional>
#include <utility>

namespace {

using Listed = std::optional<std::pair<QString, qint64>>;

// A word of a line: a run of characters other than blanks and tabs, by its place in the line.
struct Word
{
    qsizetype begin;
    qsizetype end;
};

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The first `most` words of a line.
QList<Word> Words(QStringView line, int most)
{
    QList<Word> words;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && words.size() < most) {
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i == n)
            break;
        const qsizetype begin = i;
        while (i < n && !IsBlank(line[i]))
            ++i;
        words.append({begin, i});
    }
    return words;
}

bool AllDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// A number of at most `digits` digits (at least `least`) between `low` and `high`.
bool IsNumber(QStringView s, int least, int digits, int low, int high)
{
    if (s.size() < least || s.size() > digits || !AllDigits(s))
        return false;
    const int v = s.toInt();
    return v >= low && v <= high;
}

// A size: digits only (a sign or a separator makes it doubtful), and one that fits qint64.
std::optional<qint64> SizeValue(QStringView s)
{
    if (!AllDigits(s))
        return std::nullopt;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// The month of "ls -l" as FTP servers send it (the C locale's names, in any case).
bool IsMonth(QStringView s)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return false;
    for (const char *m : months) {
        if (s.compare(QLatin1String(m), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// "3:03" or "03:03", 24-hour.
bool IsClock(QStringView s)
{
    const qsizetype colon = s.indexOf(u':');
    return colon > 0 && IsNumber(s.left(colon), 1, 2, 0, 23) && IsNumber(s.mid(colon + 1), 2, 2, 0, 59);
}

// "2027-01-02".
bool IsIsoDate(QStringView s)
{
    return s.size() == 10 && s[4] == u'-' && s[7] == u'-' && IsNumber(s.left(4), 4, 4, 0, 9999)
        && IsNumber(s.mid(5, 2), 2, 2, 1, 12) && IsNumber(s.mid(8, 2), 2, 2, 1, 31);
}

// The date of a Unix line starting at word `at` ("Jan  2 03:03", "Dec 31  2026" or
// "2027-01-02 03:03"): the index of its last word, or -1.
int UnixDateEnd(QStringView line, const QList<Word> &w, int at)
{
    auto word = [&](int i) { return line.mid(w[i].begin, w[i].end - w[i].begin); };
    if (at + 2 < w.size() && IsMonth(word(at)) && IsNumber(word(at + 1), 1, 2, 1, 31)
        && (IsClock(word(at + 2)) || IsNumber(word(at + 2), 4, 4, 0, 9999)))
        return at + 2;
    if (at + 1 < w.size() && IsIsoDate(word(at)) && IsClock(word(at + 1)))
        return at + 1;
    return -1;
}

// The type and the permissions of a regular file: "-" and nine of "rwx-" and their special
// forms, then at most one mark (an ACL "+", extended attributes "@", a security context ".").
bool IsRegularFileMode(QStringView s)
{
    if (s.size() < 10 || s.size() > 11 || s[0] != u'-')
        return false;
    for (int i = 1; i < 10; ++i) {
        if (!QStringView(u"-rwxsStTlL").contains(s[i]))
            return false;
    }
    return s.size() == 10 || QStringView(u"+@.").contains(s[10]);
}

// The name after the word that ends at `end`: everything after the one blank that follows it.
std::optional<QString> NameAfter(QStringView line, qsizetype end)
{
    if (end + 1 >= line.size() || line[end] != u' ')
        return std::nullopt;
    return line.mid(end + 1).toString();
}

// "-rw-r--r--   1 owner    group        1234 Jan  2 03:03 name", or without the group. The
// owner and the group may be anything without a blank (digits too): they are found by the
// date, which comes as the fourth word (no group) or the fifth, right after the size. A line
// where the date fits neither place is not read.
Listed UnixEntry(QStringView line)
{
    const QList<Word> w = Words(line, 8);
    auto word = [&](int i) { return line.mid(w[i].begin, w[i].end - w[i].begin); };
    if (w.size() < 6 || !IsRegularFileMode(word(0)) || !AllDigits(word(1)))
        return std::nullopt;
    int dateAt = -1;
    int dateEnd = -1;
    for (int at : {4, 5}) {
        const int end = UnixDateEnd(line, w, at);
        if (end < 0)
            continue;
        if (dateAt >= 0)
            return std::nullopt; // two ways to read it: none is certain
        dateAt = at;
        dateEnd = end;
    }
    if (dateAt < 0)
        return std::nullopt;
    const std::optional<qint64> size = SizeValue(word(dateAt - 1));
    const std::optional<QString> name = NameAfter(line, w[dateEnd].end);
    if (!size || !name)
        return std::nullopt;
    return std::make_pair(*name, *size);
}

// "01-02-27  03:03AM              1234 name" (also "01-02-2027  15:03"); "<DIR>" in place of
// the size is a directory.
Listed DosEntry(QStringView line)
{
    const QList<Word> w = Words(line, 3);
    if (w.size() < 3)
        return std::nullopt;
    auto word = [&](int i) { return line.mid(w[i].begin, w[i].end - w[i].begin); };
    const QStringView date = word(0);
    if ((date.size() != 8 && date.size() != 10) || date[2] != u'-' || date[5] != u'-'
        || !IsNumber(date.left(2), 2, 2, 1, 12) || !IsNumber(date.mid(3, 2), 2, 2, 1, 31)
        || !AllDigits(date.mid(6)))
        return std::nullopt;
    QStringView time = word(1);
    int highestHour = 23;
    if (time.endsWith(u"AM", Qt::CaseInsensitive) || time.endsWith(u"PM", Qt::CaseInsensitive)) {
        time.chop(2);
        highestHour = 12;
    }
    const qsizetype colon = time.indexOf(u':');
    if (colon <= 0 || !IsNumber(time.left(colon), 1, 2, 0, highestHour) || !IsNumber(time.mid(colon + 1), 2, 2, 0, 59))
        return std::nullopt;
    const std::optional<qint64> size = SizeValue(word(2));
    const std::optional<QString> name = NameAfter(line, w[2].end);
    if (!size || !name)
        return std::nullopt;
    return std::make_pair(*name, *size);
}

Listed ListEntry(QStringView line)
{
    if (Listed entry = UnixEntry(line))
        return entry;
    return DosEntry(line);
}

// "type=file;size=1234;modify=20270102030300; name". RFC 3659: the facts, each ending in ";",
// then one blank and the name; fact names and the type's values are case-insensitive. A fact
// that comes twice, or a part without "=", makes the line doubtful.
Listed MlsdEntry(QStringView line)
{
    const qsizetype blank = line.indexOf(u' ');
    if (blank <= 0 || blank + 1 >= line.size())
        return std::nullopt;
    bool typeSeen = false;
    bool isFile = false;
    std::optional<qint64> size;
    bool sizeSeen = false;
    for (QStringView fact : line.left(blank).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = fact.indexOf(u'=');
        if (eq <= 0)
            return std::nullopt;
        const QStringView key = fact.left(eq);
        const QStringView value = fact.mid(eq + 1);
        if (key.compare(u"type", Qt::CaseInsensitive) == 0) {
            if (typeSeen)
                return std::nullopt;
            typeSeen = true;
            isFile = value.compare(u"file", Qt::CaseInsensitive) == 0;
        } else if (key.compare(u"size", Qt::CaseInsensitive) == 0) {
            if (sizeSeen)
                return std::nullopt;
            sizeSeen = true;
            size = SizeValue(value);
        }
    }
    if (!isFile || !size)
        return std::nullopt;
    return std::make_pair(line.mid(blank + 1).toString(), *size);
}

// Every line of the listing (CR LF or LF), in each of its readings, through `entry`.
template <typename Entry>
QHash<QString, qint64> FileSizes(const QByteArray &listing, const zvp::CodePage &page, Entry entry)
{
    QHash<QString, qint64> sizes;
    for (QByteArray raw : listing.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty())
            continue;
        QStringList readings{page.decode(raw)};
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString asUtf8 = utf8.decode(raw);
        if (!utf8.hasError() && asUtf8 != readings.first())
            readings << asUtf8;
        for (const QString &line : std::as_const(readings)) {
            if (const Listed listed = entry(QStringView(line)))
                sizes.insert(listed->first.toCaseFolded(), listed->second);
        }
    }
    return sizes;
}

} // namespace

QHash<QString, qint64> ListedFileSizes(const QByteArray &listing, const zvp::CodePage &page)
{
    return FileSizes(listing, page, ListEntry);
}

QHash<QString, qint64> MlsdFileSizes(const QByteArray &listing, const zvp::CodePage &page)
{
    return FileSizes(listing, page, MlsdEntry);
}
