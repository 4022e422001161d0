#pragma once

#include <QtGlobal>

class QObject;

// The application's help hook. Commands: 0 with data 0 opens the table of contents; 1 opens the
// topic of help context `data` (h%05d.htm of the help file); anything else does nothing.
// Always sets callHelp to false and returns true.
bool AppHelp(quint16 command, qint32 data, bool &callHelp);

// Convenience for callers that do not look at the flag.
inline bool AppHelp(quint16 command, qint32 data)
{
    bool callHelp = false;
    return AppHelp(command, data, callHelp);
}

// Turns F1 in any window into AppHelp(1, help context of that window). Installed once by main().
void InstallHelpKeyFilter();
