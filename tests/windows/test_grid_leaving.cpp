// Leaving the repair log's grid: Tab and Shift+Tab take the focus out of it, and every way of
// closing the window keeps a cell the file refuses.
#include "record_window_test.h"

#include <QPointer>
#include <QWindow>

using namespace recordwindows;

class TestGridLeaving : public recordwindows::RecordWindowTest {
    Q_OBJECT
private slots:
    void initTestCase() { makeDataFolder(); }
    void init() { startTest(); }
    void cleanup() { endTest(); }

    void tabLeavesTheGrid_data();
    void tabLeavesTheGrid();
    void everyCloseKeepsARefusedCell_data();
    void everyCloseKeepsARefusedCell();
};

void TestGridLeaving::tabLeavesTheGrid_data() {
    QTest::addColumn<bool>("editing");
    QTest::newRow("from a cell") << false;
    QTest::newRow("from an open cell editor") << true;
}

// Tab and Shift+Tab take the focus out of the grid to its neighbours in the tab order; the
// arrows move within it. An open cell is stored on the way out.
void TestGridLeaving::tabLeavesTheGrid() {
    QFETCH(bool, editing);
    frmInput* w = openLog({windowtests::fullVisit(1), windowtests::fullVisit(2)});
    QVERIFY(w);
    QTableView* grid = w->grid();
    const QModelIndex cell = grid->model()->index(0, 6);
    auto shopFor = [](Qt::Key key) {
        return key == Qt::Key_Tab ? QStringLiteral("Shop left by Tab")
                                  : QStringLiteral("Shop left by Shift+Tab");
    };
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        if (editing) {
            QLineEdit* editor = typeIntoCell(grid, cell, shopFor(key));
            QVERIFY(editor);
            QTest::keyClick(editor, key);
        } else {
            grid->setFocus();
            grid->setCurrentIndex(cell);
            QTest::keyClick(grid, Qt::Key_Down);
            QCOMPARE(grid->currentIndex().row(), 1);
            QCOMPARE(data(w)->caption(), QStringLiteral("Record: 2"));
            QTest::keyClick(grid, Qt::Key_Up);
            QCOMPARE(grid->currentIndex().row(), 0);
            QTest::keyClick(grid, key);
        }
        QWidget* expected =
            key == Qt::Key_Tab
                ? box(w, QStringLiteral("txtFields(0)"))
                : static_cast<QWidget*>(w->findChild<QPushButton*>(QStringLiteral("cmdClose")));
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        if (editing) {
            const QString stored = shopFor(key);
            QCOMPARE(grid->model()->index(0, 6).data().toString(), stored);
            QCOMPARE(boundBox(w, QStringLiteral("Shop"))->text(), stored);
        }
    }
    QVERIFY(messages_->shown.isEmpty());
}

void TestGridLeaving::everyCloseKeepsARefusedCell_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the Close button") << QStringLiteral("cmdClose");
    QTest::newRow("the title bar") << QStringLiteral("title bar");
    QTest::newRow("the end of the program") << QStringLiteral("end");
}

// A cell the file refuses keeps the window open and its typing, however the window is closed;
// closing again with nothing typed since closes it.
void TestGridLeaving::everyCloseKeepsARefusedCell() {
    QFETCH(QString, how);
    frmInput* w = openLog({windowtests::fullVisit(1)});
    QVERIFY(w);
    QPointer<frmInput> window = w;
    QTableView* grid = w->grid();
    const QModelIndex amount = grid->model()->index(0, 24);
    const jet::Value before = windowtests::readRows(repairFile(), repairSource())[0][24];
    QVERIFY(typeIntoCell(grid, amount, QStringLiteral("a lot")));
    auto closeIt = [&] {
        if (how == QLatin1String("cmdClose"))
            click(window, "cmdClose");
        else if (how == QLatin1String("title bar"))
            window->windowHandle()->close();
        else
            QApplication::closeAllWindows();
    };
    closeIt();
    QTRY_COMPARE(messages_->shown.size(), 1);
    QVERIFY(messages_->shown[0].prompt.startsWith(QStringLiteral("Data error event hit err:")));
    QTest::qWait(50);
    QVERIFY(window && window->isVisible());
    auto reopened = [&]() -> QLineEdit* {
        auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return line && line->parent() == grid->viewport() ? line : nullptr;
    };
    QTRY_VERIFY(reopened());
    QCOMPARE(reopened()->text(), QStringLiteral("a lot"));
    QCOMPARE(grid->currentIndex(), amount);

    closeIt();
    QTRY_VERIFY(!window || !window->isVisible());
    QCOMPARE(messages_->shown.size(), 1);
    QVERIFY(windowtests::readRows(repairFile(), repairSource())[0][24] == before);
}

QTEST_MAIN(TestGridLeaving)
#include "test_grid_leaving.moc"
