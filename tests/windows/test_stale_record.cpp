// The repair log over a record another program changed or deleted after the window showed it:
// no way of leaving the record stores the typing over that change, the formats stay, a deleted
// record's typing can be stored anew or dropped, and a grid cell's stale typing goes.
#include "app/form1.h"
#include "platform/display_format.h"
#include "record_window_test.h"
#include "storage/field_text.h"

#include <QHeaderView>
#include <QPointer>

using namespace recordwindows;

namespace {

// The other program: its own handle on the file, storing into or deleting the visit at `row`.
void theyStore(const QString& file, const QString& source, int row, const jet::FieldValues& v) {
    auto db = jet::Database::open(file.toStdString());
    jet::Table t = db->openTable(source.toStdString());
    t.update(t.bookmarks().at(std::size_t(row)), v);
}

void theyDelete(const QString& file, const QString& source, int row) {
    auto db = jet::Database::open(file.toStdString());
    jet::Table t = db->openTable(source.toStdString());
    t.remove(t.bookmarks().at(std::size_t(row)));
}

QString textIn(const std::vector<jet::Value>& row, const QString& file, const QString& source,
               const char* field) {
    auto db = jet::Database::open(file.toStdString(), {false, true});
    const int i = db->openTable(source.toStdString()).columnIndex(field);
    return i < 0 ? QStringLiteral("no field") : storage::textOf(row.at(std::size_t(i)));
}

int columnOf(QTableView* grid, const QString& field) {
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->model()->headerData(c, Qt::Horizontal).toString() == field)
            return c;
    return -1;
}

} // namespace

class TestStaleRecord : public RecordWindowTest {
    Q_OBJECT
private slots:
    void initTestCase() { makeDataFolder(); }
    void init() {
        startTest();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanup() { endTest(); }

    void leavingNeverStoresOverTheirChange_data();
    void leavingNeverStoresOverTheirChange();
    void formatsSurviveTheMessage_data();
    void formatsSurviveTheMessage();
    void aRecordTheyDeleted_data();
    void aRecordTheyDeleted();
    void aStaleCellsTypingGoes();
    void theBoardAfterTheirStore_data();
    void theBoardAfterTheirStore();

private:
    // Tries to leave the current record for the next one as `how` says.
    void leave(frmInput* w, const QString& how);
    QString shopOf(int row) const {
        const auto rows = windowtests::readRows(repairFile(), repairSource());
        return row < rows.size() ? textIn(rows[row], repairFile(), repairSource(), "Shop")
                                 : QStringLiteral("no record");
    }
    QString prompt(int i) const { return messages_->shown.value(i).prompt; }
};

void TestStaleRecord::leave(frmInput* w, const QString& how) {
    QTableView* grid = w->grid();
    if (how == QLatin1String("PgDown")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    } else if (how == QLatin1String("Next")) {
        QTest::mouseClick(data(w)->nextButton(), Qt::LeftButton);
    } else if (how == QLatin1String("Add")) {
        click(w, "cmdAdd");
    } else if (how == QLatin1String("grid row")) {
        const QModelIndex cell = grid->model()->index(1, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    } else {
        QHeaderView* selectors = grid->verticalHeader();
        const QPoint at(selectors->width() / 2,
                        selectors->sectionViewportPosition(1) + selectors->sectionSize(1) / 2);
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, {}, at);
    }
    QCoreApplication::processEvents();
}

void TestStaleRecord::leavingNeverStoresOverTheirChange_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("then"); // what the user chooses after the messages
    for (const char* how : {"PgDown", "Next", "grid row", "selector", "Add"})
        for (const char* then : {"Update again", "Refresh", "Close"})
            QTest::addRow("%s, then %s", how, then) << QString(how) << QString(then);
}

