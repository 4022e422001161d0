#pragma once

#include <QString>

namespace zvp {

// The deployment file: values that the print shop supplies with the installation and that are
// never compiled into the program. It is the INI file next to the executable with the same base
// name (zvp -> zvp.ini), section [Deployment]:
//
//   Ftp1             primary FTP server host                 default: empty
//   Ftp2             secondary FTP server host               default: empty
//   Pass             password of the shared customer login   default: empty
//   InternalAddress  the server's address inside the shop,
//                    written into the order manifest          default: the value of Ftp1
//   CodePage         8-bit code page of text files and of
//                    FTP commands (an ICU/IANA name)          default: windows-1250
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

    static const Deployment &instance();

    // Reads the file again from `path` (empty: the default path next to the executable).
    static void setPath(const QString &path);
    static QString defaultPath();

    static Deployment read(const QString &path);
};

} // namespace zvp
