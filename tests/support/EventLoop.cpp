/*
 * Waits for queued marks, round after round, using QTest's event loop.
 */
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

bool deliverPosted(int rounds, int ms)
{
    for (int i = 0; i < rounds; ++i) {
        // Shared, because a mark may still be delivered after a timed-out round has returned.
        auto delivered = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&] { return *delivered; }, ms))
            return false;
    }
    return true;
}
