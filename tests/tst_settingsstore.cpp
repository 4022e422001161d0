// The per-user settings store and the protection of the stored password: value kinds, opening
// and creating the key, and the key file (private from its creation, made once, never replaced,
// shared by instances that start together).
#include "platform/DataProtect.h"
#include "platform/SettingsStore.h"
#include "support/TempSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QtTest>

#include <sodium.h>
#include <sys/stat.h>

using zvp::DataProtect;
using zvp::SettingsStore;

// Exercises SettingsStore, which keeps named values as text or binary, and DataProtect, which
// seals a secret with a key, directly and without the dialog. The TempSettings object made in
// initTestCase is cleared before every data row, so a row starts without leftovers and builds the
// raw file, key file or obstacle it needs itself. On Windows the tests that depend on the settings
// file or the key file are skipped. The executable has a second role: started with ZVP_KEYRACE_KEY
// set, it runs raceChild instead of the tests, which is how the last test gets its competing
// processes.
Q_DECLARE_METATYPE(SettingsStore::Kind)

namespace {
// A missing file and an empty one both give an empty array. Where the difference matters, the
// caller needs a separate check, as existingKeyNeverReplaced has with keyFolderEntries.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first and replaces any existing content. An empty array counts as
// success, 0 bytes written of 0, and leaves an empty file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Hidden and system entries are included so that a leftover temporary file with a leading dot is
// noticed as well.
QStringList keyFolderEntries()
{
    return QDir(QFileInfo(SettingsStore::keyFilePath()).absolutePath())
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A child of the key race: waits until the parent says go (a byte on its input), protects a
// text and prints the result.
int raceChild(const QString &keyPath, const QByteArray &text)
{
    QFile in;
    QFile out;
    // Each failure has its own exit code, so the parent's check of the code tells them apart: 3
    // for the streams, 4 for input that ended without the go byte, 2 for a failed protect().
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly))
        return 3;
    char go = 0;
    if (in.read(&go, 1) != 1)
        return 4;
    // protect() is the call that may create the key file, so it has to come after the go byte.
    // Done earlier, the children would reach it one by one as they start and there would be no
    // race.
    const std::optional<QByteArray> sealed = DataProtect(keyPath).protect(text);
    if (!sealed)
        return 2;
    // Base64 carries the binary value through the pipe as plain characters. The parent decodes it
    // before opening it.
    out.write(sealed->toBase64());
    return 0;
}
} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void kinds_data();
    void kinds();
    void roundTrip_data();
    void roundTrip();
    void openCreatesKey();
    void openFails_data();
    void openFails();

    void protectRoundTrip_data();
    void protectRoundTrip();
    void keyFileIsPrivateFromCreation();
    void protectedFormIsNonceAndCiphertext();
    void existingKeyNeverReplaced_data();
    void existingKeyNeverReplaced();
    void unprotectFails_data();
    void unprotectFails();
    void instancesStartingTogetherShareOneKey();

private:
    // Made once in initTestCase and kept for the whole run. Tests may use it only after that, and
    // init empties it between rows.
    std::unique_ptr<TempSettings> m_settings;
};

void TestSettingsStore::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
    // The tests call libsodium themselves. sodium_init gives 0 the first time and 1 when the
    // library is already initialised, and only a negative result is a failure.
    QVERIFY(sodium_init() >= 0);
    // Everything happens below the temporary folder, never in the real home.
    QVERIFY(!SettingsStore::filePath().startsWith(QDir::homePath() + QStringLiteral("/.config/")));
#ifdef Q_OS_WIN
    // The system keeps the user's data-protection key: no file of the program's.
    QCOMPARE(SettingsStore::keyFilePath(), QString());
#else
    // Both files share one folder, so keyFolderEntries would also list the settings file in a test
    // that had written one.
    QCOMPARE(QFileInfo(SettingsStore::keyFilePath()).absolutePath(),
             QFileInfo(SettingsStore::filePath()).absolutePath());
#endif
}

void TestSettingsStore::init()
{
    m_settings->clear();
}

