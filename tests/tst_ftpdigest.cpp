// Digests as proof of delivery: the running digest of the bytes an upload hands to the data
// connection (against known vectors, in pieces, both SHA-256 paths; against the file a real
// pyftpdlib stored, in clear and over TLS, STOR and APPE), what FEAT offers for the server's own
// digests, DigestsAsync's commands and what it takes from their answers (against the scripted
// server, for the answers a real server does not give on demand), and MLSD.
#include "ftp/FtpDigest.h"
#include "ftp/FtpFullClient.h"
#include "support/FtpTestClient.h"
#include "support/PyFtpServer.h"
#include "support/ScriptedClient.h"
#include "support/TestFiles.h"
#include "support/TlsFiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Makes the enum usable inside a QVariant, which the typed test columns and QFETCH need to carry
// it from a data function to its test.
Q_DECLARE_METATYPE(TDigestAlgo)

namespace {

const QByteArray Sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Hex64, Hex40 and Hex32 have the digit counts of SHA-256, SHA-1 and MD5 and stand in upper case,
// so a test that expects their toLower() also shows that the client normalises what a server
// sends. They belong to no test file: the scripted server simply quotes them.
const QByteArray Hex64 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
const QByteArray Hex40 = "A94A8FE5CCB19BA61C4C0873D391E987982FBBD3";
const QByteArray Hex32 = "098F6BCD4621D373CADE4E832627B4F6";

// CRC-32 bit by bit, as the polynomial defines it: the reference the table code is held to.
QByteArray crc32Bitwise(const QByteArray &data)
{
    // The register starts as all ones and is inverted again on return. Empty input therefore gives
    // 0xFFFFFFFF ^ 0xFFFFFFFF = 0, the "00000000" that knownVectors expects.
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        // char may be signed. Without the cast a byte of 0x80 or more would be sign-extended and
        // flip the upper 24 bits of the register as well.
        crc ^= quint8(ch);
        // One step per bit, lowest bit first, which is why the polynomial is in its reflected form
        // and the register shifts right.
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    // number() drops leading zeros, so the text is padded to a fixed eight digits: a result of
    // 0xABCD becomes "0000abcd". Unpadded, it would differ from a correct digest.
    return QByteArray::number(crc ^ 0xFFFFFFFFu, 16).rightJustified(8, '0');
}

// The digest of `data` by another implementation than TRunningDigest's.
QByteArray referenceHex(TDigestAlgo algo, const QByteArray &data)
{
    // Qt's hash class has no CRC-32, so that case goes to the bitwise reference. None leaves the
    // switch and returns an empty array, the same as TRunningDigest gives for it.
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

QByteArray featReply(const QByteArray &lines)
{
    return "211-Features:\r\n" + lines + "211 End\r\n";
}

// SHA-256 rounds on the plain path for the life of the object.
struct PlainSha256 {
    // The switch is static, so it affects every TRunningDigest in the process, not one object.
    // Passing false sets acceleration on explicitly.
    explicit PlainSha256(bool on) { TRunningDigest::setSha256Accelerated(!on); }
    // Runs on an early return from a failed QCOMPARE too, so one failing plain row does not slow
    // or alter the rows after it. It sets acceleration on rather than restoring an earlier value,
    // so these objects are not meant to be nested.
    ~PlainSha256() { TRunningDigest::setSha256Accelerated(true); }
};

} // namespace

// Tests of the digest class alone come first, then tests of the client against a server. Each
// networked test creates its own client and server, so no session state passes from one row to the
// next.
class TestFtpDigest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knownVectors_data();
    void knownVectors();
    void piecesEqualOneShot_data();
    void piecesEqualOneShot();

    void bestServerDigest_data();
    void bestServerDigest();
    void aNewSessionForgets();
    void digestReplies_data();
    void digestReplies();
    void hashTranscript();
    void optsHashRefused();
    void endsOn421();
    void xCommandsAndNames();

    void uploadDigestRealServer_data();
    void uploadDigestRealServer();
    void uploadDigestPartialSends();
    void uploadDigestAborted();

    void mlsdListing();

private:
    // A scripted session, connected; with `feat` a FEAT answered with it first.
    std::unique_ptr<ScriptedClient> session(const QByteArray &feat = {});
    // Shared by the upload tests, which write their local source files here under different names.
    // The rows of uploadDigestRealServer overwrite the same file one after another. The directory
    // goes away with the test object.
    QTemporaryDir m_dir;
};

// ---- The running digest ------------------------------------------------------------------------