// Their change came after the window showed visit 1; ours typed over the same record. Each way of
// leaving it says so and stays, as often as it is tried; only Update again stores over theirs.
void TestStaleRecord::leavingNeverStoresOverTheirChange() {
    QFETCH(QString, how);
    QFETCH(QString, then);
    QPointer<frmInput> w = openLog({windowtests::fullVisit(1), windowtests::fullVisit(2)});
    QVERIFY(w);
    QLineEdit* shop = boundBox(w, QStringLiteral("Shop"));
    QLineEdit* ro = boundBox(w, QStringLiteral("RO#"));
    theyStore(repairFile(), repairSource(), 0,
              {{"Shop", std::string("ShopB10")}, {"RO#", std::string("RO-B")}});
    windowtests::retype(shop, QStringLiteral("ShopA10"));

    for (int attempt = 1; attempt <= 2; ++attempt) {
        leave(w, how);
        QTRY_COMPARE(messages_->shown.size(), attempt);
        QVERIFY2(prompt(attempt - 1).contains(QLatin1String("changed by another program")) &&
                     prompt(attempt - 1).contains(QLatin1String("Update again stores the typing")),
                 qPrintable(prompt(attempt - 1)));
        QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));
        QCOMPARE(w->grid()->currentIndex().row(), 0);
        QCOMPARE(shop->text(), QStringLiteral("ShopA10"));
        QCOMPARE(ro->text(), QStringLiteral("RO-B")); // their change beside our typing
        QCOMPARE(shopOf(0), QStringLiteral("ShopB10"));
    }

    if (then == QLatin1String("Update again")) {
        click(w, "cmdUpdate");
        QCOMPARE(shopOf(0), QStringLiteral("ShopA10"));
        QCOMPARE(ro->text(), QStringLiteral("RO-B"));
        QCOMPARE(textIn(windowtests::readRows(repairFile(), repairSource())[0], repairFile(),
                        repairSource(), "RO#"),
                 QStringLiteral("RO-B"));
        // Stored: leaving works again, with nothing more to say.
        leave(w, how);
        QTRY_VERIFY(data(w)->caption() != QStringLiteral("Record: 1"));
    } else if (then == QLatin1String("Refresh")) {
        click(w, "cmdRefresh");
        QCOMPARE(shop->text(), QStringLiteral("ShopB10"));
        leave(w, how);
        QTRY_VERIFY(data(w)->caption() != QStringLiteral("Record: 1"));
        QCOMPARE(shopOf(0), QStringLiteral("ShopB10"));
    } else {
        click(w, "cmdClose");
        QTRY_VERIFY(!w || !w->isVisible());
        QCOMPARE(shopOf(0), QStringLiteral("ShopB10"));
    }
    QCOMPARE(messages_->shown.size(), 2);
}

void TestStaleRecord::formatsSurviveTheMessage_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Update") << QStringLiteral("Update");
    QTest::newRow("PgDown") << QStringLiteral("PgDown");
    QTest::newRow("a grid cell") << QStringLiteral("cell");
}

