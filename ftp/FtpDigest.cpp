// The running digests of uploads. SHA-256 is the one a server that offers digests is asked for
// first, and the one a 1000 MB file is hashed with while it streams: Qt's own (about 250 MB/s on
// the machines this was measured on) and libsodium's (about 430 MB/s) are plain C, where the
// processor's SHA instructions do several times that. So SHA-256 is the program's own, with those
// instructions where the processor has them and plain C where not; CRC-32 is the program's own
// too (slicing by 8). SHA-1 and MD5 are Qt's, which are fast enough for the servers that offer
// nothing better.
#include "ftp/FtpDigest.h"

#include <QtEndian>

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Computes MD5, SHA-1, SHA-256 and CRC-32 over data that arrives in pieces of any size.
// TRunningDigest::add sends each piece to the engine of its algorithm, and hex() turns the running
// state into lower-case digits. SHA-256 works in blocks of 64 bytes, so sha256Add keeps the bytes
// that do not fill one until the next piece or the final padding. Its rounds are reached through
// the pointer sha256Blocks, which all digests share and which names either the plain or the
// accelerated function. Both take and leave the state in the same form, so they are
// interchangeable between calls.
#define ZVP_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// ---- Names -----------------------------------------------------------------------------------

struct AlgoName {
    TDigestAlgo algo;
    const char *name;
    // Two digits per byte, so the 32 bytes of SHA-256 give 64. The length is also how
    // digestFromReply recognises a digest in a reply.
    int hexLength;
};

// None has no row here, so the three lookups below run past the end and give their empty answers
// for it.
constexpr AlgoName Names[] = {
    {TDigestAlgo::Sha256, "SHA-256", 64},
    {TDigestAlgo::Sha1, "SHA-1", 40},
    {TDigestAlgo::Md5, "MD5", 32},
    {TDigestAlgo::Crc32, "CRC32", 8},
};

// ---- CRC-32 (IEEE 802.3, reflected, as zip, PNG and the servers' XCRC compute it) ------------

using CrcTables = std::array<std::array<quint32, 256>, 8>;

// Crc[0] holds the effect of one byte on the register, and Crc[k] that of the same byte with k
// zero bytes after it. For example t[0][128] is 0xEDB88320: seven shifts bring 128 down to 1, and
// the eighth shifts that bit out and applies the polynomial.
constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Each table is made from the one before by pushing one more zero byte through t[0], so t[0]
    // must be complete first.
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables Crc = makeCrcTables();

