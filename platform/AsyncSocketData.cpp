// The socket's data, state, addresses and options: what the engine sends and receives on a
// connection that is up, and the kernel's settings for it.
#include "platform/AsyncSocket.h"

#include "platform/AsyncSocketInternal.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstddef>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/ioctl.h>
#endif

using namespace zvp::socketdetail;

#ifdef Q_OS_WIN
namespace {

// TCP_KEEPCNT of ws2ipdef.h (Windows 10 1703 on), which MinGW's headers do not name.
constexpr int WinTcpKeepCount = 16;

// SIO_TCP_INFO (Windows 10 1703 on) and the first version of its answer, as Windows declares
// them; the headers name them only for a newer target than the program's.
constexpr DWORD SioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
    INT State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

// What the system has sent on the connection and the peer has not acknowledged yet; 0 where the
// system cannot tell (before Windows 10 1703, and under Wine). Windows has no count of the bytes
// it holds and has not sent yet (Linux's TIOCOUTQ counts both): those are left out.
qint64 systemBytesInFlight(int fd)
{
    if (fd < 0)
        return 0;
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(SOCKET(fd), SioTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr, nullptr) != 0
        || returned < offsetof(TcpInfoV0, Cwnd))
        return 0;
    return info.BytesInFlight;
}

} // namespace
#endif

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
    return SendSome(buf, len, len);
}

qint64 TAsyncSocket::SendSome(const char *buf, qint64 len, qint64 queueAtMost)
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
#else
    // The same on Windows, through Qt's own write, flushed at once (a send that bypasses Qt's
    // socket there can keep Wine from telling the peer of a later reset): each part of at most
    // `queueAtMost` goes to the system while it takes them whole, and the first it does not take
    // whole stays queued. Without this every block would wait for a turn of the event loop: the
    // blocks of a fast link never grow, and a whole upload can be handed over before the
    // server's first word on it (a reset) is read.
    bool queuedHere = false;
    if (m_socket->bytesToWrite() == 0 && !sslSocket()) {
        const qint64 step = qMax<qint64>(queueAtMost, 1);
        m_sentPending = false; // a write the system finishes here is reported below, once
        for (qint64 parts = 0; direct < len && !queuedHere && parts < (len / step) + 1; ++parts) {
            const qint64 part = qMin(len - direct, step);
            if (m_socket->write(buf + direct, part) != part)
                break;
            m_socket->flush();
            direct += part;
            queuedHere = m_socket->bytesToWrite() > 0;
        }
        m_sentPending = true;
    }
#endif
    // Something is queued whenever the kernel did not take everything: the queue's draining is
    // what reports that the connection can take more.
#ifdef Q_OS_WIN
    const qint64 queued = queuedHere ? 0 : qMin(len - direct, qMax<qint64>(queueAtMost, 1));
#else
    const qint64 queued = qMin(len - direct, qMax<qint64>(queueAtMost, 1));
#endif
    if (queued > 0 && m_socket->write(buf + direct, queued) < 0) {
        LastError = errnoOf(m_socket->error());
        return -1;
    }
#ifdef Q_OS_WIN
    // Schannel encrypts what was written only from the event loop, a turn or two later, while a
    // handshake that another connection started meanwhile leaves at its next turn: STOR would
    // reach the server after the data connection's ClientHello, and a server that drops a data
    // connection speaking before its transfer command (pyftpdlib does) resets it. Encrypted and
    // handed to the system now, the command leaves first, as it does on Linux.
    if (queued > 0 && Encrypted())
        m_socket->flush();
#endif
    if (pendingBytes() == 0)
        postEvent(Ev::DataSent, 0), m_sentPending = false;
    return direct + queued;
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
#else
    // The same on Windows: FIONREAD tells what the system holds, without waiting.
    const int fd = descriptor();
    u_long held = 0;
    if (fd >= 0 && ::ioctlsocket(SOCKET(fd), FIONREAD, &held) == 0 && held > 0)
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
#ifdef Q_OS_WIN
    n += systemBytesInFlight(descriptor());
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
#ifdef Q_OS_WIN
    if (fd >= 0)
        ::shutdown(fd, how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH);
#else
    if (fd >= 0)
        ::shutdown(fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
#endif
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
        return m_attempts.empty() ? wsClosed : wsConnecting;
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
#ifdef Q_OS_WIN
        // Windows sets the idle time and the interval together, in milliseconds, for every
        // version (its interval is a second unless told otherwise); the number of probes only
        // as an option of its own (Windows 10 1703 on; older systems send ten).
        tcp_keepalive ka{};
        ka.onoff = 1;
        ka.keepalivetime = ULONG(m_kaIdle) * 1000;
        ka.keepaliveinterval = ULONG(m_kaInterval > 0 ? m_kaInterval : 1) * 1000;
        DWORD returned = 0;
        ::WSAIoctl(SOCKET(fd), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr);
        if (m_kaProbes > 0)
            setIntOption(fd, IPPROTO_TCP, WinTcpKeepCount, m_kaProbes);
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
