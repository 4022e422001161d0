#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace zvp {

namespace {
const QString organisation = QStringLiteral("ZUVERAK");
const QString application = QStringLiteral("ZVP");

std::unique_ptr<QSettings> makeSettings()
{
    auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                         organisation, application);
    // Only the user's own key counts: no organisation-wide or system-wide values mixed in.
    s->setFallbacksEnabled(false);
    return s;
}

#ifndef Q_OS_WIN
// The settings file and its folder are made when the key is opened the first time, so that
// "the key exists" after the first start, as on Windows.
bool createFileIfMissing(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (!info.exists()) {
        QFile f(path);
        // NewOnly: never truncate a file that another instance has just written.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(path))
            return false;
    }
    return QFileInfo(path).isFile();
}
#endif
} // namespace

ESettingsStoreException::ESettingsStoreException(const QString &text)
    : std::runtime_error(text.toStdString()), m_text(text)
{
}

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore()
{
    close();
}

QString SettingsStore::filePath()
{
    return makeSettings()->fileName();
}

QString SettingsStore::keyFilePath()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
        + organisation + QLatin1Char('/') + application + QStringLiteral(".key");
#else
    const QFileInfo settingsFile(filePath());
    return settingsFile.absolutePath() + QLatin1Char('/') + settingsFile.completeBaseName()
        + QStringLiteral(".key");
#endif
}

QString SettingsStore::invalidTypeText(const QString &name)
{
    return QStringLiteral("Nieprawidłowy typ danych wartości \"%1\" w ustawieniach programu.")
        .arg(name);
}

bool SettingsStore::open()
{
    if (m_settings)
        return true;
#ifndef Q_OS_WIN
    if (!createFileIfMissing(filePath()))
        return false;
#endif
    auto s = makeSettings();
    if (s->status() != QSettings::NoError)
        return false;
    m_settings = std::move(s);
    return true;
}

SettingsStore::Kind SettingsStore::kind(const QString &name) const
{
    if (!m_settings || !m_settings->contains(name))
        return Kind::Missing;
    switch (m_settings->value(name).metaType().id()) {
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Binary;
    default:
        return Kind::Other;
    }
}

QString SettingsStore::readString(const QString &name) const
{
    switch (kind(name)) {
    case Kind::Missing:
        return QString();
    case Kind::String:
        return m_settings->value(name).toString();
    default:
        throw ESettingsStoreException(invalidTypeText(name));
    }
}

QByteArray SettingsStore::readBinary(const QString &name) const
{
    switch (kind(name)) {
    case Kind::Missing:
        return QByteArray();
    case Kind::Binary:
        return m_settings->value(name).toByteArray();
    default:
        throw ESettingsStoreException(invalidTypeText(name));
    }
}

void SettingsStore::writeString(const QString &name, const QString &value)
{
    if (m_settings)
        m_settings->setValue(name, value);
}

void SettingsStore::writeBinary(const QString &name, const QByteArray &value)
{
    if (m_settings)
        m_settings->setValue(name, value);
}

bool SettingsStore::close()
{
    if (!m_settings)
        return false;
    m_settings->sync();
    const bool ok = m_settings->status() == QSettings::NoError;
    m_settings.reset();
    return ok;
}

} // namespace zvp
