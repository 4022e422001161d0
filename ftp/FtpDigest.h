#pragma once

// Digests of what an upload hands to the data connection, and the names the servers give them.
// A file counts as delivered when the server's own digest of it (HASH, XSHA256, XSHA1, XMD5,
// XCRC) equals the digest of the bytes that were sent; TRunningDigest is fed while the bytes
// stream, so a large file is never read twice.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <array>
#include <memory>

// Best first, as BestServerDigest chooses: SHA-256, SHA-1, MD5, CRC32.
enum class TDigestAlgo : quint8 { None, Sha256, Sha1, Md5, Crc32 };

// The name of HASH's algorithm list and of OPTS HASH ("SHA-256", "SHA-1", "MD5", "CRC32");
// empty for None.
QString DigestAlgoName(TDigestAlgo algo);
// The algorithm a HASH name stands for, whatever its case; None for one this program has not.
TDigestAlgo DigestAlgoFromName(QStringView name);
// Hex digits of a digest (64, 40, 32, 8); 0 for None.
int DigestHexLength(TDigestAlgo algo);

// The digest of everything added so far. SHA-256 is the program's own (the processor's SHA
// instructions where it has them) and CRC-32 too (IEEE, as zip and the servers' XCRC give it);
// SHA-1 and MD5 are Qt's. Creating one costs at most one small allocation, adding none.
class TRunningDigest
{
public:
    explicit TRunningDigest(TDigestAlgo algo = TDigestAlgo::None);
    ~TRunningDigest();
    TRunningDigest(TRunningDigest &&) noexcept;
    TRunningDigest &operator=(TRunningDigest &&) noexcept;
    TRunningDigest(const TRunningDigest &) = delete;
    TRunningDigest &operator=(const TRunningDigest &) = delete;

    void add(const char *data, qint64 len);
    // Lower-case hex of the digest of everything added so far (empty for None); adding may go
    // on afterwards.
    QByteArray hex() const;
    qint64 bytes() const { return m_bytes; }
    TDigestAlgo algo() const { return m_algo; }

    static QByteArray hexOf(TDigestAlgo algo, const QByteArray &data);

    // The SHA-256 rounds run on the processor's SHA instructions (x86 SHA-NI).
    static bool Sha256Accelerated();
    // Off: the plain rounds even where the processor has the instructions (so that a test or a
    // benchmark sees both on one machine); on: the instructions where the processor has them.
    static void setSha256Accelerated(bool on);

private:
    struct Sha256State {
        std::array<quint32, 8> h;
        std::array<unsigned char, 64> block;
        int filled = 0;
    };
    void sha256Add(const unsigned char *data, qint64 len);
    QByteArray sha256Hex() const;

    TDigestAlgo m_algo = TDigestAlgo::None;
    qint64 m_bytes = 0;
    Sha256State m_sha256{};
    quint32 m_crc = 0xFFFFFFFFu;
    std::unique_ptr<QCryptographicHash> m_qt; // SHA-1, MD5
};
