#include "settings/Settings.h"

#include "platform/DataProtect.h"
#include "platform/Deployment.h"
#include "platform/SettingsStore.h"

namespace {
QString readPassword(const zvp::SettingsStore &store, const QString &name)
{
    switch (store.kind(name)) {
    case zvp::SettingsStore::Kind::String:
        // Written by an earlier version or by an administrator: used as it stands.
        return store.readString(name);
    case zvp::SettingsStore::Kind::Binary: {
        const zvp::DataProtect protector(zvp::SettingsStore::keyFilePath());
        std::optional<QByteArray> plain = protector.unprotect(store.readBinary(name));
        if (!plain)
            return TSettings::DefaultText(TSettings::RowPass); // another user's, damaged, or the key is gone
        const QString password = QString::fromUtf8(*plain);
        zvp::DataProtect::wipe(*plain);
        return password;
    }
    default:
        throw zvp::ESettingsStoreException(zvp::SettingsStore::invalidTypeText(name));
    }
}
} // namespace

TSettings TSettings::Defaults()
{
    TSettings s;
    for (int row = 0; row < RowCount; ++row)
        s.setText(Row(row), DefaultText(Row(row)));
    const zvp::Deployment &deployment = zvp::Deployment::instance();
    s.InternalAddress = deployment.InternalAddress;
    s.TlsRequired = deployment.TlsRequired;
    s.TlsFingerprint = deployment.TlsFingerprint;
    s.TlsFingerprintValid = deployment.TlsFingerprintValid;
    s.Pipelining = deployment.Pipelining;
    s.Retries = deployment.Retries;
    s.RetryWaitMs = deployment.RetryWaitMs;
    return s;
}

QString TSettings::ValueName(Row row)
{
    // Indexed by Row, so the order must match the enum exactly; RowCount itself is not a valid
    // argument.
    static const QString names[RowCount] = {
        QStringLiteral("Firma"), QStringLiteral("Email"), QStringLiteral("Ftp1"), QStringLiteral("Ftp2"),
        QStringLiteral("Login"), QStringLiteral("Pass"), QStringLiteral("Debug"), QStringLiteral("Port"),
    };
    return names[row];
}

QString TSettings::DefaultText(Row row)
{
    const zvp::Deployment &deployment = zvp::Deployment::instance();
    switch (row) {
    case RowFtp1: return deployment.Ftp1;
    case RowFtp2: return deployment.Ftp2;
    case RowLogin: return QStringLiteral("klient");
    case RowPass: return deployment.Pass;
    case RowDebug: return QStringLiteral("0");
    case RowPort: return QStringLiteral("20021");
    // The company and e-mail rows have no default, so any non-empty text there counts as changed
    // when saving.
    default: return QString();
    }
}

QString TSettings::text(Row row) const
{
    switch (row) {
    case RowFirma: return Company;
    case RowEmail: return Email;
    case RowFtp1: return Ftp1;
    case RowFtp2: return Ftp2;
    case RowLogin: return Login;
    case RowPass: return Password;
    case RowDebug: return Trace ? QStringLiteral("1") : QStringLiteral("0");
    case RowPort: return Port;
    default: return QString();
    }
}

void TSettings::setText(Row row, const QString &text)
{
    switch (row) {
    case RowFirma: Company = text; break;
    case RowEmail: Email = text; break;
    case RowFtp1: Ftp1 = text; break;
    case RowFtp2: Ftp2 = text; break;
    case RowLogin: Login = text; break;
    case RowPass: Password = text; break;
    // "1" switches the trace on, anything else off; it is stored as "1" or "0".
    case RowDebug: Trace = text == QLatin1String("1"); break;
    case RowPort: Port = text; break;
    default: break;
    }
}

QString TSettings::LoadFromStore()
{
    zvp::SettingsStore store;
    if (!store.open())
        return QString();
    try {
        for (int i = 0; i < RowCount; ++i) {
            const Row row = Row(i);
            const QString name = ValueName(row);
            if (!store.contains(name))
                setText(row, DefaultText(row));
            else if (row == RowPass)
                setText(row, readPassword(store, name));
            else
                setText(row, store.readString(name));
        }
    } catch (const zvp::ESettingsStoreException &e) {
        return e.Text();
    }
    return QString();
}

void TSettings::SaveToStore() const
{
    zvp::SettingsStore store;
    if (!store.open())
        return;
    for (int i = 0; i < RowCount; ++i) {
        const Row row = Row(i);
        const QString value = text(row);
        // Written without comparing to the default: otherwise switching the trace from "1" back to
        // "0" would leave the old "1" in the store.
        if (row == RowDebug) {
            store.writeString(ValueName(row), value);
        } else if (value != DefaultText(row)) {
            if (row == RowPass) {
                // Never in clear: when it cannot be protected, the stored value stays as it was.
                QByteArray plain = value.toUtf8();
                const zvp::DataProtect protector(zvp::SettingsStore::keyFilePath());
                if (const std::optional<QByteArray> sealed = protector.protect(plain))
                    store.writeBinary(ValueName(row), *sealed);
                // Reached whether or not sealing succeeded, so the UTF-8 copy is overwritten in
                // both cases.
                zvp::DataProtect::wipe(plain);
            } else {
                store.writeString(ValueName(row), value);
            }
        }
    }
    // Closing explicitly writes the changes out here; the destructor then finds nothing left to
    // do.
    store.close();
}
