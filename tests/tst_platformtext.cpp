// The deployment file and the 8-bit code page conversions that every text file and the FTP
// commands go through.
#include "platform/CodePage.h"
#include "platform/Deployment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <tuple>

using zvp::CodePage;
using zvp::Deployment;

// Writes small INI files into temporary folders, reads them back and compares the fields, then
// pushes text through the 8-bit and UTF-8 pages and compares the exact bytes. The tests meet at
// the page name: the deployment file only carries it as text, and the lookup by name turns it into
// a converter or falls back to windows-1250 with a warning. Each test builds its own files and
// objects. The one state they share is the process-wide memory of which unknown page names have
// been warned about, so those names must differ between tests.
class TestPlatformText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs these slots in the order they are declared. A slot ending in _data is not a
    // test itself: it fills the table, and the slot of the same name without the ending runs once
    // per row.
    void deploymentDefaults();
    void deploymentValues();
    void deploymentFileChoice_data();
    void deploymentFileChoice();
    void encodePolish_data();
    void encodePolish();
    void deploymentTls_data();
    void deploymentTls();
    void unmappableBecomesQuestionMark();
    void pageNames_data();
    void pageNames();
    void unknownPageIsSaidOnce();
};

void TestPlatformText::deploymentDefaults()
{
    const Deployment d = Deployment::read(QStringLiteral("/nonexistent/zvp.ini"));
    QVERIFY(d.Ftp1.isEmpty());
    QVERIFY(d.Pass.isEmpty());
    QCOMPARE(d.CodePage, QStringLiteral("windows-1250"));
    // Both sides are empty here, so this shows only that they agree; deploymentValues checks the
    // fallback to Ftp1 with a real address.
    QCOMPARE(d.InternalAddress, d.Ftp1);
}

void TestPlatformText::deploymentValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zvp.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The password holds a comma and a semicolon, which INI readers often take for a list
    // separator and the start of a comment; it must come back whole. InternalAddress is left out
    // on purpose, so that it has to take the value of Ftp1.
    f.write("[Deployment]\r\nFtp1=ftp.example.test\r\nFtp2=10.1.2.3\r\nPass=a,b;c\r\nCodePage=1252\r\n");
    // QFile buffers its writes, so the file must be closed before it is read again through its
    // path.
    f.close();
    const Deployment d = Deployment::read(path);
    QCOMPARE(d.Ftp1, QStringLiteral("ftp.example.test"));
    QCOMPARE(d.Ftp2, QStringLiteral("10.1.2.3"));
    QCOMPARE(d.Pass, QStringLiteral("a,b;c"));
    QCOMPARE(d.InternalAddress, QStringLiteral("ftp.example.test"));
    QCOMPARE(CodePage::fromName(d.CodePage).name(), QStringLiteral("windows-1252"));
}

// Tls= and TlsFingerprint=: off is the default and the only way to plain FTP; any other value
// asks for TLS; a fingerprint that is not 64 hex digits is kept so that no certificate matches.
void TestPlatformText::deploymentTls_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QByteArray>("pin");   // hex of the parsed fingerprint
    QTest::addColumn<bool>("pinValid");
    // 64 hex digits make 32 bytes, the length of a SHA-256 digest. Lower case matters, because
    // toHex() in the test gives lower case whatever the INI used.
    const QByteArray hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    QTest::newRow("none") << QByteArray() << false << QByteArray() << true;
    QTest::newRow("off") << QByteArray("Tls=off\r\n") << false << QByteArray() << true;
    QTest::newRow("Off, spaces") << QByteArray("Tls = Off \r\n") << false << QByteArray() << true;
    QTest::newRow("required") << QByteArray("Tls=required\r\n") << true << QByteArray() << true;
    QTest::newRow("mistyped: still TLS") << QByteArray("Tls=requierd\r\n") << true << QByteArray() << true;
    QTest::newRow("pin with colons")
        << QByteArray("Tls=required\r\nTlsFingerprint=00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
                      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n")
        << true << hex << true;
    QTest::newRow("pin plain") << QByteArray("Tls=required\r\nTlsFingerprint=" + hex + "\r\n") << true << hex << true;
    // This value has an equals sign of its own, so the key ends at the first one and the words
    // before the digits must be dropped.
    QTest::newRow("pin as openssl prints it")
        << QByteArray("Tls=required\r\nTlsFingerprint=sha256 Fingerprint=" + hex.toUpper() + "\r\n")
        << true << hex << true;
    // The expected pin is the text 00:11:22 itself in hex: 30 30 is "00", 3a the colon, 31 31 is
    // "11". Those 8 bytes can never equal a 32-byte digest.
    QTest::newRow("pin too short") << QByteArray("Tls=required\r\nTlsFingerprint=00:11:22\r\n") << true
                                   << QByteArray("30303a31313a3232") << false;
}

void TestPlatformText::deploymentTls()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, required);
    QFETCH(QByteArray, pin);
    QFETCH(bool, pinValid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zvp.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Deployment]\r\nFtp1=ftp.example.test\r\n" + lines);
    f.close();
    const Deployment d = Deployment::read(path);
    QCOMPARE(d.TlsRequired, required);
    // With no fingerprint both sides are empty, and the flag below must still be true: an absent
    // pin counts as valid, unlike a malformed one.
    QCOMPARE(d.TlsFingerprint.toHex(), pin);
    QCOMPARE(d.TlsFingerprintValid, pinValid);
}

