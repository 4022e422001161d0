/*
 * Produces throwaway TLS certificates by running the openssl command, and answers questions about
 * them and about the Python server's TLS support. make() comes first: it fills the temporary
 * folder with keys, certificates and the combined PEM files that the path getters name. Each
 * command runs either directly through QProcess or, in the Windows build, through ServerBroker on
 * the Linux side, where paths need translating. In that build the authority can also be put into
 * the machine's trusted roots and taken out again. The files live as long as the object, since its
 * temporary folder goes with it.
 */
#include "support/TlsFiles.h"

#include <QFile>
#include <QProcess>

#include "support/ServerBroker.h"

#ifdef Q_OS_WIN
#include <QSslCertificate>

#include <windows.h>
#include <wincrypt.h>
#endif

namespace {

// Runs one openssl command in `dir` and succeeds only on a normal exit with code 0 within 60
// seconds. On failure `why`, which may be null, gets the command line followed by what openssl
// printed.
bool openssl(const QStringList &args, const QString &dir, QString *why)
{
#ifdef Q_OS_WIN
    // Under Wine the Linux openssl is run by the broker (ServerBroker.h), in the same folder
    // seen from the Linux side; every argument here is a name relative to it.
    QByteArray output;
    if (ServerBroker::run(QStringLiteral("openssl"), args, ServerBroker::linuxPath(dir), 60000, &output) != 0) {
        if (why)
            *why = QStringLiteral("openssl ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                   + QString::fromLocal8Bit(output);
        return false;
    }
    return true;
#endif
    QProcess p;
    p.setWorkingDirectory(dir);
    // openssl reports its errors on standard error; merged, they are part of what readAll()
    // returns below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A program that could not be started also makes waitForFinished() return false, so a missing
    // openssl ends up here. It has printed nothing then, and errorString() supplies the reason.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("openssl ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                   + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    return true;
}

// Joins the `parts` in the order given into `target`, all of them names inside `dir`. PEM blocks
// may simply follow one another in a file, so no separator is added. A part that cannot be opened
// fails the call before `target` is touched.
bool concat(const QString &dir, const QStringList &parts, const QString &target)
{
    QByteArray all;
    for (const QString &part : parts) {
        QFile f(dir + QLatin1Char('/') + part);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        all += f.readAll();
    }
    QFile out(dir + QLatin1Char('/') + target);
    return out.open(QIODevice::WriteOnly) && out.write(all) == all.size();
}

} // namespace

// Each step needs files from earlier ones: signing reads signed.csr, ca.crt, ca.key and san.ext,
// and the PEM files are joined last. The && chain stops at the first failure, so `why` describes
// that command and not a later one.
bool TlsFiles::make(QString *why)
{
    if (!m_dir.isValid())
        return false;
    const QString d = m_dir.path();
    // Shared by the three commands that create a key: a new P-256 key each time, with -nodes
    // leaving it unencrypted so that no command or server stops to ask for a passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // `openssl x509 -req` does not carry extensions over from the request by default, so the host
    // name for the signed certificate is handed over in this file through -extfile. The
    // self-signed one gets its names directly from -addext.
    QFile ext(d + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=DNS:localhost\n") < 0)
        return false;
    // The line may still sit in QFile's buffer; closing writes it out before openssl, a separate
    // process, reads the file.
    ext.close();
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                       + QStringList{QStringLiteral("-keyout"), QStringLiteral("self.key"),
                                     QStringLiteral("-out"), QStringLiteral("self.crt"),
                                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                     QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                                     QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")},
                   d, why)
           && openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                          + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                        QStringLiteral("-out"), QStringLiteral("ca.crt"),
                                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                        QStringLiteral("/CN=ZVP test authority")},
                      d, why)
           && openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ec
                          + QStringList{QStringLiteral("-keyout"), QStringLiteral("signed.key"),
                                        QStringLiteral("-out"), QStringLiteral("signed.csr"),
                                        QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                      d, why)
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       QStringLiteral("signed.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                       QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                       QStringLiteral("san.ext"), QStringLiteral("-out"), QStringLiteral("signed.crt")},
                      d, why)
           && concat(d, {QStringLiteral("self.crt"), QStringLiteral("self.key")}, QStringLiteral("self.pem"))
           && concat(d, {QStringLiteral("signed.crt"), QStringLiteral("signed.key")}, QStringLiteral("signed.pem"));
}

