#include "platform/AsyncSocket.h"

#include "platform/ProtocolLogger.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/ioctl.h>
#endif

namespace {

// Lookup failures have no errno value; this number stands for "the name has no IPv4 address".
constexpr int kHostNotFound = 11001;

int errnoOf(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return 0;
    case QAbstractSocket::HostNotFoundError: return kHostNotFound;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError: return EOPNOTSUPP;
    case QAbstractSocket::OperationError: return EINVAL;
    default: return EIO;
    }
}

bool setIntOption(int fd, int level, int name, int value)
{
    if (fd < 0)
        return false;
    return ::setsockopt(fd, level, name, reinterpret_cast<const char *>(&value), sizeof value) == 0;
}

// A listening socket whose incoming connections can turn to TLS (QSslSocket, unencrypted until
// a handshake is started on them).
class TTlsServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *s = new QSslSocket(this);
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            return;
        }
        addPendingConnection(s);
    }
};

} // namespace

TAsyncSocket::TAsyncSocket(QObject *parent) : QObject(parent) {}

TAsyncSocket::~TAsyncSocket()
{
    ++m_lookupGen;
    dropSocket();
}

// Lets go of one of our Qt objects once its connections to us are gone. The owner may abort or
// delete us from one of our events, i.e. inside a signal of that object (its disconnected signal
// when the server closed), and Qt still uses it after that signal returns: then it goes when the
// event loop next runs, and not with us.
void TAsyncSocket::release(QObject *qtObject, bool inItsSignal)
{
    if (inItsSignal)
        qtObject->setParent(nullptr);
    qtObject->deleteLater();
}

// ---- Lookup ------------------------------------------------------------------------------

void TAsyncSocket::DnsLookup(const QString &host)
{
    CancelDnsLookup();
    m_dnsResult.clear();
    QHostAddress literal;
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        m_dnsResult = literal.toString();
        postEvent(Ev::Lookup, 0);
        return;
    }
    const quint64 gen = m_lookupGen;
    m_lookupId = QHostInfo::lookupHost(host, this, [this, gen](const QHostInfo &info) {
        if (gen != m_lookupGen)
            return;
        m_lookupId = -1;
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                m_dnsResult = a.toString();
                break;
            }
        }
        LastError = m_dnsResult.isEmpty() ? kHostNotFound : 0;
        raise(Ev::Lookup, LastError);
    });
}

void TAsyncSocket::CancelDnsLookup()
{
    ++m_lookupGen;
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
}

// ---- Connecting, listening, accepting ----------------------------------------------------

quint16 TAsyncSocket::resolvePort(const QString &port, bool *ok)
{
    const uint n = port.trimmed().toUInt(ok);
    if (*ok)
        return (*ok = n <= 65535) ? quint16(n) : 0;
    const servent *se = ::getservbyname(port.trimmed().toLatin1().constData(), "tcp");
    *ok = se != nullptr;
    return se ? ntohs(quint16(se->s_port)) : 0;
}

