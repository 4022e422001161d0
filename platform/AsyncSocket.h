#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

class QSslSocket;
class QTcpSocket;
class QTcpServer;
#include "platform/ProtocolLogger.h"

// How a TLS client checks the server it talks to (explicit TLS on an FTP connection).
struct TTlsClientSettings {
    // The host name the program was given for the server: sent as SNI, and the name the
    // certificate must carry when no fingerprint is pinned.
    QString peerName;
    // SHA-256 of the server's certificate (32 bytes). When set, the server is accepted exactly
    // when its certificate has this fingerprint, self-signed or not; when empty, the certificate
    // must verify against the system's trusted authorities and name `peerName`.
    QByteArray pinnedSha256;
    // A TLS session of another connection to the same server, to be resumed (FTP servers ask
    // that a data connection resume the control connection's session).
    QByteArray session;
    // The key exchange group that connection agreed on ("P-256"; empty: the default order). Its
    // key share leads the handshake: a server that takes only that group (vsftpd takes P-256)
    // would otherwise answer the first ClientHello with a HelloRetryRequest, a round trip more
    // on every data connection.
    QString keyGroup;
};

// A failure of a socket operation that is refused at once (bad address, listen failed, ...).
// `code` is the error number (errno values on Linux).
class ESocketException : public std::runtime_error
{
public:
    ESocketException(const QString &message, int code)
        : std::runtime_error(message.toStdString()), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

enum TSocketState : quint8 {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsConnected,
    wsListening,
    wsClosed,
};

// A non-blocking TCP socket whose events are delivered from the event loop of its thread:
// host-name lookup done, session connected, incoming connection (listening), data available,
// data sent (the layer's send buffer is empty again) and session closed, each with an error
// number (0 = success). Built on QTcpSocket/QTcpServer/QHostInfo; the native descriptor is used
// where Qt has no call (half-close, SO_LINGER, SO_SNDBUF, keep-alive timings).
//
// An exception that escapes from an event handler is caught here and aborts the socket: it never
// leaves the event loop. An aborted socket fires no closed event.
class TAsyncSocket : public QObject
{
    Q_OBJECT
public:
    using TSocketEvent = std::function<void(TAsyncSocket *Sender, int ErrCode)>;

    explicit TAsyncSocket(QObject *parent = nullptr);
    ~TAsyncSocket() override;

    // Connection settings, used by the next Connect or Listen.
    QString Addr;          // remote address to connect to, or local address to listen on
    QString Port;          // port number or service name ("ftp")
    QString Proto = QStringLiteral("tcp");
    QString LocalAddr = QStringLiteral("0.0.0.0");
    QString LocalPort = QStringLiteral("0");

    // Events.
    TSocketEvent OnDnsLookupDone;
    TSocketEvent OnSessionConnected;
    TSocketEvent OnSessionAvailable;   // a listening socket has an incoming connection
    TSocketEvent OnDataAvailable;
    TSocketEvent OnDataSent;           // the layer's send buffer has become empty
    TSocketEvent OnSessionClosed;
    // The TLS handshake started by StartTls has ended: 0 when the connection is encrypted and
    // the server was accepted; otherwise TlsHandshakeError or TlsCertificateError, TlsErrorText()
    // says why, and the connection has been dropped (no closed event follows).
    TSocketEvent OnTlsDone;

    // Further addresses of the same host for Connect, tried in turn: each one once those before
    // it have not connected within ConnectHeadStart (they go on trying), or at once when they
    // have all failed. The first connection that comes up is kept and the others are dropped,
    // so that an address that does not answer (an IPv6 route that leads nowhere) costs a
    // dual-stack host a fraction of a second, not the connect timeout.
    QStringList AltAddrs;
    static constexpr int ConnectHeadStart = 250; // ms

    // Starts a lookup of `host` (an IPv4 or IPv6 address, with or without brackets, resolves to
    // itself); OnDnsLookupDone follows.
    void DnsLookup(const QString &host);
    void CancelDnsLookup();
    // Every address found, in the order to try them: the resolver's order (the system's
    // preference between IPv6 and IPv4), the two families taking turns.
    QStringList DnsResults() const { return m_dnsResults; }
    QString DnsResult() const { return m_dnsResults.value(0); }
    // Names that resolve to the given addresses without the system's resolver (for tests of
    // hosts with several addresses); empty: none.
    static void SetFixedLookups(const QHash<QString, QStringList> &table);
    // `host` without the brackets of an IPv6 address written as in a URL ("[::1]" -> "::1").
    static QString WithoutBrackets(const QString &host);

