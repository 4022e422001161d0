// The server's digests of files (DigestsAsync): HASH (draft-bryan-ftpext-hash) where FEAT
// offers it with the algorithm asked for, else XSHA256, XSHA1, XMD5 or XCRC; written several at
// a time as SizesAsync writes SIZE (FtpCommands.cpp), on the same queue of owed replies.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"

#include <algorithm>

namespace {

bool isHexOfLength(QStringView word, int length)
{
    if (length <= 0 || word.size() != length)
        return false;
    for (QChar c : word) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// "213 SHA-256 0-1234 <hex> <name>" for HASH: the hex only when it is of `algo` and of the whole
// file (a range that does not start at 0 is a part of it). For the X-commands "250 <hex>" or
// "213 <hex>", some with the name before or after it: the first word that is a digest of
// `algo`'s length.
QByteArray digestFromReply(int code, const QString &rest, TDigestAlgo algo, bool hash)
{
    const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const int length = DigestHexLength(algo);
    if (hash) {
        if (code != 213 || words.size() < 3 || DigestAlgoFromName(words[0]) != algo)
            return QByteArray();
        // "<start>-<end>", both in digits; the start 0.
        const QString &range = words[1];
        const qsizetype dash = range.indexOf(QLatin1Char('-'));
        const QStringView start = QStringView(range).left(qMax<qsizetype>(dash, 0));
        const QStringView end = QStringView(range).mid(dash + 1);
        auto digits = [](QStringView v) {
            return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        };
        if (dash <= 0 || !digits(start) || !digits(end) || start.toLongLong() != 0
            || !isHexOfLength(words[2], length))
            return QByteArray();
        return words[2].toLatin1().toLower();
    }
    if (code != 250 && code != 213)
        return QByteArray();
    for (const QString &w : words)
        if (isHexOfLength(w, length))
            return w.toLatin1().toLower();
    return QByteArray();
}

const char *xCommand(TDigestAlgo algo)
{
    switch (algo) {
    case TDigestAlgo::Sha256: return "XSHA256";
    case TDigestAlgo::Sha1: return "XSHA1";
    case TDigestAlgo::Md5: return "XMD5";
    case TDigestAlgo::Crc32: return "XCRC";
    case TDigestAlgo::None: break;
    }
    return "";
}

} // namespace

// HASH takes the rest of the line as the path, so a name with spaces goes as it is.
QString TCustomFtpCli::DigestCommand(const QString &name) const
{
    return (m_digestByHash ? QStringLiteral("HASH") : QString::fromLatin1(xCommand(m_digestAlgo)))
           + QLatin1Char(' ') + name;
}

QList<QByteArray> TCustomFtpCli::Digests() const
{
    QList<QByteArray> all = m_digests;
    while (all.size() < m_digestNames.size())
        all.append(QByteArray());
    return all;
}

void TCustomFtpCli::DigestsAsync(const QStringList &names, TDigestAlgo algo)
{
    if (RefuseWhileRunning() || RefuseUnlessConnected())
        return;
    if (algo == TDigestAlgo::None) {
        ReportUsageError(QStringLiteral("DigestsAsync: no digest algorithm"));
        return;
    }
    const bool byHash = (m_hashAlgos & DigestBit(algo)) != 0;
    const QString verb = byHash ? QStringLiteral("HASH ") : QString::fromLatin1(xCommand(algo)) + QLatin1Char(' ');
    if (RefuseNames(verb, names))
        return;
    BeginNamesRequest(ftpDigestsAsync, stpDigest);
    m_digestNames = names;
    m_digests.clear();
    m_digestsWritten = 0;
    m_digestAlgo = algo;
    m_digestByHash = byHash;
    if (names.isEmpty()) {
        StepNoCommand();
        return;
    }
    SetEngineState(ftpStAwaitReply);
    if (byHash && m_hashSelected != algo) {
        // Where commands may go together, OPTS goes in one write with the first HASH commands:
        // the check of an order then costs one round trip, not one more for OPTS alone.
        QList<Outgoing> commands{{QStringLiteral("OPTS HASH ") + DigestAlgoName(algo), &TCustomFtpCli::OptsHashReplied}};
        if (DigestWindow() > 1)
            AppendDigestCommands(commands);
        WriteCommands(commands);
        return;
    }
    WriteDigests();
}

// Where the session takes commands together, all of an order's digests are asked in one go
// (DigestsInFlight at most): their answers are short, and the server works them off in turn.
int TCustomFtpCli::DigestWindow() const
{
    return ReplyWindow() > 1 ? DigestsInFlight : 1;
}

void TCustomFtpCli::AppendDigestCommands(QList<Outgoing> &commands)
{
    const qsizetype owed = m_digestsWritten - m_digests.size();
    const qsizetype count = qMin<qsizetype>(DigestWindow() - owed, m_digestNames.size() - m_digestsWritten);
    for (qsizetype i = 0; i < count; ++i)
        commands.append({DigestCommand(m_digestNames[m_digestsWritten++]), &TCustomFtpCli::DigestReplied});
}

void TCustomFtpCli::WriteDigests()
{
    QList<Outgoing> commands;
    AppendDigestCommands(commands);
    if (!commands.isEmpty())
        WriteCommands(commands);
}

// OPTS HASH answered: 200 selects the algorithm for the rest of the session. A refusal leaves
// HASH giving another one, whose digests would be no use: the request ends with none, once the
// answers to the HASH commands written with OPTS are in (each is of another algorithm, and so
// gives no digest).
void TCustomFtpCli::OptsHashReplied()
{
    DisplayReply();
    m_replyCode = ParseReplyCode(m_lastReplyLine);
    if (m_replyCode != 200 && m_digestsWritten > 0) {
        SetErrorMessageIfEmpty(m_lastReplyLine);
        if (!m_owed.empty())
            AwaitAnswerTo(m_owed.front().command);
        return;
    }
    if (m_replyCode != 200) {
        SetErrorMessageIfEmpty(m_lastReplyLine);
        m_stepResult = RefusalCode(m_replyCode);
        FinishRequest(m_stepResult);
        return;
    }
    m_hashSelected = m_digestAlgo;
    if (!m_owed.empty())
        AwaitAnswerTo(m_owed.front().command);
    WriteDigests();
}

void TCustomFtpCli::DigestReplied()
{
    DisplayReply();
    m_replyCode = ParseReplyCode(m_lastReplyLine);
    if (!m_owed.empty())
        AwaitAnswerTo(m_owed.front().command);
    if (m_replyCode == 421) {
        // The server closes: what is still owed will not come.
        NoteFailure(421, m_lastReplyLine);
        m_owed.clear();
        FinishRequest(421);
        return;
    }
    m_digests.append(digestFromReply(m_replyCode, ReplyRest(m_lastReplyLine), m_digestAlgo, m_digestByHash));
    if (m_digests.size() == m_digestNames.size()) {
        m_pipelineTimer.stop();
        m_stepResult = 0;
        FinishRequest(0);
        return;
    }
    WriteDigests();
    WatchPipelinedAnswer(); // counted anew from this answer
}
