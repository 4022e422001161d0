#pragma once

#include <utility>

// Calls an event handler through a copy, so that a handler may replace itself (or the
// component's other handlers) while it runs.
template <typename Handler, typename... Args>
inline void FireEvent(const Handler &handler, Args &&...args)
{
    if (!handler)
        return;
    Handler copy = handler;
    copy(std::forward<Args>(args)...);
}

#include <QString>
#include <exception>

// The kind of an exception, as shown in error texts ("FtpException", "ESocketException", ...).
QString ExceptionClassName(const std::exception &e);
