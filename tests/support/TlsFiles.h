#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Certificates for TLS tests, made with the openssl command in a temporary folder: a
// self-signed server certificate, and a small authority with a server certificate it signed.
// Both server certificates name "localhost" (and the self-signed one also 127.0.0.1).
class TlsFiles
{
public:
    // Makes the files; false (with openssl's output in `why`) when openssl failed or is missing.
    bool make(QString *why);

    QString selfSignedPem() const { return m_dir.filePath(QStringLiteral("self.pem")); }   // cert + key
    QString signedPem() const { return m_dir.filePath(QStringLiteral("signed.pem")); }     // cert + key
    QString authorityCert() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    // SHA-256 of a certificate as `openssl x509 -noout -fingerprint -sha256` prints it.
    static QString opensslFingerprint(const QString &pem);
    // Why pyftpdlib cannot serve TLS on this machine (its TLS handler needs python3-openssl),
    // or empty when it can. Under Wine the check runs on the Linux side, where the server runs.
    static QString serverTlsMissing();
#ifdef Q_OS_WIN
    // Adds the authority's certificate to (on) or removes it from (off) the trusted roots of
    // the machine ("Root" of the local machine), where Schannel looks when it checks a server's
    // chain, as a shop's administrator installs the shop's own authority. False with the
    // reason in `why` when the store refused. For a test machine (a Wine prefix) only.
    bool trustAuthorityInSystem(bool on, QString *why) const;
#endif

private:
    QTemporaryDir m_dir;
};
