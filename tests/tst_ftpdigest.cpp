// Digests as proof of delivery: the running digest of the bytes an upload hands to the data
// connection, against known vectors and in pieces, on both SHA-256 paths.
#include "ftp/FtpDigest.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QtTest>

Q_DECLARE_METATYPE(TDigestAlgo)

namespace {

const QByteArray Sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// CRC-32 bit by bit, as the polynomial defines it: the reference the table code is held to.
QByteArray crc32Bitwise(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return QByteArray::number(crc ^ 0xFFFFFFFFu, 16).rightJustified(8, '0');
}

// The digest of `data` by another implementation than TRunningDigest's.
QByteArray referenceHex(TDigestAlgo algo, const QByteArray &data)
{
    switch (algo) {
    case TDigestAlgo::Sha256: return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    case TDigestAlgo::Sha1: return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    case TDigestAlgo::Md5: return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    case TDigestAlgo::Crc32: return crc32Bitwise(data);
    case TDigestAlgo::None: break;
    }
    return QByteArray();
}

const char *algoName(TDigestAlgo a)
{
    switch (a) {
    case TDigestAlgo::Sha256: return "SHA-256";
    case TDigestAlgo::Sha1: return "SHA-1";
    case TDigestAlgo::Md5: return "MD5";
    case TDigestAlgo::Crc32: return "CRC32";
    case TDigestAlgo::None: break;
    }
    return "none";
}

// SHA-256 rounds on the plain path for the life of the object.
struct PlainSha256 {
    explicit PlainSha256(bool on) { TRunningDigest::setSha256Accelerated(!on); }
    ~PlainSha256() { TRunningDigest::setSha256Accelerated(true); }
};

} // namespace

class TestFtpDigest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knownVectors_data();
    void knownVectors();
    void piecesEqualOneShot_data();
    void piecesEqualOneShot();

};

// ---- The running digest ------------------------------------------------------------------------

void TestFtpDigest::knownVectors_data()
{
    QTest::addColumn<TDigestAlgo>("algo");
    QTest::addColumn<bool>("plain"); // SHA-256 on the plain rounds
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");

    const QByteArray two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"; // 56 bytes: padding in a second block
    for (bool plain : {false, true}) {
        const char *path = plain ? "plain" : "fastest";
        QTest::addRow("SHA-256 empty %s", path) << TDigestAlgo::Sha256 << plain << QByteArray()
            << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::addRow("SHA-256 abc %s", path) << TDigestAlgo::Sha256 << plain << QByteArray("abc") << Sha256Abc;
        QTest::addRow("SHA-256 two blocks %s", path) << TDigestAlgo::Sha256 << plain << two
            << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::addRow("SHA-256 million a %s", path) << TDigestAlgo::Sha256 << plain << QByteArray(1000000, 'a')
            << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
    QTest::newRow("SHA-1 empty") << TDigestAlgo::Sha1 << false << QByteArray()
                                 << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("SHA-1 abc") << TDigestAlgo::Sha1 << false << QByteArray("abc")
                               << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("MD5 empty") << TDigestAlgo::Md5 << false << QByteArray()
                               << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("MD5 abc") << TDigestAlgo::Md5 << false << QByteArray("abc")
                             << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("CRC32 empty") << TDigestAlgo::Crc32 << false << QByteArray() << QByteArray("00000000");
    QTest::newRow("CRC32 abc") << TDigestAlgo::Crc32 << false << QByteArray("abc") << QByteArray("352441c2");
    QTest::newRow("CRC32 check value") << TDigestAlgo::Crc32 << false << QByteArray("123456789")
                                       << QByteArray("cbf43926");
    QTest::newRow("none") << TDigestAlgo::None << false << QByteArray("abc") << QByteArray();
}

void TestFtpDigest::knownVectors()
{
    QFETCH(TDigestAlgo, algo);
    QFETCH(bool, plain);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    const PlainSha256 rounds(plain);
    QCOMPARE(TRunningDigest::hexOf(algo, input), hex);
    TRunningDigest d(algo);
    QCOMPARE(d.algo(), algo);
    d.add(input.constData(), input.size());
    QCOMPARE(d.bytes(), qint64(input.size()));
    QCOMPARE(d.hex(), hex);
    QCOMPARE(d.hex(), hex); // asked again: the same
}

void TestFtpDigest::piecesEqualOneShot_data()
{
    QTest::addColumn<TDigestAlgo>("algo");
    QTest::addColumn<bool>("plain");
    for (TDigestAlgo a : {TDigestAlgo::Sha256, TDigestAlgo::Sha1, TDigestAlgo::Md5, TDigestAlgo::Crc32})
        QTest::addRow("%s", algoName(a)) << a << false;
    QTest::newRow("SHA-256 plain") << TDigestAlgo::Sha256 << true;
}

// 1 MB in pieces of odd sizes (one byte, across block edges, larger than a block), with the
// digest asked on the way: every prefix's digest is right, and so is the whole.
void TestFtpDigest::piecesEqualOneShot()
{
    QFETCH(TDigestAlgo, algo);
    QFETCH(bool, plain);
    const PlainSha256 rounds(plain);
    const QByteArray data = randomBytes(1 << 20, 77);
    TRunningDigest d(algo);
    const int sizes[] = {1, 3, 63, 64, 65, 127, 4097, 1, 55, 56, 57, 100003, 7};
    qint64 at = 0;
    for (int i = 0; at < data.size(); ++i) {
        const qint64 n = qMin<qint64>(sizes[i % std::size(sizes)], data.size() - at);
        d.add(data.constData() + at, n);
        at += n;
        if (i % 97 == 5)
            QCOMPARE(d.hex(), referenceHex(algo, data.left(at)));
    }
    QCOMPARE(d.bytes(), qint64(data.size()));
    QCOMPARE(d.hex(), referenceHex(algo, data));
    QCOMPARE(TRunningDigest::hexOf(algo, data), d.hex());
    // Moved, it goes on where it was.
    TRunningDigest moved = std::move(d);
    moved.add("x", 1);
    QCOMPARE(moved.hex(), referenceHex(algo, data + "x"));
}

QTEST_GUILESS_MAIN(TestFtpDigest)
#include "tst_ftpdigest.moc"
