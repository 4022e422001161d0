// The fuzz targets: the real engine and list-file code under any input, with the rules that
// must hold whatever a server or a damaged file sends.
#include "fuzz/FuzzTargets.h"

#include "order/ListFile.h"
#include "ftp/FtpFullClient.h"
#include "ftp/FtpReplyTable.h"
#include "platform/AsyncSocket.h"
#include "platform/CodePage.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace zvpfuzz {

namespace {

// Holds the caller's pointer, not a copy, so the name must stay alive until the next
// SetCurrentInputName or the end of the process.
const char *g_inputName = "";

// A small deterministic generator: the same input always makes the same run.
struct Rng {
    quint32 s;
    // A xorshift state of zero would stay zero for ever, so the added constant moves a seed of 0
    // away from it: the state then starts at 0x9E3779B9. Unsigned overflow wraps, which keeps the
    // result the same on every machine.
    explicit Rng(quint32 seed) : s(seed * 2654435761u + 0x9E3779B9u) {}
    quint32 next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// A connected socket whose received bytes come from the fuzz input instead of the network and
// whose sent bytes go nowhere. The component's socket layer carries it as any connection.
class FeedSocket : public QTcpSocket
{
public:
    // Puts the socket in the connected state without any network. Unbuffered makes QIODevice pass
    // reads straight to readData, so bytesAvailable can be answered from m_in alone. The peer
    // address is what the passive reply target later compares against.
    FeedSocket()
    {
        setSocketState(QAbstractSocket::ConnectedState);
        setPeerAddress(QHostAddress(QStringLiteral("127.0.0.9")));
        setPeerPort(21);
        setOpenMode(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    bool up() const { return state() == QAbstractSocket::ConnectedState; }
    void feed(const QByteArray &bytes)
    {
        // The bytes go in before the signal, because directly connected slots read them while feed
        // is still running.
        m_in += bytes;
        Q_EMIT readyRead();
    }
    // The server closes its end: what was sent stays readable, then the close is seen.
    void hangUp()
    {
        // The guard lets disconnected go out once, whether the target hangs up or the engine calls
        // disconnectFromHost. The state changes before the signal, so a slot that reads the rest
        // gets -1 after the last byte, not 0.
        if (!up())
            return;
        setSocketState(QAbstractSocket::UnconnectedState);
        Q_EMIT disconnected();
    }
    void disconnectFromHost() override { hangUp(); }
    qint64 bytesAvailable() const override { return qint64(m_in.size()) - m_pos; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // With nothing left to read the answer depends on the connection: 0 means no data yet, -1
        // means the end of the stream.
        const qint64 n = std::min<qint64>(max, qint64(m_in.size()) - m_pos);
        if (n <= 0)
            return up() ? 0 : -1;
        std::memcpy(data, m_in.constData() + m_pos, size_t(n));
        m_pos += n;
        // The buffer is dropped only when fully read. Until then m_pos marks the read part: after
        // 3 of 10 bytes m_pos is 3 and bytesAvailable gives 7.
        if (m_pos == m_in.size()) {
            m_in.clear();
            m_pos = 0;
        }
        return n;
    }
    qint64 writeData(const char *, qint64 len) override { return up() ? len : -1; }

private:
    QByteArray m_in;
    qint64 m_pos = 0;
};

void pump()
{
    // Handling one event may post another, hence several rounds. No event loop runs here, and Qt
    // holds deferred deletes back from a plain sendPostedEvents in that case, so they are asked
    // for by type.
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The one-command requests that the control-stream target runs, with the codes each accepts.
struct Request {
    void (TFtpFullClient::*start)();
    std::vector<int> accepted;
    bool quit = false;
};
// Rows are picked by index from the plan generator (14 rows, so a draw of 30 runs row 2,
// TypeSetAsync). Adding or moving rows changes what a saved input does.
const std::vector<Request> &requests()
{
    static const std::vector<Request> table = {
        {&TFtpFullClient::UserAsync, {331, 230}},
        {&TFtpFullClient::PassAsync, {230, 332}},
        {&TFtpFullClient::TypeSetAsync, {200}},
        {&TFtpFullClient::CwdAsync, {200, 250, 257}},
        {&TFtpFullClient::CDupAsync, {250, 257}},
        {&TFtpFullClient::MkdAsync, {200, 250, 257}},
        {&TFtpFullClient::SizeAsync, {213}},
        {&TFtpFullClient::PwdAsync, {250, 257}},
        {&TFtpFullClient::MdtmAsync, {213}},
        {&TFtpFullClient::Md5Async, {251}},
        {&TFtpFullClient::XCrcAsync, {250}},
        {&TFtpFullClient::FeatAsync, {211}},
        {&TFtpFullClient::SystAsync, {215}},
        {&TFtpFullClient::QuitAsync, {221}, true},
    };
    return table;
}

class ControlHarness : public TFtpFullClient
{
public:
    // Counts requests begun, including the opening that attach stands for. It is level with done
    // between requests and one ahead while a request runs.
    int started = 0;
    int done = 0;
    // Row of requests() that is running, or -1 during the opening, which has no row.
    int lastStarted = -1;
    bool failureAsSuccess = false;
    QString failureText;
    bool outOfStepTaken = false;   // a request succeeded on a reply its command cannot have
    bool outOfStepKept = false;    // a session whose replies were out of step stayed open

    ControlHarness()
    {
        setHostFileName(QStringLiteral("a.prn"));
        setHostDirName(QStringLiteral("zamowienia"));
        setUserName(QStringLiteral("klient"));
        setPassWord(QStringLiteral("demo123"));
        connect(this, &TCustomFtpCli::usageError, this, [](const QString &) {});
        if (qEnvironmentVariableIsSet("ZVP_FUZZ_TRACE"))
            connect(this, &TCustomFtpCli::display, this,
                    [](const QString &msg) { std::fprintf(stderr, "%s\n", qPrintable(msg)); });
        // Judges each request as it ends, but only raises flags. ControlStream reads them after
        // the hang-up, so ends brought about by the close are judged too.
        connect(this, &TCustomFtpCli::requestDone, this, [this](TFtpRequest rq, quint16 err) {
            ++done;
            if (qEnvironmentVariableIsSet("ZVP_FUZZ_TRACE"))
                std::fprintf(stderr, "done %s %d reply %d\n", FtpRequestName(rq), err, ReplyCode());
            // Must come before the return on err: a request that fails for being out of step
            // carries an error, and the check would otherwise be skipped.
            if (LastFailure() == ftpFailOutOfStep && ControlConnected())
                outOfStepKept = true;
            // Only successes are judged further, and the greeting has no row to compare with.
            if (err != 0 || lastStarted < 0)
                return;
            if (!FtpReplyCanAnswer(m_lastCommand, ReplyCode(), false)) {
                outOfStepTaken = true;
                failureText = m_lastCommand + QStringLiteral(" / ") + LastReplyLine();
            }
            const Request &r = requests()[size_t(lastStarted)];
            // QUIT answered by a close counts as done; anything else needs an accepted code.
            if (r.quit)
                return;
            // A success needs a code from the row: SIZE accepts 213 alone, so an end without error
            // on 550 sets the flag.
            if (std::find(r.accepted.begin(), r.accepted.end(), ReplyCode()) == r.accepted.end()) {
                failureAsSuccess = true;
                failureText = LastReplyLine();
            }
        });
    }
    ~ControlHarness() override
    {
        // Nothing the engine would report while it is taken down reaches the harness's
        // members, which are gone by then.
        disconnect(this, nullptr, this, nullptr);
    }

    // The connection as OpenAsync leaves it once connected: the greeting is awaited.
    void attach(FeedSocket *socket)
    {
        // Request and state are set before the socket is handed over, so anything the engine does
        // on connecting already sees an opening in progress. Clearing m_doneReported goes with
        // them, as this request has not reported its end yet.
        m_currentRequest = ftpOpenAsync;
        m_doneReported = false;
        lastStarted = -1;
        SetEngineState(ftpStAwaitGreeting);
        m_controlSocket->Dup(socket);
        ControlSessionConnected(0);
        ++started;
    }

    // The counters alone are not enough: after a failed request or a QUIT they are level, yet the
    // session may be closed.
    bool readyForNext() const { return done == started && m_controlConnected && IsReady(); }

    void startRequest(int index)
    {
        // A start that raises the usage error count is taken as never begun. Counting it would
        // leave done behind started for the rest of the run and look like a lost end. lastStarted
        // is set before the call because the end may be reported inside it.
        const quint64 usage = m_usageErrors;
        lastStarted = index;
        (this->*requests()[size_t(index)].start)();
        if (m_usageErrors == usage)
            ++started;
    }

    int lineBufferLen() const { return m_lineBufferLen; }
};

// Accepts a single path component of at most 255 UTF-16 units without separators or control
// characters (below 0x20, 0x7F, 0x80 to 0x9F). "..a" passes, ".." and "a/b" do not. An empty name
// passes as well, so callers test for that themselves.
bool isPlainName(const QString &name)
{
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255)
        return false;
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F
            || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            return false;
    return true;
}

} // namespace

void SetCurrentInputName(const char *name)
{
    g_inputName = name ? name : "";
}

// Ends the process, since abort is what libFuzzer takes as a crash and saves the input for. The
// flush comes first because abort need not write out buffered text.
void FuzzViolation(const char *target, const char *what)
{
    std::fprintf(stderr, "zvp fuzz target %s: %s (input %s)\n", target, what, g_inputName);
    std::fflush(stderr);
    std::abort();
}

// Every target calls this, so a target also works when run without the libFuzzer entry.
// QCoreApplication keeps references to argc and argv for its whole life, hence the statics. The
// object is deliberately left alive until the process ends.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "zvp-fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// ---- Control connection ------------------------------------------------------------------

void ControlStream(const uint8_t *data, size_t size)
{
    // Byte 0 seeds the choice of requests, byte 1 the sizes of the reads, and the rest is what the
    // server sends: an input of 10 bytes holds 8 bytes of stream.
    if (size < 2)
        return;
    EnsureApplication();
    const char *me = "control";
    // Two generators keep the choices apart: the number of requests started does not shift where
    // the stream is cut.
    Rng plan(data[0]);
    Rng cuts(data[1]);
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    auto *client = new ControlHarness;
    // Now and then with CR LF only, so both ways of ending lines are cut.
    if ((data[1] & 0x80) != 0)
        client->setOptions(client->Options() & ~ftpAcceptLF);
    QPointer<FeedSocket> socket = new FeedSocket;
    client->attach(socket);
    pump();

    qsizetype pos = 0;
    while (pos < stream.size() && socket && socket->up()) {
        // A new request starts only after the last one ended, so at most one is open. When none
        // can start the bytes are fed all the same, as a server may talk unasked.
        if (client->readyForNext())
            client->startRequest(int(plan.next() % requests().size()));
        pump();
        // Reads of 1 to 64 bytes, or (one read in eight) everything up to 4 KB at once.
        const quint32 r = cuts.next();
        // With r = 13 the low three bits are 5, so the length is 1 + 1 % 64 = 2. With r = 16 they
        // are 0 and the read takes up to 4096.
        const qsizetype len = (r & 7) == 0 ? 4096 : qsizetype(1 + (r >> 3) % 64);
        const qsizetype n = std::min(len, stream.size() - pos);
        socket->feed(stream.mid(pos, n));
        pos += n;
        pump();
        // Checked after every piece, so the failure shows at the read that caused it and not at
        // the end of the stream.
        if (client->done > client->started)
            FuzzViolation(me, "a request reported its end twice");
        if (client->lineBufferLen() < 0 || client->lineBufferLen() >= 32768)
            FuzzViolation(me, "the reply line buffer overran");
        // The bound comes to 98306 characters; it is checked while the stream runs because a later
        // request may start with a fresh text.
        if (client->ReplyText().size() > 65536 + 32768 + 2)
            FuzzViolation(me, "the reply text grew without bound");
    }
    // The stream may end in the middle of a reply or a request. The close has to finish whatever
    // is open, which the checks below rely on.
    if (socket)
        socket->hangUp();
    pump();

    if (client->done != client->started)
        FuzzViolation(me, "a started request did not report its end once the server hung up");
    if (client->ControlConnected())
        FuzzViolation(me, "still connected after the server hung up");
    // Idle, step done and closed are the resting states; any other means the engine still waits
    // for a server that has gone.
    const TFtpEngineState st = client->EngineState();
    if (st != ftpStIdle && st != ftpStStepDone && st != ftpStClosed)
        FuzzViolation(me, "the component is not ready after the server hung up");
    if (client->failureAsSuccess)
        FuzzViolation(me, qPrintable(QStringLiteral("a refused request reported success: ")
                                     + client->failureText));
    if (client->outOfStepTaken)
        FuzzViolation(me, qPrintable(QStringLiteral("a reply its command cannot have was taken for success: ")
                                     + client->failureText));
    if (client->outOfStepKept)
        FuzzViolation(me, "a session whose replies were out of step was kept");
    // The process goes on to the next input, so the pump after the delete clears deletions still
    // queued from this one.
    delete client;
    pump();
}

// ---- PASV reply --------------------------------------------------------------------------

namespace {
// Opens the protected ReadPassiveReply to the target. The socket is there only to give the
// component a peer address; no bytes are fed through it.
class PassiveHarness : public TFtpClient
{
public:
    explicit PassiveHarness(FeedSocket *socket) { m_controlSocket->Dup(socket); }
    bool read(const QString &reply, QString *port, QString *addr, QString *error)
    {
        m_passiveReply = reply;
        m_lastReplyLine = reply;
        return ReadPassiveReply(port, addr, error);
    }
};
} // namespace

void PassiveReply(const uint8_t *data, size_t size)
{
    EnsureApplication();
    const char *me = "pasv";
    auto *client = new PassiveHarness(new FeedSocket);
    pump();
    // Taken from the component itself, so the comparisons below use the same text form of the
    // address as the engine.
    const QString peer = client->ControlSocket()->GetPeerAddr();

    QString port, addr, error;
    const QString line = zvp::CodePage::ansi().decode(
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Both answers carry a duty: an accepted reply must give a usable port and the server's own
    // address, a refused one must say why.
    if (client->read(line, &port, &addr, &error)) {
        bool ok = false;
        const int p = port.toInt(&ok);
        if (!ok || p < 1 || p > 65535)
            FuzzViolation(me, "an accepted reply gave a port outside 1..65535");
        // The data connection goes to the server we are talking to, never to the address that
        // the reply names (which would let a server aim our client anywhere).
        if (addr != peer)
            FuzzViolation(me, "the data connection would go to an address other than the server's");
    } else if (error.isEmpty()) {
        FuzzViolation(me, "a refused reply gave no reason");
    }

    // A well-formed reply built from the input is always taken, with the port it names.
    if (size >= 6) {
        // The port is high byte times 256 plus low byte: 19 and 137 give 19 * 256 + 137 = 5001.
        // The same input bytes already served above as a raw line.
        const int p = data[4] * 256 + data[5];
        const QString canonical = QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6)")
                                      .arg(data[0]).arg(data[1]).arg(data[2]).arg(data[3])
                                      .arg(data[4]).arg(data[5]);
        const bool took = client->read(canonical, &port, &addr, &error);
        // Two bytes give 0 to 65535, so port 0 is the one value to be refused; all four address
        // bytes are free.
        if (took != (p != 0))
            FuzzViolation(me, "a well-formed passive reply was judged wrongly");
        if (took && (port != QString::number(p) || addr != peer))
            FuzzViolation(me, "a well-formed passive reply gave the wrong port or address");
    }
    delete client;
    pump();
}

// ---- Reply results -----------------------------------------------------------------------

namespace {
// Runs the engine's result parser on one line without a connection, as if the line had just
// answered the given step.
class ResultHarness : public TFtpFullClient
{
public:
    void parse(TFtpStep step, const QString &line)
    {
        m_currentStep = step;
        // One client parses several lines in a row. Without these resets a value left from the
        // line before could hide a parse that found nothing.
        m_stepResult = 0;
        m_lastReplyLine = line;
        m_replyCode = ParseReplyCode(line);
        m_remoteFileSize = 0;
        m_remoteFileDate = QDateTime();
        m_replyDirName.clear();
        ParseReplyResult();
    }
};

// Doubles inner quotes and wraps the name, so a"b becomes "a""b". This is the inverse of what the
// parser has to undo.
QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + q + u'"';
}
} // namespace

void ReplyResult(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    EnsureApplication();
    const char *me = "reply";
    // Byte 0 picks the step by remainder: 10 % 8 = 2 gives stpMkd. Reordering the list changes the
    // meaning of saved inputs.
    static const TFtpStep steps[] = {stpSize, stpCwd, stpMkd, stpPwd, stpCDup, stpMdtm, stpMd5, stpXCrc};
    const TFtpStep step = steps[data[0] % (sizeof steps / sizeof steps[0])];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString line = zvp::CodePage::ansi().decode(bytes);

    ResultHarness client;
    client.parse(step, line);
    const QDateTime date = client.RemoteFileDate();
    if (date.isValid() && (date.date().year() < 1 || date.date().year() > 9999))
        FuzzViolation(me, "a modification date outside the calendar");
    // Undoing the quoting can only shorten the text, so a longer name must hold characters that
    // the line did not.
    if (client.ReplyDirName().size() > line.size())
        FuzzViolation(me, "a quoted name longer than the reply");

    // Round trips built from the input: a size written in decimal, a name quoted as RFC 959
    // quotes it, a date written yyyymmddhhnnss.
    if (bytes.size() >= 8) {
        // memcpy because the bytes need not be aligned for a qint64. Negative numbers are tried
        // too; only the minimum is replaced by 0, as its magnitude does not fit the type.
        qint64 n = 0;
        std::memcpy(&n, bytes.constData(), sizeof n);
        if (n == std::numeric_limits<qint64>::min())
            n = 0;
        client.parse(stpSize, QStringLiteral("213 ") + QString::number(n));
        if (client.RemoteFileSize() != n)
            FuzzViolation(me, "a SIZE reply gave a different number");
    }
    QString name = QString::fromUtf8(bytes);
    // CR and LF would end a reply line and NUL has no place in one. They go before the name is
    // quoted, so the comparison uses exactly what was sent.
    name.remove(u'\r');
    name.remove(u'\n');
    name.remove(QChar(0));
    client.parse(stpMkd, QStringLiteral("257 ") + quoted(name) + QStringLiteral(" created"));
    if (client.ReplyDirName() != name)
        FuzzViolation(me, "a quoted name did not come back as sent");
    if (bytes.size() >= 7) {
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        // The remainders give only real dates, as day 28 exists in every month. Bytes 7, 231, 1,
        // 28 give year 1 + 2023 % 9999 = 2024, month 2 and day 1 + 28 % 28 = 1.
        const QDate d(1 + (b[0] * 256 + b[1]) % 9999, 1 + b[2] % 12, 1 + b[3] % 28);
        const QTime t(b[4] % 24, b[5] % 60, b[6] % 60);
        client.parse(stpMdtm, QStringLiteral("213 ") + d.toString(QStringLiteral("yyyyMMdd"))
                                  + t.toString(QStringLiteral("HHmmss")));
        // Years below 1000 are still parsed, but their result is not compared.
        if (d.year() >= 1000 && client.RemoteFileDate() != QDateTime(d, t, Qt::UTC))
            FuzzViolation(me, "an MDTM date did not come back as sent");
    }
}

// ---- List file ---------------------------------------------------------------------------

const char *ListFileFolder()
{
    // Built on the first call and kept for the process, so the returned pointer stays valid.
    static const QByteArray folder = [] {
        // A fixed place, so that the paths in the seed lists name these files.
        const QString dir = QStringLiteral("/tmp/zvp-fuzz-lists");
        QDir().mkpath(dir);
        const struct { const char *name; int size; } files[] = {
            {"a.prn", 10}, {"b.pdf", 3}, {"c d.txt", 0}, {"q\"x.prn", 7},
            {"zam\xC3\xB3wienie \xC5\xBC.pdf", 5}, {"START.TXT", 1},
        };
        // The set covers a file of size 0, a space, a quote and letters outside ASCII in names.
        // Truncating on each start restores the fixed sizes.
        for (const auto &f : files) {
            QFile file(dir + u'/' + QString::fromUtf8(f.name));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QByteArray(f.size, 'x'));
        }
        // Gives a list a path that exists but is a folder.
        QDir().mkpath(dir + QStringLiteral("/folder"));
        return QFile::encodeName(dir);
    }();
    return folder.constData();
}

void ListFile(const uint8_t *data, size_t size)
{
    EnsureApplication();
    const char *me = "listfile";
    const QString fileName = QFile::decodeName(ListFileFolder()) + QStringLiteral("/list.zvk");
    {
        // The inner block closes the file, and so writes it out, before LoadOrder opens it. Each
        // input overwrites the one before.
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    TOrder order;
    // The order already holds a name, so the load is tried over an earlier value and not only over
    // a blank one.
    order.OrderDirName = QStringLiteral("poprzedni");
    LoadOrder(fileName, order, [](const QString &) {});

    // The order directory becomes empty or one plain name: never a path that would lead the
    // next send out of the order root.
    if (!order.OrderDirName.isEmpty() && !isPlainName(order.OrderDirName))
        FuzzViolation(me, "the order directory name is not a plain name");
    // Paths are compared after FoldAsciiCase, so two spellings that fold to the same text count as
    // one file.
    QSet<QString> seen;
    for (const TOrderEntry &entry : order.Entries) {
        if (!QFileInfo::exists(entry.Path))
            FuzzViolation(me, "an entry for a file that does not exist");
        if (seen.contains(FoldAsciiCase(entry.Path)))
            FuzzViolation(me, "the same file twice on the list");
        seen.insert(FoldAsciiCase(entry.Path));
        // Relies on stSkipped being the highest state. The cast to an unsigned type makes any
        // number beyond it fail this one comparison.
        if (quint8(entry.State) > quint8(stSkipped))
            FuzzViolation(me, "an entry with a state outside the four states");
    }
    if (order.TotalSize() > MaxTotalSize)
        FuzzViolation(me, "the entries' sizes pass the list's limit");
}

// FuzzMain looks a target up here by name, so a new one needs a row and a build with that name;
// TargetCount follows by itself.
const Target Targets[] = {
    {"control", &ControlStream},
    {"pasv", &PassiveReply},
    {"reply", &ReplyResult},
    {"listfile", &ListFile},
};
const size_t TargetCount = sizeof Targets / sizeof Targets[0];

} // namespace zvpfuzz
