// Installation: `cmake --install` of this build into a scratch root (DESTDIR) puts the program,
// its help file and its deployment file together, keeps a deployment file that is already
// there, and adds a menu entry that starts the installed program.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the installation of this build folder below `root`; returns cmake's output on failure.
QString install(const QString &root, const QString &prefix)
{
    QProcess cmake;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root);
    cmake.setProcessEnvironment(env);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(ZVP_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(ZVP_BINARY_DIR), QStringLiteral("--prefix"), prefix});
    if (!cmake.waitForFinished(120000))
        return QStringLiteral("cmake --install did not finish");
    const QString output = QString::fromLocal8Bit(cmake.readAll());
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("cmake --install failed") : output;
    return {};
}

// The menu entries installed anywhere below `root`.
QStringList desktopEntries(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

QString entryValue(const QByteArray &entry, const QString &key)
{
    const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
    return re.match(QString::fromUtf8(entry)).captured(1);
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void installsIntoOneFolder_data();
    void installsIntoOneFolder();
    void keepsTheDeploymentFileOfTheShop();
};

void TestInstall::installsIntoOneFolder_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("exec"); // the entry's Exec value
    QTest::newRow("default folder") << "/opt/zvp" << "/opt/zvp/zvp %f";
    QTest::newRow("folder with blanks") << "/srv/Programy drukarni/zvp" << "\"/srv/Programy drukarni/zvp/zvp\" %f";
    QTest::newRow("folder with a dollar") << "/srv/a$b/zvp" << "\"/srv/a\\\\$b/zvp/zvp\" %f";
}

void TestInstall::installsIntoOneFolder()
{
#ifdef Q_OS_WIN
    QSKIP("runs the build machine's cmake --install, a Linux program whose end a Windows program under Wine does not see; the Windows installation is the installer's (scripts/windows-install-check)");
#else
    QFETCH(QString, prefix);
    QFETCH(QString, exec);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString error = install(root.path(), prefix);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The program, its help file and its deployment file side by side.
    const QString folder = root.path() + prefix;
    const QFileInfo program(folder + QStringLiteral("/zvp"));
    QVERIFY(program.isFile());
    QVERIFY(program.isExecutable());
    QCOMPARE(fileBytes(program.filePath()), fileBytes(QStringLiteral(ZVP_BINARY_DIR "/zvp")));
#ifdef ZVP_HELP_FILE
    QCOMPARE(fileBytes(folder + QStringLiteral("/zvp.chm")), fileBytes(QStringLiteral(ZVP_HELP_FILE)));
#endif
    QCOMPARE(fileBytes(folder + QStringLiteral("/zvp.ini")), fileBytes(QStringLiteral(ZVP_SOURCE_DIR "/dist/zvp.ini")));
    QVERIFY(!fileBytes(folder + QStringLiteral("/zvp.ini")).isEmpty());

    // One menu entry, in a folder desktops search, starting the installed program with its icon.
    const QStringList entries = desktopEntries(root.path());
    QCOMPARE(entries.size(), 1);
    QVERIFY2(entries.first().endsWith(QLatin1String("/share/applications/zvp.desktop")), qPrintable(entries.first()));
    const QByteArray entry = fileBytes(entries.first());
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QCOMPARE(entryValue(entry, QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entryValue(entry, QStringLiteral("Exec")), exec);
    QCOMPARE(entryValue(entry, QStringLiteral("Terminal")), QStringLiteral("false"));
    QVERIFY(!entryValue(entry, QStringLiteral("Name")).isEmpty());
    const QString icon = entryValue(entry, QStringLiteral("Icon"));
    QCOMPARE(icon, prefix + QStringLiteral("/zvp.svg"));
    const QByteArray svg = fileBytes(root.path() + icon);
    QVERIFY(svg.contains("<svg"));
    QCOMPARE(svg, fileBytes(QStringLiteral(ZVP_SOURCE_DIR "/dist/zvp.svg")));
    // A saved list (*.zvk) is a file type of its own, which the entry opens (zvp ZESTAW.zvk).
    QCOMPARE(entryValue(entry, QStringLiteral("MimeType")), QStringLiteral("application/x-zvp-zestaw;"));
    const QString mime = entries.first().section(u'/', 0, -3) + QStringLiteral("/mime/packages/zvp.xml");
    QVERIFY2(fileBytes(mime).contains("<mime-type type=\"application/x-zvp-zestaw\">"), qPrintable(mime));
    QVERIFY(fileBytes(mime).contains("<glob pattern=\"*.zvk\"/>"));
#endif
}

void TestInstall::keepsTheDeploymentFileOfTheShop()
{
#ifdef Q_OS_WIN
    QSKIP("runs the build machine's cmake --install, a Linux program whose end a Windows program under Wine does not see; the Windows installation is the installer's (scripts/windows-install-check)");
#else
    // A reinstallation (an update) must not put the sample back over the shop's own servers.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString error = install(root.path(), QStringLiteral("/opt/zvp"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString ini = root.path() + QStringLiteral("/opt/zvp/zvp.ini");
    const QByteArray shops = "[Deployment]\r\nFtp1=ftp.drukarnia.example\r\nFtp2=10.0.0.2\r\nPass=tajne12\r\n";
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(shops);
    }
    error = install(root.path(), QStringLiteral("/opt/zvp"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(fileBytes(ini), shops);
    QVERIFY(QFileInfo(root.path() + QStringLiteral("/opt/zvp/zvp")).isExecutable());
#endif
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
