/*
 * Paints a percentage bar while limiting repaints. SetProgress clamps the position and calls
 * DrawBar, which compares the computed edge and percentage with those the last paintEvent
 * recorded, then updates now or arms a single-shot timer. Each paintEvent records what it draws
 * and restarts the clock that DrawBar measures from.
 */
#include "transfer/TransferProgressBar.h"

#include <QPainter>

#include <cmath>

TransferProgressBar::TransferProgressBar(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(22);
    m_repaintTimer.setSingleShot(true);
    connect(&m_repaintTimer, &QTimer::timeout, this, [this] { update(); });
}

void TransferProgressBar::setProgColor(const QColor &color)
{
    m_progColor = color;
    update();
}

void TransferProgressBar::SetProgress(int value)
{
    m_position = value;
    if (m_position > m_max)
        m_position = m_max;
    // Min is applied last, so it wins should Max lie below it.
    if (m_position < m_min)
        m_position = m_min;
    DrawBar();
}

int TransferProgressBar::barRight() const
{
    const qint64 inner = width() - 3;
    const qint64 range = qint64(m_max) - m_min;
    int right = 2;
    // With width 203, range 0 to 100 and position 25, this gives 200 - 200 * 75 / 100 = 50.
    if (range > 0) {
        // 64-bit product: Max can be tens of millions (bytes / 100) and the width hundreds.
        const double r = double(inner) - double(inner * (qint64(m_max) - m_position)) / double(range);
        right = int(std::nearbyint(r)); // to nearest, halves to even
    }
    return right < 2 ? 2 : right;
}

int TransferProgressBar::percent() const
{
    const qint64 range = qint64(m_max) - m_min;
    // Division truncates, so 999 of 1000 gives 99; an empty range gives 0.
    return range > 0 ? int((qint64(m_position) - m_min) * 100 / range) : 0;
}

QString TransferProgressBar::percentText() const
{
    return QString::number(percent()) + QLatin1Char('%');
}

void TransferProgressBar::DrawBar()
{
    if (barRight() == m_shownRight && percent() == m_shownPercent)
        return; // the screen shows these values already
    if (!isVisible() || m_repaintTimer.isActive())
        return; // painted when shown, or when the pending refresh is due
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : RepaintInterval;
    // A paint 15 ms ago leaves 25 ms on the timer.
    if (since >= RepaintInterval)
        update();
    else
        m_repaintTimer.start(int(RepaintInterval - since));
}

void TransferProgressBar::paintEvent(QPaintEvent *)
{
    ++m_paintCount;
    m_sincePaint.start();
    m_shownRight = barRight();
    m_shownPercent = percent();
    m_shownText = percentText();

    QPainter p(this);
    // This right edge equals barRight at Max, so a full bar covers the background exactly.
    const int left = 2, top = 4, right = width() - 3, bottom = height() - 3;
    p.fillRect(QRect(left, top, right - left, bottom - top), palette().color(QPalette::Button));
    p.fillRect(QRect(left, top, m_shownRight - left, bottom - top), m_progColor);

    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPointSize(qMax(1, height() - 12));
    p.setFont(font);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    const QFontMetrics fm(font);
    const int x = (width() - fm.horizontalAdvance(m_shownText)) / 2;
    p.drawText(x, 4 + fm.ascent(), m_shownText);
}
