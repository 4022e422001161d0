// Linked into every test program (not through the support library, so that nothing can leave it
// out). Before main() it gives the program a home of its own in a fresh temporary folder: the
// user's settings store, Qt's file-dialog history, the data-protection key and the runtime
// folder all live there, never in the developer's own home and never in a folder that outlives
// the run. It needs Qt Core only, so that the programs without windows have it too.
//
// On Windows the settings live in the registry (HKCU\Software\ZUVERAK\ZVP) and the key file in
// the user's local application data, and the programs a test starts (zvp.exe) must see the
// same ones as the test: a redirection of the test process's own registry would not reach them.
// So the Windows tests run in a Wine prefix of their own, one per parallel worker, that runs one
// test program at a time (tests/windows/run-tests); before main() each program empties ZVP's
// key, Qt's own key (the file-dialog history) and ZVP's data folders of that prefix, and again
// at its end. Because this wipes the user's settings, it only runs where the test wrapper says
// that the user's settings are the tests' own (ZVP_TEST_SCRATCH_USER=1); elsewhere the program
// stops at once.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <QSettings>
#include <QStandardPaths>
#endif

namespace {

#ifdef Q_OS_WIN
// Empties the user's settings of ZVP and Qt's file-dialog history (the registry) and ZVP's data
// folders (the data-protection key file), also those of Qt's test mode (TempSettings).
void emptyUserSettings()
{
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.remove(QStringLiteral("ZUVERAK"));
    software.remove(QStringLiteral("QtProject"));
    software.sync();
    for (const bool testMode : {false, true}) {
        QStandardPaths::setTestModeEnabled(testMode);
        for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
            const QString base = QStandardPaths::writableLocation(location);
            if (!base.isEmpty())
                QDir(base + QStringLiteral("/ZUVERAK")).removeRecursively();
        }
    }
    QStandardPaths::setTestModeEnabled(false);
}
#endif

class TestHome
{
public:
    TestHome() : m_dir(QDir::tempPath() + QStringLiteral("/zvp-test-XXXXXX"))
    {
#ifdef Q_OS_WIN
        if (qEnvironmentVariable("ZVP_TEST_SCRATCH_USER") != QLatin1String("1")) {
            std::fprintf(stderr, "The Windows tests empty the user's ZVP settings: they run only where the "
                                 "user is the tests' own, in a Wine prefix of tests/windows/run-tests "
                                 "(ZVP_TEST_SCRATCH_USER=1).\n");
            std::abort();
        }
        emptyUserSettings();
#endif
        if (!m_dir.isValid()) {
            std::fprintf(stderr, "cannot make a temporary home for the test\n");
            std::abort();
        }
        const QByteArray home = QFile::encodeName(m_dir.path());
        for (const char *sub : {"/.config", "/.local/share", "/.cache", "/run"})
            QDir().mkpath(m_dir.path() + QLatin1String(sub));
        QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        qputenv("XDG_RUNTIME_DIR", home + "/run");
    }
#ifdef Q_OS_WIN
    ~TestHome() { emptyUserSettings(); }
#endif

private:
    QTemporaryDir m_dir;
};

TestHome g_home;

} // namespace
