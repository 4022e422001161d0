#include "ui/ChmFile.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#ifdef ZVP_HAVE_CHMLIB
#include <chm_lib.h>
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
    m_handle = chm_open(QFile::encodeName(fileName).constData());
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