void TestFtpDigest::knownVectors_data()
{
    QTest::addColumn<TDigestAlgo>("algo");
    QTest::addColumn<bool>("plain"); // SHA-256 on the plain rounds
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");

    const QByteArray two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"; // 56 bytes: padding in a second block
    // The SHA-256 vectors run twice, once with acceleration left on and once with the plain
    // rounds, so the two paths are held to the same published results. The path is part of the row
    // name to keep the names distinct.
    for (bool plain : {false, true}) {
        const char *path = plain ? "plain" : "fastest";
        QTest::addRow("SHA-256 empty %s", path) << TDigestAlgo::Sha256 << plain << QByteArray()
            << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::addRow("SHA-256 abc %s", path) << TDigestAlgo::Sha256 << plain << QByteArray("abc") << Sha256Abc;
        QTest::addRow("SHA-256 two blocks %s", path) << TDigestAlgo::Sha256 << plain << two
            << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        // A million bytes are exactly 15625 blocks of 64, so no data is left over at the end and
        // the padding takes a block of its own.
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
    // With no algorithm the hex is empty although there was input. knownVectors still expects
    // bytes() to be 3 here: counting does not depend on hashing.
    QTest::newRow("none") << TDigestAlgo::None << false << QByteArray("abc") << QByteArray();
}

void TestFtpDigest::knownVectors()
{
    QFETCH(TDigestAlgo, algo);
    QFETCH(bool, plain);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    // Has to stand before the first digest is computed, so that both hexOf and the running object
    // below use the chosen rounds. It lasts until the function returns.
    const PlainSha256 rounds(plain);
    QCOMPARE(TRunningDigest::hexOf(algo, input), hex);
    TRunningDigest d(algo);
    QCOMPARE(d.algo(), algo);
    d.add(input.constData(), input.size());
    QCOMPARE(d.bytes(), qint64(input.size()));
    // Reading the hex must not finish or reset the running state. piecesEqualOneShot depends on
    // this when it asks in the middle of the data and then goes on adding.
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
    // Sizes on both sides of the 64-byte block and around 56, where the padding no longer fits
    // into the same block. One round of the table is 104599 bytes, so the megabyte takes ten full
    // rounds and part of an eleventh.
    const int sizes[] = {1, 3, 63, 64, 65, 127, 4097, 1, 55, 56, 57, 100003, 7};
    qint64 at = 0;
    for (int i = 0; at < data.size(); ++i) {
        // Clips the last piece to what is left: after ten rounds and six more pieces 2263 bytes
        // remain, so the entry of 4097 adds just those.
        const qint64 n = qMin<qint64>(sizes[i % std::size(sizes)], data.size() - at);
        d.add(data.constData() + at, n);
        at += n;
        // The reference hashes the whole prefix from the start, so it is asked for rarely. With
        // 137 pieces the condition holds twice: at i = 5, after 323 bytes, and at i = 102, after
        // 836785 bytes.
        if (i % 97 == 5)
            QCOMPARE(d.hex(), referenceHex(algo, data.left(at)));
    }
    QCOMPARE(d.bytes(), qint64(data.size()));
    QCOMPARE(d.hex(), referenceHex(algo, data));
    QCOMPARE(TRunningDigest::hexOf(algo, data), d.hex());
    // Moved, it goes on where it was.
    TRunningDigest moved = std::move(d);
    // One more byte after the move: the result has to cover the 1048576 earlier bytes and this
    // one, so the working state must travel and not just a finished hex. The source object is not
    // used again.
    moved.add("x", 1);
    QCOMPARE(moved.hex(), referenceHex(algo, data + "x"));
}

// ---- What FEAT offers ----------------------------------------------------------------------

std::unique_ptr<ScriptedClient> TestFtpDigest::session(const QByteArray &feat)
{
    // Failures come back as nullptr and the callers check with QVERIFY(c), since QVERIFY itself
    // expands to a plain return and cannot be used in a function that returns a value. No USER or
    // PASS is sent, so a given FEAT is the first entry of commands(), which tests skip with
    // mid(1).
    auto c = std::make_unique<ScriptedClient>();
    if (!c->start())
        return nullptr;
    c->openConnection();
    if (!feat.isEmpty()) {
        // The answer is queued before the command goes out; the scripted server hands out its
        // replies in order as commands arrive.
        c->srv->reply(feat);
        c->ftp->FeatAsync();
        if (!c->waitDone())
            return nullptr;
        // waitDone counts the records in done. If FEAT's record stayed, the caller's first
        // waitDone() would be satisfied before its own request had ended.
        c->done.clear();
    }
    return c;
}

void TestFtpDigest::bestServerDigest_data()
{
    QTest::addColumn<QByteArray>("reply"); // FEAT's
    QTest::addColumn<TDigestAlgo>("best");
    QTest::addColumn<bool>("mlsd");

    // SHA-512 is offered too but has no counterpart in TDigestAlgo, so it must be passed over
    // without spoiling the rest of the list.
    QTest::newRow("HASH with the selected one") << featReply(" HASH SHA-1;SHA-256*;SHA-512;MD5;CRC32\r\n")
                                                << TDigestAlgo::Sha256 << false;
    // Without a mark the choice goes by algorithm and not by place in the list: CRC32 stands
    // first, yet MD5 is expected.
    QTest::newRow("HASH without a mark") << featReply(" HASH CRC32;MD5\r\n") << TDigestAlgo::Md5 << false;
    QTest::newRow("HASH SHA-1 selected") << featReply(" HASH SHA-1*;MD5\r\n") << TDigestAlgo::Sha1 << false;
    // Feature and algorithm names are matched without regard to case. The MLST line is what turns
    // the MLSD offer on.
    QTest::newRow("odd case") << featReply(" hash sha-512;Crc32*\r\n MLST type*;size*;\r\n")
                              << TDigestAlgo::Crc32 << true;
    QTest::newRow("HASH, nothing usable") << featReply(" HASH SHA-512;SHA-384\r\n") << TDigestAlgo::None << false;
    QTest::newRow("X-commands only") << featReply(" XCRC filename;start;end\r\n XMD5 filename;start;end\r\n")
                                     << TDigestAlgo::Md5 << false;
    QTest::newRow("XSHA1") << featReply(" SIZE\r\n XSHA1 filename;start;end\r\n XCRC\r\n") << TDigestAlgo::Sha1 << false;
    // HASH and the X-commands are weighed together: SHA-256 by XSHA256 wins over MD5 by HASH, even
    // though MD5 is the selected HASH algorithm.
    QTest::newRow("XSHA256 above HASH MD5") << featReply(" HASH MD5*\r\n xsha256\r\n MLST size*;\r\n")
                                            << TDigestAlgo::Sha256 << true;
    // Near misses: a bare MD5 or XSHA is not one of the digest commands used here, and a line
    // saying MLSD does not count, because the feature is announced as MLST.
    QTest::newRow("none") << featReply(" SIZE\r\n MDTM\r\n MD5\r\n XSHA\r\n MLSD\r\n") << TDigestAlgo::None << false;
    QTest::newRow("FEAT refused") << QByteArray("500 FEAT not understood\r\n") << TDigestAlgo::None << false;
}

void TestFtpDigest::bestServerDigest()
{
    QFETCH(QByteArray, reply);
    QFETCH(TDigestAlgo, best);
    QFETCH(bool, mlsd);
    // No FEAT is sent by the helper, so the next check sees a client that knows nothing of the
    // server yet.
    auto c = session();
    QVERIFY(c);
    QCOMPARE(c->ftp->BestServerDigest(), TDigestAlgo::None); // not asked yet
    c->srv->reply(reply);
    c->ftp->FeatAsync();
    QVERIFY(c->waitDone());
    QCOMPARE(c->ftp->BestServerDigest(), best);
    QCOMPARE(c->ftp->OffersMlsd(), mlsd);
}

// What a session learnt of the server's digests is not taken for the next session's: its
// DigestsAsync asks with the X-command, not with HASH (and without OPTS).
void TestFtpDigest::aNewSessionForgets()
{
    // SHA-1 is marked as selected while SHA-256 is the best. A client that remembered this after
    // reconnecting would therefore send OPTS HASH and HASH, and the transcript below would show
    // it.
    auto c = session(featReply(" HASH SHA-1*;SHA-256\r\n"));
    QVERIFY(c);
    QCOMPARE(c->ftp->BestServerDigest(), TDigestAlgo::Sha256);
    c->srv->replyAndClose("221 Bye\r\n");
    c->ftp->QuitAsync();
    QVERIFY(c->waitDone());
    // The server has to see the first connection end before the second is opened.
    QTRY_VERIFY(!c->srv->controlConnected());
    c->done.clear();
    c->openConnection();
    QCOMPARE(c->ftp->BestServerDigest(), TDigestAlgo::None);
    c->srv->reply("250 " + Hex64 + "\r\n");
    c->ftp->DigestsAsync({QStringLiteral("plik.prn")}, TDigestAlgo::Sha256);
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.last().code, quint16(0));
    // The list runs on across both connections. FEAT appears once: the second session never asked,
    // so it falls back to the X-command.
    QCOMPARE(c->srv->commands(), QStringList({"FEAT", "QUIT", "XSHA256 plik.prn"}));
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>{Hex64.toLower()});
}

