#pragma once

// `zvp --send LIST.zvk [--if-exists resume|overwrite|skip]`: sends a saved order without any
// window (for customers who send large orders from a script or at night). Progress and messages
// go to standard error; the list file is rewritten with the entries' states (and the order
// directory) as the order goes, so that a later send, with or without windows, continues it.

struct CommandLine;

// Runs the send that `line` (Action::Send, read by ParseCommandLine) asks for in the running
// QCoreApplication and returns the exit status: 0 only when the whole order, end marker
// included, reached the server; 1 when it did not and a person must act (a refused login, a
// missing or refused file, a file on the server that nobody decided about); 75 when it did not
// because of the connection, so that a later run may finish it; 2 for arguments that cannot be
// understood (the command line is read by ParseCommandLine, cli/CommandLine.h).
int RunSendCommand(const CommandLine &line);