// Gives a value to compare with that comes from openssl and not from Qt. The text keeps openssl's
// label before the hex digits; only the surrounding white space, such as the final newline, is cut
// off.
QString TlsFiles::opensslFingerprint(const QString &pem)
{
#ifdef Q_OS_WIN
    QByteArray output;
    // `pem` is a full path and is translated for the Linux side, so the working folder / has no
    // influence on which file is read.
    ServerBroker::run(QStringLiteral("openssl"),
                      {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                       QStringLiteral("-sha256"), QStringLiteral("-in"), ServerBroker::linuxPath(pem)},
                      QStringLiteral("/"), 30000, &output);
    return QString::fromLatin1(output).trimmed();
#endif
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"),
                                        QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                        QStringLiteral("-in"), pem});
    // The exit code is not consulted: when openssl cannot start or cannot read the file, standard
    // output stays empty and so does the result.
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// Tries the import in the interpreter named by ZVP_PYTHON, which must be a string literal for
// QStringLiteral. Exit code 0 means the module loads; another outcome, including an interpreter
// that does not start or takes over 30 seconds, is reported as missing.
QString TlsFiles::serverTlsMissing()
{
    const QString missing = QStringLiteral("pyftpdlib's TLS handler needs python3-openssl (scripts/install-deps)");
    const QStringList check = {QStringLiteral("-c"), QStringLiteral("import OpenSSL")};
#ifdef Q_OS_WIN
    QByteArray output;
    const int exit = ServerBroker::run(QStringLiteral(ZVP_PYTHON), check, QStringLiteral("/"), 30000, &output);
    return exit == 0 ? QString() : missing + QStringLiteral(": ") + QString::fromLocal8Bit(output).trimmed();
#endif
    QProcess py;
    py.start(QStringLiteral(ZVP_PYTHON), check);
    if (!py.waitForFinished(30000) || py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0)
        return missing;
    return QString();
}

#ifdef Q_OS_WIN
// Needs the files from make(), and `why` must point to a string. The change is machine-wide and
// outlasts this object, so a test that turns trust on has to turn it off while ca.crt still
// exists: removal finds the entry by that file's certificate.
bool TlsFiles::trustAuthorityInSystem(bool on, QString *why) const
{
    // fromPath() returns an empty list for a missing or unreadable file, value(0) then gives a
    // null certificate, and its DER form is empty. One check therefore covers all of these cases.
    const QByteArray der = QSslCertificate::fromPath(authorityCert()).value(0).toDer();
    if (der.isEmpty()) {
        *why = QStringLiteral("no authority certificate in ") + authorityCert();
        return false;
    }
    HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) {
        *why = QStringLiteral("cannot open the Root store (error %1)").arg(::GetLastError());
        return false;
    }
    bool done = false;
    const auto *bytes = reinterpret_cast<const BYTE *>(der.constData());
    if (on) {
        // Replacing an existing entry lets the same authority be added twice without an error.
        done = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, bytes, DWORD(der.size()),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, bytes, DWORD(der.size()))) {
        // Deletion needs the store's own context, not the one just built from the file, which
        // serves only as the search key. An authority that is not in the store counts as removed,
        // so turning trust off twice succeeds.
        PCCERT_CONTEXT found = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                            wanted, nullptr);
        ::CertFreeCertificateContext(wanted);
        // CertDeleteCertificateFromStore frees the context it is given.
        done = !found || ::CertDeleteCertificateFromStore(found);
    }
    // The error code is read before the store is closed, because a later system call may overwrite
    // it.
    if (!done)
        *why = QStringLiteral("the Root store refused the authority (error %1)").arg(::GetLastError());
    ::CertCloseStore(root, 0);
    return done;
}
#endif
