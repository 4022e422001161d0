#pragma once

// Which replies can answer which command. A control connection is a stream of replies in the
// order of the commands; a reply that its command cannot have means the two are out of step
// (a server that answered something twice, or not at all), and every later answer would be
// taken for the wrong command.

#include <QString>

// Whether a final reply with `code` can be the answer to `command` (the command line as written
// or traced; its first word counts), once the command has had a preliminary reply (1yz) or not.
// Only positive replies (1yz, 2yz, 3yz) are judged: a refusal (4yz, 5yz) can answer any command,
// and what is no reply code at all is left to the command's own handling. A command the table
// does not know, and QUIT, are not judged.
bool FtpReplyCanAnswer(const QString &command, int code, bool afterPreliminary);
