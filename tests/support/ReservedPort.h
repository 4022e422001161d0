#pragma once

#include <QtGlobal>

// A TCP port kept for this test program: a socket bound to it that does not listen. While it
// is held, no other program's server is given the port (the system hands out for port 0 and for
// outgoing connections only ports nobody has bound), and a connection to it is refused, yet a
// server of this program (or one it starts) that binds it with SO_REUSEADDR (Qt's servers,
// pyftpdlib, vsftpd) can listen on it. That covers a server that must come back on the same
// port after it was killed, and a port where nobody answers: no other test program running at
// the same time can take the port in between.
class ReservedPort
{
public:
    ReservedPort() = default;
    ~ReservedPort();
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;

    // A port of the system's choice on 127.0.0.1 (`anyAddress`: on every address, as a server
    // listening on 0.0.0.0 needs it); false when none could be bound.
    bool reserve(bool anyAddress = false);
    // That very port; false when somebody else holds it (or any socket is bound to it).
    bool reserve(quint16 port, bool anyAddress);
    void release();
    // Before a server of this program's own (a QTcpServer, the engine's active-mode data port)
    // listens on the port. On Linux nothing: Qt's servers bind with SO_REUSEADDR beside the
    // reservation, which stays. On Windows Qt's servers set no SO_REUSEADDR, and a socket
    // bound there without it cannot share the port with the reservation: the port is let go
    // (bind and release), and it is the server's from then on.
    void yieldToServer();

    quint16 port() const { return m_port; }
    bool held() const { return m_fd >= 0; }

private:
    // The socket (a SOCKET on Windows).
    qintptr m_fd = -1;
    quint16 m_port = 0;
};
