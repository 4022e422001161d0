#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#ifdef Q_OS_WIN
#include <optional>

#include <windows.h>
#endif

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

#ifdef Q_OS_WIN
// QSettings keeps a QByteArray in the registry as text ("@ByteArray(...)", REG_SZ). The protected
// password is binary data (REG_BINARY) as Windows programs write it, so binary values and the
// type of a value are read and written through the registry itself; strings go through QSettings,
// which writes them as REG_SZ.
const wchar_t registryKey[] = L"Software\\ZUVERAK\\ZVP";

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

class RegistryKey
{
public:
    explicit RegistryKey(REGSAM access)
    {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, registryKey, 0, access, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~RegistryKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    HKEY handle() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool createRegistryKey()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, registryKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The registry type of value `name` (REG_SZ, REG_BINARY, ...); nothing when there is no such value.
std::optional<DWORD> registryType(const QString &name)
{
    const RegistryKey key(KEY_QUERY_VALUE);
    DWORD type = REG_NONE;
    if (!key.handle() || RegQueryValueExW(key.handle(), wide(name), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    return type;
}

QByteArray readRegistryBinary(const QString &name)
{
    const RegistryKey key(KEY_QUERY_VALUE);
    if (!key.handle())
        return QByteArray();
    // Another process may rewrite the value between asking its size and reading it: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key.handle(), wide(name), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return QByteArray();
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        DWORD type = REG_NONE;
        const LONG result = RegQueryValueExW(key.handle(), wide(name), nullptr, &type,
                                             reinterpret_cast<BYTE *>(data.data()), &size);
        if (result == ERROR_MORE_DATA)
            continue;
        if (result != ERROR_SUCCESS || type != REG_BINARY)
            return QByteArray();
        data.truncate(qsizetype(size));
        return data;
    }
    return QByteArray();
}

bool writeRegistryBinary(const QString &name, const QByteArray &value)
{
    const RegistryKey key(KEY_SET_VALUE);
    return key.handle()
        && RegSetValueExW(key.handle(), wide(name), 0, REG_BINARY,
                          reinterpret_cast<const BYTE *>(value.constData()), DWORD(value.size()))
               == ERROR_SUCCESS;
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
    // A temporary QSettings supplies the name, so this path agrees with the one open() uses.
    return makeSettings()->fileName();
}

QString SettingsStore::keyFilePath()
{
#ifdef Q_OS_WIN
    // The system keeps the user's key (platform/DataProtect_win.cpp): no file of ours.
    return QString();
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
#ifdef Q_OS_WIN
    if (!createRegistryKey())
        return false;
#else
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
#ifdef Q_OS_WIN
    const std::optional<DWORD> type = registryType(name);
    if (type == DWORD(REG_BINARY))
        return Kind::Binary;
    if (type != DWORD(REG_SZ) && type != DWORD(REG_EXPAND_SZ))
        return Kind::Other;
    // A string that QSettings reads as something else (its "@ByteArray(...)" or "@Variant(...)"
    // forms) is told apart below, as on Linux.
#endif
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
#ifdef Q_OS_WIN
        if (registryType(name) == DWORD(REG_BINARY))
            return readRegistryBinary(name);
#endif
        return m_settings->value(name).toByteArray();
    default:
        throw ESettingsStoreException(invalidTypeText(name));
    }
}

void SettingsStore::writeString(const QString &name, const QString &value)
{
    // On a closed store the write is silently dropped.
    if (m_settings)
        m_settings->setValue(name, value);
}

void SettingsStore::writeBinary(const QString &name, const QByteArray &value)
{
#ifdef Q_OS_WIN
    if (m_settings && !writeRegistryBinary(name, value))
        m_failedWrite = true;
#else
    if (m_settings)
        m_settings->setValue(name, value);
#endif
}

bool SettingsStore::close()
{
    if (!m_settings)
        return false;
    m_settings->sync();
#ifdef Q_OS_WIN
    const bool ok = m_settings->status() == QSettings::NoError && !m_failedWrite;
    m_failedWrite = false;
#else
    const bool ok = m_settings->status() == QSettings::NoError;
#endif
    m_settings.reset();
    return ok;
}

} // namespace zvp