QHostAddress TAsyncSocket::endpointAddress(bool emptyIsAny)
{
    if (emptyIsAny && Addr.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    QHostAddress addr;
    if (!addr.setAddress(Addr)) {
        LastError = EINVAL;
        throw ESocketException(QStringLiteral("Invalid address \"%1\"").arg(Addr), EINVAL);
    }
    return addr;
}

quint16 TAsyncSocket::endpointPort()
{
    bool ok = false;
    const quint16 port = resolvePort(Port, &ok);
    if (!ok) {
        LastError = EINVAL;
        throw ESocketException(QStringLiteral("Invalid port \"%1\"").arg(Port), EINVAL);
    }
    return port;
}

void TAsyncSocket::Connect()
{
    CallGuard guard(this);
    dropSocket();
    const QHostAddress addr = endpointAddress(false);
    const quint16 port = endpointPort();
    m_socket = m_tlsCapable ? new QSslSocket(this) : new QTcpSocket(this);
    wireSocket();
    if (!LocalAddr.isEmpty() && LocalAddr != QLatin1String("0.0.0.0")) {
        QHostAddress local;
        if (!local.setAddress(LocalAddr) || !m_socket->bind(local, 0)) {
            LastError = m_socket->error() == QAbstractSocket::UnknownSocketError
                            ? EADDRNOTAVAIL : errnoOf(m_socket->error());
            dropSocket();
            throw ESocketException(QStringLiteral("Cannot bind to local address \"%1\"").arg(LocalAddr),
                                   LastError);
        }
    }
    m_connectPending = true;
    m_socket->connectToHost(addr, port);
}

void TAsyncSocket::Listen()
{
    CallGuard guard(this);
    dropSocket();
    const QHostAddress addr = endpointAddress(true);
    const quint16 port = endpointPort();
    m_server = m_tlsCapable ? new TTlsServer(this) : new QTcpServer(this);
    if (!m_server->listen(addr, port)) {
        LastError = errnoOf(m_server->serverError());
        const QString text = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        throw ESocketException(text, LastError);
    }
    LastError = 0;
    connect(m_server, &QTcpServer::newConnection, this, &TAsyncSocket::onNewConnection);
}

QTcpSocket *TAsyncSocket::Accept()
{
    return m_server ? m_server->nextPendingConnection() : nullptr;
}

void TAsyncSocket::Dup(QTcpSocket *socket)
{
    CallGuard guard(this);
    socket->setParent(this); // before the listening socket that created it goes away
    dropSocket();
    m_socket = socket;
    wireSocket();
    m_wasConnected = socket->state() == QAbstractSocket::ConnectedState;
    applyOptions();
    // Data or a close that came before the handlers were wired is reported now.
    if (socket->bytesAvailable() > 0)
        postEvent(Ev::DataAvail, 0);
    if (socket->state() != QAbstractSocket::ConnectedState)
        postEvent(Ev::Closed, 0);
}

void TAsyncSocket::wireSocket()
{
    m_socket->setReadBufferSize(m_readLimit);
    connect(m_socket, &QTcpSocket::connected, this, &TAsyncSocket::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TAsyncSocket::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &TAsyncSocket::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &TAsyncSocket::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { onErrorOccurred(int(e)); });
    if (sslSocket())
        wireTls();
}

// Forgets the current connection or listening socket; events still queued for it are dropped.
void TAsyncSocket::dropSocket()
{
    ++m_generation;
    m_held.clear();
    m_paused = false;
    m_sentPending = false;
    m_wasConnected = false;
    m_closeReported = false;
    m_connectPending = false;
    m_closedError = 0;
    m_tlsHandshaking = false;
    m_closeNotify = false;
#ifndef Q_OS_WIN
    if (m_drainFd >= 0) {
        ::close(m_drainFd);
        m_drainFd = -1;
    }
#endif
    if (m_socket) {
        const bool inItsSignal = sender() == m_socket; // asked before the connection goes
        m_socket->disconnect(this);
        m_socket->abort();
        release(m_socket, inItsSignal);
        m_socket = nullptr;
    }
    if (m_server) {
        const bool inItsSignal = sender() == m_server;
        m_server->disconnect(this);
        m_server->close();
        release(m_server, inItsSignal);
        m_server = nullptr;
    }
}

// ---- Qt's signals -> the six events ------------------------------------------------------

void TAsyncSocket::onConnected()
{
    m_connectPending = false;
    m_wasConnected = true;
    applyOptions();
    raise(Ev::Connected, 0);
}

void TAsyncSocket::onReadyRead()
{
    raise(Ev::DataAvail, 0);
}

void TAsyncSocket::onBytesWritten()
{
    if (m_sentPending && m_socket && pendingBytes() == 0) {
        m_sentPending = false;
        raise(Ev::DataSent, 0);
    }
}

void TAsyncSocket::onErrorOccurred(int qtError)
{
    const auto e = QAbstractSocket::SocketError(qtError);
    if (sslSocket() && tlsError(qtError))
        return;
    if (m_connectPending) {
        m_connectPending = false;
        LastError = errnoOf(e);
        if (LastError == 0)
            LastError = ECONNREFUSED;
        raise(Ev::Connected, LastError);
        return;
    }
    if (!m_wasConnected)
        return;
    m_closedError = errnoOf(e);
    LastError = m_closedError;
    // Qt normally follows with disconnected(); make sure the close is reported in any case.
    const quint64 gen = m_generation;
    QMetaObject::invokeMethod(this, [this, gen] {
        if (gen == m_generation && m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
            reportClosed(m_closedError);
    }, Qt::QueuedConnection);
}

void TAsyncSocket::onDisconnected()
{
    if (m_tlsHandshaking) {
        failTls(m_tlsError.isEmpty() ? TlsHandshakeError : TlsCertificateError,
                m_tlsError.isEmpty() ? QStringLiteral("the connection closed during the TLS handshake")
                                     : m_tlsError);
        return;
    }
    if (m_drainFd >= 0)
        startDrain();
    reportClosed(m_closedError);
}

void TAsyncSocket::reportClosed(int error)
{
    if (!m_wasConnected || m_closeReported)
        return;
    m_closeReported = true;
    raise(Ev::Closed, error);
}

// Bytes that arrived before the close are offered before the close itself, as long as the
// handler keeps reading them. False when the socket was paused meanwhile: the close is held
// again behind the data.
bool TAsyncSocket::drainBeforeClose(int error)
{
    const quint64 gen = m_generation;
    while (m_socket && m_socket->bytesAvailable() > 0 && OnDataAvailable) {
        if (m_paused) {
            m_held.push_back({Ev::DataAvail, 0});
            m_held.push_back({Ev::Closed, error});
            return false;
        }
        const qint64 before = m_socket->bytesAvailable();
        const QPointer<TAsyncSocket> alive(this);
        deliver(Ev::DataAvail, 0);
        if (!alive || gen != m_generation)
            return false;
        if (!m_socket || m_socket->bytesAvailable() >= before)
            break;
    }
    return gen == m_generation;
}

void TAsyncSocket::onNewConnection()
{
    raise(Ev::Available, 0);
}

// Events are delivered from the event loop: one that Qt reports inside one of our own calls is
// posted; one that comes while the socket is paused is held until Resume.
void TAsyncSocket::raise(Ev ev, int error)
{
    if (m_inCall > 0) {
        postEvent(ev, error);
        return;
    }
    if (m_paused && ev != Ev::Lookup) {
        if (ev == Ev::DataAvail) {
            for (const Held &h : m_held)
                if (h.ev == Ev::DataAvail)
                    return;
        }
        m_held.push_back({ev, error});
        return;
    }
    deliver(ev, error);
}

void TAsyncSocket::postEvent(Ev ev, int error)
{
    const quint64 gen = m_generation;
    const quint64 lookupGen = m_lookupGen;
    QMetaObject::invokeMethod(this, [this, gen, lookupGen, ev, error] {
        if (ev == Ev::Lookup ? lookupGen != m_lookupGen : gen != m_generation)
            return;
        raise(ev, error);
    }, Qt::QueuedConnection);
}

void TAsyncSocket::deliver(Ev ev, int error)
{
    if (ev == Ev::Closed && !drainBeforeClose(error))
        return;
    TSocketEvent handler;
    switch (ev) {
    case Ev::Lookup: handler = OnDnsLookupDone; break;
    case Ev::Connected: handler = OnSessionConnected; break;
    case Ev::Available: handler = OnSessionAvailable; break;
    case Ev::DataAvail: handler = OnDataAvailable; break;
    case Ev::DataSent: handler = OnDataSent; break;
    case Ev::Closed: handler = OnSessionClosed; break;
    case Ev::TlsDone: handler = OnTlsDone; break;
    }
    if (!handler)
        return;
    const quint64 gen = m_generation;
    m_readSinceEvent = false;
    const QPointer<TAsyncSocket> alive(this);
    try {
        handler(this, error);
    } catch (...) {
        if (alive)
            internalAbortAfterException();
        return;
    }
    if (!alive)
        return; // the handler deleted the socket's owner, and with it the socket
    // Like a socket whose read notification is re-armed by each read: bytes left behind by a
    // handler that read some are offered again, from the event loop.
    if (ev == Ev::DataAvail && gen == m_generation && m_readSinceEvent && m_socket
        && m_socket->bytesAvailable() > 0)
        postEvent(Ev::DataAvail, 0);
}

// A handler raised: the connection is aborted and, when one was up, its close reported, so the
// owner learns that the connection is gone.
void TAsyncSocket::internalAbortAfterException()
{
    const bool wasUp = m_wasConnected && !m_closeReported;
    dropSocket();
    if (wasUp)
        postEvent(Ev::Closed, ECONNABORTED);
}

void TAsyncSocket::Pause()
{
    m_paused = true;
}

void TAsyncSocket::Resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    std::vector<Held> held;
    held.swap(m_held);
    for (const Held &h : held)
        postEvent(h.ev, h.error);
}

// ---- Data --------------------------------------------------------------------------------

qint64 TAsyncSocket::Receive(char *buf, qint64 len)
{
    CallGuard guard(this);
    if (!m_socket) {
        LastError = ENOTCONN;
        return -1;
    }
    const qint64 n = m_socket->read(buf, len);
    m_readSinceEvent = true;
    if (n < 0)
        LastError = errnoOf(m_socket->error());
    return n;
}

qint64 TAsyncSocket::Send(const char *buf, qint64 len)
{
    CallGuard guard(this);
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        LastError = ENOTCONN;
        return -1;
    }
    m_sentPending = true;
    qint64 direct = 0;
#ifndef Q_OS_WIN
    // With nothing queued, the bytes go straight to the kernel: an upload then copies each block
    // once (not into a queue first and out of it later), and a block the kernel takes whole needs
    // no round through the event loop before the next one. What the kernel cannot take now is
    // queued as usual; an error is left to the queued write, which reports it.
    if (m_socket->bytesToWrite() == 0 && !sslSocket()) {
        const int fd = descriptor();
        if (fd >= 0) {
            const ssize_t r = ::send(fd, buf, size_t(len), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r > 0)
                direct = r;
        }
    }
#endif
    if (direct < len && m_socket->write(buf + direct, len - direct) < 0) {
        LastError = errnoOf(m_socket->error());
        return -1;
    }
    if (pendingBytes() == 0)
        postEvent(Ev::DataSent, 0), m_sentPending = false;
    return len;
}

