#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

// A private settings store and deployment file for a test program: the user's settings and the
// data-protection key live in a temporary folder (never in the real home), and the deployment
// file holds the defaults below. Create one before the first settings object of the program.
class TempSettings
{
public:
    TempSettings();
    ~TempSettings();

    bool isValid() const { return m_dir.isValid(); }

    // Deployment defaults of the hidden server values.
    static QString deployFtp1() { return QStringLiteral("ftp1.drukarnia.test"); }
    static QString deployFtp2() { return QStringLiteral("ftp2.drukarnia.test"); }
    static QString deployPass() { return QStringLiteral("Dom7Has"); }

    // Empties the store: removes the settings file, the key file and their folder.
    void clear();

    // Writes values straight into the store (QVariant types as given) and flushes them.
    void store(const QVariantMap &values) const;
    QVariantMap stored() const;       // every value of the store, as read back
    QStringList storedNames() const;  // their names, sorted
    QByteArray rawFile() const;       // the settings file's bytes
    // Replaces the settings file with `bytes`, as an administrator's editor would. The file gets
    // a new time stamp each call, so that no cached copy of the old contents is taken for it.
    void writeRawFile(const QByteArray &bytes);

    QString settingsFolder() const;
    // Whether the store exists: the settings file on Linux, the registry key
    // HKCU\Software\ZUVERAK\ZVP on Windows.
    static bool storeExists();

private:
    QTemporaryDir m_dir;
    int m_rawWrites = 0;
};
