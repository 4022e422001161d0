#pragma once

#include <QByteArray>
#include <QHostAddress>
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
//
// It can also play a firewall with a strict FTP mode (strictSequence): such a device lets a
// command through only once the one before it is answered, and treats a command written
// earlier, as "PASV\r\nSTOR name\r\n" in one write is, as an attack on the flow: it resets
// both connections, or silently drops everything of that flow from then on.
class FtpRelay : public QObject
{
    Q_OBJECT
public:
    // What the strict firewall does with a command that comes before the previous command's
    // answer (a 1xx reply is no answer: the final one is still owed).
    enum class StrictAction {
        Off,   // nothing: commands pass as they come (the default)
        Reset, // both connections of the pair are reset (a TCP RST to the client)
        Drop,  // nothing more passes in either direction and nothing is closed: a blackhole
    };
    explicit FtpRelay(QObject *parent = nullptr);
    ~FtpRelay() override;

    // Listens on a free loopback port (127.0.0.1) and relays every connection to `serverPort`
    // at `serverAddress`.
    bool start(quint16 serverPort, const QHostAddress &serverAddress = QHostAddress(QHostAddress::LocalHost));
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

    // Watches every control connection (those open and those to come) for a command written
    // before the answer to the one before it, and acts on the first such command of each
    // connection. The connections it has acted on stay as they are; new ones are relayed
    // normally and watched again. clearRules() leaves this mode as it is.
    void strictSequence(StrictAction action);
    // How many times the strict firewall has acted (connections reset or dropped).
    int strictActions() const;

    // Plays a firewall that knows passive FTP by PASV alone, in front of a server on another
    // address than the relay's (127.0.0.2, say) whose ports the client cannot reach: every 227
    // is rewritten to a port the relay opens on its own address, and a connection to it goes on
    // to the port the 227 named. A 229 passes as it came: its port, on the relay's address, has
    // nothing behind it.
    void passiveByPasvOnly();
    // Data connections forwarded for a 227.
    int passiveForwarded() const { return m_passiveForwarded; }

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
        bool greeted = false;  // the server's greeting has passed (it answers no command)
        bool dropped = false;  // the strict firewall blackholes this pair
    };

    void onNewConnection();
    void clientReadable(Pair *pair);
    void serverReadable(Pair *pair);
    void reset(Pair *pair);
    QByteArray forwardPassive(const QByteArray &reply);
    // The strict firewall's move against `pair`; false when it let the command pass.
    bool actStrictly(Pair *pair);

    QTcpServer *m_listener = nullptr;
    quint16 m_serverPort = 0;
    QHostAddress m_serverAddress;
    bool m_pasvOnly = false;
    int m_passiveForwarded = 0;
    QList<Rule> m_rules;
    QList<Pair *> m_pairs;
    StrictAction m_strict = StrictAction::Off;
    int m_strictActions = 0;
};
