#pragma once

// The program's command line: `zvp` (the windows), `zvp ZESTAW.zvk` (the windows with that list
// loaded), `zvp --send ZESTAW.zvk [--if-exists resume|overwrite|skip]` (a send without windows),
// `zvp --help` / `-h` and `zvp --version`; `--quiet` / `-q` with --send. Read by Qt's command-line parser; every text a user
// reads about it is Polish.

#include <QString>
#include <QStringList>

struct CommandLine
{
    enum class Action { Windows, Send, Help, Version, Error };
    Action action = Action::Windows;
    QString listFile; // the list to load into the windows, or to send
    QString ifExists; // --if-exists: "resume", "overwrite", "skip" or empty
    bool quiet = false; // --quiet: only errors and the last line
    QString error;    // why the arguments cannot be understood (Action::Error), in Polish
};

// Reads `arguments` (the program's, its name first).
CommandLine ParseCommandLine(const QStringList &arguments);

// The whole usage: the windows, --send and --if-exists, the exit statuses.
QString UsageText();