// ---- The server's digests --------------------------------------------------------------------

void TestFtpDigest::digestReplies_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<TDigestAlgo>("algo");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("code"); // of the request

    // SHA-256 is already selected here, so the HASH rows, which all ask for it, need no OPTS first
    // and one scripted reply is enough.
    const QByteArray hash = featReply(" HASH SHA-256*;SHA-1;MD5;CRC32\r\n");
    const QByteArray x = featReply(" XSHA256\r\n XSHA1\r\n XMD5\r\n XCRC\r\n");
    const QString hashCmd = QStringLiteral("HASH plik.prn");
    const QByteArray h64 = Hex64.toLower();
    // The default code of 0 carries a rule: a refused or unusable answer about a file leaves its
    // entry empty but does not fail the request. Rows with another code are those where the reply
    // cannot belong to the command.
    const auto row = [](const char *name, const QByteArray &feat, TDigestAlgo algo, const QString &cmd,
                        const QByteArray &reply, const QByteArray &hex, int code = 0) {
        QTest::newRow(name) << feat << algo << cmd << reply << hex << code;
    };
    row("HASH", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 0-49 " + h64 + " plik.prn", h64);
    row("HASH upper-case hex", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 0-49 " + Hex64 + " plik.prn", h64);
    row("HASH algorithm in lower case", hash, TDigestAlgo::Sha256, hashCmd, "213 sha-256 0-49 " + h64 + " plik.prn", h64);
    row("HASH name with spaces", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 0-49 " + h64 + " plik z odstepem.prn", h64);
    row("HASH empty file", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 0-0 " + h64 + " plik.prn", h64);
    row("HASH of another algorithm", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-1 0-49 " + Hex40 + " plik.prn", "");
    // A digest of part of the file must not pass for one of the whole, so a range that starts at
    // 10 gives no result even though the hex is well formed.
    row("HASH of a range not from 0", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 10-49 " + h64 + " plik.prn", "");
    row("HASH range unreadable", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 x-49 " + h64 + " plik.prn", "");
    row("HASH no range", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 " + h64 + " plik.prn", "");
    row("HASH hex too short", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 0-49 " + h64.left(63) + " plik.prn", "");
    // 63 good digits and a "g" make the right length, so this row is caught by the check of the
    // characters and not by the check of the length.
    row("HASH not hex", hash, TDigestAlgo::Sha256, hashCmd, "213 SHA-256 0-49 " + h64.left(63) + "g plik.prn", "");
    row("HASH garbage", hash, TDigestAlgo::Sha256, hashCmd, "213 ok", "");
    row("HASH refused", hash, TDigestAlgo::Sha256, hashCmd, "550 plik.prn: No such file", "");
    // 250 is no answer HASH can have: the replies are out of step, the session is dropped.
    row("HASH answered 250", hash, TDigestAlgo::Sha256, hashCmd, "250 " + h64, "", 500);
    row("XSHA256 250", x, TDigestAlgo::Sha256, "XSHA256 plik.prn", "250 " + Hex64, h64);
    row("XSHA256 213", x, TDigestAlgo::Sha256, "XSHA256 plik.prn", "213 " + h64, h64);
    // The X-commands have no fixed answer format, so the digest is expected to be found with the
    // file name after it, before it in quotes, or absent.
    row("XSHA256 name after", x, TDigestAlgo::Sha256, "XSHA256 plik.prn", "250 " + h64 + " plik.prn", h64);
    row("XSHA256 quoted name first", x, TDigestAlgo::Sha256, "XSHA256 plik.prn", "250 \"plik.prn\" " + h64, h64);
    row("XSHA256 of the wrong length", x, TDigestAlgo::Sha256, "XSHA256 plik.prn", "250 " + Hex40, "");
    row("XSHA1", x, TDigestAlgo::Sha1, "XSHA1 plik.prn", "250 " + Hex40, Hex40.toLower());
    row("XMD5", x, TDigestAlgo::Md5, "XMD5 plik.prn", "250 " + Hex32, Hex32.toLower());
    row("XCRC", x, TDigestAlgo::Crc32, "XCRC plik.prn", "250 89ABCDEF", "89abcdef");
    row("XCRC with its name", x, TDigestAlgo::Crc32, "XCRC plik.prn", "250 XCRC 89ABCDEF", "89abcdef");
    // Seven digits instead of eight. The value is not padded: a short one counts as no digest.
    row("XCRC too short", x, TDigestAlgo::Crc32, "XCRC plik.prn", "250 9ABCDEF", "");
    row("XCRC refused", x, TDigestAlgo::Crc32, "XCRC plik.prn", "500 Unknown command", "");
    row("XMD5 garbage", x, TDigestAlgo::Md5, "XMD5 plik.prn", "250 done", "");
    // 226 is no answer of a digest command.
    row("XMD5 answered 226", x, TDigestAlgo::Md5, "XMD5 plik.prn", "226 " + Hex32, "", 500);
}

void TestFtpDigest::digestReplies()
{
    QFETCH(QByteArray, feat);
    QFETCH(TDigestAlgo, algo);
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, hex);
    QFETCH(int, code);
    auto c = session(feat);
    QVERIFY(c);
    c->srv->reply(reply + "\r\n");
    c->ftp->DigestsAsync({QStringLiteral("plik.prn")}, algo);
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.size(), 1);
    QCOMPARE(c->done.last().rq, ftpDigestsAsync);
    QCOMPARE(int(c->done.last().code), code);
    QCOMPARE(c->srv->commands().last(), command);
    // One entry per requested name, so the rows without a usable digest expect a list holding one
    // empty array, not an empty list.
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>{hex});
    // A 500 here is the client's own verdict. The row "XCRC refused" has the server itself say
    // 500, and that request still ends with 0.
    if (code == 500)
        QCOMPARE(c->ftp->LastFailure(), ftpFailOutOfStep);
}

// OPTS HASH only where the selected algorithm is another one, and once per session; one HASH per
// name; a refused name leaves its entry empty while the others come.
void TestFtpDigest::hashTranscript()
{
    auto c = session(featReply(" HASH SHA-1*;SHA-256;CRC32\r\n"));
    QVERIFY(c);
    const QByteArray a = Hex64.toLower(), b = QByteArray(64, 'b');
    // The four replies match the four commands in order: OPTS HASH, then one HASH for each of the
    // three names.
    c->srv->reply("200 SHA-256\r\n");
    c->srv->reply("213 SHA-256 0-10 " + a + " a.prn\r\n");
    c->srv->reply("550 b.prn: No such file\r\n");
    c->srv->reply("213 SHA-256 0-99 " + b + " c d.prn\r\n");
    c->ftp->DigestsAsync({QStringLiteral("a.prn"), QStringLiteral("b.prn"), QStringLiteral("c d.prn")},
                         TDigestAlgo::Sha256);
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.last().code, quint16(0));
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>({a, QByteArray(), b}));

    // No reply for an OPTS is queued, as SHA-256 is still selected from the request before. A
    // needless OPTS would take this 213 for its answer.
    c->srv->reply("213 SHA-256 0-10 " + b + " e.prn\r\n");
    c->ftp->DigestsAsync({QStringLiteral("e.prn")}, TDigestAlgo::Sha256);
    QVERIFY(c->waitDone(2));
    QCOMPARE(c->done.last().code, quint16(0));
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>{b});

    // Another algorithm than the one now selected, so OPTS HASH is needed once more in the same
    // session.
    c->srv->reply("200 CRC32\r\n");
    c->srv->reply("213 CRC32 0-10 0000ABCD e.prn\r\n");
    c->ftp->DigestsAsync({QStringLiteral("e.prn")}, TDigestAlgo::Crc32);
    QVERIFY(c->waitDone(3));
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>{"0000abcd"});
    // "HASH e.prn" stands here twice with the same text; what makes the second one a CRC32 is the
    // OPTS between them.
    QCOMPARE(c->srv->commands().mid(1), QStringList({"OPTS HASH SHA-256", "HASH a.prn", "HASH b.prn",
                                                     "HASH c d.prn", "HASH e.prn", "OPTS HASH CRC32",
                                                     "HASH e.prn"}));
}

void TestFtpDigest::optsHashRefused()
{
    auto c = session(featReply(" HASH SHA-1*;SHA-256\r\n"));
    QVERIFY(c);
    c->srv->reply("501 Unsupported algorithm\r\n");
    c->ftp->DigestsAsync({QStringLiteral("a.prn"), QStringLiteral("b.prn")}, TDigestAlgo::Sha256);
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.last().code, quint16(501));
    QCOMPARE(c->ftp->LastFailure(), ftpFailRefused);
    // The list already has its full length when the request fails, so callers can index it by name
    // position whatever the outcome.
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>({QByteArray(), QByteArray()}));
    QVERIFY(c->markWithCwd());
    // No HASH follows the refused OPTS: it would have been answered with the algorithm still
    // selected, SHA-1, instead of the one asked for. The mark directly after OPTS proves that none
    // was sent and that the session goes on.
    QCOMPARE(c->srv->commands().mid(1), QStringList({"OPTS HASH SHA-256", ScriptedClient::MarkCommand}));
}

