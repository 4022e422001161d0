// SIO_TCP_INFO is declared for Windows 10 (1703) and later.
#if defined(_WIN32) && !defined(NTDDI_VERSION)
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000003
#endif

#include "support/SocketOptions.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace SocketOptions {

void resetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    linger abortive{};
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive),
                 sizeof abortive);
#else
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
#endif
}

bool peerOpen(qintptr descriptor)
{
#ifdef Q_OS_WIN
    // The connection's state, as Windows 10 reports it (SIO_TCP_INFO).
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD got = 0;
    if (::WSAIoctl(SOCKET(descriptor), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &got,
                   nullptr, nullptr)
        == 0) {
        return info.State == TCPSTATE_ESTABLISHED || info.State == TCPSTATE_FIN_WAIT_1
               || info.State == TCPSTATE_FIN_WAIT_2;
    }
    // Where it does not (Wine): a look at the socket's next byte without taking it. Nothing to
    // read (would block) or data waiting is an open end; the end of the stream or a reset is not.
    char byte = 0;
    const int n = ::recv(SOCKET(descriptor), &byte, 1, MSG_PEEK);
    if (n > 0)
        return true;
    if (n == 0)
        return false;
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return false;
    switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
        return true; // the other end is still open
    default:
        return false;
    }
#endif
}

} // namespace SocketOptions