// Their change is shown in the boxes as a move would show it: amounts and the date in their
// formats, not as raw values; the print-out is made from those boxes.
void TestStaleRecord::formatsSurviveTheMessage() {
    QFETCH(QString, how);
    QPointer<frmInput> w = openLog({windowtests::fullVisit(1), windowtests::fullVisit(2)});
    QVERIFY(w);
    QLineEdit* amount = boundBox(w, QStringLiteral("$T1"));
    QLineEdit* date = boundBox(w, QStringLiteral("Date of service"));
    QLineEdit* total = boundBox(w, QStringLiteral("Grand total"));
    const QString totalShown = total->text();
    theyStore(repairFile(), repairSource(), 0,
              {{"$T1", jet::Currency{-125000}},
               {"Date of service", storage::fromDateTime(QDateTime(QDate(2024, 1, 2), {}))}});
    if (how == QLatin1String("cell")) {
        const int shopColumn = columnOf(w->grid(), QStringLiteral("Shop"));
        QVERIFY(shopColumn >= 0);
        QVERIFY(typeIntoCell(w->grid(), w->grid()->model()->index(0, shopColumn),
                             QStringLiteral("Cell typing")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else {
        windowtests::retype(boundBox(w, QStringLiteral("Shop")), QStringLiteral("Mine"));
        if (how == QLatin1String("Update"))
            click(w, "cmdUpdate");
        else
            leave(w, how);
    }
    QTRY_COMPARE(messages_->shown.size(), 1);
    QCOMPARE(amount->text(), QStringLiteral("($12.50)"));
    QCOMPARE(date->text(), QStringLiteral("02-Jan-2024"));
    QCOMPARE(total->text(), totalShown);
    QVERIFY(total->text().startsWith(u'$'));
    if (how == QLatin1String("cell"))
        return;
    // Stored over theirs knowingly: shown again, formatted as ever.
    QCOMPARE(boundBox(w, QStringLiteral("Shop"))->text(), QStringLiteral("Mine"));
    click(w, "cmdUpdate");
    QCOMPARE(shopOf(0), QStringLiteral("Mine"));
    QCOMPARE(amount->text(), QStringLiteral("($12.50)"));
    QCOMPARE(date->text(), QStringLiteral("02-Jan-2024"));
    QCOMPARE(messages_->shown.size(), 1);
}

void TestStaleRecord::aRecordTheyDeleted_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("Update again stores it as a new record") << QStringLiteral("Update again");
    QTest::newRow("Refresh drops the typing") << QStringLiteral("Refresh");
    QTest::newRow("Delete takes it out of the window") << QStringLiteral("Delete");
}

// The message says the record is gone and what can be done; each choice does what it says.
void TestStaleRecord::aRecordTheyDeleted() {
    QFETCH(QString, then);
    QPointer<frmInput> w = openLog({windowtests::fullVisit(1), windowtests::fullVisit(2)});
    QVERIFY(w);
    QLineEdit* shop = boundBox(w, QStringLiteral("Shop"));
    QLineEdit* amount = boundBox(w, QStringLiteral("$T1"));
    const QString amountShown = amount->text();
    const QString ro = boundBox(w, QStringLiteral("RO#"))->text();
    theyDelete(repairFile(), repairSource(), 0);
    windowtests::retype(shop, QStringLiteral("Mine"));
    click(w, "cmdUpdate");
    QCOMPARE(messages_->shown.size(), 1);
    QVERIFY2(prompt(0).contains(QLatin1String("deleted by another program")) &&
                 prompt(0).contains(QLatin1String("Update again stores the record as this window "
                                                  "shows it, typing included, as a new record")) &&
                 !prompt(0).contains(QLatin1String("over that change")),
             qPrintable(prompt(0)));
    QCOMPARE(shop->text(), QStringLiteral("Mine"));
    QCOMPARE(amount->text(), amountShown);
    // Leaving stays refused while it stands, as for a change.
    leave(w, QStringLiteral("Next"));
    QCOMPARE(messages_->shown.size(), 2);
    QVERIFY(prompt(1).contains(QLatin1String("deleted by another program")));
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));

    if (then == QLatin1String("Update again")) {
        click(w, "cmdUpdate");
        QCOMPARE(messages_->shown.size(), 2);
        const auto rows = windowtests::readRows(repairFile(), repairSource());
        QCOMPARE(rows.size(), 2);
        // Visit 2, and the record as it was shown with our typing (first by its date); the
        // window lists it last, as a record added; the file still checks sound.
        QCOMPARE(shopOf(0), QStringLiteral("Mine"));
        QCOMPARE(shopOf(1), QStringLiteral("Shop 2"));
        QCOMPARE(textIn(rows[0], repairFile(), repairSource(), "RO#"), ro);
        QCOMPARE(data(w)->caption(), QStringLiteral("Record: 2"));
        QCOMPARE(w->grid()->model()->rowCount(), 2);
        QCOMPARE(w->grid()->currentIndex().row(), 1);
        QCOMPARE(shop->text(), QStringLiteral("Mine"));
        QCOMPARE(amount->text(), amountShown);
        QVERIFY(jet::Database::open(repairFile().toStdString(), {false, true})->check().sound());
    } else if (then == QLatin1String("Delete")) {
        // Told already that it is gone: Delete only takes it out of the window.
        click(w, "cmdDelete");
        QCOMPARE(messages_->shown.size(), 2);
        QCOMPARE(windowtests::readRows(repairFile(), repairSource()).size(), 1);
        QCOMPARE(w->grid()->model()->rowCount(), 1);
        QCOMPARE(shop->text(), QStringLiteral("Shop 2"));
        QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));
    } else {
        click(w, "cmdRefresh");
        QCOMPARE(messages_->shown.size(), 2);
        QCOMPARE(windowtests::readRows(repairFile(), repairSource()).size(), 1);
        QCOMPARE(shop->text(), QStringLiteral("Shop 2"));
        QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));
    }
    const int told = int(messages_->shown.size());
    click(w, "cmdClose");
    QTRY_VERIFY(!w || !w->isVisible());
    QCOMPARE(messages_->shown.size(), told);
}

