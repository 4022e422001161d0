/*
 * Points the program's settings at a throwaway folder and lets a test fill, read back, damage or
 * wipe them from outside the settings code. The constructor redirects QSettings and writes a
 * deployment file there. After that, store() and stored() go through QSettings, while rawFile()
 * and writeRawFile() work on the bytes of the same store's file. Because the redirection is
 * process-wide, an instance has to exist before the program opens its first settings object.
 */
#include "support/TempSettings.h"

#include "platform/Deployment.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Opens the store afresh for each call; the caller owns the object and deletes it.
QSettings *openStore()
{
    auto *s = new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZUVERAK"),
                            QStringLiteral("ZVP"));
    // With fallbacks on, allKeys() and value() would also report organisation-wide and system-wide
    // settings, and stored() would return values no test wrote.
    s->setFallbacksEnabled(false);
    return s;
}
} // namespace

TempSettings::TempSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QDir().mkpath(m_dir.filePath(QStringLiteral("config")));
    // QSettings::setPath() affects only objects created later, and each format keeps its own path,
    // hence two calls. On Windows the native format is the registry, which this call does not
    // move.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       m_dir.filePath(QStringLiteral("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       m_dir.filePath(QStringLiteral("config")));

    const QString ini = m_dir.filePath(QStringLiteral("zvp.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("[Deployment]\r\nFtp1=" + deployFtp1().toUtf8() + "\r\nFtp2=" + deployFtp2().toUtf8()
                + "\r\nPass=" + deployPass().toUtf8() + "\r\n");
        // Closing flushes the text to disk before Deployment is given the path.
        f.close();
    }
    zvp::Deployment::setPath(ini);
}

TempSettings::~TempSettings()
{
    zvp::Deployment::setPath(QString());
}

QString TempSettings::settingsFolder() const
{
    return QFileInfo(zvp::SettingsStore::filePath()).absolutePath();
}

bool TempSettings::storeExists()
{
#ifdef Q_OS_WIN
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ZUVERAK\\ZVP", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
#else
    return QFileInfo(zvp::SettingsStore::filePath()).isFile();
#endif
}

void TempSettings::clear()
{
#ifdef Q_OS_WIN
    // The store is the registry key HKCU\Software\ZUVERAK\ZVP, in the Wine prefix that runs one
    // test program at a time (common/TestHome.cpp), and the key file beside Qt's test-mode data.
    {
        // Opened one level above the store, so that the ZVP key goes as a whole and storeExists()
        // then answers false.
        QSettings organisation(QStringLiteral("HKEY_CURRENT_USER\\Software\\ZUVERAK"), QSettings::NativeFormat);
        organisation.remove(QStringLiteral("ZVP"));
        organisation.sync();
    }
    QFile::remove(zvp::SettingsStore::keyFilePath());
    return;
#endif
    // The folder must lie inside the temporary one before anything is removed.
    const QString folder = settingsFolder();
    // The added slash makes this a folder test: with /tmp/a as the temporary folder, /tmp/ab/x
    // does not pass, nor does /tmp/a itself.
    if (!folder.startsWith(m_dir.path() + QLatin1Char('/')))
        qFatal("settings folder %s is outside the test folder", qPrintable(folder));
    // Something other than a folder may stand at this path, so a plain file is removed too.
    QFileInfo info(folder);
    if (info.isDir())
        QDir(folder).removeRecursively();
    else if (info.exists())
        QFile::remove(folder);
}

void TempSettings::store(const QVariantMap &values) const
{
    std::unique_ptr<QSettings> s(openStore());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s->setValue(it.key(), it.value());
    s->sync();
}

QVariantMap TempSettings::stored() const
{
    std::unique_ptr<QSettings> s(openStore());
    QVariantMap values;
    for (const QString &name : s->allKeys())
        values.insert(name, s->value(name));
    return values;
}

QStringList TempSettings::storedNames() const
{
    QStringList names = stored().keys();
    names.sort();
    return names;
}

// A missing or unreadable file gives the same empty result as an empty one; storeExists() tells a
// missing one apart.
QByteArray TempSettings::rawFile() const
{
    QFile f(zvp::SettingsStore::filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempSettings::writeRawFile(const QByteArray &bytes)
{
    const QString path = zvp::SettingsStore::filePath();
    // clear() removes this folder, so it may have to be made again.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600 + ++m_rawWrites),
                  QFileDevice::FileModificationTime);
    f.close();
}