void TAsyncSocket::PollInput()
{
    CallGuard guard(this);
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
#ifndef Q_OS_WIN
    // Only when the kernel holds bytes: a wait that times out would be reported as an error of
    // the connection.
    const int fd = descriptor();
    char probe;
    if (fd >= 0 && ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        m_socket->waitForReadyRead(0);
#endif
}

qint64 TAsyncSocket::BufferedByteCount() const
{
    return m_socket ? pendingBytes() : 0;
}

qint64 TAsyncSocket::BytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

qint64 TAsyncSocket::UnacknowledgedByteCount() const
{
    qint64 n = BufferedByteCount();
#ifdef Q_OS_LINUX
    int queued = 0;
    const int fd = descriptor();
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0)
        n += queued;
#endif
    return n;
}

void TAsyncSocket::ShutDown(int how)
{
    CallGuard guard(this);
    if (!m_socket)
        return;
    if (how != 0 && Encrypted()) {
        endTlsStream();
        return;
    }
    if (how != 0)
        m_socket->flush();
    const int fd = descriptor();
    if (fd >= 0)
        ::shutdown(fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

void TAsyncSocket::Close()
{
    CallGuard guard(this);
    CancelDnsLookup();
    if (m_server) {
        m_server->disconnect(this);
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState
        || m_socket->state() == QAbstractSocket::ClosingState) {
        m_socket->disconnectFromHost();
    } else {
        const bool wasUp = m_wasConnected && !m_closeReported;
        dropSocket();
        if (wasUp)
            postEvent(Ev::Closed, 0);
    }
}

void TAsyncSocket::Abort()
{
    CallGuard guard(this);
    CancelDnsLookup();
    // An abort resets the connection: what the system still holds for the peer is thrown away
    // instead of going out later. An upload given up on (a line that lost its packets) must not
    // deliver more bytes once the line is back, after the next attempt has taken the server's
    // size and appended from there.
    const int fd = m_socket ? int(m_socket->socketDescriptor()) : -1;
    if (fd >= 0) {
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    }
    dropSocket();
}

TSocketState TAsyncSocket::State() const
{
    if (m_server)
        return wsListening;
    if (!m_socket)
        return wsClosed;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState: return wsConnecting;
    case QAbstractSocket::ConnectedState: return wsConnected;
    case QAbstractSocket::BoundState: return wsBound;
    case QAbstractSocket::ClosingState: return wsConnected;
    default: return wsClosed;
    }
}

QString TAsyncSocket::GetXAddr() const
{
    if (m_server)
        return m_server->serverAddress().toString();
    return m_socket ? m_socket->localAddress().toString() : QString();
}

quint16 TAsyncSocket::GetXPort() const
{
    if (m_server)
        return m_server->serverPort();
    return m_socket ? m_socket->localPort() : 0;
}

QString TAsyncSocket::GetPeerAddr() const
{
    return m_socket ? m_socket->peerAddress().toString() : QString();
}

quint16 TAsyncSocket::GetPeerPort() const
{
    return m_socket ? m_socket->peerPort() : 0;
}

// ---- Options -----------------------------------------------------------------------------

int TAsyncSocket::descriptor() const
{
    if (m_socket)
        return int(m_socket->socketDescriptor());
    if (m_server)
        return int(m_server->socketDescriptor());
    return -1;
}

void TAsyncSocket::applyOptions()
{
    const int fd = m_socket ? int(m_socket->socketDescriptor()) : -1;
    if (fd < 0)
        return;
    if (m_lingerSet) {
        linger l{};
        l.l_onoff = m_lingerOn ? 1 : 0;
        l.l_linger = m_lingerSeconds;
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    }
    if (m_sndBuf > 0)
        setIntOption(fd, SOL_SOCKET, SO_SNDBUF, m_sndBuf);
    if (m_rcvBuf > 0)
        setIntOption(fd, SOL_SOCKET, SO_RCVBUF, m_rcvBuf);
    if (m_noDelay)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_kaIdle > 0) {
        setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, m_kaIdle);
#endif
#ifdef TCP_KEEPINTVL
        if (m_kaInterval > 0)
            setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, m_kaInterval);
