#include "support/ReservedPort.h"

#ifdef Q_OS_WIN
// Winsock has the same calls (under Wine they reach the same Linux sockets, so that a server
// started on the Linux side binds beside the reservation as on Linux).
#include <winsock2.h>
#include <ws2tcpip.h>
namespace {
using Socket = SOCKET;
constexpr SOCKET noSocket = INVALID_SOCKET;
void closeSocket(SOCKET s) { ::closesocket(s); }
bool socketsReady()
{
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
namespace {
using Socket = int;
constexpr int noSocket = -1;
void closeSocket(int s) { ::close(s); }
bool socketsReady() { return true; }
}
#endif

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
    if (!socketsReady())
        return false;
#ifdef Q_OS_WIN
    const Socket fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    const Socket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (fd == noSocket)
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
        closeSocket(fd);
        return false;
    }
    // ...and SO_REUSEADDR set afterwards, so that a server of ours that sets it too may bind
    // the port and listen beside this socket, which never listens.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on) != 0) {
        closeSocket(fd);
        return false;
    }
    m_fd = qintptr(fd);
    m_port = ntohs(addr.sin_port);
    return true;
}

void ReservedPort::release()
{
    if (m_fd >= 0)
        closeSocket(Socket(m_fd));
    m_fd = -1;
    m_port = 0;
}

void ReservedPort::yieldToServer()
{
#ifdef Q_OS_WIN
    // The port stays known (port()), so that the server is told which one to take.
    const quint16 port = m_port;
    release();
    m_port = port;
#endif
}
