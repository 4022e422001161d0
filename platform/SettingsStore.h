#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

class QSettings;

namespace zvp {

// Raised by the store when a value is not of the type asked for. The text is Polish and names
// the value, ready for the program's error box.
class ESettingsStoreException : public std::runtime_error
{
public:
    explicit ESettingsStoreException(const QString &text);
    QString Text() const { return m_text; }

private:
    QString m_text;
};

// The per-user store of the program's settings: the key ZUVERAK\ZVP of the user's settings
// (on Linux the file ~/.config/ZUVERAK/ZVP.conf, on Windows HKCU\Software\ZUVERAK\ZVP).
// Values are strings; a value may also be binary (QSettings keeps it as @ByteArray(...) in the
// file; in the registry it is binary data, REG_BINARY).
// Anything else found there (a list, an @Variant, ...) is of a type the program never writes.
class SettingsStore
{
public:
    enum class Kind { Missing, String, Binary, Other };

    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // Opens the key, creating it when it does not exist yet. False when it can be neither opened
    // nor created; the store then reads nothing and writes nothing.
    bool open();
    bool isOpen() const { return m_settings != nullptr; }

    Kind kind(const QString &name) const;
    bool contains(const QString &name) const { return kind(name) != Kind::Missing; }

    // The value as a string / as bytes. Raises ESettingsStoreException when the value exists but
    // is of another kind; a missing value reads as empty.
    QString readString(const QString &name) const;
    QByteArray readBinary(const QString &name) const;

    void writeString(const QString &name, const QString &value);
    void writeBinary(const QString &name, const QByteArray &value);

    // Writes the changes out (atomically: the old file stays whole until the new one is complete)
    // and closes the key. False when writing failed.
    bool close();

    // Where the key lives, and the file of the user's data-protection key beside it (none on
    // Windows, where the system keeps that key).
    static QString filePath();
    static QString keyFilePath();

    // The error text for a value of the wrong type.
    static QString invalidTypeText(const QString &name);

private:
    std::unique_ptr<QSettings> m_settings;
#ifdef Q_OS_WIN
    bool m_failedWrite = false; // a binary value the registry refused since open()
#endif
};

} // namespace zvp