// Rows of kind Other carry an empty QVariant, because both reading functions must raise an error
// for them and there is no value to compare.
void TestSettingsStore::kinds_data()
{
    // The settings file as written by the program or edited by hand.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<SettingsStore::Kind>("kind");
    QTest::addColumn<QVariant>("value");
    using K = SettingsStore::Kind;
    QTest::newRow("text") << QByteArray("Firma=ABC") << K::String << QVariant(QStringLiteral("ABC"));
    QTest::newRow("empty text") << QByteArray("Firma=") << K::String << QVariant(QString());
    // Digits in the file are still text: there is no kind for numbers.
    QTest::newRow("number") << QByteArray("Firma=21") << K::String << QVariant(QStringLiteral("21"));
    QTest::newRow("quoted commas") << QByteArray("Firma=\"Druk, Sp. z o.o.\"") << K::String
                                   << QVariant(QStringLiteral("Druk, Sp. z o.o."));
    // QSettings doubles a leading at sign when it writes text, so "@@ByteArray(x)" is the text
    // "@ByteArray(x)" and not a byte array.
    QTest::newRow("escaped at sign") << QByteArray("Firma=@@ByteArray(x)") << K::String
                                     << QVariant(QStringLiteral("@ByteArray(x)"));
    // The doubled backslashes put the escapes themselves into the file. The expected bytes begin
    // with a zero byte, so their length, 3, must be given or the array would come out empty.
    QTest::newRow("binary") << QByteArray("Firma=@ByteArray(\\0\\x1\\xff)") << K::Binary
                            << QVariant(QByteArray("\x00\x01\xff", 3));
    QTest::newRow("empty binary") << QByteArray("Firma=@ByteArray()") << K::Binary << QVariant(QByteArray(""));
    // QSettings splits an unquoted value at its commas into a list, which is neither text nor
    // binary. The quoted row above is the same company name read as one text.
    QTest::newRow("unquoted commas make a list") << QByteArray("Firma=Druk, Sp. z o.o.") << K::Other << QVariant();
    QTest::newRow("variant") << QByteArray("Firma=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x15)") << K::Other << QVariant();
    QTest::newRow("point") << QByteArray("Firma=@Point(1 2)") << K::Other << QVariant();
    // The name is present although its value is invalid, so the kind is Other and not Missing.
    QTest::newRow("invalid") << QByteArray("Firma=@Invalid()") << K::Other << QVariant();
}

void TestSettingsStore::kinds()
{
    QFETCH(QByteArray, line);
    QFETCH(SettingsStore::Kind, kind);
    QFETCH(QVariant, value);
#ifdef Q_OS_WIN
    QSKIP("the settings file's text is Linux's store; on Windows the store is the registry, whose "
          "value types tests/windows/tst_winsettings reads");
#endif
    // QSettings keeps names without a group under [General]. The file is written before the store
    // is opened, so that open() finds the line in place.
    m_settings->writeRawFile("[General]\n" + line + "\n");

    SettingsStore store;
    QVERIFY(store.open());
    QCOMPARE(store.kind(QStringLiteral("Firma")), kind);
    QCOMPARE(store.kind(QStringLiteral("Email")), SettingsStore::Kind::Missing);
    // A missing name reads as empty text without an error. Only a value of the wrong kind raises
    // one.
    QCOMPARE(store.readString(QStringLiteral("Email")), QString());

    // Reading a value as a kind it is not raises the store's error naming the value.
    bool stringRaised = false;
    try {
        const QString text = store.readString(QStringLiteral("Firma"));
        QCOMPARE(text, value.toString());
    } catch (const zvp::ESettingsStoreException &e) {
        stringRaised = true;
        QCOMPARE(e.Text(), SettingsStore::invalidTypeText(QStringLiteral("Firma")));
        QVERIFY(e.Text().contains(QStringLiteral("\"Firma\"")));
    }
    // The error must come exactly when the kind is not String: a missing error fails the row just
    // as an unexpected one does.
    QCOMPARE(stringRaised, kind != SettingsStore::Kind::String);

    bool binaryRaised = false;
    try {
        // When readBinary raises, the comparison is never reached, so the value column does not
        // matter for the kinds other than Binary.
        QCOMPARE(store.readBinary(QStringLiteral("Firma")), value.toByteArray());
    } catch (const zvp::ESettingsStoreException &) {
        binaryRaised = true;
    }
    QCOMPARE(binaryRaised, kind != SettingsStore::Kind::Binary);
}