void TestPlatformText::deploymentFileChoice_data()
{
    QTest::addColumn<bool>("beside");     // an INI beside the executable
    QTest::addColumn<bool>("system");     // the system-wide file exists
    QTest::addColumn<QString>("chosen");  // "beside" or "system"
    QTest::newRow("only beside the program") << true << false << "beside";
    QTest::newRow("both: the one beside the program wins") << true << true << "beside";
    QTest::newRow("packaged: only the system-wide one") << false << true << "system";
    QTest::newRow("none: the one beside, which reads as defaults") << false << false << "beside";
}

void TestPlatformText::deploymentFileChoice()
{
    QFETCH(bool, beside);
    QFETCH(bool, system);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("lib/zvp")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("etc/zvp")));
    // Only a path: no program is created there, so the choice has to rest on the path and on which
    // INI files exist.
    const QString executable = dir.filePath(QStringLiteral("lib/zvp/zvp"));
    const QString besidePath = dir.filePath(QStringLiteral("lib/zvp/zvp.ini"));
    const QString systemPath = dir.filePath(QStringLiteral("etc/zvp/zvp.ini"));
    // Each file carries its own host name, so the value read later tells which of the two was
    // opened. The QFile is closed at the end of each pass, before anything reads it.
    for (const auto &[make, path, host] : {std::tuple{beside, besidePath, "beside.example"},
                                           std::tuple{system, systemPath, "system.example"}}) {
        if (!make)
            continue;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[Deployment]\nFtp1=") + host + "\n");
    }
    const QString path = Deployment::pathFor(executable, systemPath);
    QCOMPARE(path, chosen == QLatin1String("beside") ? besidePath : systemPath);
    // With neither file present Ftp1 would be empty, so there is no host to compare.
    if (beside || system)
        QCOMPARE(Deployment::read(path).Ftp1, chosen + QStringLiteral(".example"));
    // Without a system-wide file (as on Windows) only the file beside the program counts.
    QCOMPARE(Deployment::pathFor(executable, QString()), besidePath);
}

void TestPlatformText::encodePolish_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // The letter d is written as \x64 because a hex escape takes in all hex digits that follow:
    // \xF3d would be read as one number. The ź is 9F here but BC in iso-8859-2, so mixing up the
    // two pages fails a row.
    QTest::newRow("1250") << "windows-1250" << QStringLiteral("Łódź ąę") << QByteArray("\xA3\xF3\x64\x9F\x20\xB9\xEA");
    QTest::newRow("8859-2") << "iso-8859-2" << QStringLiteral("Łódź") << QByteArray("\xA3\xF3\x64\xBC");
    QTest::newRow("utf-8") << "utf-8" << QStringLiteral("Łó") << QByteArray("\xC5\x81\xC3\xB3");
}

void TestPlatformText::encodePolish()
{
    QFETCH(QString, page);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const CodePage cp = CodePage::fromName(page);
    // Starts as the opposite of the expected result, so the check fails if encode leaves the flag
    // untouched.
    bool lossless = false;
    QCOMPARE(cp.encode(text, &lossless), bytes);
    QVERIFY(lossless);
    QCOMPARE(cp.decode(bytes), text);
}

void TestPlatformText::unmappableBecomesQuestionMark()
{
    const CodePage cp = CodePage::fromName(QStringLiteral("windows-1250"));
    bool lossless = true;
    // A Cyrillic letter and an emoji (one surrogate pair) cannot go into windows-1250.
    QCOMPARE(cp.encode(QStringLiteral("a\u0416b\U0001F600c"), &lossless), QByteArray("a?b?c"));
    QVERIFY(!lossless);
    QVERIFY(!cp.canEncode(QStringLiteral("\u0416")));
    // The phrase holds all nine Polish lower-case letters with diacritics.
    QVERIFY(cp.canEncode(QStringLiteral("zażółć gęślą jaźń")));
}

void TestPlatformText::pageNames_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("number");
    QTest::newRow("name") << "windows-1250" << "windows-1250" << 1250u;
    QTest::newRow("cp") << "CP1251" << "windows-1251" << 1251u;
    QTest::newRow("number") << "1252" << "windows-1252" << 1252u;
    QTest::newRow("utf8") << "65001" << "utf-8" << 65001u;
    // The fallback replaces the number as well as the name, so the two stay in step.
    QTest::newRow("unknown") << "no-such-page" << "windows-1250" << 1250u;
}

void TestPlatformText::pageNames()
{
    QFETCH(QString, given);
    QFETCH(QString, name);
    QFETCH(uint, number);
    const CodePage cp = CodePage::fromName(given);
    QCOMPARE(cp.name(), name);
    QCOMPARE(cp.number(), number);
}

// A page that the system cannot convert is said, once per name: the text then goes out in
// windows-1250, not in the page the deployment file names.
void TestPlatformText::unknownPageIsSaidOnce()
{
    // A name no other test uses: the warning comes once per name, and pageNames has already used
    // up the one for "no-such-page".
    const QString name = QStringLiteral("no-such-page-said-once");
    // The test also fails if this message never arrives, so this checks that the warning is given,
    // not merely that it is tolerated.
    QTest::ignoreMessage(QtWarningMsg,
                         "code page \"no-such-page-said-once\" is unknown here: windows-1250 is used instead");
    QCOMPARE(CodePage::fromName(name).name(), QStringLiteral("windows-1250"));
    // Set only after the first lookup, which has to warn. From here a repeated lookup of the same
    // name and a lookup of a known page must both stay silent.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("code page")));
    QCOMPARE(CodePage::fromName(name).name(), QStringLiteral("windows-1250"));
    QCOMPARE(CodePage::fromName(QStringLiteral("iso-8859-2")).name(), QStringLiteral("iso-8859-2"));
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPlatformText)
#include "tst_platformtext.moc"
