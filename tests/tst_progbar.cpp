// The progress bar of the transfer dialog: clamping, what it paints, and that a flood of
// progress reports does not become a flood of repaints.
#include "transfer/TransferProgressBar.h"

#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

class TestProgBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newBarShowsNothingDone();
    void setProgress_data();
    void setProgress();
    void burstOfReportsIsCoalesced();

private:
    // The bar as the user sees it after `value` on a 441-pixel bar: the right edge of the
    // coloured part along a row below the percentage, and whether the percentage is drawn.
    struct Shown {
        int right = -1;
        bool textDrawn = false;
        QString text;
    };
    static Shown look(TransferProgressBar &bar, const QColor &color);
};

TestProgBar::Shown TestProgBar::look(TransferProgressBar &bar, const QColor &color)
{
    const QImage img = bar.grab().toImage();
    Shown s;
    s.text = bar.shownText();
    const int y = 18; // below the percentage text, inside the bar
    // The coloured part starts at x = 2 and is followed by the button face.
    int x = 2;
    while (x < img.width() && img.pixelColor(x, y) == color)
        ++x;
    s.right = x;
    if (x < 441 - 3 && img.pixelColor(x, y) != bar.palette().color(QPalette::Button))
        s.right = -x; // something else than the face after the bar
    for (int tx = 180; tx < 260 && !s.textDrawn; ++tx)
        for (int ty = 4; ty < 18 && !s.textDrawn; ++ty)
            s.textDrawn = img.pixelColor(tx, ty).lightness() < 80;
    return s;
}

void TestProgBar::newBarShowsNothingDone()
{
    TransferProgressBar bar;
    bar.resize(441, 22);
    const QColor green(0, 128, 0); // the bar's colour unless the caller sets another
    const Shown s = look(bar, green);
    QCOMPARE(s.text, QStringLiteral("0%"));
    QCOMPARE(s.right, 2);
    QVERIFY(s.textDrawn);
    // A full bar is green from the left edge to the right one.
    bar.SetProgress(100);
    QCOMPARE(look(bar, green).right, 441 - 3);
    // The property keeps what it is given; only SetProgress clamps (and it shows 100%).
    bar.setPosition(500);
    bar.SetProgress(500);
    QCOMPARE(look(bar, green).text, QStringLiteral("100%"));
}

void TestProgBar::setProgress_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("right"); // right edge of the filled part on a 441-pixel bar

    // inner width is 441 - 3 = 438
    QTest::newRow("above max") << 0 << 100 << 250 << "100%" << 438;
    QTest::newRow("below min") << 0 << 100 << -7 << "0%" << 2;
    QTest::newRow("half") << 0 << 100 << 50 << "50%" << 219;
    QTest::newRow("a quarter") << 0 << 100 << 25 << "25%" << 110;
    QTest::newRow("offset range") << 10 << 110 << 60 << "50%" << 219;
    QTest::newRow("below offset min") << 10 << 110 << 3 << "0%" << 2;
    QTest::newRow("percent truncates") << 0 << 3 << 2 << "66%" << 292;
    // 2000 MB in bar units: the width times the missing part does not fit 32 bits.
    QTest::newRow("large max, half") << 0 << 20971520 << 10485760 << "50%" << 219;
    QTest::newRow("large max, almost full") << 0 << 20971520 << 20971519 << "99%" << 438;
    QTest::newRow("max 1 stays empty") << 0 << 1 << 0 << "0%" << 2;
}

void TestProgBar::setProgress()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(int, right);
    TransferProgressBar bar;
    const QColor lightBlue(240, 251, 255);
    bar.setProgColor(lightBlue);
    bar.resize(441, 22);
    bar.setMin(min);
    bar.setMax(max);
    bar.SetProgress(value);
    const Shown s = look(bar, lightBlue);
    QCOMPARE(s.text, text);
    QCOMPARE(s.right, right);
    QVERIFY(s.textDrawn);
    QCOMPARE(bar.grab().toImage().pixelColor(1, 18), bar.palette().color(QPalette::Window)); // outside the frame
}

void TestProgBar::burstOfReportsIsCoalesced()
{
    TransferProgressBar bar;
    bar.resize(441, 22);
    bar.setMax(100000);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QTRY_VERIFY(bar.paintCount() > 0);
    const int before = bar.paintCount();

    // An upload reports every block and the event loop runs between reports.
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 3000; ++i) {
        bar.SetProgress(i * 33);
        QCoreApplication::processEvents();
        QCOMPARE(bar.Position(), i * 33); // the figure itself is always current
    }
    const qint64 elapsed = clock.elapsed();
    const int painted = bar.paintCount() - before;
    QVERIFY2(painted <= elapsed / TransferProgressBar::RepaintInterval + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(painted).arg(elapsed)));

    // The last value reaches the screen without any further report.
    QTRY_COMPARE(bar.shownText(), QStringLiteral("99%"));
}

QTEST_MAIN(TestProgBar)
#include "tst_progbar.moc"
