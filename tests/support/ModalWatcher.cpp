#include "support/ModalWatcher.h"

#include "platform/MessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer.start(10);
}

void ModalWatcher::poll()
{
    // A dialog that was answered and has closed may be shown again (the same window object).
    if (m_lastHandled && !m_lastHandled->isVisible())
        m_lastHandled = nullptr;
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == m_lastHandled)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        texts << box->text();
        titles << box->windowTitle();
        helpContexts << zvp::helpContextOf(box);
    } else {
        dialogs << QString::fromLatin1(modal->metaObject()->className());
    }
    m_lastHandled = modal;
    if (m_handler) {
        m_handler(modal);
    } else if (auto *dlg = qobject_cast<QDialog *>(modal)) {
        if (qobject_cast<QMessageBox *>(dlg))
            dlg->accept();
        else
            dlg->reject();
    }
    if (m_lastHandled && !m_lastHandled->isVisible())
        m_lastHandled = nullptr; // answered at once; it may come back
}
