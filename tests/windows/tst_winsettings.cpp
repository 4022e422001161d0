// The user's settings in the registry and the stored password under Windows' own data
// protection, as zvp.exe keeps them: run under Wine by scripts/windows-facilities-check, which
// afterwards reads the key with `reg query` (the last case leaves every value written).
#include "order/Delivery.h"
#include "order/OrderSender.h"
#include "platform/DataProtect.h"
#include "platform/SettingsStore.h"
#include "settings/Settings.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <optional>

#include <windows.h>
#include <dpapi.h>

using zvp::DataProtect;
using zvp::SettingsStore;

// Lets QVariant carry a Kind, which the "kind" column of readsWhatOthersWrote_data and its QFETCH
// need.
Q_DECLARE_METATYPE(SettingsStore::Kind)

namespace {
const wchar_t keyPath[] = L"Software\\ZUVERAK\\ZVP";

// The pointer leads into the QString's own buffer, zero-terminated by utf16(), so it is good only
// while that string lives unchanged. The cast holds because wchar_t has 16 bits on Windows.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// The results are ignored: a key that is already missing is the state wanted. Only the ZVP key
// goes; its parent ZUVERAK stays.
void clearKey()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath);
    RegDeleteKeyW(HKEY_CURRENT_USER, keyPath);
}

// Opens for reading, which never creates a key, so asking does not alter the answer. Any failure
// to open counts as missing.
bool keyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The value as the registry holds it: its type and bytes. Nothing when it is missing.
std::optional<std::pair<DWORD, QByteArray>> rawValue(const QString &name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::pair<DWORD, QByteArray>> result;
    // The first query passes no buffer and learns only the size in bytes; the second fetches the
    // data. A value of zero length comes back as an empty array, which differs from the nothing of
    // a missing value.
    if (RegQueryValueExW(key, wide(name), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        QByteArray data(qsizetype(size), '\0');
        if (RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size)
            == ERROR_SUCCESS)
            result = std::make_pair(type, data.left(qsizetype(size)));
    }
    RegCloseKey(key);
    return result;
}

// Writes past SettingsStore, as another program would. The key is created here because init has
// just deleted it.
void setRawValue(const QString &name, DWORD type, const QByteArray &data)
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
             LONG(ERROR_SUCCESS));
    QCOMPARE(RegSetValueExW(key, wide(name), 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                            DWORD(data.size())),
             LONG(ERROR_SUCCESS));
    RegCloseKey(key);
}

// A REG_SZ's bytes: the UTF-16 text and its terminating zero.
QByteArray regSz(const QString &text)
{
    // Two bytes for each UTF-16 unit and two for the zero: "Żółw" gives (4 + 1) * 2 = 10 bytes.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

// Seals with the system call directly, so a test can have blobs that DataProtect did not make.
// Empty entropy is passed as none at all. An empty result means the system refused.
QByteArray systemProtect(const QByteArray &plain, const QByteArray &entropy)
{
    // DATA_BLOB has no const form, hence the const_cast; the input is only read.
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()))};
    DATA_BLOB extra{DWORD(entropy.size()), reinterpret_cast<BYTE *>(const_cast<char *>(entropy.constData()))};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, nullptr, entropy.isEmpty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return QByteArray();
    // The system allocated this buffer and the caller must release it with LocalFree, so the bytes
    // are copied out first.
    const QByteArray blob(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    LocalFree(out.pbData);
    return blob;
}

// Gives the system no entropy, so it opens only blobs sealed without any. That is how the tests
// show that a stored blob needs nothing beyond the system's own protection.
std::optional<QByteArray> systemUnprotect(const QByteArray &blob)
{
    DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(const_cast<char *>(blob.constData()))};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    const QByteArray plain(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    LocalFree(out.pbData);
    return plain;
}