void TestSettingsStore::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << QStringLiteral("ABC") << QByteArray("abc");
    // The bytes begin with a zero byte, so the length is given: zero, CR, LF and the five signs =
    // , ; " @ make 8.
    QTest::newRow("polish, commas, quotes") << QStringLiteral("Zakład \"Łódź\", ul. Źródlana 5; @x")
                                            << QByteArray("\x00\r\n=,;\"@", 8);
    QTest::newRow("leading and trailing blanks") << QStringLiteral("  a@b  ") << QByteArray(300, '\xAA');
    // Empty values must still exist after writing: the kinds have to be String and Binary, not
    // Missing.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestSettingsStore::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    {
        SettingsStore store;
        QVERIFY(store.open());
        store.writeString(QStringLiteral("Firma"), text);
        store.writeBinary(QStringLiteral("Pass"), bytes);
        // The result of close() is checked because it is where a failed save shows, as openFails
        // demonstrates.
        QVERIFY(store.close());
    }
    // A second instance reads the values back, so nothing remembered by the first object can stand
    // in for what was saved.
    SettingsStore store;
    QVERIFY(store.open());
    QCOMPARE(store.kind(QStringLiteral("Firma")), SettingsStore::Kind::String);
    QCOMPARE(store.readString(QStringLiteral("Firma")), text);
    QCOMPARE(store.kind(QStringLiteral("Pass")), SettingsStore::Kind::Binary);
    QCOMPARE(store.readBinary(QStringLiteral("Pass")), bytes);
}

// Opening alone has to create the store, with no value in it. The start-up test relies on the same
// rule when it finds the store right after the windows are built.
void TestSettingsStore::openCreatesKey()
{
    QVERIFY(!TempSettings::storeExists());
    {
        SettingsStore store;
        QVERIFY(store.open());
        QVERIFY(store.isOpen());
        QVERIFY(store.close());
    }
    // The key exists after the first opening even though nothing was written.
    QVERIFY(TempSettings::storeExists());
    QVERIFY(m_settings->storedNames().isEmpty());
    // Opening an existing key keeps what it holds.
    m_settings->store({ { QStringLiteral("Port"), QStringLiteral("21") } });
    SettingsStore store;
    QVERIFY(store.open());
    QCOMPARE(store.readString(QStringLiteral("Port")), QStringLiteral("21"));
}

void TestSettingsStore::openFails_data()
{
    // True puts a plain file at the folder's path, so the folder cannot be made. False puts a
    // folder at the settings file's own path.
    QTest::addColumn<bool>("blockFolder");
    QTest::newRow("a file where the folder belongs") << true;
    QTest::newRow("a folder where the settings file belongs") << false;
}

void TestSettingsStore::openFails()
{
    QFETCH(bool, blockFolder);
#ifdef Q_OS_WIN
    QSKIP("a file or a folder in the way of the settings file is Linux's: on Windows the store is "
          "the registry key");
#endif
    const QString folder = m_settings->settingsFolder();
    if (blockFolder)
        QVERIFY(writeFile(folder, "not a folder"));
    else
        QVERIFY(QDir().mkpath(SettingsStore::filePath()));

    SettingsStore store;
    QVERIFY(!store.open());
    QVERIFY(!store.isOpen());
    // After a failed open() the other calls must stay usable without raising: every name is
    // missing, a write has no effect and close() reports the failure.
    QCOMPARE(store.kind(QStringLiteral("Firma")), SettingsStore::Kind::Missing);
    store.writeString(QStringLiteral("Firma"), QStringLiteral("ABC"));
    QVERIFY(!store.close());
    // Nothing was made or replaced.
    if (blockFolder)
        QCOMPARE(fileBytes(folder), QByteArray("not a folder"));
    else
        QVERIFY(QFileInfo(SettingsStore::filePath()).isDir());
}

