/*
 * Forwards each QTimer timeout to the OnTimer callback, and does nothing while no callback is set.
 */
#include "platform/MsgTimer.h"

TMsgTimer::TMsgTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (OnTimer)
            OnTimer(this);
    });
}

void TMsgTimer::setEnabled(bool on)
{
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}
