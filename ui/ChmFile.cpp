#include "ui/ChmFile.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#ifdef ZVP_HAVE_CHMLIB
#include <chm_lib.h>
#endif

#ifdef Q_OS_WIN
#include <QDir>
#include <QTemporaryFile>

#include <string>

#include <windows.h>
#endif

namespace zvp {

namespace {
// Codes of the records in the "/#SYSTEM" object that name the parts we show.
constexpr quint16 SystemContentsFile = 0;
constexpr quint16 SystemDefaultTopic = 2;
constexpr quint16 SystemTitle = 3;

QString systemString(const QByteArray &data)
{
    // Zero-terminated text as the project file had it: UTF-8, or from older systems the 8-bit
    // code page.
    const qsizetype end = data.indexOf('\0');
    const QByteArray bytes = end < 0 ? data : data.left(end);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    return (utf8.hasError() ? CodePage::ansi().decode(bytes) : text).trimmed();
}
#if defined(Q_OS_WIN) && defined(ZVP_HAVE_CHMLIB)
// The reader opens its file with the ANSI API (CreateFileA). A path goes to it in the ANSI code
// page only when every character of it survives the conversion; else its short (8.3) form when
// that does; else the reader gets a private copy whose path fits.
std::optional<QByteArray> ansiPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.isEmpty())
        return std::nullopt;
    const auto *text = reinterpret_cast<const wchar_t *>(native.utf16());
    // The UTF-8 code page takes every character and no best-fit flags.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL *lossyOut = utf8 ? nullptr : &lossy;
    const int size = WideCharToMultiByte(CP_ACP, flags, text, int(native.size()), nullptr, 0, nullptr, lossyOut);
    if (size <= 0 || lossy)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    if (WideCharToMultiByte(CP_ACP, flags, text, int(native.size()), bytes.data(), size, nullptr, lossyOut) != size
        || lossy || bytes.contains('?') != native.contains(QLatin1Char('?')))
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> shortAnsiPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const auto *text = reinterpret_cast<const wchar_t *>(native.utf16());
    const DWORD needed = GetShortPathNameW(text, nullptr, 0);
    if (needed == 0)
        return std::nullopt;
    std::wstring buffer(needed, L'\0');
    const DWORD got = GetShortPathNameW(text, buffer.data(), needed);
    if (got == 0 || got >= needed)
        return std::nullopt;
    return ansiPath(QString::fromWCharArray(buffer.data(), qsizetype(got)));
}

struct chmFile *openByAnsiName(const QString &path)
{
    for (const std::optional<QByteArray> &name : {ansiPath(path), shortAnsiPath(path)}) {
        if (!name)
            continue;
        if (struct chmFile *handle = chm_open(name->constData()))
            return handle;
    }
    return nullptr;
}

// A help file is some hundred kilobytes; a larger "help file" than this is not copied.
constexpr qint64 MaxCopiedSize = 256 * 1024 * 1024;

struct chmFile *openThroughCopy(const QString &path, std::shared_ptr<QTemporaryFile> &copy)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly) || source.size() > MaxCopiedSize)
        return nullptr;
    auto temp = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/zvp-pomoc-XXXXXX.chm"));
    if (!temp->open())
        return nullptr;
    qint64 copied = 0;
    while (!source.atEnd() && copied <= MaxCopiedSize) {
        const QByteArray block = source.read(1024 * 1024);
        if (block.isEmpty() || temp->write(block) != block.size())
            return nullptr;
        copied += block.size();
    }
    // Closed, so that the reader's own open is not refused for sharing; removed with `copy`.
    temp->close();
    struct chmFile *handle = openByAnsiName(temp->fileName());
    if (handle)
        copy = std::move(temp);
    return handle;
}
#endif

} // namespace

ChmFile::~ChmFile()
{
    close();
}

bool ChmFile::available()
{
#ifdef ZVP_HAVE_CHMLIB
    return true;
#else
    return false;
#endif
}

bool ChmFile::open(const QString &fileName)
{
    close();
#ifdef ZVP_HAVE_CHMLIB
    if (fileName.isEmpty() || !QFile::exists(fileName))
        return false;
#ifdef Q_OS_WIN
    m_handle = openByAnsiName(fileName);
    if (!m_handle)
        m_handle = openThroughCopy(fileName, m_copy);
#else
    m_handle = chm_open(QFile::encodeName(fileName).constData());
#endif
    if (!m_handle)
        return false;
    if (!isComplete()) {
        // The reader hands out whatever a file cut short still holds, zeros and stale blocks
        // included: such a file is no help file.
        close();
        return false;
    }
    m_fileName = fileName;
    readSystemRecord();
    return true;
#else
    Q_UNUSED(fileName);
    return false;
#endif
}

