// The positive replies each command of the program can have: RFC 959 (4.2, 5.4), with AUTH from
// RFC 2228, FEAT and OPTS from RFC 2389, SIZE and MLSD from RFC 3659, PBSZ and PROT from RFC 4217,
// HASH from draft-bryan-ftpext-hash; the X-commands of digests answer 250 (some servers 213).
#include "ftp/FtpReplyTable.h"

#include <array>
#include <cstring>

namespace {

struct Answers {
    const char *verb;
    std::array<int, 5> codes; // 0: no more
};

// The first (or only) reply a command can get.
constexpr Answers Table[] = {
    {"USER", {230, 331, 332}},
    {"PASS", {230, 202, 332}},
    {"ACCT", {230, 202}},
    {"CWD", {250}},
    {"CDUP", {200, 250}},
    {"MKD", {257}},
    {"PWD", {257}},
    {"RMD", {250}},
    {"DELE", {250}},
    {"RNFR", {350}},
    {"RNTO", {250}},
    {"TYPE", {200}},
    {"MODE", {200}},
    {"STRU", {200}},
    {"ALLO", {200, 202}},
    {"PASV", {227}},
    {"PORT", {200}},
    {"EPSV", {229}},
    {"EPRT", {200}},
    {"SIZE", {213}},
    {"REST", {350}},
    // A store: the go-ahead (110 only after REST), or at once the end of a server that
    // took the data before it answered.
    {"STOR", {110, 125, 150, 226, 250}},
    {"APPE", {110, 125, 150, 226, 250}},
    {"LIST", {125, 150, 226, 250}},
    {"MLSD", {125, 150, 226, 250}},
    {"HASH", {213}},
    {"XSHA256", {213, 250}},
    {"XSHA1", {213, 250}},
    {"XMD5", {213, 250}},
    {"XCRC", {213, 250}},
    {"FEAT", {211}},
    {"AUTH", {234, 334}},
    {"PBSZ", {200}},
    {"PROT", {200}},
    {"OPTS", {200}},
    {"CLNT", {200}},
    {"NOOP", {200}},
    {"SYST", {215}},
};

// After the go-ahead a transfer ends with one of these, never with a second go-ahead.
constexpr std::array<int, 5> TransferEnd = {226, 250};

bool listed(const std::array<int, 5> &codes, int code)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

} // namespace

bool FtpReplyCanAnswer(const QString &command, int code, bool afterPreliminary)
{
    if (code < 100 || code > 399)
        return true;
    const QByteArray verb = command.section(QLatin1Char(' '), 0, 0).toUpper().toLatin1();
    for (const Answers &a : Table) {
        if (std::strcmp(a.verb, verb.constData()) != 0)
            continue;
        const bool transfer = verb == "STOR" || verb == "APPE" || verb == "LIST" || verb == "MLSD";
        return listed(transfer && afterPreliminary ? TransferEnd : a.codes, code);
    }
    return true;
}
