#pragma once

#include <QObject>

#include <utility>

// The one handler of a signal that a fixture sets up and a test replaces: set() disconnects the
// handler set before it, where a second connect would add a second receiver and both would run
// (a request-done recorded twice, say). The connection ends with its context object, with
// clear(), and with the SingleHandler itself.
class SingleHandler
{
public:
    SingleHandler() = default;
    SingleHandler(const SingleHandler &) = delete;
    SingleHandler &operator=(const SingleHandler &) = delete;
    ~SingleHandler() { clear(); }

    template <typename Sender, typename Signal, typename Slot>
    void set(const Sender *sender, Signal signal, const QObject *context, Slot &&slot)
    {
        clear();
        m_connection = QObject::connect(sender, signal, context, std::forward<Slot>(slot));
    }
    void clear()
    {
        QObject::disconnect(m_connection);
        m_connection = {};
    }

private:
    QMetaObject::Connection m_connection;
};
