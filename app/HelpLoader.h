#pragma once

#include <QString>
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

// The application's help file. Until it is set, the executable's own path with its extension
// replaced by ".chm" (same folder, same base name).
QString HelpFile();
void SetHelpFile(const QString &path);
// `executable` with its extension (the part after the last dot of the file name) replaced by
// ".chm", or ".chm" appended when the file name has none.
QString HelpFileFor(const QString &executable);
// The topic of a help context: "<help file>::/h%05d.htm".
QString HelpTopic(const QString &helpFile, qint32 context);

// Closes every help window the program opened. Nothing to do when help was never asked for.
void CloseHelp();