// 421 ends the request: nothing more is written, the names not answered have empty entries.
void TestFtpDigest::endsOn421()
{
    // Without a FEAT the client uses the X-commands, so each name costs one command and no OPTS
    // comes first.
    auto c = session();
    QVERIFY(c);
    c->srv->reply("250 " + Hex64 + "\r\n");
    c->srv->replyAndClose("421 Service closing\r\n");
    c->ftp->DigestsAsync({QStringLiteral("a.prn"), QStringLiteral("b.prn"), QStringLiteral("c.prn")},
                         TDigestAlgo::Sha256);
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.last().code, quint16(421));
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>({Hex64.toLower(), QByteArray(), QByteArray()}));
    // Lets late events arrive before the counts are taken, so a second request-done or a command
    // for c.prn would be noticed.
    QVERIFY(c->settled());
    QCOMPARE(c->done.size(), 1);
    QCOMPARE(c->srv->commands(), QStringList({"XSHA256 a.prn", "XSHA256 b.prn"}));
}

// The X-commands without FEAT; a name with spaces as it is; a name with a line break refused
// before anything is written; no algorithm refused.
void TestFtpDigest::xCommandsAndNames()
{
    auto c = session();
    QVERIFY(c);
    QStringList usage;
    connect(c->ftp.get(), &TCustomFtpCli::usageError, c->ftp.get(), [&usage](const QString &m) { usage << m; });
    // The line break would end the XMD5 command and start a DELE. One such name refuses the whole
    // list, so the acceptable a.prn is not asked for either.
    c->ftp->DigestsAsync({QStringLiteral("a.prn"), QStringLiteral("zły\r\nDELE b.prn")}, TDigestAlgo::Md5);
    c->ftp->DigestsAsync({QStringLiteral("a.prn")}, TDigestAlgo::None);
    // Checked without waiting: both refusals are reported from within the call. They give no
    // request-done, which is why done holds a single record after the next request.
    QCOMPARE(usage.size(), 2);
    c->srv->reply("250 " + Hex32 + "\r\n");
    c->ftp->DigestsAsync({QStringLiteral("plik z  odstepami.prn")}, TDigestAlgo::Md5);
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.size(), 1);
    QCOMPARE(c->srv->commands(), QStringList{"XMD5 plik z  odstepami.prn"});
    QCOMPARE(c->ftp->Digests(), QList<QByteArray>{Hex32.toLower()});
    // No names: nothing written, no digests.
    c->ftp->DigestsAsync({}, TDigestAlgo::Md5);
    // An empty list still ends with a request-done, so a caller can wait for it as for any other.
    // The digests of the request before are dropped.
    QVERIFY(c->waitDone(2));
    QCOMPARE(c->done.last().code, quint16(0));
    QVERIFY(c->ftp->Digests().isEmpty());
    QCOMPARE(c->srv->commands().size(), 1);
}

