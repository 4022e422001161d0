#pragma once

#include <QEvent>
#include <QObject>

#include <exception>
#include <vector>

// Base of the non-visual components that talk to themselves through private messages: a message
// is a QEvent of a private type posted to the object and handled later from the event loop, never
// inside the call that posted it. An exception that escapes a message handler is caught here and
// handed to HandleBackGroundException, so it never leaves the event loop.
class TMsgWndControl : public QObject
{
    Q_OBJECT
public:
    explicit TMsgWndControl(QObject *parent = nullptr);
    ~TMsgWndControl() override;

    // Posts message `msg` (a number from AllocateMsgHandlers) with two arguments.
    void PostMsg(int msg, qint64 wParam = 0, qint64 lParam = 0);

protected:
    // How many private message numbers the component needs; AllocateMsgHandlers fills
    // m_msgNumbers with that many, FreeMsgHandlers forgets them. Called by the component's own
    // constructor (virtual calls do not reach derived classes from the base constructor).
    virtual int MsgHandlersCount() const { return 0; }
    void AllocateMsgHandlers();
    void FreeMsgHandlers();
    int MsgNumber(int index) const { return m_msgNumbers.at(size_t(index)); }

    // Handles one private message; the base does nothing.
    virtual void WndProc(int msg, qint64 wParam, qint64 lParam);
    // An exception escaped from WndProc. The base swallows it.
    virtual void HandleBackGroundException(const std::exception &e);

    bool event(QEvent *e) override;

private:
    std::vector<int> m_msgNumbers;
};

// The QEvent that carries one private message.
class TMsgEvent : public QEvent
{
public:
    TMsgEvent(int type, qint64 w, qint64 l) : QEvent(QEvent::Type(type)), wParam(w), lParam(l) {}
    qint64 wParam;
    qint64 lParam;
};