void TestSettingsStore::protectRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("seven letters") << QByteArray("Dom7Has");
    QTest::newRow("polish utf-8") << QStringLiteral("hasło-źdźbło").toUtf8();
    // 1003 bytes, of which the first 1000 are zero: the length must come from the array's size and
    // not from a terminating zero.
    QTest::newRow("long with zero bytes") << QByteArray(1000, '\0') + QByteArray("end");
}

void TestSettingsStore::protectRoundTrip()
{
    QFETCH(QByteArray, plain);
    const DataProtect protector(SettingsStore::keyFilePath());
    const std::optional<QByteArray> sealed = protector.protect(plain);
    QVERIFY(sealed.has_value());
#ifdef Q_OS_WIN
    // The system's blob: larger than the secret, its form the system's own.
    QVERIFY(sealed->size() > plain.size());
#else
    // The nonce takes 24 bytes and the authentication tag 16, so "Dom7Has" grows from 7 to 47
    // bytes and an empty secret still gives 40.
    QCOMPARE(sealed->size(), plain.size() + qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES));
#endif
    // An empty array is contained in every array, and one of a few bytes could turn up by chance,
    // so the search is made only from 4 bytes up.
    if (plain.size() >= 4)
        QVERIFY(!sealed->contains(plain));
    // A fresh nonce every time: the same secret never looks the same twice.
    const std::optional<QByteArray> again = protector.protect(plain);
    QVERIFY(again.has_value());
    QVERIFY(*again != *sealed);

    const DataProtect other(SettingsStore::keyFilePath()); // e.g. the next start of the program
    QCOMPARE(other.unprotect(*sealed), std::optional<QByteArray>(plain));
    QCOMPARE(other.unprotect(*again), std::optional<QByteArray>(plain));
}

void TestSettingsStore::keyFileIsPrivateFromCreation()
{
#ifdef Q_OS_WIN
    QSKIP("the key file is Linux's: on Windows the system keeps the user's key");
#endif
    const QString keyPath = SettingsStore::keyFilePath();
    // If the key file already existed, the mode checked below would be that of an earlier
    // creation.
    QVERIFY(!QFileInfo::exists(keyPath));
    // Even a process whose umask lets everybody read new files gets a private key file.
    const mode_t oldMask = ::umask(0);
    // With a umask of 0 the file gets exactly the mode its creation asks for, so nothing but that
    // request can make it private. The umask belongs to the whole process and is put back before
    // the first check that could leave the function.
    const std::optional<QByteArray> sealed = DataProtect(keyPath).protect("x");
    ::umask(oldMask);
    QVERIFY(sealed.has_value());

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // The mask removes the file type, which is checked separately above, and keeps every
    // permission bit.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(qint64(st.st_size), qint64(DataProtect::KeySize));
    // No temporary file is left beside it.
    QCOMPARE(keyFolderEntries(), QStringList{ QFileInfo(keyPath).fileName() });
}

void TestSettingsStore::protectedFormIsNonceAndCiphertext()
{
    // The key file's key and libsodium's secret box open the stored form independently.
#ifdef Q_OS_WIN
    QSKIP("the key file and the secret box are Linux's: on Windows the system's data protection "
          "makes the stored form");
#endif
    const QString keyPath = SettingsStore::keyFilePath();
    const QByteArray plain("Dom7Has");
    const std::optional<QByteArray> sealed = DataProtect(keyPath).protect(plain);
    QVERIFY(sealed.has_value());
    const QByteArray key = fileBytes(keyPath);
    QCOMPARE(key.size(), qsizetype(crypto_secretbox_KEYBYTES));

    const auto *in = reinterpret_cast<const unsigned char *>(sealed->constData());
    // Opening writes the sealed length less the nonce and the tag, here 47 - 24 - 16 = 7 bytes,
    // which is exactly the size of `plain`.
    QByteArray opened(plain.size(), '\0');
    // The nonce stands first and the tag with the ciphertext follows. Of 47 bytes the first 24 are
    // passed as the nonce and the other 23 as the box. The result is 0 only if the tag matches the
    // key and the data.
    QCOMPARE(crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(opened.data()),
                                        in + crypto_secretbox_NONCEBYTES,
                                        sealed->size() - crypto_secretbox_NONCEBYTES, in,
                                        reinterpret_cast<const unsigned char *>(key.constData())),
             0);
    QCOMPARE(opened, plain);
}

