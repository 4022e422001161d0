/*
 * Converts between the program's UTF-16 strings and bytes in one code page. A requested name or
 * number is first reduced to one spelling, from which two lookup tables are built, one for each
 * direction. UTF-8 has no tables and goes through Qt's own conversion instead. Copies of a page
 * share its tables, which don't change once built. The page chosen in the deployment settings is
 * kept in a static and rebuilt when that setting changes.
 */
#include "platform/CodePage.h"

#include "platform/Deployment.h"

#include <QHash>
#include <QStringDecoder>

namespace zvp {

struct CodePage::Tables
{
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, uchar> fromUnicode;
};

namespace {

struct KnownPage
{
    quint32 number;
    const char *name;
};

// Windows code page numbers and the names ICU knows them by.
constexpr KnownPage knownPages[] = {
    {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"},
    {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"},
    {28591, "iso-8859-1"},  {28592, "iso-8859-2"},  {28605, "iso-8859-15"},
    {852, "ibm852"},        {437, "ibm437"},        {20866, "koi8-r"},
};

// Brings the accepted spellings to one: " CP1250 " and "1250" both give "windows-1250", and "852"
// gives "ibm852".
QString canonicalName(QString name)
{
    name = name.trimmed().toLower();
    if (name.startsWith(QLatin1String("cp")) && name.size() > 2 && name.at(2).isDigit())
        name = QStringLiteral("windows-") + name.mid(2);
    bool isNumber = false;
    const uint n = name.toUInt(&isNumber);
    if (isNumber) {
        for (const auto &k : knownPages)
            if (k.number == n)
                return QString::fromLatin1(k.name);
        if (n == 65001)
            return QStringLiteral("utf-8");
        // A number outside the list is only a guess here; buildTables decides whether such a page
        // exists.
        return QStringLiteral("windows-%1").arg(n);
    }
    if (name == QLatin1String("utf8"))
        return QStringLiteral("utf-8");
    return name;
}

std::shared_ptr<const CodePage::Tables> buildTables(const QString &name, bool *ok)
{
    // Stateless, so that no byte's result depends on the bytes decoded before it.
    QStringDecoder decoder(name.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    *ok = decoder.isValid();
    if (!*ok)
        return nullptr;
    auto t = std::make_shared<CodePage::Tables>();
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString s = decoder.decode(QByteArrayView(&byte, 1));
        // A byte that the page leaves unassigned decodes to U+FFFD or nothing; it stays
        // unmapped on the way out so that U+FFFD is never written as that byte.
        const char16_t u = (s.size() == 1) ? s.at(0).unicode() : char16_t(0xFFFD);
        t->toUnicode[b] = u;
        // When two bytes decode to the same character, the lower byte is the one written.
        if (u != 0xFFFD && !t->fromUnicode.contains(u))
            t->fromUnicode.insert(u, uchar(b));
    }
    // A multi-byte page would have decoded lead bytes to nothing: refuse it.
    for (int b = 0; b < 0x80; ++b)
        if (t->toUnicode[b] != char16_t(b)) {
            *ok = false;
            // Bytes 0x00 to 0x7F must decode to themselves, so a page that isn't a superset of
            // ASCII ends here too.
            return nullptr;
        }
    return t;
}

} // namespace

CodePage CodePage::fromName(const QString &requested)
{
    CodePage cp;
    cp.m_name = canonicalName(requested);
    if (cp.m_name == QLatin1String("utf-8")) {
        cp.m_utf8 = true;
        cp.m_number = 65001;
        return cp;
    }
    bool ok = false;
    cp.m_tables = buildTables(cp.m_name, &ok);
    if (!ok) {
        // The name changes with the tables, so name() and number() tell the page in use, not the
        // one asked for.
        cp.m_name = QStringLiteral("windows-1250");
        cp.m_tables = buildTables(cp.m_name, &ok);
    }
    for (const auto &k : knownPages)
        if (cp.m_name == QLatin1String(k.name))
            cp.m_number = k.number;
    // "windows-874" isn't in the list and gets 874 from its name. Other unlisted names keep number
    // 0, which fromNumber() takes as ansi().
    if (cp.m_number == 0 && cp.m_name.startsWith(QLatin1String("windows-")))
        cp.m_number = cp.m_name.mid(8).toUInt();
    return cp;
}

CodePage CodePage::fromNumber(quint32 number)
{
    if (number == 0)
        return ansi();
    return fromName(QString::number(number));
}

const CodePage &CodePage::ansi()
{
    // Rebuilt only when the deployment file has been read again with another page.
    static QString builtFor;
    static CodePage cp = fromName(QStringLiteral("windows-1250"));
    const QString &wanted = Deployment::instance().CodePage;
    if (wanted != builtFor) {
        cp = fromName(wanted);
        // The setting as written is remembered, not the resolved name; otherwise an unknown name
        // would be rebuilt on every call.
        builtFor = wanted;
    }
    return cp;
}

QByteArray CodePage::encode(QStringView text, bool *lossless) const
{
    if (lossless)
        *lossless = true;
    if (m_utf8) {
        // Lone surrogates are the only UTF-16 that UTF-8 cannot carry.
        QStringEncoder enc(QStringEncoder::Utf8);
        // The conversion runs when its result is stored in the QByteArray, so hasError() has to
        // come after this line.
        QByteArray out = enc.encode(text);
        if (lossless && enc.hasError())
            *lossless = false;
        return out;
    }
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const auto it = m_tables->fromUnicode.constFind(c);
        if (it != m_tables->fromUnicode.cend()) {
            out.append(char(*it));
            continue;
        }
        // A surrogate pair is one character: one '?'.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        // A letter, an emoji and a letter are four UTF-16 units but give three bytes, as in "a?b".
        out.append('?');
        if (lossless)
            *lossless = false;
    }
    return out;
}

QString CodePage::decode(QByteArrayView bytes) const
{
    if (m_utf8)
        return QString::fromUtf8(bytes);
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    // The cast to uchar keeps bytes from 0x80 up from becoming negative indexes where char is
    // signed.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(m_tables->toUnicode[uchar(bytes[i])]);
    return out;
}

bool CodePage::canEncode(QStringView text) const
{
    // A '?' already in the text is found in the table and doesn't count as a loss.
    bool lossless = true;
    encode(text, &lossless);
    return lossless;
}

} // namespace zvp