#endif
#ifdef TCP_KEEPCNT
        if (m_kaProbes > 0)
            setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, m_kaProbes);
#endif
    }
}

void TAsyncSocket::SetLingerOption(bool on, int seconds)
{
    m_lingerSet = true;
    m_lingerOn = on;
    m_lingerSeconds = seconds;
    applyOptions();
}

int TAsyncSocket::GetSendBufferSize() const
{
    const int fd = m_socket ? int(m_socket->socketDescriptor()) : -1;
    if (fd < 0)
        return -1;
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char *>(&value), &len) != 0)
        return -1;
    return value;
}

void TAsyncSocket::SetSendBufferSize(int bytes)
{
    m_sndBuf = bytes;
    applyOptions();
}

void TAsyncSocket::SetReceiveBufferSize(int bytes)
{
    m_rcvBuf = bytes;
    applyOptions();
}

void TAsyncSocket::SetKeepAlive(int idleSeconds, int intervalSeconds, int probes)
{
    m_kaIdle = idleSeconds;
    m_kaInterval = intervalSeconds;
    m_kaProbes = probes;
    applyOptions();
}

void TAsyncSocket::SetNoDelay(bool on)
{
    m_noDelay = on;
    applyOptions();
}

void TAsyncSocket::SetReadBufferLimit(qint64 bytes)
{
    m_readLimit = bytes;
    if (m_socket)
        m_socket->setReadBufferSize(bytes);
}

QString TAsyncSocket::ErrorDesc(int error)
{
    QString text;
    if (error == 0)
        text = QStringLiteral("No error");
    else if (error == kHostNotFound)
        text = QStringLiteral("Host not found");
    else
        text = QString::fromLocal8Bit(std::strerror(error));
    return text + QStringLiteral(" (#") + QString::number(error) + QLatin1Char(')');
}
