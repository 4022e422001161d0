#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A scripted FTP server on a free loopback port, for the replies a real server never gives on
// demand. It accepts one control connection, sends the greeting, and answers each command line
// it receives with the next entry of its script (a reply, a reply split over packets, silence,
// a close, or any action). It records every byte it received, so that a test can check the
// command transcript byte for byte. A data connection can be offered (passive) or made to the
// client (active); the bytes received on it are recorded.
class ScriptedFtpServer : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void(const QByteArray &command)>;

    explicit ScriptedFtpServer(QObject *parent = nullptr);
    ~ScriptedFtpServer() override;

    // Listens on `address` (127.0.0.1 by default); the passive data connection listens there too.
    bool start(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;

    // Sent when the client connects; several entries go out as separate packets.
    QList<QByteArray> greeting{QByteArrayLiteral("220 Scripted server ready\r\n")};

    // The script: one entry per command line received, in order.
    void reply(const QByteArray &bytes);
    void replyPackets(const QList<QByteArray> &packets);
    void silent();
    void replyAndClose(const QByteArray &bytes = QByteArray());
    void then(const Action &action);
    // USER and PASS accepted.
    void login();
    // The command (PASV) is answered with a usable 227 (passiveReply()).
    void passive();
    int pendingEntries() const { return int(m_script.size()); }

    // Everything received on the control connection, and its lines without CR LF.
    QByteArray transcript() const { return m_transcript; }
    QStringList commands() const;

    // Acting on the control connection from an action.
    void send(const QByteArray &bytes);
    void sendPackets(const QList<QByteArray> &packets, int gapMs = 30);
    void closeControl();
    // Resets the control connection (a TCP reset, as a firewall or a crashing server gives it).
    void resetControl();
    // Hands `bytes` to the kernel at once (a send buffer large enough for all of them), then
    // closes: the client finds the close right behind the data, however much it is.
    void sendAllAndClose(const QByteArray &bytes);
    bool controlConnected() const;
    int controlConnections() const { return m_controlConnections; }

    // Passive data connection: listens on 127.0.0.1 and gives the 227 line naming `host`
    // ("a,b,c,d") and the listening port.
    QByteArray passiveReply(const QByteArray &host = QByteArrayLiteral("127,0,0,1"));
    // The same for EPSV: "229 Entering Extended Passive Mode (|||port|)".
    QByteArray extendedPassiveReply();
    quint16 dataPort() const;
    // Stops listening: a connection attempt is refused.
    void stopDataListening();
    // Active data connection: connects to the address and port of a PORT command.
    bool connectForPort(const QByteArray &portCommand);

    QByteArray dataReceived() const { return m_dataReceived; }
    bool dataConnected() const;
    bool dataEof() const { return m_dataEof; }
    int dataConnections() const { return m_dataConnections; }
    void sendData(const QByteArray &bytes);
    // A server that stops reading the data connection once it holds `dataReadLimit` bytes
    // (-1: it reads everything), or that reads it slowly: `dataReadChunk` bytes every
    // `dataReadGapMs` (0: as fast as it comes). Set before the data connection is made.
    qint64 dataReadLimit = -1;
    int dataReadChunk = 0;
    int dataReadGapMs = 0;
    void closeData();
    // Resets the data connection (a TCP reset, not an orderly close).
    void resetData();
    // The client has let go of the data connection (its close or reset came), whether or not
    // this side reads: the system's state of the connection, not what Qt has noticed.
    bool dataLetGo() const;
    // Bytes sent on the data connection that have not left this side yet.
    qint64 dataPending() const;
    // Sends `chunk` on the connection again and again, without end, keeping at most a few
    // chunks queued here (the rest waits for the client to take it).
    void floodData(const QByteArray &chunk);
    void floodControl(const QByteArray &chunk);
    // Once the first bytes of the data have come, `act` runs (the data is still flowing).
    void onceDataFlows(const std::function<void()> &act);
    // Called when the client has ended its sending side of the data connection.
    std::function<void()> onDataEof;
    // Called when the data connection is established.
    std::function<void()> onDataConnected;

private:
    QHostAddress m_address{QHostAddress::LocalHost};
    void listenForData();
    void onNewControl();
    void onControlReadyRead();
    void onNewData();
    void wireData(QTcpSocket *s);
    void readData(QTcpSocket *s, qint64 most);
    static void resetSocket(QTcpSocket *s);

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_control;
    QTcpServer *m_dataServer = nullptr;
    QPointer<QTcpSocket> m_data;
    std::deque<Action> m_script;
    QByteArray m_transcript;
    QByteArray m_pendingLine;
    QByteArray m_dataReceived;
    bool m_dataEof = false;
    int m_controlConnections = 0;
    int m_dataConnections = 0;
};