// ---- The digest of an upload -----------------------------------------------------------------

void TestFtpDigest::uploadDigestRealServer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<TDigestAlgo>("algo");
    QTest::addColumn<qint64>("held"); // APPE from here; -1: STOR
    QTest::addColumn<bool>("stream"); // from the caller's stream, not LocalFileName

    for (bool tls : {false, true}) {
        const char *how = tls ? "TLS" : "clear";
        QTest::addRow("%s STOR SHA-256", how) << tls << TDigestAlgo::Sha256 << qint64(-1) << false;
        QTest::addRow("%s APPE SHA-256", how) << tls << TDigestAlgo::Sha256 << qint64(1234567) << false;
        QTest::addRow("%s STOR CRC32 stream", how) << tls << TDigestAlgo::Crc32 << qint64(-1) << true;
        QTest::addRow("%s APPE MD5 stream", how) << tls << TDigestAlgo::Md5 << qint64(65537) << true;
    }
    // The server already holds all 3000017 bytes, so nothing is sent and the digest must be that
    // of empty input, with a count of 0.
    QTest::newRow("clear APPE SHA-1 at the end") << false << TDigestAlgo::Sha1 << qint64(3000017) << false;
}

// The digest of what went equals the digest of what the server stored: the whole file after a
// STOR, the part from `held` on after an APPE.
void TestFtpDigest::uploadDigestRealServer()
{
    QFETCH(bool, tls);
    QFETCH(TDigestAlgo, algo);
    QFETCH(qint64, held);
    QFETCH(bool, stream);
    TlsFiles certs;
    PyFtpServer server;
    // A machine that cannot make certificates or lacks the server's TLS support skips the TLS rows
    // instead of failing them. The server's arguments have to be set before start().
    if (tls) {
        QString why;
        if (!certs.make(&why))
            QSKIP(qPrintable(QStringLiteral("cannot make certificates: ") + why));
        if (const QString missing = TlsFiles::serverTlsMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        server.extraArguments = {QStringLiteral("--tls-cert"), certs.selfSignedPem(), QStringLiteral("--tls-required")};
    }
    QVERIFY2(server.start(), qPrintable(server.serverOutput()));
    TFtpClient ftp;
    QStringList trace;
    aimAtLoopback(ftp, server.port(), server.user(), server.password(), &trace);
    ftp.setPassiveMode(true);
    if (tls) {
        ftp.setSecureMode(ftpSecureExplicitTls);
        // A self-signed certificate has no authority to vouch for it, so the client is given the
        // SHA-256 fingerprint of the very certificate the server was started with.
        ftp.setTlsFingerprint(QSslCertificate::fromPath(certs.selfSignedPem()).value(0).digest(QCryptographicHash::Sha256));
    }
    // The steps stop at the first failure. Binary type matters here: a text-mode transfer may
    // convert line ends, and the stored bytes would no longer match the digest.
    QVERIFY2(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType(), qPrintable(trace.join(u'\n')));

    // held is -1 for a STOR, so 11 is added to keep the seed positive: 10 in that case.
    const QByteArray data = randomBytes(3000017, quint32(held + 11));
    const QString local = m_dir.filePath(QStringLiteral("wysylany.prn"));
    QVERIFY(writeBytes(local, data));
    const QString onServer = server.root() + QStringLiteral("/plik.prn");
    // An APPE row starts with the first part of the same data on the server, so that after the
    // append the stored file must equal the whole of data.
    if (held >= 0)
        QVERIFY(writeBytes(onServer, data.left(held)));
    TRunningDigest digest(algo);
    // The digest stays owned by the test and the client is given its address, so it has to outlive
    // the transfer and is detached again with nullptr afterwards.
    ftp.setUploadDigest(&digest);
    QFile source(local);
    if (stream) {
        QVERIFY(source.open(QIODevice::ReadOnly));
        ftp.setTransferStream(&source);
        ftp.setHostFileName(QStringLiteral("plik.prn"));
        // Turns the -1 of a STOR into position 0. An APPE starts reading the caller's stream at
        // the byte after those the server holds.
        ftp.setResumePosition(qMax<qint64>(held, 0));
        QVERIFY2(ftp.RunSync([&ftp, held] { held >= 0 ? ftp.AppendAsync() : ftp.PutAsync(); }),
                 qPrintable(trace.join(u'\n')));
        ftp.setTransferStream(nullptr);
    } else {
        QVERIFY2(storeOrAppend(ftp, local, QStringLiteral("plik.prn"), held), qPrintable(trace.join(u'\n')));
    }
    QVERIFY(ftp.Quit());
    ftp.setUploadDigest(nullptr);
    QCOMPARE(fileContents(onServer), data);
    // With held at 1234567 this leaves 1765450 bytes. The digest covers what this upload sent, not
    // the file as it ends up on the server.
    const QByteArray sent = data.mid(qMax<qint64>(held, 0));
    QCOMPARE(digest.bytes(), qint64(sent.size()));
    QCOMPARE(digest.hex(), referenceHex(algo, sent));
}

// A server that reads slowly: the connection takes part of a block, the rest is read again from
// the file and offered again. Each byte is in the digest once, in order.
void TestFtpDigest::uploadDigestPartialSends()
{
    ScriptedClient c;
    QVERIFY(c.start());
    c.srv->login();
    QVERIFY(c.ftp->Open() && c.ftp->User() && c.ftp->Pass());
    // Removes the records of the synchronous sign-in, so that waitDone below waits for the upload.
    c.done.clear();
    c.ftp->setPassiveMode(true);
    // Together with the gap this limits the server to 64 KB every 2 ms. The blocks of 1 MB set
    // below are far larger, so the connection cannot take them whole.
    c.srv->dataReadChunk = 65536;
    c.srv->dataReadGapMs = 2;
    c.srv->passive();
    c.srv->reply("150 Opening data connection\r\n");
    // The handler is stored in the server, so it captures a plain pointer to it. The 226 waits for
    // the end of the data, by when everything has been read.
    ScriptedFtpServer *srv = c.srv.get();
    c.srv->onDataEof = [srv] { srv->send("226 Transfer complete\r\n"); };
    const QByteArray data = randomBytes(6 << 20, 5);
    const QString local = m_dir.filePath(QStringLiteral("wolny.prn"));
    QVERIFY(writeBytes(local, data));
    TRunningDigest digest(TDigestAlgo::Sha256);
    c.ftp->setUploadDigest(&digest);
    c.ftp->setUploadBlockSize(1 << 20);
    c.ftp->setLocalFileName(local);
    c.ftp->setHostFileName(QStringLiteral("wolny.prn"));
    c.ftp->PutAsync();
    QVERIFY(c.waitDone(1, 60000));
    QCOMPARE(c.done.last().code, quint16(0));
    QCOMPARE(c.srv->dataReceived().size(), data.size());
    // A block read again after a partial send and hashed in full both times would make this count
    // too high. The hex below also catches bytes taken in the wrong order.
    QCOMPARE(digest.bytes(), qint64(data.size()));
    QCOMPARE(digest.hex(), referenceHex(TDigestAlgo::Sha256, data));
    c.ftp->setUploadDigest(nullptr);
}

// An upload ended on the way (a slot of progress aborts it): the digest holds what was handed
// over up to then, each byte once, nothing of a block that did not go.
void TestFtpDigest::uploadDigestAborted()
{
    ScriptedClient c;
    QVERIFY(c.start());
    c.srv->login();
    QVERIFY(c.ftp->Open() && c.ftp->User() && c.ftp->Pass());
    c.done.clear();
    c.ftp->setPassiveMode(true);
    // At 32 KB every 5 ms the 8 MB need well over a second, so the upload is still under way when
    // the progress slot stops it just past 1 MB.
    c.srv->dataReadChunk = 32768;
    c.srv->dataReadGapMs = 5;
    c.srv->passive();
    c.srv->reply("150 Opening data connection\r\n");
    const QByteArray data = randomBytes(8 << 20, 9);
    const QString local = m_dir.filePath(QStringLiteral("przerwany.prn"));
    QVERIFY(writeBytes(local, data));
    TRunningDigest digest(TDigestAlgo::Crc32);
    c.ftp->setUploadDigest(&digest);
    connect(c.ftp.get(), &TCustomFtpCli::progress, c.ftp.get(), [](qint64 count, bool &abort) {
        if (count > (1 << 20))
            abort = true;
    });
    c.ftp->setLocalFileName(local);
    c.ftp->setHostFileName(QStringLiteral("przerwany.prn"));
    c.ftp->PutAsync();
    QVERIFY(c.waitDone(1, 60000));
    QVERIFY(c.done.last().code != 0);
    QVERIFY(digest.bytes() > 0);
    QVERIFY(digest.bytes() < data.size());
    // The digest and the client's own count must stop at the same byte, otherwise the digest could
    // not be related to a part of the file.
    QCOMPARE(digest.bytes(), c.ftp->TransferredBytes());
    QCOMPARE(digest.hex(), referenceHex(TDigestAlgo::Crc32, data.left(digest.bytes())));
    // The server may have less than the digest covers: bytes handed to the connection can still be
    // in buffers when the abort closes it. After an abort the digest describes what was given
    // away, not what arrived.
    QVERIFY(c.srv->dataReceived().size() <= digest.bytes());
    c.ftp->setUploadDigest(nullptr);
}

// ---- MLSD ------------------------------------------------------------------------------------

void TestFtpDigest::mlsdListing()
{
    auto c = session(featReply(" MLST type*;size*;modify*;\r\n EPSV\r\n"));
    QVERIFY(c);
    QVERIFY(c->ftp->OffersMlsd());
    // Keeps the client on PASV although FEAT offers EPSV; the passive reply scripted below and the
    // expected transcript both rely on that.
    c->ftp->setExtendedPassiveOnIPv4(false);
    c->ftp->setPassiveMode(true);
    const QByteArray listing = "type=file;size=12345;modify=20240102030405; plik.prn\r\n"
                               "type=dir;modify=20240102030405; katalog\r\n"
                               "type=file;size=0; pusty z odstepem.prn\r\n";
    ScriptedFtpServer *srv = c->srv.get();
    c->srv->passive();
    // The listing goes once both the command and its data connection are there, in either order.
    auto list = [srv, listing] {
        srv->sendData(listing);
        srv->closeData();
        // The 226 follows the close of the data connection by 20 ms. The client ends the request
        // after both have come.
        QTimer::singleShot(20, srv, [srv] { srv->send("226 Transfer complete\r\n"); });
    };
    // The command and the data connection race. If the connection is already there the listing
    // goes at once, otherwise it is left to the handler that runs on connecting. The 150 precedes
    // it in both cases.
    c->srv->then([srv, list](const QByteArray &) {
        srv->send("150 Opening data connection for MLSD\r\n");
        if (srv->dataConnected())
            list();
        else
            srv->onDataConnected = list;
    });
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    // For a listing the transfer stream is the destination. It is taken back before target goes
    // out of scope.
    c->ftp->setTransferStream(&target);
    c->ftp->MlsdAsync();
    QVERIFY(c->waitDone());
    QCOMPARE(c->done.last().rq, ftpMlsdAsync);
    QCOMPARE(c->done.last().code, quint16(0));
    c->ftp->setTransferStream(nullptr);
    // The lines arrive byte for byte, CRLF included: the client passes the listing on and does not
    // parse it here.
    QCOMPARE(target.data(), listing);
    QCOMPARE(c->srv->commands().mid(1), QStringList({"PASV", "MLSD"}));
}

// Gives the tests an event loop for sockets and timers without needing a display.
QTEST_GUILESS_MAIN(TestFtpDigest)
#include "tst_ftpdigest.moc"
