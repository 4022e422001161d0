#include "support/ReservedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

ReservedPort::~ReservedPort()
{
    release();
}

bool ReservedPort::reserve(bool anyAddress)
{
    return reserve(0, anyAddress);
}

bool ReservedPort::reserve(quint16 port, bool anyAddress)
{
    release();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    // Bound without SO_REUSEADDR, so that the bind fails where any other socket holds the port
    // (a listening server, a connection in TIME_WAIT, another program's reservation)...
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    // ...and SO_REUSEADDR set afterwards, so that a server of ours that sets it too may bind
    // the port and listen beside this socket, which never listens.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
    return true;
}

void ReservedPort::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = 0;
}
