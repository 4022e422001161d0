#pragma once

#include <QString>
#include <QtGlobal>

// The arithmetic behind the transfer dialog's figures. Every byte count is 64-bit: the files
// are counted as they are when the order is sent, and a file may have grown since it was added.

// A byte count as the dialog's labels show it: grouped digits, a space, "bajtów".
QString BytesLabelText(qint64 bytes);

// How much of the order is sent, in whole percent (0 to 100; 100 for an order of no bytes): the
// transfer dialog's title and the command line's progress line.
int OrderPercent(qint64 done, qint64 total);

// A bar value: a byte count divided by 100, so that bar values stay small.
inline qint32 BarValue(qint64 bytes) { return qint32(bytes / 100); }
// A bar maximum: the same, but never 0.
inline qint32 BarMax(qint64 bytes) { return qMax<qint32>(1, BarValue(bytes)); }

// Seconds left for `total` bytes when `done` are done and `done - sentAtStart` of them took
// `elapsedDays`. 0 when the rate is not known yet (no time elapsed or no byte sent in this
// session); otherwise the estimate rounded to the nearest second (halves to even) plus one, so
// that a known rate with nothing left reads 00:01. An estimate beyond 32 bits (a rate of a few
// bytes a day) is held at the largest 32-bit value.
qint64 EstimateSecondsLeft(qint64 total, qint64 done, qint64 sentAtStart, double elapsedDays);

// "mm:ss" with at least two digits each (125 -> "02:05", 6000 -> "100:00").
QString TimeLeftText(qint64 seconds);
