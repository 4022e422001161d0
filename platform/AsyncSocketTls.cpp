// TLS on an asynchronous socket: the client side of a handshake started on a connection that is
// already up (explicit TLS, as FTP's AUTH TLS asks), the check of the server's certificate, and
// what the program shows of the encrypted connection.
#include "platform/AsyncSocket.h"

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>

#include <cerrno>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

QSslSocket *TAsyncSocket::sslSocket() const
{
    return qobject_cast<QSslSocket *>(m_socket);
}

// Bytes handed over and not yet written to the network: with TLS also those already encrypted
// and still queued for the TCP connection.
qint64 TAsyncSocket::pendingBytes() const
{
    qint64 n = m_socket->bytesToWrite();
    if (const QSslSocket *s = sslSocket())
        n += s->encryptedBytesToWrite();
    return n;
}

void TAsyncSocket::wireTls()
{
    QSslSocket *s = sslSocket();
    connect(s, &QSslSocket::encryptedBytesWritten, this, &TAsyncSocket::onBytesWritten);
    connect(s, &QSslSocket::encrypted, this, &TAsyncSocket::onTlsEncrypted);
    connect(s, &QSslSocket::sslErrors, this, &TAsyncSocket::onTlsErrors);
}

bool TAsyncSocket::StartTls(const TTlsClientSettings &settings)
{
    QSslSocket *s = sslSocket();
    if (!s || s->state() != QAbstractSocket::ConnectedState || s->isEncrypted() || m_tlsHandshaking)
        return false;
    CallGuard guard(this);
    m_tls = settings;
    m_tlsError.clear();
    m_closeNotify = false;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The session is kept, so that other connections to the server can resume it.
    c.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!settings.session.isEmpty())
        c.setSessionTicket(settings.session);
    // The agreed group first (its key share is the one sent), then the library's usual order;
    // always said, as the TLS layer may hand a new connection the context of an earlier one.
    QStringList groups;
    if (!settings.keyGroup.isEmpty())
        groups << settings.keyGroup;
    for (const char *g : {"X25519", "P-256", "X448", "P-521", "P-384"})
        if (!groups.contains(QLatin1String(g)))
            groups << QString::fromLatin1(g);
    c.setBackendConfigurationOption("Groups", groups.join(u':').toLatin1());
    s->setSslConfiguration(c);
    s->setPeerVerifyName(settings.peerName);
    m_tlsHandshaking = true;
    s->startClientEncryption();
    return true;
}

bool TAsyncSocket::Encrypted() const
{
    const QSslSocket *s = sslSocket();
    return s && s->isEncrypted();
}

void TAsyncSocket::onTlsErrors()
{
    QSslSocket *s = sslSocket();
    if (!s || !m_tlsHandshaking)
        return;
    const QByteArray sha = s->peerCertificate().digest(QCryptographicHash::Sha256);
    if (!m_tls.pinnedSha256.isEmpty() && sha == m_tls.pinnedSha256) {
        // The shop named this very certificate: who signed it does not matter.
        s->ignoreSslErrors();
        return;
    }
    QStringList why;
    for (const QSslError &e : s->sslHandshakeErrors())
        why << e.errorString();
    if (!m_tls.pinnedSha256.isEmpty())
        why.prepend(QStringLiteral("certificate SHA-256 %1 is not the expected %2")
                        .arg(FingerprintText(sha), FingerprintText(m_tls.pinnedSha256)));
    m_tlsError = why.join(QStringLiteral("; "));
    // The handshake is refused by the socket itself (the errors are not ignored): the
    // failure that follows reports it as a rejected certificate.
}

