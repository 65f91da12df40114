// Twips to pixels: every window's positions go through this rounding, so a change in it moves
// every control.
#include "platform/twips.h"

#include <QtTest>

class TestTwips : public QObject {
    Q_OBJECT
private slots:
    void roundsToNearestPixel_data() {
        QTest::addColumn<int>("twips");
        QTest::addColumn<int>("pixels");
        // 15 twips a pixel: 7 is under half a pixel, 8 over; negatives mirror positives.
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("under half") << 7 << 0;
        QTest::newRow("over half") << 8 << 1;
        QTest::newRow("one pixel") << 15 << 1;
        QTest::newRow("one and under half") << 22 << 1;
        QTest::newRow("one and over half") << 23 << 2;
        QTest::newRow("a board label's width") << 3855 << 257;
        QTest::newRow("a twip short of it") << 3854 << 257;
        QTest::newRow("minus under half") << -7 << 0;
        QTest::newRow("minus over half") << -8 << -1;
        QTest::newRow("minus one and over half") << -23 << -2;
    }
    void roundsToNearestPixel() {
        QFETCH(int, twips);
        QFETCH(int, pixels);
        QCOMPARE(platform::twipsToPixels(twips), pixels);
    }

    // Each number of a rectangle rounds on its own: the width is not the rounded right edge
    // less the rounded left one.
    void rectanglesRoundEachNumber() {
        QCOMPARE(platform::twipsRect(120, 1800, 3855, 255), QRect(8, 120, 257, 17));
        QCOMPARE(platform::twipsRect(7, 8, 7, 8), QRect(0, 1, 0, 1));
        QCOMPARE(platform::twipsPoint(-8, 22), QPoint(-1, 1));
        QCOMPARE(platform::twipsSize(855, 285), QSize(57, 19));
    }
};

QTEST_GUILESS_MAIN(TestTwips)
#include "test_twips.moc"
