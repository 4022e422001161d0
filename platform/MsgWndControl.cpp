#include "platform/MsgWndControl.h"

#include <QCoreApplication>
#include <QMutex>

#include <stdexcept>

namespace {

// QEvent::registerEventType hands out numbers for the whole run and never takes them back, so
// freed numbers are kept here and given out again.
QMutex g_freeLock;
std::vector<int> g_freeNumbers;

int takeEventType()
{
    QMutexLocker lock(&g_freeLock);
    if (!g_freeNumbers.empty()) {
        const int n = g_freeNumbers.back();
        g_freeNumbers.pop_back();
        return n;
    }
    return QEvent::registerEventType();
}

void giveBackEventType(int n)
{
    QMutexLocker lock(&g_freeLock);
    g_freeNumbers.push_back(n);
}

} // namespace

TMsgWndControl::TMsgWndControl(QObject *parent) : QObject(parent) {}

TMsgWndControl::~TMsgWndControl()
{
    // Events still queued for this object are dropped by QObject's destructor; the numbers can
    // then be reused by another component.
    QCoreApplication::removePostedEvents(this);
    FreeMsgHandlers();
}

void TMsgWndControl::AllocateMsgHandlers()
{
    FreeMsgHandlers();
    const int n = MsgHandlersCount();
    for (int i = 0; i < n; ++i)
        m_msgNumbers.push_back(takeEventType());
}

void TMsgWndControl::FreeMsgHandlers()
{
    for (int n : m_msgNumbers)
        giveBackEventType(n);
    m_msgNumbers.clear();
}

void TMsgWndControl::PostMsg(int msg, qint64 wParam, qint64 lParam)
{
    QCoreApplication::postEvent(this, new TMsgEvent(msg, wParam, lParam));
}

void TMsgWndControl::WndProc(int, qint64, qint64) {}

void TMsgWndControl::HandleBackGroundException(const std::exception &) {}

bool TMsgWndControl::event(QEvent *e)
{
    const int type = int(e->type());
    for (int n : m_msgNumbers) {
        if (n != type)
            continue;
        auto *m = static_cast<TMsgEvent *>(e);
        try {
            WndProc(type, m->wParam, m->lParam);
        } catch (const std::exception &ex) {
            HandleBackGroundException(ex);
        } catch (...) {
            HandleBackGroundException(std::runtime_error("unknown exception"));
        }
        return true;
    }
    return QObject::event(e);
}