    // Starts connecting to Addr:Port from LocalAddr; OnSessionConnected follows. Throws
    // ESocketException when the request is refused at once (an address that is not one).
    void Connect();
    // Binds Addr:Port and listens. Throws ESocketException on failure; LastError then holds
    // the error number (EADDRINUSE when the port is taken).
    void Listen();
    // Takes the pending incoming connection of a listening socket (nullptr when none).
    QTcpSocket *Accept();
    // Makes this socket carry `socket` (from Accept of this or another socket); any listening
    // or connected state of this object is closed first. Events of the new connection follow.
    void Dup(QTcpSocket *socket);

    // Reads at most `len` bytes; returns the count, 0 when nothing is there, -1 on failure
    // (LastError set).
    qint64 Receive(char *buf, qint64 len);
    // Hands bytes to the connection. Returns the count taken (all of them) or -1 (LastError).
    qint64 Send(const char *buf, qint64 len);
    qint64 SendStr(const QByteArray &bytes) { return Send(bytes.constData(), bytes.size()); }
    // Hands over what the connection takes now and, of the rest, at most `queueAtMost` bytes
    // (at least one) into the layer's queue; the caller keeps what is left and offers it again
    // on OnDataSent. Returns the count taken, or -1 (LastError). A sender that can go back in
    // its source so keeps the layer's queue small however large its blocks are.
    qint64 SendSome(const char *buf, qint64 len, qint64 queueAtMost);
    // Takes into the layer's read buffer what the connection has received by now, without
    // waiting (the events this causes come from the event loop), so that a caller can tell
    // bytes that arrived before some moment from those that come after it.
    void PollInput();
    // Received bytes the layer holds that have not been read yet.
    qint64 BytesAvailable() const;
    // Bytes handed over by Send and not yet written to the network.
    qint64 BufferedByteCount() const;
    // BufferedByteCount plus what the kernel still holds for the peer (not sent, or sent and not
    // acknowledged) where the platform tells it: it shrinks whenever the peer takes data.
    qint64 UnacknowledgedByteCount() const;

    // Half-close: how = 1 ends the sending side (the peer sees end of data), 0 the receiving
    // side, 2 both. On an encrypted connection ending the sending side sends close_notify; the
    // socket then reports itself closed, while the TCP connection stays open, half-closed,
    // and is drained until the peer closes it (AsyncSocketTls.cpp).
    void ShutDown(int how);
    // Orderly close; OnSessionClosed follows from the event loop when a connection was up.
    void Close();
    // Immediate close; no event follows.
    void Abort();

    TSocketState State() const;
    bool Connected() const { return State() == wsConnected; }

    // Stops / restores the delivery of every event of the socket.
    void Pause();
    void Resume();
    bool Paused() const { return m_paused; }

    QString GetXAddr() const;   // local address of the connection or of the listening socket
    quint16 GetXPort() const;   // local port
    QString GetPeerAddr() const;
    quint16 GetPeerPort() const;

    int LastError = 0;

    // Socket options (applied at once when a connection is up, else when it comes up).
    void SetLingerOption(bool on, int seconds);
    // SO_SNDBUF of the connection; -1 when it cannot be read.
    int GetSendBufferSize() const;
    void SetSendBufferSize(int bytes);
    void SetReceiveBufferSize(int bytes);
    // TCP keep-alive: first probe after `idleSeconds` without traffic, then every
    // `intervalSeconds`, giving up after `probes` unanswered probes. 0 idle switches it off.
    void SetKeepAlive(int idleSeconds, int intervalSeconds, int probes);
    // TCP_NODELAY: small writes leave at once.
    void SetNoDelay(bool on);

    // The native descriptor of the connection or listening socket; -1 when there is none.
    int Descriptor() const { return descriptor(); }

