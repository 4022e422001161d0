#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

// Answers modal windows that a test cannot click through itself (error boxes, the settings
// dialog at start-up, file dialogs, ...): every few milliseconds it looks at the active modal
// widget, records message-box texts (as the box shows them) and their help contexts, and answers
// with the handler (default: accept the box; reject any other dialog).
//
// A window that is still open after its handler ran is a failed test at once, with the window
// named in the message, and the watcher closes it so that its exec() returns: a handler that did
// not manage to close its dialog, and a dialog that the handler did not expect, cannot hang the
// test. A handler that leaves a window open on purpose (the transfer dialog, which ends by
// itself) says so with leaveOpen(); such a window is failed and closed when it is still the
// active modal window after LeftOpenLimitMs. A window left open is handled again once it is the
// active modal window again after another one was answered over it.
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget *modal)>;
    static constexpr int LeftOpenLimitMs = 90000;
    static constexpr int UnansweredLimitMs = 20000; // a window with no watcher at all

    explicit ModalWatcher(QObject *parent = nullptr);
    ~ModalWatcher() override;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Called by a handler: `modal` stays open on purpose this time.
    void leaveOpen(QWidget *modal);

    // Chooses `fileName` (a name, a path, or several quoted names) in a file dialog the way the
    // user's typing does: into the dialog's file-name field, which is what it reads on accept.
    // Optionally switches the dialog to `directory` first. Then presses its accept button; the
    // dialog must have closed (otherwise the test fails naming the dialog and the name).
    static void chooseFile(QFileDialog *dialog, const QString &fileName, const QString &directory = QString());

    // A short description of a window for failure messages: class, object name, title.
    static QString describe(const QWidget *w);

    // How many watchers exist now (a window that opens while none does is unexpected).
    static int alive();

    // Started once per test program (see common/TestEnvironment.cpp): a modal window that stays
    // open for `limitMs` while no watcher exists fails the test, named, and is closed.
    static void watchUnanswered(int limitMs);

    // Where failures go: the running test (QTest::qFail) unless a test of the watcher itself
    // collects them.
    using FailureSink = std::function<void(const QString &message)>;
    static void setFailureSink(FailureSink sink);

    QStringList texts;        // texts of the message boxes, in the order they appeared
    QList<int> helpContexts;  // their help contexts
    QStringList titles;       // their window titles
    QStringList dialogs;      // class names of other modal dialogs that were answered

private:
    void poll();
    void schedule();
    void fail(QWidget *modal, const QString &why);

    Handler m_handler;
    QPointer<QWidget> m_lastHandled;     // handled last and still open
    QList<QPointer<QWidget>> m_running;  // windows whose handler is running now (nested loops)
    QPointer<QWidget> m_leaveOpen;       // set by leaveOpen() during a handler
    qint64 m_lastHandledAt = 0;          // when m_lastHandled was handled (ms since the epoch)
};

// Closes a modal window the way a failed test must: done(Rejected) for a dialog, close() for
// anything else.
void closeModal(QWidget *modal);