void TAsyncSocket::onTlsEncrypted()
{
    QSslSocket *s = sslSocket();
    if (!s || !m_tlsHandshaking)
        return;
    const QByteArray sha = s->peerCertificate().digest(QCryptographicHash::Sha256);
    if (!m_tls.pinnedSha256.isEmpty() && sha != m_tls.pinnedSha256) {
        failTls(TlsCertificateError, QStringLiteral("certificate SHA-256 %1 is not the expected %2")
                                         .arg(FingerprintText(sha), FingerprintText(m_tls.pinnedSha256)));
        return;
    }
    m_tlsHandshaking = false;
    raise(Ev::TlsDone, 0);
}

namespace {

// Whether the error `s` reports is the peer's close_notify on an established TLS stream.
bool closeNotifyError(const QSslSocket *s)
{
#ifdef Q_OS_WIN
    // Schannel reports the peer's close_notify while reading as SEC_I_CONTEXT_EXPIRED, with no
    // text of its own, after it has answered with its own close_notify and begun to close the
    // connection itself; by then the stream may no longer count as encrypted.
    constexpr qint32 ContextExpired = 0x00090317; // SEC_I_CONTEXT_EXPIRED
    if (s->mode() == QSslSocket::SslClientMode
        && s->errorString() == QSslSocket::tr("Unknown error occurred: %1").arg(ContextExpired))
        return true;
#endif
    return s->isEncrypted() && s->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed");
}

} // namespace

// An error of a TLS-capable connection. True when it ended a handshake (reported through
// OnTlsDone); false when the ordinary error handling goes on.
bool TAsyncSocket::tlsError(int qtError)
{
    QSslSocket *s = sslSocket();
    if (!m_tlsHandshaking) {
        // The peer's close_notify: the TLS stream ended properly. A connection that closes
        // without it was cut off (RFC 5246 7.2.1).
        if (qtError == QAbstractSocket::RemoteHostClosedError && closeNotifyError(s) && !m_closeNotify) {
            m_closeNotify = true;
            // Nothing more comes on this stream, and a server may keep its end of the connection
            // until the client closes too (vsftpd answers a listing's 226 only then): the close
            // is reported now, behind the data that came before it, and the connection closed.
            const quint64 gen = m_generation;
            QMetaObject::invokeMethod(this, [this, gen] {
                if (gen != m_generation || !m_socket || !m_wasConnected || m_closeReported)
                    return;
                if (m_socket->state() == QAbstractSocket::ConnectedState)
                    m_socket->disconnectFromHost();
                reportClosed(0);
            }, Qt::QueuedConnection);
        }
        return false;
    }
    const bool certificate = !m_tlsError.isEmpty();
    failTls(certificate ? TlsCertificateError : TlsHandshakeError,
            certificate ? m_tlsError : s->errorString());
    return true;
}

void TAsyncSocket::failTls(int error, const QString &why)
{
    m_tlsHandshaking = false;
    m_tlsError = why;
    LastError = error;
    dropSocket();
    postEvent(Ev::TlsDone, error);
}

// ---- The end of a TLS stream -------------------------------------------------------------
//
// close_notify, then the TCP connection half-closed and read until the peer closes it. Closing
// the socket outright would be wrong: data that arrives at a closed socket (a TLS 1.3 server
// sends its session ticket after the handshake, and its own close_notify at the end) is
// answered with a reset, and a reset makes the peer's system throw away what it has received
// and not yet read: the tail of an upload, which the server then reports as failed (426).
// Qt sends close_notify only together with its own close of the descriptor, so a duplicate of
// the descriptor keeps the connection while Qt lets go of it.

