#pragma once

#include <QByteArray>
#include <QString>

namespace zvp {

// The deployment file: values that the print shop supplies with the installation and that are
// never compiled into the program. It is the INI file next to the executable with the same base
// name (zvp -> zvp.ini); where there is none, on Unix, the system-wide /etc/zvp/zvp.ini, which
// the Debian package installs as a configuration file. Section [Deployment]:
//
//   Ftp1             primary FTP server host                 default: empty
//   Ftp2             secondary FTP server host               default: empty
//   Pass             password of the shared customer login   default: empty
//   InternalAddress  the server's address inside the shop,
//                    written into the order manifest          default: the value of Ftp1
//   CodePage         8-bit code page of text files and of
//                    FTP commands (an ICU/IANA name)          default: windows-1250
//   Tls              off: plain FTP; required: explicit TLS
//                    (RFC 4217) on every connection           default: off
//   TlsFingerprint   SHA-256 of the server's certificate, hex
//                    (colons optional); empty: the system's
//                    authorities and the host name decide     default: empty
//   Pipelining       off: every command waits for the answer to
//                    the one before (for networks whose firewalls
//                    cannot take two commands at once)         default: on
//   Retries          how many times in a row an order that lost
//                    its connection reconnects by itself before
//                    it gives up (0: never)                   default: 5
//   RetryWait        seconds before the first reconnection; the
//                    later ones wait 3, 6, 12 and 24 times as long default: 5
//
// The file is read once, on first use; tests point it elsewhere with setPath().
class Deployment
{
public:
    QString Ftp1;
    QString Ftp2;
    QString Pass;
    QString InternalAddress;
    QString CodePage;
    // Any value but "off" (or none) asks for TLS: a mistyped value never sends in clear text.
    bool TlsRequired = false;
    // The 32 bytes of the pinned SHA-256; a value that is no SHA-256 fingerprint is kept as its
    // text, which no certificate matches (TlsFingerprintValid false).
    QByteArray TlsFingerprint;
    bool TlsFingerprintValid = true;
    bool Pipelining = true;
    int Retries = 5;
    int RetryWaitMs = 5000;

    // "AB:CD:..." / "abcd..." / "AB CD ..." -> 32 bytes; empty when it is not 64 hex digits.
    static QByteArray ParseFingerprint(const QString &text);

    static const Deployment &instance();

    // Reads the file again from `path` (empty: the default path next to the executable).
    static void setPath(const QString &path);
    static QString defaultPath();
    // The file defaultPath() chooses for `executable`: the INI beside it when that exists, else
    // `systemFile` when given and existing, else (nothing to read) the one beside it.
    static QString pathFor(const QString &executable, const QString &systemFile);

    static Deployment read(const QString &path);
};

} // namespace zvp