// Takes and returns the raw register, without the inversion at the start or the end, so that the
// result of one piece can be passed in with the next. The start value is in m_crc and the last
// inversion in hex().
quint32 crcAdd(quint32 crc, const unsigned char *p, qint64 len)
{
    while (len >= 8) {
        quint32 one, two;
        std::memcpy(&one, p, 4);
        std::memcpy(&two, p + 4, 4);
        // The reflected CRC takes the first byte in the lowest bits, hence little-endian on every
        // machine. The whole old register goes into the first four bytes; the other four are taken
        // as they are.
        one = qFromLittleEndian(one) ^ crc;
        two = qFromLittleEndian(two);
        // The first of the eight bytes still has seven after it and so uses Crc[7]; the last has
        // none and uses Crc[0].
        crc = Crc[7][one & 0xFF] ^ Crc[6][(one >> 8) & 0xFF] ^ Crc[5][(one >> 16) & 0xFF] ^ Crc[4][one >> 24]
              ^ Crc[3][two & 0xFF] ^ Crc[2][(two >> 8) & 0xFF] ^ Crc[1][(two >> 16) & 0xFF] ^ Crc[0][two >> 24];
        p += 8;
        len -= 8;
    }
    while (len-- > 0)
        crc = (crc >> 8) ^ Crc[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// ---- SHA-256 (FIPS 180-4) -----------------------------------------------------------------

alignas(16) constexpr quint32 K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<quint32, 8> H256 = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be from 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline quint32 rotr(quint32 x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads exactly blocks * 64 bytes from p, at any alignment, and updates the eight words of state
// in place. Padding is the caller's work.
void sha256Plain(quint32 *state, const unsigned char *p, qint64 blocks)
{
    quint32 w[64];
    for (; blocks > 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i) {
            quint32 v;
            std::memcpy(&v, p + 4 * i, 4);
            w[i] = qFromBigEndian(v);
        }
        // Each new word depends on four earlier ones, so the order is fixed: w[16] comes from
        // w[0], w[1], w[9] and w[14]. The sums are meant to wrap at 32 bits.
        for (int i = 16; i < 64; ++i) {
            const quint32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const quint32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        quint32 a = state[0], b = state[1], c = state[2], d = state[3];
        quint32 e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const quint32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K256[i] + w[i];
            const quint32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The letters move down from h to a, so that each is read before it is overwritten; e
            // must take d + t1 before d takes c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef ZVP_SHA_NI
// The rounds on the SHA extensions: the state kept as ABEF/CDGH, four rounds per step, the
// message schedule with SHA256MSG1/MSG2 (Intel's description of the instructions).
__attribute__((target("sha,sse4.1,ssse3"))) void sha256Ni(quint32 *state, const unsigned char *p, qint64 blocks)
{
    // Reverses the bytes within each 32-bit lane: the message words are big-endian, the lanes
    // little-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    // The letters at the line ends name the lanes from highest to lowest. The load leaves a in the
    // lowest lane, as DCBA, and swapping neighbours gives CDAB.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);             // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);       // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);    // CDGH

    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i m[4];
        // Each turn does four rounds, and m is a ring of the latest four groups of schedule words.
        // Turns 0 to 3 load the block; from turn 3 on the group for the next turn is computed over
        // the oldest one.
        for (int i = 0; i < 16; ++i) {
            if (i < 4)
                m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), byteSwap);
            // The aligned load needs K256 on a 16-byte boundary, which its alignas(16) gives;
            // without that it could fault.
            __m128i msg = _mm_add_epi32(m[i & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(K256 + 4 * i)));
            // One instruction does two rounds with the two low words of msg. Its result is the new
            // ABEF, while the old ABEF serves as the new CDGH, so the two variables swap roles
            // here and swap back with the second call.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (i >= 3 && i <= 14) {
                // The next four words: W[t-16] (after MSG1) + W[t-7] (the words across the two
                // latest groups), then MSG2 with the latest group.
                __m128i &next = m[(i + 1) & 3];
                // At i = 3, next is m[0] with W0 to W3 already through MSG1. The shift by four
                // bytes picks W9 to W12 out of m[2] and m[3], and MSG2 then completes W16 to W19.
                next = _mm_add_epi32(next, _mm_alignr_epi8(m[i & 3], m[(i - 1) & 3], 4));
                next = _mm_sha256msg2_epu32(next, m[i & 3]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Prepares the group before this one for its reuse three turns later. It has to follow
            // the step above, which still reads that group unchanged. After turn 12 no further
            // group is needed.
            if (i >= 1 && i <= 12)
                m[(i - 1) & 3] = _mm_sha256msg1_epu32(m[(i - 1) & 3], m[i & 3]);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);          // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);       // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);    // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);       // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), state1);
}

bool cpuHasShaNi()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Taken out of c now, because the query for leaf 7 overwrites it. All three features are
    // required, since sha256Ni is compiled for all three.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
#endif

using Sha256Blocks = void (*)(quint32 *, const unsigned char *, qint64);

Sha256Blocks chooseSha256()
{
#ifdef ZVP_SHA_NI
    if (cpuHasShaNi())
        return sha256Ni;
#endif
    return sha256Plain;
}

// One variable for the whole process, so a switch also affects digests already under way. Switch
// it only while no other thread is hashing.
Sha256Blocks sha256Blocks = chooseSha256();

QByteArray lowerHex(const unsigned char *bytes, int n)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), n).toHex();
}

} // namespace

QString DigestAlgoName(TDigestAlgo algo)
{
    for (const AlgoName &n : Names)
        if (n.algo == algo)
            return QString::fromLatin1(n.name);
    return QString();
}

// Apart from case the name must match in full: "sha-256" is found, "SHA256" is not.
TDigestAlgo DigestAlgoFromName(QStringView name)
{
    for (const AlgoName &n : Names)
        if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0)
            return n.algo;
    return TDigestAlgo::None;
}

int DigestHexLength(TDigestAlgo algo)
{
    for (const AlgoName &n : Names)
        if (n.algo == algo)
            return n.hexLength;
    return 0;
}

bool TRunningDigest::Sha256Accelerated()
{
#ifdef ZVP_SHA_NI
    // Tells which function is in use, not what the processor can do: after
    // setSha256Accelerated(false) it is false everywhere.
    return sha256Blocks == sha256Ni;
#else
    return false;
#endif
}

void TRunningDigest::setSha256Accelerated(bool on)
{
    sha256Blocks = on ? chooseSha256() : sha256Plain;
}

