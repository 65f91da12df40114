// The build links and the test runner starts.
#include <QtTest>

#include "platform/twips.h"

class TestSmoke : public QObject {
    Q_OBJECT
private slots:
    void twipsRound() { QCOMPARE(platform::twipsToPixels(3855), 257); }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "test_smoke.moc"
