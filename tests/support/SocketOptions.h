#pragma once

#include <QtGlobal>

// The few socket options the scripted servers set below Qt, for Linux and for Windows (winsock
// has them too; under Wine they reach the same Linux sockets).
namespace SocketOptions {

// From now on, closing the socket `descriptor` (Qt's socketDescriptor()) sends a reset (RST)
// at once instead of FIN: a linger time of zero.
void resetOnClose(qintptr descriptor);

// Whether the other end of the TCP connection on `descriptor` still has it open (it sent no FIN
// and no reset yet). False when the system cannot tell.
bool peerOpen(qintptr descriptor);

} // namespace SocketOptions