TRunningDigest::TRunningDigest(TDigestAlgo algo) : m_algo(algo)
{
    // The SHA-256 state must be seeded before the first block. m_qt stays null except for SHA-1
    // and MD5, the only cases in which add() and hex() use it.
    m_sha256.h = H256;
    if (algo == TDigestAlgo::Sha1)
        m_qt = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    else if (algo == TDigestAlgo::Md5)
        m_qt = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
}

TRunningDigest::~TRunningDigest() = default;
// A move takes m_qt away but leaves m_algo as it was, so a moved-from SHA-1 or MD5 digest must be
// assigned anew before it is fed or read.
TRunningDigest::TRunningDigest(TRunningDigest &&) noexcept = default;
TRunningDigest &TRunningDigest::operator=(TRunningDigest &&) noexcept = default;

void TRunningDigest::add(const char *data, qint64 len)
{
    if (len <= 0)
        return;
    // The total is needed for the length field of the SHA-256 padding, and must be taken before
    // the loop below counts len down.
    m_bytes += len;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    switch (m_algo) {
    case TDigestAlgo::None:
        break;
    case TDigestAlgo::Sha256:
        sha256Add(p, len);
        break;
    case TDigestAlgo::Crc32:
        m_crc = crcAdd(m_crc, p, len);
        break;
    case TDigestAlgo::Sha1:
    case TDigestAlgo::Md5:
        // QByteArrayView holds a qsizetype: a piece larger than that is added in parts.
        while (len > 0) {
            // 1 << 30 fits a qsizetype even where that has 32 bits; a piece of 2.5 GiB goes in as
            // 1, 1 and 0.5 GiB.
            const qint64 part = qMin<qint64>(len, 1 << 30);
            m_qt->addData(QByteArrayView(data, qsizetype(part)));
            data += part;
            len -= part;
        }
        break;
    }
}

// Between calls filled is from 0 to 63. With 60 bytes waiting and 100 coming in, 4 complete the
// waiting block, 64 are hashed straight from the caller's memory and 32 are kept.
void TRunningDigest::sha256Add(const unsigned char *p, qint64 len)
{
    Sha256State &s = m_sha256;
    if (s.filled > 0) {
        const int take = int(qMin<qint64>(len, 64 - s.filled));
        std::memcpy(s.block.data() + s.filled, p, size_t(take));
        s.filled += take;
        p += take;
        len -= take;
        if (s.filled < 64)
            return;
        sha256Blocks(s.h.data(), s.block.data(), 1);
        s.filled = 0;
    }
    const qint64 blocks = len / 64;
    if (blocks > 0) {
        sha256Blocks(s.h.data(), p, blocks);
        p += blocks * 64;
        len -= blocks * 64;
    }
    if (len > 0) {
        // Any waiting block has been finished by now, so the rest, at most 63 bytes, starts at the
        // front.
        std::memcpy(s.block.data(), p, size_t(len));
        s.filled = int(len);
    }
}

QByteArray TRunningDigest::sha256Hex() const
{
    // The padding goes into a copy: adding may go on after this.
    Sha256State s = m_sha256;
    unsigned char tail[128] = {};
    std::memcpy(tail, s.block.data(), size_t(s.filled));
    tail[s.filled] = 0x80;
    // The 0x80 byte and the eight-byte length need nine bytes: 55 waiting bytes just fit one
    // block, 56 need a second. For "abc" the length is 24 bits, so the last byte of the single
    // block is 0x18.
    const int tailLen = s.filled < 56 ? 64 : 128;
    const quint64 bits = quint64(m_bytes) * 8;
    qToBigEndian(bits, tail + tailLen - 8);
    sha256Blocks(s.h.data(), tail, tailLen / 64);
    unsigned char out[32];
    for (int i = 0; i < 8; ++i)
        qToBigEndian(s.h[size_t(i)], out + 4 * i);
    return lowerHex(out, 32);
}

QByteArray TRunningDigest::hex() const
{
    switch (m_algo) {
    case TDigestAlgo::None:
        return QByteArray();
    case TDigestAlgo::Sha256:
        return sha256Hex();
    case TDigestAlgo::Crc32: {
        unsigned char out[4];
        // The final inversion is made on the value given out only, so m_crc can run on. With
        // nothing added it gives "00000000". Big-endian order puts the highest digits first.
        qToBigEndian(m_crc ^ 0xFFFFFFFFu, out);
        return lowerHex(out, 4);
    }
    case TDigestAlgo::Sha1:
    case TDigestAlgo::Md5:
        return m_qt->result().toHex();
    }
    return QByteArray();
}

QByteArray TRunningDigest::hexOf(TDigestAlgo algo, const QByteArray &data)
{
    TRunningDigest d(algo);
    d.add(data.constData(), data.size());
    return d.hex();
}