// Fixed texts with Polish letters, a space and an ampersand, so that a wrong encoding on the way
// to the registry or back shows as a difference. Being fixed, they are the same in every case that
// calls this.
TSettings everySetting()
{
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw & Syn");
    s.Email = QStringLiteral("zlecenia@żółw.pl");
    s.Ftp1 = QStringLiteral("ftp1.zolw.test");
    s.Ftp2 = QStringLiteral("ftp2.zolw.test");
    s.Login = QStringLiteral("źrebię");
    s.Password = QStringLiteral("Hasło-ąę 7");
    s.Trace = true;
    s.Port = QStringLiteral("2121");
    return s;
}
} // namespace

class TestWindowsSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each case and again before each data row, so no row sees values
    // left by another. Cases run in the order they are declared: one added after writeEveryValue
    // would clear the key that `reg query` is to read.
    void init() { clearKey(); }

    void openCreatesTheKey();
    void valuesAreStrings_data();
    void valuesAreStrings();
    void passwordIsProtectedBinary();
    void readsWhatOthersWrote_data();
    void readsWhatOthersWrote();
    void unreadablePasswordIsNoPassword_data();
    void unreadablePasswordIsNoPassword();
    void protectRoundTrip_data();
    void protectRoundTrip();
    void orderValuesAreStrings();
    void noSettingsFileOfOurOwn();
    // Last: leaves every value the program writes in the key, for `reg query`.
    void writeEveryValue();
};

void TestWindowsSettings::openCreatesTheKey()
{
    // Proves that init left no key, without which the later check would say nothing about open().
    QVERIFY(!keyExists());
    SettingsStore store;
    QVERIFY(store.open());
    QVERIFY(keyExists());
    QCOMPARE(SettingsStore::filePath(), QStringLiteral("\\HKEY_CURRENT_USER\\Software\\ZUVERAK\\ZVP"));
    QVERIFY(store.close());
}

// One row for each setting, named after its registry value. The password is left out because it is
// stored as binary and has a case of its own.
void TestWindowsSettings::valuesAreStrings_data()
{
    QTest::addColumn<int>("row");
    for (int row = 0; row < TSettings::RowCount; ++row) {
        if (row != TSettings::RowPass)
            QTest::newRow(qPrintable(TSettings::ValueName(TSettings::Row(row)))) << row;
    }
}

// Checks both directions: first the raw type and bytes that SaveToStore left, then the text that
// LoadFromStore makes of them. Without the raw check, an encoding that is wrong in the same way
// both times would pass.
void TestWindowsSettings::valuesAreStrings()
{
    QFETCH(int, row);
    const TSettings written = everySetting();
    written.SaveToStore();
    const QString name = TSettings::ValueName(TSettings::Row(row));
    const auto raw = rawValue(name);
    QVERIFY2(raw.has_value(), qPrintable(name + QStringLiteral(" is not in the key")));
    QCOMPARE(raw->first, DWORD(REG_SZ));
    // The terminating zero is compared too: a text of "2121" must be stored as exactly 10 bytes.
    QCOMPARE(raw->second, regSz(written.text(TSettings::Row(row))));

    TSettings read = TSettings::Defaults();
    QCOMPARE(read.LoadFromStore(), QString());
    QCOMPARE(read.text(TSettings::Row(row)), written.text(TSettings::Row(row)));
}

void TestWindowsSettings::passwordIsProtectedBinary()
{
    const TSettings written = everySetting();
    written.SaveToStore();
    const auto raw = rawValue(QStringLiteral("Pass"));
    QVERIFY(raw.has_value());
    QCOMPARE(raw->first, DWORD(REG_BINARY));
    const QByteArray plain = written.Password.toUtf8();
    // Neither form of the password may show in the blob: here its 13 bytes of UTF-8, next its 20
    // bytes of UTF-16. chopped(2) drops the terminating zero, since the text could also stand
    // there without one.
    QVERIFY(!raw->second.contains(plain));
    QVERIFY(!raw->second.contains(regSz(written.Password).chopped(2)));
    // The system's own blob: the system alone opens it, to the password's bytes.
    QCOMPARE(systemUnprotect(raw->second), std::optional<QByteArray>(plain));

    // Starts from the defaults, so the password compared below has to come from the store.
    TSettings read = TSettings::Defaults();
    QCOMPARE(read.LoadFromStore(), QString());
    QCOMPARE(read.Password, written.Password);
    // No key file of ours anywhere.
    QCOMPARE(SettingsStore::keyFilePath(), QString());
}

