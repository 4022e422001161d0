/*
 * Works out the percentage, remaining time and label texts of a transfer from plain byte counts,
 * keeping no state between calls.
 */
#include "order/TransferProgress.h"

#include "order/Order.h"

#include <cmath>
#include <limits>

int OrderPercent(qint64 done, qint64 total)
{
    // Division truncates, so 999 of 1000 bytes is still 99.
    return total > 0 ? int(qBound<qint64>(0, done * 100 / total, qint64(100))) : 100;
}

QString BytesLabelText(qint64 bytes)
{
    return FormatSize(bytes) + QStringLiteral(" bajtów");
}

qint64 EstimateSecondsLeft(qint64 total, qint64 done, qint64 sentAtStart, double elapsedDays)
{
    constexpr double longest = std::numeric_limits<qint32>::max();
    if (elapsedDays == 0)
        return 0;
    const double rate = (double(done) - double(sentAtStart)) / elapsedDays; // bytes a day
    if (rate == 0)
        return 0;
    // With 2000 bytes left at 100 bytes a second this gives 20, returned as 21.
    const double seconds = std::nearbyint((double(total) - double(done)) / rate * 86400.0);
    // Checked before the cast, which is undefined for a double outside qint64's range.
    if (!std::isfinite(seconds) || seconds + 1 >= longest)
        return qint64(longest);
    return qMax<qint64>(0, qint64(seconds) + 1);
}

QString TimeLeftText(qint64 seconds)
{
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
