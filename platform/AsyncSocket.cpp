// The asynchronous socket: its life, the name lookup, connecting, listening and accepting, and
// Qt's signals turned into the six events its owner handles.
#include "platform/AsyncSocket.h"

#include "platform/AsyncSocketInternal.h"
#include "platform/ProtocolLogger.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <cerrno>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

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

using namespace zvp::socketdetail;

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

namespace {
QHash<QString, QStringList> &fixedLookups()
{
    static QHash<QString, QStringList> table;
    return table;
}

// The addresses in the order to try them (RFC 8305): the resolver's first address leads, and
// the families take turns after it, so that a family that does not work costs one head start,
// not one per address of it.
QStringList InTurns(const QList<QHostAddress> &addresses)
{
    QList<QHostAddress> first, other;
    for (const QHostAddress &a : addresses) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol && a.protocol() != QAbstractSocket::IPv6Protocol)
            continue;
        QList<QHostAddress> &list = first.isEmpty() || a.protocol() == first.first().protocol() ? first : other;
        if (!list.contains(a))
            list.append(a);
    }
    QStringList ordered;
    for (qsizetype i = 0; i < qMax(first.size(), other.size()); ++i) {
        if (i < first.size())
            ordered << first[i].toString();
        if (i < other.size())
            ordered << other[i].toString();
    }
    return ordered;
}
} // namespace

void TAsyncSocket::SetFixedLookups(const QHash<QString, QStringList> &table)
{
    fixedLookups() = table;
}

QString TAsyncSocket::WithoutBrackets(const QString &host)
{
    return host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host;
}

void TAsyncSocket::DnsLookup(const QString &host)
{
    CancelDnsLookup();
    m_dnsResults.clear();
    const QString name = WithoutBrackets(host.trimmed());
    QHostAddress literal;
    if (literal.setAddress(name)
        && (literal.protocol() == QAbstractSocket::IPv4Protocol || literal.protocol() == QAbstractSocket::IPv6Protocol)) {
        m_dnsResults << literal.toString();
        postEvent(Ev::Lookup, 0);
        return;
    }
    const auto fixed = fixedLookups().constFind(name.toLower());
    if (fixed != fixedLookups().constEnd()) {
        QList<QHostAddress> addresses;
        for (const QString &a : *fixed)
            addresses << QHostAddress(a);
        m_dnsResults = InTurns(addresses);
        LastError = m_dnsResults.isEmpty() ? kHostNotFound : 0;
        postEvent(Ev::Lookup, LastError);
        return;
    }
    const quint64 gen = m_lookupGen;
    m_lookupId = QHostInfo::lookupHost(name, this, [this, gen](const QHostInfo &info) {
        if (gen != m_lookupGen)
            return;
        m_lookupId = -1;
        m_dnsResults = InTurns(info.addresses());
        LastError = m_dnsResults.isEmpty() ? kHostNotFound : 0;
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
    if (!addr.setAddress(WithoutBrackets(Addr))) {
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

QTcpSocket *TAsyncSocket::newSocket()
{
    return m_tlsCapable ? new QSslSocket(this) : new QTcpSocket(this);
}

// Binds `socket` to LocalAddr (when one is set) for a connection to `remote`; LastError and
// false when it cannot be. A local address of the other family than `remote` is no bind to make.
bool TAsyncSocket::bindLocal(QTcpSocket *socket, const QHostAddress &remote)
{
    if (LocalAddr.isEmpty() || LocalAddr == QLatin1String("0.0.0.0") || LocalAddr == QLatin1String("::"))
        return true;
    QHostAddress local;
    if (!local.setAddress(LocalAddr)) {
        LastError = EADDRNOTAVAIL;
        return false;
    }
    if (local.protocol() != remote.protocol())
        return true;
    if (!socket->bind(local, 0)) {
        LastError = socket->error() == QAbstractSocket::UnknownSocketError ? EADDRNOTAVAIL : errnoOf(socket->error());
        return false;
    }
    return true;
}

void TAsyncSocket::Connect()
{
    CallGuard guard(this);
    dropSocket();
    const QHostAddress addr = endpointAddress(false);
    const quint16 port = endpointPort();
    if (!AltAddrs.isEmpty()) {
        // Several addresses: the attempts race (startNextAttempt); m_socket is the one that wins.
        m_untried = QStringList{addr.toString()} + AltAddrs;
        m_attemptError = 0;
        m_connectPending = true;
        if (!m_attemptTimer) {
            m_attemptTimer = new QTimer(this);
            m_attemptTimer->setSingleShot(true);
            connect(m_attemptTimer, &QTimer::timeout, this, &TAsyncSocket::startNextAttempt);
        }
        startNextAttempt();
        return;
    }
    m_socket = newSocket();
    wireSocket();
    if (!bindLocal(m_socket, addr)) {
        const int error = LastError;
        dropSocket();
        LastError = error;
        throw ESocketException(QStringLiteral("Cannot bind to local address \"%1\"").arg(LocalAddr), LastError);
    }
    m_connectPending = true;
    m_socket->connectToHost(addr, port);
}

// The next address of the race gets its attempt; the others go on. When none is left and no
// attempt is still on its way, the connect has failed.
void TAsyncSocket::startNextAttempt()
{
    bool ok = false;
    const quint16 port = resolvePort(Port, &ok);
    while (!m_untried.isEmpty()) {
        const QHostAddress addr(m_untried.takeFirst());
        if (addr.isNull())
            continue;
        QTcpSocket *socket = newSocket();
        if (!bindLocal(socket, addr)) {
            m_attemptError = LastError;
            socket->deleteLater();
            continue;
        }
        m_attempts.push_back(socket);
        connect(socket, &QTcpSocket::connected, this, [this, socket] { attemptConnected(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { attemptFailed(socket); });
        socket->connectToHost(addr, port);
        if (!m_untried.isEmpty())
            m_attemptTimer->start(ConnectHeadStart);
        return;
    }
    if (m_attempts.empty() && m_connectPending) {
        m_connectPending = false;
        LastError = m_attemptError != 0 ? m_attemptError : ECONNREFUSED;
        raise(Ev::Connected, LastError);
    }
}

void TAsyncSocket::attemptConnected(QTcpSocket *socket)
{
    // The winner becomes the connection; the others are dropped without a word.
    std::erase(m_attempts, socket);
    socket->disconnect(this);
    dropAttempts();
    m_socket = socket;
    wireSocket();
    onConnected();
    // The greeting may have come with the connection, before the handlers were wired.
    if (m_socket == socket && socket->bytesAvailable() > 0)
        postEvent(Ev::DataAvail, 0);
}

void TAsyncSocket::attemptFailed(QTcpSocket *socket)
{
    if (std::find(m_attempts.begin(), m_attempts.end(), socket) == m_attempts.end())
        return;
    m_attemptError = errnoOf(socket->error());
    std::erase(m_attempts, socket);
    socket->disconnect(this);
    release(socket, true);
    // A failure does not wait for the head start: the next address is tried at once.
    m_attemptTimer->stop();
    startNextAttempt();
}

void TAsyncSocket::dropAttempts()
{
    if (m_attemptTimer)
        m_attemptTimer->stop();
    m_untried.clear();
    for (QTcpSocket *s : std::exchange(m_attempts, {})) {
        const bool inItsSignal = sender() == s;
        s->disconnect(this);
        s->abort();
        release(s, inItsSignal);
    }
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
    dropAttempts();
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
#else
    if (m_drainFd >= 0) {
        ::closesocket(SOCKET(m_drainFd));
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