void ChmFile::close()
{
#ifdef ZVP_HAVE_CHMLIB
    if (m_handle)
        chm_close(m_handle);
#endif
#ifdef Q_OS_WIN
    m_copy.reset(); // after the reader let go of it
#endif
    m_handle = nullptr;
    m_fileName.clear();
    m_contentsFile.clear();
    m_defaultTopic.clear();
    m_title.clear();
}

QString ChmFile::normalizedPath(const QString &path)
{
    QStringList parts;
    const QStringList segments = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                     .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (parts.isEmpty())
                return {};
            parts.removeLast();
            continue;
        }
        parts.append(segment);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

std::optional<QByteArray> ChmFile::read(const QString &path) const
{
#ifdef ZVP_HAVE_CHMLIB
    if (!m_handle)
        return std::nullopt;
    const QString normalized = normalizedPath(path);
    const QByteArray name = normalized.toUtf8();
    if (normalized.isEmpty() || normalized.endsWith(QLatin1Char('/')) || name.size() > CHM_MAX_PATHLEN)
        return std::nullopt;
    chmUnitInfo info{};
    if (chm_resolve_object(m_handle, name.constData(), &info) != CHM_RESOLVE_SUCCESS)
        return std::nullopt;
    if (info.length > quint64(MaxObjectSize))
        return std::nullopt;
    QByteArray data(qsizetype(info.length), Qt::Uninitialized);
    if (info.length == 0)
        return data;
    const LONGINT64 got = chm_retrieve_object(m_handle, &info,
                                              reinterpret_cast<unsigned char *>(data.data()), 0,
                                              LONGINT64(info.length));
    if (got != LONGINT64(info.length))
        return std::nullopt;
    return data;
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

bool ChmFile::contains(const QString &path) const
{
#ifdef ZVP_HAVE_CHMLIB
    const QString normalized = normalizedPath(path);
    const QByteArray name = normalized.toUtf8();
    if (!m_handle || normalized.isEmpty() || normalized.endsWith(QLatin1Char('/')) || name.size() > CHM_MAX_PATHLEN)
        return false;
    chmUnitInfo info{};
    return chm_resolve_object(m_handle, name.constData(), &info) == CHM_RESOLVE_SUCCESS;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QStringList ChmFile::entries() const
{
    QStringList result;
#ifdef ZVP_HAVE_CHMLIB
    if (!m_handle)
        return result;
    auto collect = [](struct chmFile *, chmUnitInfo *info, void *context) -> int {
        // info->path is zero-terminated within its CHM_MAX_PATHLEN + 1 bytes.
        const QString path = QString::fromUtf8(info->path, qstrnlen(info->path, CHM_MAX_PATHLEN));
        if (!path.endsWith(QLatin1Char('/')))
            static_cast<QStringList *>(context)->append(path);
        return CHM_ENUMERATOR_CONTINUE;
    };
    chm_enumerate(m_handle, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collect, &result);
#endif
    return result;
}

bool ChmFile::isComplete() const
{
#ifdef ZVP_HAVE_CHMLIB
    // The pages lie compressed in one stored object, normally the last thing in the file. A
    // file whose directory does not lead to it, or that ends before it does, is incomplete.
    static const char content[] = "::DataSpace/Storage/MSCompressed/Content";
    chmUnitInfo info{};
    if (chm_resolve_object(m_handle, content, &info) != CHM_RESOLVE_SUCCESS || info.length == 0)
        return false;
    unsigned char last = 0;
    return chm_retrieve_object(m_handle, &info, &last, info.length - 1, 1) == 1;
#else
    return false;
#endif
}

void ChmFile::readSystemRecord()
{
    // "/#SYSTEM": a 32-bit version, then records of (16-bit code, 16-bit length, data).
    const std::optional<QByteArray> system = read(QStringLiteral("/#SYSTEM"));
    if (!system)
        return;
    const QByteArray &data = *system;
    qsizetype pos = 4;
    while (pos + 4 <= data.size()) {
        const quint16 code = qFromLittleEndian<quint16>(data.constData() + pos);
        const quint16 length = qFromLittleEndian<quint16>(data.constData() + pos + 2);
        pos += 4;
        if (length > data.size() - pos)
            break;
        const QByteArray value = data.mid(pos, length);
        pos += length;
        switch (code) {
        case SystemContentsFile:
            m_contentsFile = normalizedPath(systemString(value));
            break;
        case SystemDefaultTopic:
            m_defaultTopic = normalizedPath(systemString(value));
            break;
        case SystemTitle:
            m_title = systemString(value);
            break;
        default:
            break;
        }
    }
    if (m_contentsFile == QLatin1String("/"))
        m_contentsFile.clear();
    if (m_defaultTopic == QLatin1String("/"))
        m_defaultTopic.clear();
    if (m_contentsFile.isEmpty()) {
        // Some compilers leave the record out: take the first .hhc stored at the top.
        for (const QString &entry : entries()) {
            if (entry.endsWith(QLatin1String(".hhc"), Qt::CaseInsensitive)) {
                m_contentsFile = entry;
                break;
            }
        }
    }
}

} // namespace zvp
