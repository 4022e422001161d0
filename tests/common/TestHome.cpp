// Linked into every test program (not through the support library, so that nothing can leave it
// out). Before main() it gives the program a home of its own in a fresh temporary folder: the
// user's settings store, Qt's file-dialog history, the data-protection key and the runtime
// folder all live there, never in the developer's own home and never in a folder that outlives
// the run. It needs Qt Core only, so that the programs without windows have it too.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

class TestHome
{
public:
    TestHome() : m_dir(QDir::tempPath() + QStringLiteral("/zvp-test-XXXXXX"))
    {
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

private:
    QTemporaryDir m_dir;
};

TestHome g_home;

} // namespace