// Each row gives a registry type with its raw bytes, the kind the store must report and the text
// it must read. For kinds other than String the text stays empty and is not compared, because
// readString throws.
void TestWindowsSettings::readsWhatOthersWrote_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SettingsStore::Kind>("kind");
    QTest::addColumn<QString>("text");
    using K = SettingsStore::Kind;
    QTest::newRow("REG_SZ") << int(REG_SZ) << regSz(QStringLiteral("Żółw")) << K::String << QStringLiteral("Żółw");
    QTest::newRow("REG_EXPAND_SZ, as written") << int(REG_EXPAND_SZ) << regSz(QStringLiteral("%USERNAME% sp."))
                                               << K::String << QStringLiteral("%USERNAME% sp.");
    // In the text form of QSettings a leading @ has a meaning of its own; here it must come back
    // as an ordinary character.
    QTest::newRow("REG_SZ beginning with @") << int(REG_SZ) << regSz(QStringLiteral("@dom")) << K::String
                                             << QStringLiteral("@dom");
    // The length is given because the bytes contain zeros: without it the array would end after
    // the first byte.
    QTest::newRow("REG_DWORD") << int(REG_DWORD) << QByteArray("\x01\x00\x00\x00", 4) << K::Other << QString();
    // The text "a" with its zero takes 4 bytes, and the 2 added zero bytes end the list of
    // strings.
    QTest::newRow("REG_MULTI_SZ") << int(REG_MULTI_SZ) << regSz(QStringLiteral("a")) + QByteArray(2, '\0')
                                  << K::Other << QString();
    QTest::newRow("REG_BINARY") << int(REG_BINARY) << QByteArray("\x00\xff\x10 z\x00", 6) << K::Binary << QString();
}

void TestWindowsSettings::readsWhatOthersWrote()
{
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QFETCH(SettingsStore::Kind, kind);
    QFETCH(QString, text);
    setRawValue(QStringLiteral("Firma"), DWORD(type), bytes);
    SettingsStore store;
    QVERIFY(store.open());
    QCOMPARE(store.kind(QStringLiteral("Firma")), kind);
    bool raised = false;
    // readString has two outcomes, a text or an exception, and `raised` records which one came.
    // The comparison after the block demands the exception for each kind but String, so a silent
    // empty text for a number also fails.
    try {
        const QString read = store.readString(QStringLiteral("Firma"));
        QCOMPARE(read, text);
    } catch (const zvp::ESettingsStoreException &e) {
        raised = true;
        QCOMPARE(e.Text(), SettingsStore::invalidTypeText(QStringLiteral("Firma")));
    }
    QCOMPARE(raised, kind != SettingsStore::Kind::String);
    // The row's bytes begin and end with zero, so a read that treats them as text would lose some.
    if (kind == SettingsStore::Kind::Binary)
        QCOMPARE(store.readBinary(QStringLiteral("Firma")), bytes);
}

