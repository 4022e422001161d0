/*
 * Picks a digest by exact, case-sensitive name and returns it as hex text; the SHA and MD5 values
 * come from QCryptographicHash.
 */
#include "support/Digests.h"

#include <QCryptographicHash>

namespace {
// CRC-32 (polynomial 0xEDB88320 reflected, initial and final value all ones), bit by bit.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial applies without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
} // namespace

QString hexDigest(const QByteArray &data, const QString &algorithm)
{
    // Padding keeps leading zeros: empty data has CRC 0 and gives "00000000".
    if (algorithm == QLatin1String("CRC32"))
        return QStringLiteral("%1").arg(crc32(data), 8, 16, QLatin1Char('0'));
    if (algorithm == QLatin1String("SHA-256"))
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    if (algorithm == QLatin1String("SHA-1"))
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
    if (algorithm == QLatin1String("MD5"))
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    return QString();
}
