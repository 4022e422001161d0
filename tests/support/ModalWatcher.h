#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

// Answers modal windows that a test cannot click through itself (error boxes, the settings
// dialog at start-up, ...): every few milliseconds it looks at the active modal widget, records
// message-box texts (as the box shows them) and their help contexts, and answers with the
// handler (default: accept the box; reject any other dialog).
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget *modal)>;

    explicit ModalWatcher(QObject *parent = nullptr);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QStringList texts;        // texts of the message boxes, in the order they appeared
    QList<int> helpContexts;  // their help contexts
    QStringList titles;       // their window titles
    QStringList dialogs;      // class names of other modal dialogs that were answered

private:
    void poll();
    QTimer m_timer;
    Handler m_handler;
    QPointer<QWidget> m_lastHandled; // still open after its handler ran
};