// Builds blobs that must not open, most of them from one good blob with a single fault each, so
// that a row fails for the reason in its name.
void TestWindowsSettings::unreadablePasswordIsNoPassword_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("blob");
    const QByteArray good = systemProtect("Tajne-ż", QByteArray());
    QVERIFY(good.size() > 40);
    // The blob ends with the ciphertext and the signature, each after its 32-bit length.
    qsizetype signature = -1;
    // Tries each length: the 32-bit number just before the last `length` bytes must equal it. In a
    // blob of 230 bytes with a signature of 20, the number stands at offset 206 and the signature
    // starts at 210.
    for (const qsizetype length : {20, 32, 48, 64}) {
        if (good.size() > length + 4 && qFromLittleEndian<quint32>(good.constData() + good.size() - length - 4) == quint32(length))
            signature = good.size() - length;
    }
    QVERIFY2(signature > 0, "no signature at the end of the system's blob");
    QByteArray cipherChanged = good;
    // The 4 bytes before the signature are its length, so signature - 5 is the last byte of the
    // ciphertext. XOR with a value other than zero is sure to change the byte.
    cipherChanged[signature - 5] = char(cipherChanged[signature - 5] ^ 0x5a);
    QByteArray signatureChanged = good;
    signatureChanged[good.size() - 1] = char(signatureChanged[good.size() - 1] ^ 0x01);
    const int binary = REG_BINARY;
    QTest::newRow("a byte of the ciphertext changed") << binary << cipherChanged;
    QTest::newRow("a byte of the signature changed") << binary << signatureChanged;
    QTest::newRow("cut short") << binary << good.left(good.size() / 2);
    // This blob is intact, but it opens only with the same entropy, which the program does not
    // give.
    QTest::newRow("another program's (its own entropy)") << binary << systemProtect("Tajne-ż", "inny program");
    // The 32 counts 31 characters and the literal's closing zero; a change to the text needs a new
    // count.
    QTest::newRow("not a blob at all") << binary << QByteArray("\x01\x02\x03 random bytes of no system's", 32);
    QTest::newRow("empty") << binary << QByteArray();
    // What the first Windows build stored: its own secret box, as QSettings' text form.
    QTest::newRow("an older build's text form")
        << int(REG_SZ) << regSz(QStringLiteral("@ByteArray(") + QString(40, QLatin1Char('k')) + QLatin1Char(')'));
}

void TestWindowsSettings::unreadablePasswordIsNoPassword()
{
    QFETCH(int, type);
    QFETCH(QByteArray, blob);
    setRawValue(QStringLiteral("Pass"), DWORD(type), blob);
    // The row of type REG_SZ is a text, not a blob, so it is tried only through LoadFromStore.
    if (type == REG_BINARY)
        QCOMPARE(DataProtect(QString()).unprotect(blob), std::nullopt);
    TSettings read = TSettings::Defaults();
    // LoadFromStore must replace this text with the default. If it merely skipped an unreadable
    // password, the old one would stay and the last comparison would fail. The empty result before
    // it shows that such a password is not reported as an error.
    read.Password = QStringLiteral("left over");
    QCOMPARE(read.LoadFromStore(), QString());
    QCOMPARE(read.Password, TSettings::DefaultText(TSettings::RowPass));
}

void TestWindowsSettings::protectRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("one letter") << QByteArray("a");
    QTest::newRow("Polish letters") << QStringLiteral("Zażółć gęślą jaźń").toUtf8();
    // Uninitialized is fine here, as the loop sets each byte. The values are from 0 to 255 and new
    // in each run, so a failure may not come back with the same data.
    QByteArray large(10000, Qt::Uninitialized);
    for (char &c : large)
        c = char(QRandomGenerator::global()->bounded(256));
    QTest::newRow("10 000 random bytes") << large;
}

// What one DataProtect seals is opened by the system itself and by a second DataProtect made with
// an empty path, so opening depends on nothing kept in the first object.
void TestWindowsSettings::protectRoundTrip()
{
    QFETCH(QByteArray, plain);
    const DataProtect protector(SettingsStore::keyFilePath());
    const std::optional<QByteArray> sealed = protector.protect(plain);
    QVERIFY(sealed.has_value());
    QVERIFY(!sealed->contains(plain));
    QCOMPARE(systemUnprotect(*sealed), std::optional<QByteArray>(plain));
    QCOMPARE(DataProtect(QString()).unprotect(*sealed), std::optional<QByteArray>(plain));
    // Each protection is a fresh blob.
    QVERIFY(protector.protect(plain) != sealed);

    QByteArray copy = plain;
    // The assignment only shares the buffer of `plain`; this gives the copy its own before wipe
    // gets it.
    copy.detach();
    DataProtect::wipe(copy);
    QVERIFY(copy.isEmpty());
}

