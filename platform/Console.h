#pragma once

// The standard output and standard error of the command line (zvp --help, zvp --send), the same
// on every system for the code that writes to them.
//
// On Windows zvp.exe is a GUI program, so that a double click opens no console beside the
// windows; such a program starts without a console. Started from a console with arguments that
// write (--send, --help, --version, a wrong argument) it attaches to the console of the process
// that started it. Text goes to a console as UTF-16 (any Polish letter shows, whatever the
// console's code page) and to a file or a pipe as UTF-8 with CR LF line ends, so that scripts
// read the same letters as on Linux. On Linux everything is UTF-8, as the terminal expects.

#include <QString>
#include <QStringList>

namespace zvp {

enum class StandardStream { Output, Error };

// Windows: attaches to the console of the parent process where a stream has no handle of its
// own (a redirection to a file or a pipe is kept as it is); without such a console (a double
// click) nothing happens and no console is opened. Elsewhere nothing. Call before the first
// write.
void AttachParentConsole();

// Windows: Qt's messages (qWarning() and the like) go to standard error as the rest of the
// command line's text does, into a file or a pipe too (Qt hands a GUI program's to a debugger
// unless it has a console). Elsewhere nothing: Qt writes them there itself.
void SendMessagesToStandardError();

// Writes `text` to `stream` at once (nothing stays buffered). Where the stream leads nowhere
// (a Windows GUI program without a console or a redirection) the text is dropped.
void WriteStandard(StandardStream stream, const QString &text);

// Whether `stream` is a terminal (a console on Windows), on which a line can be rewritten in
// place with a carriage return.
bool IsTerminal(StandardStream stream);

// The program's arguments, its name first. Windows: from the command line as UTF-16, so that
// a file name with letters outside the ANSI code page arrives whole; elsewhere `argv` as the
// system's 8-bit text.
QStringList ProgramArguments(int argc, char *argv[]);

} // namespace zvp
