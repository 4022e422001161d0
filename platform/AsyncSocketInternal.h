// What the socket layer's files share: the errno value of a Qt socket error and a socket option
// set on a descriptor. Only the socket layer includes this.
#pragma once

#include <QAbstractSocket>

#include <cerrno>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace zvp::socketdetail {

// Lookup failures have no errno value; this number stands for "the name has no IPv4 address".
inline constexpr int kHostNotFound = 11001;

inline int errnoOf(QAbstractSocket::SocketError e)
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

inline bool setIntOption(int fd, int level, int name, int value)
{
    if (fd < 0)
        return false;
    return ::setsockopt(fd, level, name, reinterpret_cast<const char *>(&value), sizeof value) == 0;
}

} // namespace zvp::socketdetail