    // ---- TLS (AsyncSocketTls.cpp) ----
    static constexpr int TlsHandshakeError = 71;     // EPROTO: no TLS connection came about
    static constexpr int TlsCertificateError = 129;  // EKEYREJECTED: the server was not accepted
    // The next connection (Connect, or one taken by Accept from this listening socket) is made
    // able to turn to TLS later. Off: a plain TCP socket, as always.
    void SetTlsCapable(bool on) { m_tlsCapable = on; }
    bool TlsCapable() const { return m_tlsCapable; }
    // Starts the client side of a TLS handshake on the connection that is up; OnTlsDone follows.
    // False (nothing started) when there is no connection able to turn to TLS.
    bool StartTls(const TTlsClientSettings &settings);
    bool Encrypted() const;
    QString TlsErrorText() const { return m_tlsError; }
    QString TlsProtocolName() const;       // "TLSv1.3"
    QString TlsCipherName() const;         // "TLS_AES_256_GCM_SHA384"
    // The key exchange group of the handshake ("P-256", "X25519"); empty when it cannot be told.
    QString TlsKeyGroup() const;
    QByteArray PeerCertificateSha256() const;
    // The session to resume on another connection (empty until the server has given one).
    QByteArray TlsSession() const;
    // The peer ended the TLS stream properly (close_notify) before its connection closed.
    bool TlsCloseNotifyReceived() const { return m_closeNotify; }
    // "AB:CD:..." of a fingerprint.
    static QString FingerprintText(const QByteArray &sha256);

    // "description (#number)".
    static QString ErrorDesc(int error);
    static QString ErrorText(int error) { return ErrorDesc(error); }

    void SetProtocolLogger(TProtocolLogger *logger) { m_logger = logger; }
    // Largest read-ahead the layer keeps for a connection (0: no limit), so that a paused
    // socket stops taking data from the network.
    void SetReadBufferLimit(qint64 bytes);

private:
    enum class Ev : quint8 { Lookup, Connected, Available, DataAvail, DataSent, Closed, TlsDone };
    struct Held { Ev ev; int error; };
    struct CallGuard {
        explicit CallGuard(TAsyncSocket *s) : s(s) { ++s->m_inCall; }
        ~CallGuard() { --s->m_inCall; }
        TAsyncSocket *s;
    };
    void raise(Ev ev, int error);
    void deliver(Ev ev, int error);
    void postEvent(Ev ev, int error);
    void internalAbortAfterException();
    void reportClosed(int error);
    bool drainBeforeClose(int error);
    static quint16 resolvePort(const QString &port, bool *ok);
    // Addr and Port as an endpoint (an empty Addr is any address when `emptyIsAny`); raise
    // ESocketException with LastError EINVAL when they are not one.
    QHostAddress endpointAddress(bool emptyIsAny);
    quint16 endpointPort();
    void wireSocket();
    QTcpSocket *newSocket();
    bool bindLocal(QTcpSocket *socket, const QHostAddress &remote);
    void startNextAttempt();
    void attemptConnected(QTcpSocket *socket);
    void attemptFailed(QTcpSocket *socket);
    void dropAttempts();
    void onConnected();
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onErrorOccurred(int qtError);
    void onNewConnection();
    void applyOptions();
    int descriptor() const;
    void dropSocket();
    static void release(QObject *qtObject, bool inItsSignal);
    QSslSocket *sslSocket() const;
    qint64 pendingBytes() const;
    void wireTls();
    void onTlsEncrypted();
    void onTlsErrors();
    void failTls(int error, const QString &why);
    bool tlsError(int qtError);
    void endTlsStream();
    void startDrain();

    QTcpSocket *m_socket = nullptr;
    QTcpServer *m_server = nullptr;
    QPointer<TProtocolLogger> m_logger;
    QStringList m_dnsResults;
    // Connection attempts racing while Connect has several addresses (AltAddrs).
    std::vector<QTcpSocket *> m_attempts;
    QStringList m_untried;
    class QTimer *m_attemptTimer = nullptr;
    int m_attemptError = 0;
    int m_lookupId = -1;
    bool m_paused = false;
    bool m_wasConnected = false;
    bool m_closeReported = false;
    bool m_sentPending = false;     // a data-sent event is owed once the buffer is empty
    std::vector<Held> m_held;       // events that came while paused
    int m_closedError = 0;
    bool m_connectPending = false;
    int m_inCall = 0;               // inside one of our calls: events are posted, not fired
    bool m_lingerSet = false;
    bool m_lingerOn = false;
    int m_lingerSeconds = 0;
    qint64 m_readLimit = 0;
    quint64 m_lookupGen = 0;
    bool m_readSinceEvent = false;
    int m_sndBuf = 0;
    int m_rcvBuf = 0;
    int m_kaIdle = 0, m_kaInterval = 0, m_kaProbes = 0;
    bool m_noDelay = false;
    quint64 m_generation = 0;       // guards queued calls against a socket replaced meanwhile
    bool m_tlsCapable = false;
    bool m_tlsHandshaking = false;
    bool m_closeNotify = false;
    TTlsClientSettings m_tls;
    QString m_tlsError;
    int m_drainFd = -1;             // a duplicate that keeps the connection after close_notify
};