// A cell typed into after their change is refused; its typing goes (it is not offered again nor
// stored by a later move or close), and the grid and the boxes both show the record as stored.
void TestStaleRecord::aStaleCellsTypingGoes() {
    QPointer<frmInput> w = openLog({windowtests::fullVisit(1), windowtests::fullVisit(2)});
    QVERIFY(w);
    QTableView* grid = w->grid();
    const int shopColumn = columnOf(grid, QStringLiteral("Shop"));
    QVERIFY(shopColumn >= 0);
    theyStore(repairFile(), repairSource(), 0, {{"Shop", std::string("ShopB")}});
    QVERIFY(typeIntoCell(grid, grid->model()->index(0, shopColumn), QStringLiteral("Cell typing")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(messages_->shown.size(), 1);
    QVERIFY2(prompt(0).contains(QLatin1String("changed by another program")),
             qPrintable(prompt(0)));
    QTest::qWait(50);
    QCOMPARE(grid->model()->index(0, shopColumn).data().toString(), QStringLiteral("ShopB"));
    QCOMPARE(boundBox(w, QStringLiteral("Shop"))->text(), QStringLiteral("ShopB"));
    auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(!focused || focused->parent() != grid->viewport());

    leave(w, QStringLiteral("Next"));
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 2"));
    click(w, "cmdClose");
    QTRY_VERIFY(!w || !w->isVisible());
    QCOMPARE(messages_->shown.size(), 1);
    QCOMPARE(shopOf(0), QStringLiteral("ShopB"));
}

void TestStaleRecord::theBoardAfterTheirStore_data() {
    QTest::addColumn<bool>("deleted"); // their store deleted the board's record
    QTest::newRow("their dates") << false;
    QTest::newRow("the record deleted") << true;
}

// The board has one record and no moves: Update says what happened, shows their dates in the
// board's own formats, and Update again stores the typing over them or as the board anew.
void TestStaleRecord::theBoardAfterTheirStore() {
    QFETCH(bool, deleted);
    const QString file = str(layout::ReminderFile), source = str(layout::ReminderSource);
    auto* board = new Form1;
    board->setAttribute(Qt::WA_DeleteOnClose);
    board->show();
    QVERIFY(QTest::qWaitForWindowExposed(board));
    QLineEdit* oil = boundBox(board, QStringLiteral("Oil"));
    QLineEdit* tire = boundBox(board, QStringLiteral("Tire"));
    const QDate theirOil(2031, 2, 3);
    if (deleted)
        theyDelete(file, source, 0);
    else
        theyStore(file, source, 0,
                  {{"Oil", storage::fromDateTime(QDateTime(theirOil, QTime(0, 0)))}});
    windowtests::retype(tire, QStringLiteral("4/5/2032"));
    click(board, "Command1");
    QCOMPARE(messages_->shown.size(), 1);
    QVERIFY2(prompt(0).contains(deleted ? QLatin1String("deleted by another program")
                                        : QLatin1String("changed by another program")) &&
                 prompt(0).contains(deleted ? QLatin1String("as a new record")
                                            : QLatin1String("over that change")),
             qPrintable(prompt(0)));
    QCOMPARE(tire->text(), QStringLiteral("4/5/2032"));
    if (!deleted)
        QCOMPARE(oil->text(), platform::formatDate(theirOil, platform::DisplayFormat::ShortDate));

    click(board, "Command1");
    QCOMPARE(messages_->shown.size(), 1);
    const auto rows = windowtests::readRows(file, source);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(textIn(rows[0], file, source, "Tire"),
             storage::textOf(storage::fromDateTime(QDateTime(QDate(2032, 4, 5), QTime(0, 0)))));
    // Their date stays where ours went over it; the board stored anew has the dates it showed.
    const int oilAt = jet::Database::open(file.toStdString(), {false, true})
                          ->openTable(source.toStdString())
                          .columnIndex("Oil");
    QCOMPARE(storage::dateOf(rows[0].at(std::size_t(oilAt))) == theirOil, !deleted);
}

int main(int argc, char** argv) {
    // Amounts and dates as a user in the United States sees them: "($12.50)", "02-Jan-2024".
    qputenv("LC_ALL", "en_US.UTF-8");
    QApplication app(argc, argv);
    TestStaleRecord test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_stale_record.moc"
