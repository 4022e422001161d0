/*
 * Finds the active modal window by polling, answers it, and judges the result by whether it is
 * still visible afterwards. Each watcher queues its own rounds; poll() records the window, runs
 * the handler or the default answer, then accepts a window left open only if leaveOpen() named it.
 * Failures pass through failNow() to the sink or to QTest, and the window is then closed. The
 * count of living watchers is shared with the watchUnanswered() timer, which stands back while it
 * is above zero.
 */
#include "support/ModalWatcher.h"

#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {
int g_alive = 0;
constexpr int PollMs = 10;
ModalWatcher::FailureSink g_sink;

void failNow(const QString &message)
{
    if (g_sink)
        g_sink(message);
    else
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
}
} // namespace

void ModalWatcher::setFailureSink(FailureSink sink)
{
    g_sink = std::move(sink);
}

void ModalWatcher::watchUnanswered(int limitMs)
{
    // The application owns the timer, so the QPointer turns null when the application is
    // destroyed, and a later call makes a new one.
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->start(50);
    }
    // A repeated call replaces the limit: without this the old lambda would stay connected beside
    // the new one.
    timer->disconnect();
    QObject::connect(timer, &QTimer::timeout, [limitMs] {
        static QPointer<QWidget> seen;
        static qint64 since = 0;
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return; // no windows in this program
        QWidget *modal = QApplication::activeModalWidget();
        // A living watcher also resets the clock, so a window gets the full limit again once the
        // last watcher is gone.
        if (!modal || !modal->isVisible() || g_alive > 0) {
            seen = nullptr;
            return;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The first tick that sees a window only starts its clock. With a limit of 20000 and ticks
        // 50 ms apart, the failure comes at the first tick 20000 ms or more after that.
        if (seen != modal) {
            seen = modal;
            since = now;
            return;
        }
        if (now - since < limitMs)
            return;
        seen = nullptr;
        failNow(describe(modal)
                + QStringLiteral(": open for %1 ms with no ModalWatcher to answer it (closed)").arg(limitMs));
        closeModal(modal);
    });
}

void closeModal(QWidget *modal)
{
    if (auto *dlg = qobject_cast<QDialog *>(modal))
        dlg->done(QDialog::Rejected);
    else
        modal->close();
}

ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent)
{
    ++g_alive;
    schedule();
}

ModalWatcher::~ModalWatcher()
{
    --g_alive;
}

int ModalWatcher::alive()
{
    return g_alive;
}

void ModalWatcher::schedule()
{
    // A single-shot timer each round rather than one repeating timer: Qt does not fire a timer
    // again while its own slot runs, so a window that a handler's action opens (a box raised by
    // the dialog being accepted) would never be answered.
    QTimer::singleShot(PollMs, this, &ModalWatcher::poll);
}

// A message box without an object name, titled A and showing B, gives: QMessageBox "A" saying "B".
QString ModalWatcher::describe(const QWidget *w)
{
    QString d = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        d += QLatin1Char(' ') + w->objectName();
    if (!w->windowTitle().isEmpty())
        d += QStringLiteral(" \"") + w->windowTitle() + QLatin1Char('"');
    if (auto *box = qobject_cast<const QMessageBox *>(w))
        d += QStringLiteral(" saying \"") + box->text() + QLatin1Char('"');
    return d;
}

void ModalWatcher::leaveOpen(QWidget *modal)
{
    m_leaveOpen = modal;
}

void ModalWatcher::fail(QWidget *modal, const QString &why)
{
    failNow(QStringLiteral("%1: %2 (closed by the test's watcher)").arg(describe(modal), why));
    closeModal(modal);
}

void ModalWatcher::poll()
{
    // Queued before anything is handled, so that polling goes on inside an event loop that the
    // handler starts.
    schedule();
    // A dialog that was answered and has closed may be shown again (the same window object).
    if (m_lastHandled && !m_lastHandled->isVisible())
        m_lastHandled = nullptr;
    QWidget *modal = QApplication::activeModalWidget();
    // A round nested in a handler sees the same window again; m_running keeps it from being
    // handled twice.
    if (!modal || !modal->isVisible() || m_running.contains(modal))
        return;
    if (modal == m_lastHandled) {
        if (QDateTime::currentMSecsSinceEpoch() - m_lastHandledAt > LeftOpenLimitMs)
            fail(modal, QStringLiteral("still open %1 s after its handler left it open").arg(LeftOpenLimitMs / 1000));
        return;
    }
    // Recorded before the answer, since the handler may close or even delete the window.
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        texts << box->text();
        titles << box->windowTitle();
        helpContexts << zvp::helpContextOf(box);
    } else {
        dialogs << QString::fromLatin1(modal->metaObject()->className());
    }
    m_lastHandled = modal;
    m_lastHandledAt = QDateTime::currentMSecsSinceEpoch();
    // Permission to stay open covers one handling. A nested round that handles another window
    // clears it too, so a handler calls leaveOpen() after any step that runs an event loop.
    m_leaveOpen = nullptr;
    QPointer<QWidget> guard(modal);
    m_running << guard;
    if (m_handler) {
        m_handler(modal);
    } else if (auto *dlg = qobject_cast<QDialog *>(modal)) {
        if (qobject_cast<QMessageBox *>(dlg))
            dlg->accept();
        else
            dlg->reject();
    }
    m_running.removeAll(guard);
    m_running.removeAll(nullptr);
    if (!guard || !guard->isVisible()) {
        // A nested round may have put another window here, which must keep its own record.
        if (m_lastHandled == guard)
            m_lastHandled = nullptr; // answered at once; it may come back
        return;
    }
    if (m_leaveOpen != guard) {
        fail(guard, m_handler ? QStringLiteral("its handler left it open (a window the test did not expect, "
                                               "or an answer the window did not take)")
                              : QStringLiteral("rejecting it did not close it"));
        if (m_lastHandled == guard)
            m_lastHandled = nullptr;
    }
}

void ModalWatcher::chooseFile(QFileDialog *dialog, const QString &fileName, const QString &directory)
{
    if (!directory.isEmpty())
        dialog->setDirectory(directory);
    // selectFile() leaves the field alone while it has the keyboard focus, and accept() reads the
    // field: write into the field itself, as typing does.
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!field) {
        failNow(describe(dialog) + QStringLiteral(": no file-name field (a native dialog?)"));
        closeModal(dialog);
        return;
    }
    field->setText(fileName);
    // accept() is protected in QFileDialog but public in QDialog; being virtual, the call still
    // reaches the file dialog's version.
    static_cast<QDialog *>(dialog)->accept(); // as the dialog's own button does
    if (dialog->isVisible()) {
        failNow(describe(dialog) + QStringLiteral(": did not take \"%1\" in %2 (field: \"%3\")")
                                       .arg(fileName, dialog->directory().path(), field->text()));
        closeModal(dialog);
    }
}