#ifndef Q_OS_WIN
namespace {

// Reads and drops what still comes on a half-closed connection until the peer closes it (or
// a minute has passed), then closes it. Owns the descriptor; deletes itself.
class TDrain : public QObject
{
public:
    explicit TDrain(int fd) : m_fd(fd), m_notifier(fd, QSocketNotifier::Read)
    {
        ::shutdown(fd, SHUT_WR);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(60000, this, [this] { finish(); });
    }
    ~TDrain() override { ::close(m_fd); }

private:
    void read()
    {
        char sink[4096];
        const ssize_t n = ::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            finish();
    }
    void finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier m_notifier;
};

} // namespace
#else
namespace {

// Windows has no dup(); a second descriptor of the same connection is one that Winsock made
// for this very process: the connection stays until the last descriptor is closed.
int duplicateSocket(int fd)
{
    WSAPROTOCOL_INFOW info;
    if (::WSADuplicateSocketW(SOCKET(fd), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED);
    // A socket handle is a kernel handle: its value fits in 32 bits.
    return copy == INVALID_SOCKET ? -1 : int(copy);
}

// As on Linux: reads and drops what still comes on the half-closed connection until the peer
// closes it (or a minute has passed), then closes it. Owns the descriptor; deletes itself.
class TDrain : public QObject
{
public:
    explicit TDrain(int fd) : m_fd(SOCKET(fd)), m_notifier(qintptr(fd), QSocketNotifier::Read)
    {
        u_long nonBlocking = 1;
        ::ioctlsocket(m_fd, FIONBIO, &nonBlocking);
        ::shutdown(m_fd, SD_SEND);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(60000, this, [this] { finish(); });
    }
    ~TDrain() override { ::closesocket(m_fd); }

private:
    void read()
    {
        char sink[4096];
        const int n = ::recv(m_fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK && ::WSAGetLastError() != WSAEINTR))
            finish();
    }
    void finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    SOCKET m_fd;
    QSocketNotifier m_notifier;
};

} // namespace
#endif

void TAsyncSocket::endTlsStream()
{
#ifndef Q_OS_WIN
    const int fd = descriptor();
    if (fd >= 0 && m_drainFd < 0)
        m_drainFd = ::dup(fd);
#else
    const int fd = descriptor();
    if (fd >= 0 && m_drainFd < 0)
        m_drainFd = duplicateSocket(fd);
#endif
    // The alert leaves after the data still queued; then Qt closes its descriptor.
    m_socket->disconnectFromHost();
}

// Qt has written close_notify and closed its descriptor: the duplicate ends the sending side
// and is drained from now on.
void TAsyncSocket::startDrain()
{
    new TDrain(m_drainFd);
    m_drainFd = -1;
}

QString TAsyncSocket::TlsKeyGroup() const
{
    const QSslSocket *s = sslSocket();
    if (!s || !s->isEncrypted())
        return QString();
    const QSslKey key = s->sslConfiguration().ephemeralServerKey();
    if (key.isNull())
        return QString();
    if (key.algorithm() == QSsl::Ec) {
        switch (key.length()) {
        case 256: return QStringLiteral("P-256");
        case 384: return QStringLiteral("P-384");
        case 521: return QStringLiteral("P-521");
        default: return QString();
        }
    }
    return key.length() == 253 ? QStringLiteral("X25519") : QString();
}

QString TAsyncSocket::TlsProtocolName() const
{
    const QSslSocket *s = sslSocket();
    if (!s || !s->isEncrypted())
        return QString();
    switch (s->sessionProtocol()) {
    case QSsl::TlsV1_2: return QStringLiteral("TLSv1.2");
    case QSsl::TlsV1_3: return QStringLiteral("TLSv1.3");
    default: return s->sessionCipher().protocolString();
    }
}

QString TAsyncSocket::TlsCipherName() const
{
    const QSslSocket *s = sslSocket();
    return s && s->isEncrypted() ? s->sessionCipher().name() : QString();
}

QByteArray TAsyncSocket::PeerCertificateSha256() const
{
    const QSslSocket *s = sslSocket();
    return s ? s->peerCertificate().digest(QCryptographicHash::Sha256) : QByteArray();
}

QByteArray TAsyncSocket::TlsSession() const
{
    const QSslSocket *s = sslSocket();
    return s && s->isEncrypted() ? s->sslConfiguration().sessionTicket() : QByteArray();
}

QString TAsyncSocket::FingerprintText(const QByteArray &sha256)
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}