void TestSettingsStore::existingKeyNeverReplaced_data()
{
    QTest::addColumn<QByteArray>("keyFile");
    QTest::addColumn<bool>("usable");
    QTest::newRow("a good key") << QByteArray(crypto_secretbox_KEYBYTES, '\x5A') << true;
    // One byte less and, in the next row, one byte more than a key: 31 and 33 bytes must both be
    // refused, neither padded nor cut.
    QTest::newRow("too short") << QByteArray(crypto_secretbox_KEYBYTES - 1, '\x5A') << false;
    QTest::newRow("too long") << QByteArray(crypto_secretbox_KEYBYTES + 1, '\x5A') << false;
    // A key file that exists but is empty is not the same as a missing one: no new key may be made
    // in its place.
    QTest::newRow("empty") << QByteArray() << false;
}

void TestSettingsStore::existingKeyNeverReplaced()
{
    QFETCH(QByteArray, keyFile);
    QFETCH(bool, usable);
#ifdef Q_OS_WIN
    QSKIP("the key file is Linux's: on Windows the system keeps the user's key");
#endif
    const QString keyPath = SettingsStore::keyFilePath();
    QVERIFY(writeFile(keyPath, keyFile));
    // Every row gets the same private permissions, so the file's length is all that decides
    // whether the key is usable.
    QVERIFY(QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    const DataProtect protector(keyPath);
    const std::optional<QByteArray> sealed = protector.protect("Dom7Has");
    // With an unusable key protect() returns no value instead of making a new key. Replacing the
    // file would make everything sealed with the former key impossible to open.
    QCOMPARE(sealed.has_value(), usable);
    if (usable)
        QCOMPARE(protector.unprotect(*sealed), std::optional<QByteArray>("Dom7Has"));
    // Whatever it holds, the existing file is left exactly as it was.
    QCOMPARE(fileBytes(keyPath), keyFile);
    // Also proves that the file is still there in the empty row, where fileBytes would give the
    // same result for a missing one.
    QCOMPARE(keyFolderEntries(), QStringList{ QFileInfo(keyPath).fileName() });
}

void TestSettingsStore::unprotectFails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("key file gone") << "gone";
    QTest::newRow("another user's key") << "otherKey";
    QTest::newRow("damaged ciphertext") << "flipCipher";
    QTest::newRow("damaged nonce") << "flipNonce";
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("shorter than a nonce") << "tiny";
    QTest::newRow("empty") << "empty";
}

