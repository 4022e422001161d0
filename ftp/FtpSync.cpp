// The synchronous calls: one request, then a wait that runs the event loop until the request
// has ended or Timeout seconds passed without progress.
#include "ftp/FtpClient.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

TFtpClient::TFtpClient(QObject *parent) : TCustomFtpCli(parent)
{
    m_timeout = 15;
    m_clock.start();
}

bool TFtpClient::RunSync(const std::function<void()> &op)
{
    const quint64 usageErrors = m_usageErrors;
    try {
        op();
    } catch (...) {
        return false;
    }
    // A refusal reported as a usageError signal started no request: there is nothing to wait
    // for, and the call failed.
    if (m_usageErrors != usageErrors)
        return false;
    return WaitUntilDone();
}

namespace {

// Notices QCoreApplication::quit() (or exit()) while a synchronous call waits: the program's
// event loop has been told to end, and the wait must not hold it until the request's end.
class QuitWatch : public QObject
{
public:
    QuitWatch() { QCoreApplication::instance()->installEventFilter(this); }
    bool quit = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            quit = true;
        return false;
    }
};

} // namespace

bool TFtpClient::WaitUntilDone()
{
    m_timeoutDeadline = m_clock.elapsed() + qint64(m_timeout) * 1000;
    // Wakes the wait at least once a second even when nothing else happens.
    QTimer wake;
    wake.setInterval(1000);
    wake.start();
    const QPointer<TFtpClient> alive(this);
    QuitWatch quitWatch;
    QString why = QStringLiteral("426 Timeout");
    for (;;) {
        if (RequestEnded()) {
            // As a message pump that empties the queue would, the request-done of this call is
            // delivered before the call returns; left queued, it would reach the next wait of
            // the caller and pass for the end of a request started later. A slot of it may
            // delete the component: nothing of it is touched afterwards.
            const bool ok = m_stepResult == 0;
            DeliverPendingDone();
            return ok;
        }
        if (hasOption(ftpWaitUsingSleep)) {
            QThread::yieldCurrentThread();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        if (!alive)
            return false; // a slot deleted the component
        if (QCoreApplication::closingDown())
            break;
        // The program is ending: the request ends now, as if it had been aborted.
        if (quitWatch.quit) {
            why = QStringLiteral("426 Aborted");
            break;
        }
        if (m_timeout > 0 && m_clock.elapsed() > m_timeoutDeadline) {
            SetFailure(ftpFailStalled); // Timeout seconds without progress
            break;
        }
    }
    m_errorMessage = why;
    AbortSession();
    m_replyCode = 426;
    DeliverPendingDone();
    return false;
}

bool TFtpClient::NotifyProgress()
{
    const bool abort = TCustomFtpCli::NotifyProgress();
    if (m_timeout > 0)
        m_timeoutDeadline = m_clock.elapsed() + qint64(m_timeout) * 1000;
    return abort;
}

bool TFtpClient::Open() { return RunSync([this] { OpenAsync(); }); }
bool TFtpClient::User() { return RunSync([this] { UserAsync(); }); }
bool TFtpClient::Pass() { return RunSync([this] { PassAsync(); }); }
bool TFtpClient::SetBinaryType() { return RunSync([this] { TypeBinaryAsync(); }); }
bool TFtpClient::Cwd() { return RunSync([this] { CwdAsync(); }); }
bool TFtpClient::Mkd() { return RunSync([this] { MkdAsync(); }); }
bool TFtpClient::Quit() { return RunSync([this] { QuitAsync(); }); }
