// The progress bar of the transfer dialog: clamping, what it paints, and that a flood of
// progress reports does not become a flood of repaints.
#include "transfer/MKComp.h"

#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

class TestProgBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void setProgress_data();
    void setProgress();
    void paintsBarAndText_data();
    void paintsBarAndText();
    void burstOfReportsIsCoalesced();
};

void TestProgBar::defaults()
{
    TMKProgBar bar;
    QCOMPARE(bar.Min(), 0);
    QCOMPARE(bar.Max(), 100);
    QCOMPARE(bar.Step(), 1);
    QCOMPARE(bar.Position(), 0);
    QCOMPARE(bar.ProgColor(), QColor(0, 128, 0));
    // Assigning the property keeps the value as it is; only SetProgress clamps.
    bar.setPosition(500);
    QCOMPARE(bar.Position(), 500);
    bar.SetProgress(500);
    QCOMPARE(bar.Position(), 100);
}

void TestProgBar::setProgress_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("right"); // right edge of the filled part on a 441-pixel bar

    // inner width is 441 - 3 = 438
    QTest::newRow("above max") << 0 << 100 << 250 << 100 << "100%" << 438;
    QTest::newRow("below min") << 0 << 100 << -7 << 0 << "0%" << 2;
    QTest::newRow("half") << 0 << 100 << 50 << 50 << "50%" << 219;
    QTest::newRow("offset range") << 10 << 110 << 60 << 60 << "50%" << 219;
    QTest::newRow("below offset min") << 10 << 110 << 3 << 10 << "0%" << 2;
    QTest::newRow("percent truncates") << 0 << 3 << 2 << 2 << "66%" << 292;
    // 2000 MB in bar units: the width times the missing part does not fit 32 bits.
    QTest::newRow("large max, half") << 0 << 20971520 << 10485760 << 10485760 << "50%" << 219;
    QTest::newRow("large max, almost full") << 0 << 20971520 << 20971519 << 20971519 << "99%" << 438;
    QTest::newRow("max 1 stays empty") << 0 << 1 << 0 << 0 << "0%" << 2;
}

void TestProgBar::setProgress()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(int, right);
    TMKProgBar bar;
    bar.resize(441, 22);
    bar.setMin(min);
    bar.setMax(max);
    bar.SetProgress(value);
    QCOMPARE(bar.Position(), position);
    QCOMPARE(bar.percentText(), text);
    QCOMPARE(bar.barRight(), right);
}

void TestProgBar::paintsBarAndText_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("empty") << 0;
    QTest::newRow("a quarter") << 25;
    QTest::newRow("full") << 100;
}

void TestProgBar::paintsBarAndText()
{
    QFETCH(int, value);
    TMKProgBar bar;
    const QColor lightBlue(240, 251, 255);
    bar.setProgColor(lightBlue);
    bar.resize(441, 22);
    bar.SetProgress(value);
    const QImage img = bar.grab().toImage();
    const QColor face = bar.palette().color(QPalette::Button);
    const int right = bar.barRight();
    const int y = 18; // below the percentage text, inside the bar
    if (right > 4)
        QCOMPARE(img.pixelColor(right - 2, y), lightBlue);
    if (right < 441 - 5)
        QCOMPARE(img.pixelColor(right + 2, y), face);
    QCOMPARE(img.pixelColor(1, y), bar.palette().color(QPalette::Window)); // outside the frame
    // The percentage is drawn in black somewhere around the middle.
    bool black = false;
    for (int x = 180; x < 260 && !black; ++x)
        for (int yy = 4; yy < 18 && !black; ++yy)
            black = img.pixelColor(x, yy).lightness() < 80;
    QVERIFY(black);
}

void TestProgBar::burstOfReportsIsCoalesced()
{
    TMKProgBar bar;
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
    QVERIFY2(painted <= elapsed / TMKProgBar::RepaintInterval + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(painted).arg(elapsed)));

    // The last value reaches the screen without any further report.
    QTRY_COMPARE(bar.shownText(), QStringLiteral("99%"));
}

QTEST_MAIN(TestProgBar)
#include "tst_progbar.moc"
