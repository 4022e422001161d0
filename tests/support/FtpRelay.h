#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// A relay in front of a real FTP server's control port, for breaking or bending one exchange of
// an otherwise real session: the connection reset (a TCP RST, as a router or a crashing server
// gives it) when the client sends a given command, or right after the server's n-th reply to it
// has passed; or that reply replaced by another. Data connections go straight to the server: the
// 227 reply passes unchanged, and the client connects to the address of its control peer, which
// is loopback for the relay and the server alike.
//
// A rule acts once, on the first command that starts with its prefix (unless it is to act always).
class FtpRelay : public QObject
{
    Q_OBJECT
public:
    explicit FtpRelay(QObject *parent = nullptr);
    ~FtpRelay() override;

    // Listens on a free loopback port and relays every connection to `serverPort`.
    bool start(quint16 serverPort);
    quint16 port() const;

    // The connection is reset when the client sends the command; the server never sees it.
    void resetOnCommand(const QByteArray &commandPrefix);
    // The server's reply number `replyIndex` (0: the first) to the command reaches the client,
    // then the connection is reset.
    void resetAfterReply(const QByteArray &commandPrefix, int replyIndex = 0);
    // The server's reply number `replyIndex` to the command is replaced by `replacement`; with
    // `always`, at every such command, not only the first.
    void replaceReply(const QByteArray &commandPrefix, const QByteArray &replacement, int replyIndex = 0,
                      bool always = false);
    void clearRules();
    // Rules that have acted.
    int fired() const;

private:
    enum class Kind { ResetOnCommand, ResetAfterReply, ReplaceReply };
    struct Rule {
        QByteArray prefix;
        Kind kind;
        int replyIndex = 0;
        QByteArray replacement;
        bool fired = false;
        bool always = false;
    };
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray fromClient;
        QByteArray fromServer;
        int armed = -1;        // the rule waiting for a reply to its command
        int repliesSeen = 0;   // final replies to that command so far
        int unanswered = 0;    // commands the server has not answered yet (1xx is no answer)
        int owedBefore = 0;    // answers owed to commands written before the armed one
    };

    void onNewConnection();
    void clientReadable(Pair *pair);
    void serverReadable(Pair *pair);
    void reset(Pair *pair);

    QTcpServer *m_listener = nullptr;
    quint16 m_serverPort = 0;
    QList<Rule> m_rules;
    QList<Pair *> m_pairs;
};