// Saves one value through each of the three order stores under the same folder name, checks that
// the registry holds them as REG_SZ, then reads them back. The note has a line break (\r\n) that
// must survive unchanged.
void TestWindowsSettings::orderValuesAreStrings()
{
    const QString dir = QStringLiteral("2024-05-06_07-08");
    TDeliveryStore::Records records;
    TDelivery delivery;
    delivery.length = 1234;
    delivery.digest = "00ff";
    delivery.digestBytes = 1234;
    delivery.started = true;
    records.insert(QStringLiteral("C:\\Zlecenia\\ulotka żółw.pdf"), delivery);
    TDeliveryStore::Save(dir, records);
    TStoredOwedEndMarkers().SetOwed(dir, true);
    TSentNotes::Save(dir, QStringLiteral("Uwaga:\r\nproszę o żółty papier"));

    for (const QString &name : {QStringLiteral("Dostarczone"), QStringLiteral("BrakZnacznikaKonca"),
                               QStringLiteral("UwagiZlecen")}) {
        const auto raw = rawValue(name);
        QVERIFY2(raw.has_value(), qPrintable(name));
        QCOMPARE(raw->first, DWORD(REG_SZ));
    }
    QCOMPARE(TDeliveryStore::Load(dir).value(QStringLiteral("C:\\Zlecenia\\ulotka żółw.pdf")).length, 1234);
    QVERIFY(TStoredOwedEndMarkers().Owed(dir));
    QCOMPARE(TSentNotes::Load(dir), QStringLiteral("Uwaga:\r\nproszę o żółty papier"));
}

void TestWindowsSettings::noSettingsFileOfOurOwn()
{
    // The margin of two seconds keeps a file whose time was rounded down from slipping past the
    // comparison below.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    everySetting().SaveToStore();
    TStoredOwedEndMarkers().SetOwed(QStringLiteral("2024-05-06_07-09"), true);
    // The user's folders Qt would put a settings or key file in.
    QStringList folders;
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppDataLocation,
                                QStandardPaths::AppLocalDataLocation, QStandardPaths::HomeLocation})
        folders << QStandardPaths::writableLocation(location);
    QStringList written;
    for (const QString &folder : folders) {
        // Hidden files are included, since a settings file may well be one. Where one folder lies
        // inside another a file can be found twice, which does no harm: the list only has to be
        // empty.
        QDirIterator it(folder, {QStringLiteral("*.conf"), QStringLiteral("*.ini"), QStringLiteral("*.key")},
                        QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Counts the matching files in each folder; past 100 000 the rest of that folder is not
        // looked at.
        for (int seen = 0; it.hasNext() && seen < 100000; ++seen) {
            const QFileInfo file(it.nextFileInfo());
            if (file.lastModified() >= before)
                written << file.absoluteFilePath();
        }
    }
    QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
}

// Uses the same stores as orderValuesAreStrings, but keeps the delivery record under ManifestKey
// instead of a file's path. Nothing is removed at the end.
void TestWindowsSettings::writeEveryValue()
{
    everySetting().SaveToStore();
    const QString dir = QStringLiteral("2024-05-06_07-08");
    TDeliveryStore::Records records;
    TDelivery manifest;
    manifest.length = 321;
    manifest.started = true;
    records.insert(TDeliveryStore::ManifestKey, manifest);
    TDeliveryStore::Save(dir, records);
    TStoredOwedEndMarkers().SetOwed(dir, true);
    TSentNotes::Save(dir, QStringLiteral("proszę o żółty papier"));
    QCOMPARE(rawValue(QStringLiteral("Pass"))->first, DWORD(REG_BINARY));
    QCOMPARE(rawValue(QStringLiteral("Firma"))->first, DWORD(REG_SZ));
}

// Runs with a QCoreApplication only: the registry, data protection and folder lookups here need no
// window system.
QTEST_GUILESS_MAIN(TestWindowsSettings)
#include "tst_winsettings.moc"
