#include "FtpRelay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/SocketOptions.h"

namespace {
// One line with its CR LF (or LF) taken from the front of `buffer`; empty when none is complete.
QByteArray takeLine(QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return {};
    QByteArray line = buffer.left(end + 1);
    buffer.remove(0, end + 1);
    return line;
}

// "ddd " ends a reply; "ddd-" and other lines continue a multi-line one.
bool isFinalReplyLine(const QByteArray &line)
{
    return line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1]))
           && std::isdigit(uchar(line[2])) && line[3] == ' ';
}
} // namespace

FtpRelay::FtpRelay(QObject *parent) : QObject(parent), m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &FtpRelay::onNewConnection);
}

FtpRelay::~FtpRelay()
{
    for (Pair *pair : std::as_const(m_pairs)) {
        if (pair->client)
            pair->client->abort();
        if (pair->server)
            pair->server->abort();
        delete pair;
    }
}

bool FtpRelay::start(quint16 serverPort, const QHostAddress &serverAddress)
{
    m_serverPort = serverPort;
    m_serverAddress = serverAddress;
    return m_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 FtpRelay::port() const
{
    return m_listener->serverPort();
}

void FtpRelay::resetOnCommand(const QByteArray &commandPrefix)
{
    m_rules.append({commandPrefix, Kind::ResetOnCommand, 0, {}, false});
}

void FtpRelay::resetAfterReply(const QByteArray &commandPrefix, int replyIndex)
{
    m_rules.append({commandPrefix, Kind::ResetAfterReply, replyIndex, {}, false});
}

void FtpRelay::replaceReply(const QByteArray &commandPrefix, const QByteArray &replacement, int replyIndex,
                            bool always)
{
    m_rules.append({commandPrefix, Kind::ReplaceReply, replyIndex, replacement, false, always});
}

void FtpRelay::clearRules()
{
    m_rules.clear();
    for (Pair *pair : std::as_const(m_pairs))
        pair->armed = -1;
}

int FtpRelay::fired() const
{
    int n = 0;
    for (const Rule &r : m_rules)
        n += r.fired ? 1 : 0;
    return n;
}

void FtpRelay::strictSequence(StrictAction action)
{
    m_strict = action;
}

int FtpRelay::strictActions() const
{
    return m_strictActions;
}

void FtpRelay::onNewConnection()
{
    while (QTcpSocket *client = m_listener->nextPendingConnection()) {
        auto *pair = new Pair;
        m_pairs.append(pair);
        pair->client = client;
        pair->server = new QTcpSocket(this);
        // Commands that come before the server's side is up wait in the socket's buffer.
        pair->server->connectToHost(m_serverAddress, m_serverPort);
        connect(client, &QTcpSocket::readyRead, this, [this, pair] { clientReadable(pair); });
        connect(pair->server, &QTcpSocket::readyRead, this, [this, pair] { serverReadable(pair); });
        // Either side ending ends the other, the way a plain TCP path would; a blackholed flow
        // loses its FIN as it loses everything else.
        connect(client, &QTcpSocket::disconnected, this, [pair] {
            if (pair->server && !pair->dropped)
                pair->server->disconnectFromHost();
        });
        connect(pair->server, &QTcpSocket::disconnected, this, [pair] {
            if (pair->client && !pair->dropped)
                pair->client->disconnectFromHost();
        });
    }
}

void FtpRelay::clientReadable(Pair *pair)
{
    if (!pair->client || !pair->server)
        return;
    if (pair->dropped) {
        pair->client->readAll();
        return;
    }
    pair->fromClient += pair->client->readAll();
    for (QByteArray line = takeLine(pair->fromClient); !line.isEmpty(); line = takeLine(pair->fromClient)) {
        if (pair->unanswered > 0 && actStrictly(pair))
            return;
        for (int i = 0; i < m_rules.size(); ++i) {
            Rule &rule = m_rules[i];
            if ((rule.fired && !rule.always) || !line.startsWith(rule.prefix))
                continue;
            if (rule.kind == Kind::ResetOnCommand) {
                rule.fired = true;
                reset(pair);
                return;
            }
            pair->armed = i;
            pair->repliesSeen = 0;
            // A client may write a command before the one before it is answered (STOR with
            // PASV): the replies of the rule's command begin after those answers.
            pair->owedBefore = pair->unanswered;
            break;
        }
        ++pair->unanswered;
        pair->server->write(line);
    }
}

void FtpRelay::serverReadable(Pair *pair)
{
    if (!pair->client || !pair->server)
        return;
    if (pair->dropped) {
        pair->server->readAll();
        return;
    }
    pair->fromServer += pair->server->readAll();
    for (QByteArray line = takeLine(pair->fromServer); !line.isEmpty(); line = takeLine(pair->fromServer)) {
        if (!isFinalReplyLine(line)) {
            pair->client->write(line);
            continue;
        }
        if (m_pasvOnly && line.startsWith("227 "))
            line = forwardPassive(line);
        // The greeting (220, or 421 from a full server) comes before any command; a client
        // that writes USER before it has seen it must not have the greeting taken for USER's
        // answer.
        if (!pair->greeted && !line.startsWith('1')) {
            pair->greeted = true;
            pair->client->write(line);
            continue;
        }
        const bool answers = !line.startsWith('1') && pair->unanswered > 0; // 1xx: more to come
        if (answers)
            --pair->unanswered;
        if (pair->armed >= 0 && pair->owedBefore > 0) {
            if (answers) // an earlier command's answer
                --pair->owedBefore;
            pair->client->write(line);
            continue;
        }
        if (pair->armed < 0) {
            pair->client->write(line);
            continue;
        }
        Rule &rule = m_rules[pair->armed];
        if (pair->repliesSeen++ != rule.replyIndex) {
            pair->client->write(line);
            continue;
        }
        rule.fired = true;
        pair->armed = -1;
        if (rule.kind == Kind::ReplaceReply) {
            pair->client->write(rule.replacement);
            continue;
        }
        pair->client->write(line);
        pair->client->flush();
        reset(pair);
        return;
    }
}

bool FtpRelay::actStrictly(Pair *pair)
{
    switch (m_strict) {
    case StrictAction::Off:
        return false;
    case StrictAction::Reset:
        ++m_strictActions;
        reset(pair);
        return true;
    case StrictAction::Drop:
        ++m_strictActions;
        // What the server has already sent and the client not yet read stays with the client's
        // socket; what the relay holds of either side is lost with everything after it.
        pair->dropped = true;
        pair->fromClient.clear();
        pair->fromServer.clear();
        return true;
    }
    return false;
}

void FtpRelay::passiveByPasvOnly()
{
    m_pasvOnly = true;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." becomes the same with the relay's address and
// a port of its own, which takes one connection and joins it to the server's port.
QByteArray FtpRelay::forwardPassive(const QByteArray &reply)
{
    const qsizetype open = reply.indexOf('('), close = reply.indexOf(')');
    const QList<QByteArray> n = reply.mid(open + 1, close - open - 1).split(',');
    if (open < 0 || close < open || n.size() != 6)
        return reply;
    const quint16 target = quint16(n[4].trimmed().toInt() * 256 + n[5].trimmed().toInt());
    auto *listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress::LocalHost, 0))
        return reply;
    connect(listener, &QTcpServer::newConnection, this, [this, listener, target] {
        QTcpSocket *client = listener->nextPendingConnection();
        listener->close();
        listener->deleteLater();
        if (!client)
            return;
        client->setParent(this); // the listener, its parent until now, goes
        ++m_passiveForwarded;
        auto *server = new QTcpSocket(this);
        server->connectToHost(m_serverAddress, target);
        auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
            connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
            connect(from, &QTcpSocket::disconnected, to, [from, to] {
                to->write(from->readAll());
                to->disconnectFromHost();
                from->deleteLater();
            });
        };
        pipe(client, server);
        pipe(server, client);
    });
    const quint16 p = listener->serverPort();
    return "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(p / 256) + ',' + QByteArray::number(p % 256)
           + ").\r\n";
}

void FtpRelay::reset(Pair *pair)
{
    if (pair->client) {
        // Closing with a zero linger time sends RST instead of FIN.
        SocketOptions::resetOnClose(pair->client->socketDescriptor());
        pair->client->abort();
    }
    if (pair->server)
        pair->server->abort();
}
