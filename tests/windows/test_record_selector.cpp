// The grid's record selector: the mark stands at the current visit's row only, and the header is
// told of each row whose mark comes or goes, so that what it paints follows the data control.
#include "binding/data_control.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"
#include "data_folder.h"
#include "platform/open_windows.h"
#include "storage/record_layouts.h"
#include "window_driving.h"
#include "windows/frm_input.h"

#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

QList<int> markedRows(const QAbstractItemModel* model) {
    QList<int> rows;
    for (int r = 0; r < model->rowCount(); ++r)
        if (!model->headerData(r, Qt::Vertical, Qt::DisplayRole).toString().isEmpty())
            rows << r;
    return rows;
}

QSet<int> toldRows(const QSignalSpy& spy) {
    QSet<int> rows;
    for (const QList<QVariant>& args : spy)
        if (args[0].value<Qt::Orientation>() == Qt::Vertical)
            for (int r = args[1].toInt(); r <= args[2].toInt(); ++r)
                rows << r;
    return rows;
}

} // namespace

class TestRecordSelector : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void markFollowsTheCurrentVisit();

private:
    std::unique_ptr<testsupport::WorkingFolder> dir_;
};

void TestRecordSelector::init() {
    dir_ = std::make_unique<testsupport::WorkingFolder>();
    const QString why = windowtests::initDataFolder(dir_->path());
    if (!why.isEmpty())
        QFAIL(qPrintable(QStringLiteral("the data folder could not be made: ") + why));
    windowtests::addRows(QString::fromUtf8(layout::RepairFile.data()),
                         QString::fromUtf8(layout::RepairSource.data()),
                         {windowtests::fullVisit(1), windowtests::fullVisit(2),
                          windowtests::fullVisit(3), windowtests::fullVisit(4)});
}

void TestRecordSelector::cleanup() {
    windowtests::deleteTopLevelWindows();
    dir_.reset();
}

// Moves by the bar, by the grid and to a new record: each time the row left and the row reached
// are told of, and only the current row bears the mark.
void TestRecordSelector::markFollowsTheCurrentVisit() {
    testsupport::RecordingMessages messages;
    frmInput* w = platform::openWindow<frmInput>();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QAbstractItemModel* model = w->grid()->model();
    QCOMPARE(markedRows(model), QList<int>{0});
    QSignalSpy spy(model, &QAbstractItemModel::headerDataChanged);

    QTest::mouseClick(w->data()->nextButton(), Qt::LeftButton);
    QCOMPARE(markedRows(model), QList<int>{1});
    QVERIFY(toldRows(spy).contains(QSet<int>{0, 1}));

    spy.clear();
    QTableView* grid = w->grid();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(model->index(3, 0)).center());
    QCOMPARE(markedRows(model), QList<int>{3});
    QVERIFY(toldRows(spy).contains(QSet<int>{1, 3}));

    spy.clear();
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("cmdAdd")), Qt::LeftButton);
    QVERIFY(markedRows(model).isEmpty());
    QVERIFY(toldRows(spy).contains(3));
    QVERIFY(messages.shown.isEmpty());
}

QTEST_MAIN(TestRecordSelector)
#include "test_record_selector.moc"