void TestSettingsStore::unprotectFails()
{
    QFETCH(QString, fault);
#ifdef Q_OS_WIN
    if (fault == QLatin1String("gone") || fault == QLatin1String("otherKey"))
        QSKIP("the key file is Linux's: on Windows the system keeps the user's key");
#endif
    const QString keyPath = SettingsStore::keyFilePath();
    std::optional<QByteArray> sealed = DataProtect(keyPath).protect("Dom7Has");
    QVERIFY(sealed.has_value());
    QByteArray value = *sealed;
    if (fault == QLatin1String("gone")) {
        QVERIFY(QFile::remove(keyPath));
    } else if (fault == QLatin1String("otherKey")) {
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(DataProtect(keyPath).protect("y").has_value()); // a new, different key
    } else if (fault == QLatin1String("flipCipher")) {
        // The last byte belongs to the ciphertext and the first one, changed in the next case, to
        // the nonce. A single flipped bit in either must be enough to fail.
        value[value.size() - 1] = char(value.at(value.size() - 1) ^ 0x01);
    } else if (fault == QLatin1String("flipNonce")) {
        value[0] = char(value.at(0) ^ 0x80);
    } else if (fault == QLatin1String("truncate")) {
        // 46 of 47 bytes remain, still more than nonce and tag together, so the length alone does
        // not give the cut away.
        value.chop(1);
    } else if (fault == QLatin1String("tiny")) {
        // 10 bytes is less than the 24-byte nonce, so taking the nonce's size from the length
        // would go below zero unless the length is checked first.
        value.truncate(10);
    } else {
        value.clear();
    }
    // Noted after the fault was made: in the row that removes the key file it is false and has to
    // stay false.
    const bool keyExisted = QFileInfo::exists(keyPath);
    // The result must be no value, not an empty array, because an empty array is what a correctly
    // sealed empty secret opens to.
    QCOMPARE(DataProtect(keyPath).unprotect(value), std::nullopt);
    // Unprotecting never makes a key.
    QCOMPARE(QFileInfo::exists(keyPath), keyExisted);
}

void TestSettingsStore::instancesStartingTogetherShareOneKey()
{
    // Several instances of the program protect a password at the same moment on a first start:
    // exactly one key file results, and everything any of them stored opens with it.
#ifdef Q_OS_WIN
    QSKIP("the key file is Linux's: on Windows the system keeps the user's key");
#endif
    const QString keyPath = SettingsStore::keyFilePath();
    // The folder is made beforehand so that the children compete only for the key file.
    QVERIFY(QDir().mkpath(QFileInfo(keyPath).absolutePath()));

    constexpr int children = 6;
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int i = 0; i < children; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child gets the path from the parent because it never runs initTestCase and so has no
        // TempSettings of its own.
        env.insert(QStringLiteral("ZVP_KEYRACE_KEY"), keyPath);
        // Each child seals its own text, haslo0 to haslo5, so a result can be matched to the
        // process that made it.
        env.insert(QStringLiteral("ZVP_KEYRACE_TEXT"), QStringLiteral("haslo%1").arg(i));
        p->setProcessEnvironment(env);
        // Starts this same executable again. The variables set above make its main() take the
        // raceChild branch.
        p->start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(p->waitForStarted(20000));
        procs.push_back(std::move(p));
    }
    // All are waiting now: let them go at once.
    for (auto &p : procs)
        QCOMPARE(p->write("g", 1), qint64(1));
    // write() only queues the byte and no event loop is running here, so the wait is what makes
    // sure it is sent.
    for (auto &p : procs)
        QVERIFY(p->waitForBytesWritten(20000));
    // Opens every child's value with the one key file left on disk. A child that had sealed with a
    // key of its own that lost the race would fail below.
    const DataProtect protector(keyPath);
    for (int i = 0; i < children; ++i) {
        QProcess &p = *procs[size_t(i)];
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QByteArray sealed = QByteArray::fromBase64(p.readAllStandardOutput());
        QCOMPARE(protector.unprotect(sealed),
                 std::optional<QByteArray>(QStringLiteral("haslo%1").arg(i).toUtf8()));
    }
    // The children that did not make the final key must leave no temporary file behind either.
    QCOMPARE(keyFolderEntries(), QStringList{ QFileInfo(keyPath).fileName() });
}

// Written out instead of using QTEST_MAIN, because a race child has to branch off before the
// application object and the tests are set up.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("ZVP_KEYRACE_KEY"))
        return raceChild(qEnvironmentVariable("ZVP_KEYRACE_KEY"), qEnvironmentVariable("ZVP_KEYRACE_TEXT").toUtf8());
    // The application object must exist before the tests run, as the race test asks it for the
    // executable's path. No widgets are used, so the core application is enough.
    QCoreApplication app(argc, argv);
    TestSettingsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsstore.moc"
