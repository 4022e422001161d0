#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// A progress bar in the look of a status bar: a coloured bar on the button face with the
// percentage in bold Arial over it. Values are 32-bit; callers keep them small (byte counts
// divided by 100).
//
// SetProgress stores the (clamped) position at once, so Position() is always current. The
// screen is refreshed only when what the bar shows (its filled width or its percentage) has
// changed, and at most once per RepaintInterval: an upload reports progress for every 32 KB
// block, far more often than anyone can see, and painting each report would make the window
// the bottleneck of the upload.
class TransferProgressBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Step READ Step WRITE setStep)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(QColor ProgColor READ ProgColor WRITE setProgColor)

public:
    static constexpr int RepaintInterval = 40; // ms; 25 refreshes a second

    explicit TransferProgressBar(QWidget *parent = nullptr);

    int Min() const { return m_min; }
    int Max() const { return m_max; }
    int Step() const { return m_step; }
    int Position() const { return m_position; }
    QColor ProgColor() const { return m_progColor; }

    void setMin(int value) { m_min = value; }
    void setMax(int value) { m_max = value; }
    void setStep(int value) { m_step = value; }
    // Stores the value as it is; SetProgress is the call that clamps and draws.
    void setPosition(int value) { m_position = value; }
    void setProgColor(const QColor &color);

    // Position := value, clamped to Max and then to Min; then DrawBar.
    void SetProgress(int value);
    // Asks for the bar to be painted (at once unless it was painted less than RepaintInterval
    // ago, then once when the interval is over).
    void DrawBar();

    // What the bar shows for its current values: the right edge of the coloured part and the
    // percentage text.
    int barRight() const;
    QString percentText() const;
    int percent() const;

    // The percentage that the last paint put on the screen.
    QString shownText() const { return m_shownText; }

    // Times the bar has actually been painted (for the benchmarks and tests of the coalescing).
    int paintCount() const { return m_paintCount; }

    QSize sizeHint() const override { return {200, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_step = 1;
    int m_position = 0;
    QColor m_progColor = QColor(0, 128, 0);

    int m_shownRight = -1;     // what the last paint showed
    int m_shownPercent = -1;
    QString m_shownText;
    QElapsedTimer m_sincePaint;
    QTimer m_repaintTimer;     // a deferred refresh, at most one pending
    int m_paintCount = 0;
};
