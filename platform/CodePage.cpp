#include "platform/CodePage.h"

#include "platform/Deployment.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zvp {

struct CodePage::Tables
{
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, uchar> fromUnicode;
};

namespace {

Q_LOGGING_CATEGORY(lcCodePage, "zvp.codepage")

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

// The tables from the character of each byte (U+FFFD: the page leaves the byte unassigned; it
// stays unmapped on the way out so that U+FFFD is never written as that byte). Null for a page
// that is no 8-bit extension of ASCII (a multi-byte page decodes lead bytes to nothing).
template <typename CharOfByte>
std::shared_ptr<const CodePage::Tables> tablesFrom(CharOfByte charOf)
{
    auto t = std::make_shared<CodePage::Tables>();
    for (int b = 0; b < 256; ++b) {
        const char16_t u = charOf(char(b));
        t->toUnicode[b] = u;
        if (u != 0xFFFD && !t->fromUnicode.contains(u))
            t->fromUnicode.insert(u, uchar(b));
    }
    for (int b = 0; b < 0x80; ++b)
        if (t->toUnicode[b] != char16_t(b))
            return nullptr;
    return t;
}

#ifdef Q_OS_WIN

// The Windows code page that a canonical name stands for; 0: none.
UINT windowsNumber(const QString &name)
{
    for (const auto &k : knownPages)
        if (name == QLatin1String(k.name))
            return k.number;
    const auto numberAfter = [&name](QLatin1String prefix) {
        bool ok = false;
        const uint n = name.startsWith(prefix) ? name.mid(prefix.size()).toUInt(&ok) : 0;
        return ok ? n : 0u;
    };
    if (const uint n = numberAfter(QLatin1String("windows-")))
        return n;
    if (const uint n = numberAfter(QLatin1String("ibm")))
        return n;
    // ISO 8859-n is Windows' page 28590 + n (28592 Latin 2, 28605 Latin 9); the system says
    // which of them it has.
    if (const uint n = numberAfter(QLatin1String("iso-8859-")); n >= 1 && n <= 15)
        return 28590 + n;
    return 0;
}

// Windows has no ICU here: the page's characters come from the system's own conversion, once
// per page (the engine asks for its page with every reply line).
std::shared_ptr<const CodePage::Tables> buildTables(const QString &name, bool *ok)
{
    static QMutex lock;
    static QHash<UINT, std::shared_ptr<const CodePage::Tables>> built;
    const UINT number = windowsNumber(name);
    CPINFOEXW info{};
    *ok = number != 0 && GetCPInfoExW(number, 0, &info) && info.MaxCharSize == 1;
    if (!*ok)
        return nullptr;
    const QMutexLocker locked(&lock);
    if (const auto it = built.constFind(number); it != built.cend())
        return *it;
    auto t = tablesFrom([number](char byte) {
        wchar_t u[2] = {};
        const int n = MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, &byte, 1, u, 2);
        return n == 1 ? char16_t(u[0]) : char16_t(0xFFFD);
    });
    *ok = t != nullptr;
    if (t)
        built.insert(number, t);
    return t;
}

#else

std::shared_ptr<const CodePage::Tables> buildTables(const QString &name, bool *ok)
{
    QStringDecoder decoder(name.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    *ok = decoder.isValid();
    if (!*ok)
        return nullptr;
    auto t = tablesFrom([&decoder](char byte) {
        const QString s = decoder.decode(QByteArrayView(&byte, 1));
        return s.size() == 1 ? s.at(0).unicode() : char16_t(0xFFFD);
    });
    *ok = t != nullptr;
    return t;
}

#endif

// ISO 8859-1, whose bytes are the first 256 characters: the page of last resort, which needs no
// conversion of the system's.
std::shared_ptr<const CodePage::Tables> latin1Tables()
{
    return tablesFrom([](char byte) { return char16_t(uchar(byte)); });
}

// An unknown page is said once per name: the text then goes out in another page than the
// deployment file asks for.
void tellFallback(const QString &requested, const QString &used)
{
    static QSet<QString> told;
    static QMutex lock;
    const QMutexLocker locked(&lock);
    if (told.contains(requested))
        return;
    told.insert(requested);
    qCWarning(lcCodePage, "code page \"%s\" is unknown here: %s is used instead", qUtf8Printable(requested),
              qUtf8Printable(used));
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
        cp.m_name = QStringLiteral("windows-1250");
        cp.m_tables = buildTables(cp.m_name, &ok);
        if (!ok) {
            cp.m_name = QStringLiteral("iso-8859-1");
            cp.m_tables = latin1Tables();
        }
        tellFallback(requested, cp.m_name);
    }
    for (const auto &k : knownPages)
        if (cp.m_name == QLatin1String(k.name))
            cp.m_number = k.number;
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
