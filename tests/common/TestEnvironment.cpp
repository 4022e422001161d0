// Linked into every test program with windows, beside common/TestHome.cpp. Once the application
// object exists it watches for modal windows that open while no ModalWatcher is there to answer
// them: such a window fails the test, named, and is closed, instead of waiting for Qt's function
// timeout.
#include "support/ModalWatcher.h"

#include <QCoreApplication>

namespace {

void watchUnansweredModals()
{
    ModalWatcher::watchUnanswered(ModalWatcher::UnansweredLimitMs);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchUnansweredModals)
