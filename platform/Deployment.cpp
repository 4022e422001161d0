#include "platform/Deployment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFile>
#include <QHash>

namespace zvp {

namespace {
Deployment &current()
{
    // The path comes from QCoreApplication::applicationFilePath(), so the application object must
    // exist before the first call. That first call reads the default file even when it comes from
    // setPath(), whose own result then replaces it.
    static Deployment d = Deployment::read(Deployment::defaultPath());
    return d;
}

// The [Deployment] section as plain key=value lines (UTF-8). Kept simpler than QSettings on
// purpose: a value is everything after the first '=', so a password may hold ',' or ';'.
// Lines starting with ';' or '#' are comments; a value in double quotes loses its quotes.
QHash<QString, QString> readSection(const QString &path)
{
    QHash<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    bool inSection = false;
    while (!f.atEnd()) {
        QString line = QString::fromUtf8(f.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            // Any other section header switches reading off again. If the section appears twice,
            // both parts are merged and the later value of a key wins.
            inSection = trimmed.compare(QLatin1String("[Deployment]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))
            || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Splitting at the first '=' keeps later ones in the value: Pass = "a=b;c" yields key pass
        // and value a=b;c.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // The size check stops a lone quote from counting as both the opening and the closing one.
        // Trimming came earlier, so spaces inside the quotes survive.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // Keys are stored in lower case, so lookups in read() must use lower-case names.
        values.insert(line.left(eq).trimmed().toLower(), value);
    }
    return values;
}
} // namespace

QString Deployment::defaultPath()
{
#ifdef Q_OS_UNIX
    const QString systemFile = QStringLiteral("/etc/zvp/zvp.ini");
#else
    const QString systemFile;
#endif
    return pathFor(QCoreApplication::applicationFilePath(), systemFile);
}

QString Deployment::pathFor(const QString &executable, const QString &systemFile)
{
    const QFileInfo exe(executable);
    // completeBaseName() drops only the last suffix: zvp.exe gives zvp.ini, while zvp-1.2 gives
    // zvp-1.ini.
    const QString beside = exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
    if (!QFileInfo::exists(beside) && !systemFile.isEmpty() && QFileInfo::exists(systemFile))
        return systemFile;
    return beside;
}

Deployment Deployment::read(const QString &path)
{
    Deployment d;
    if (!path.isEmpty()) {
        const QHash<QString, QString> v = readSection(path);
        d.Ftp1 = v.value(QStringLiteral("ftp1"));
        d.Ftp2 = v.value(QStringLiteral("ftp2"));
        d.Pass = v.value(QStringLiteral("pass"));
        d.InternalAddress = v.value(QStringLiteral("internaladdress"));
        d.CodePage = v.value(QStringLiteral("codepage"));
        const QString tls = v.value(QStringLiteral("tls")).trimmed();
        d.TlsRequired = !tls.isEmpty() && tls.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
        const QString pin = v.value(QStringLiteral("tlsfingerprint")).trimmed();
        if (!pin.isEmpty()) {
            d.TlsFingerprint = ParseFingerprint(pin);
            d.TlsFingerprintValid = !d.TlsFingerprint.isEmpty();
            if (!d.TlsFingerprintValid)
                d.TlsFingerprint = pin.toUtf8();
        }
        d.Pipelining = v.value(QStringLiteral("pipelining")).trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
        // A value that is no number keeps the default: a typing error never switches the
        // reconnection off, nor makes it wait for ever.
        bool ok = false;
        const int retries = v.value(QStringLiteral("retries")).trimmed().toInt(&ok);
        if (ok && retries >= 0)
            d.Retries = qMin(retries, 1000);
        const double wait = v.value(QStringLiteral("retrywait")).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (ok && wait >= 0)
            d.RetryWaitMs = int(qMin(wait, 3600.0) * 1000);
    }
    if (d.InternalAddress.isEmpty())
        d.InternalAddress = d.Ftp1;
    if (d.CodePage.isEmpty())
        d.CodePage = QStringLiteral("windows-1250");
    return d;
}

QByteArray Deployment::ParseFingerprint(const QString &text)
{
    QString hex = text;
    // "SHA256 Fingerprint=AB:CD:..." as openssl prints it may be pasted whole.
    const qsizetype eq = hex.lastIndexOf(QLatin1Char('='));
    if (eq >= 0)
        hex = hex.mid(eq + 1);
    hex.remove(QLatin1Char(':'));
    hex.remove(QLatin1Char(' '));
    // Counted without separators: 32 colon-joined pairs are 95 characters, of which 64 remain.
    if (hex.size() != 64)
        return {};
    // QByteArray::fromHex() skips characters that are not hex, so without this check a typing
    // error would give a shorter array and not an empty one.
    for (QChar c : hex)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return {};
    return QByteArray::fromHex(hex.toLatin1());
}

const Deployment &Deployment::instance()
{
    return current();
}

void Deployment::setPath(const QString &path)
{
    // Assigns in place, so references obtained earlier from instance() see the new values.
    current() = read(path.isEmpty() ? defaultPath() : path);
}

} // namespace zvp
