#pragma once

#include <QTimer>

#include <functional>

// A timer whose ticks come from the event loop of its thread and call OnTimer.
class TMsgTimer : public QObject
{
    Q_OBJECT
public:
    explicit TMsgTimer(QObject *parent = nullptr);

    std::function<void(TMsgTimer *Sender)> OnTimer;

    int Interval() const { return m_timer.interval(); }
    void setInterval(int ms) { m_timer.setInterval(ms); }
    bool Enabled() const { return m_timer.isActive(); }
    void setEnabled(bool on);

private:
    QTimer m_timer;
};
