// The record windows and the values they show and store: amounts as each locale writes them,
// and stored texts longer than a box's typing limit.
#include "platform/display_format.h"
#include "record_window_test.h"
#include "storage/field_text.h"
#include "windows/frm_vehicles.h"

#include <QInputMethodEvent>

using namespace recordwindows;

namespace {

// Types into a box; keys the test library has no key for (a currency sign) are put in as an input
// method puts them.
void type(QLineEdit* box, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(box, QString(c));
        } else {
            QInputMethodEvent event;
            event.setCommitString(QString(c));
            QApplication::sendEvent(box, &event);
        }
    }
}

std::string field(const std::vector<jet::Value>& row, const std::vector<jet::Column>& columns,
                  std::string_view name) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            if (const auto* s = std::get_if<std::string>(&row[i]))
                return *s;
    return {};
}

// The record layout's fields as columns of a file made by another program: every text column
// as wide as a text column may be, so that stored values may pass the typing limits.
template <std::size_t N>
std::vector<jet::ColumnDef> wideColumns(const std::array<layout::FieldSpec, N>& fields) {
    std::vector<jet::ColumnDef> out;
    for (const layout::FieldSpec& f : fields) {
        const std::string name(f.name);
        if (f.kind == layout::FieldKind::Date)
            out.push_back({name, jet::ColumnType::DateTime, 0});
        else if (f.kind == layout::FieldKind::Amount)
            out.push_back({name, jet::ColumnType::Currency, 0});
        else if (f.typingLimit > 0)
            out.push_back({name, jet::ColumnType::Text, 255});
        else
            out.push_back({name, jet::ColumnType::Memo, 0});
    }
    return out;
}

} // namespace

class TestRecordValues : public recordwindows::RecordWindowTest {
    Q_OBJECT
private slots:
    void initTestCase() { makeDataFolder(); }
    void init() { startTest(); }
    void cleanup() { endTest(); }

    void amountsAsTheLocaleWritesThem_data();
    void amountsAsTheLocaleWritesThem();
    void longAmountShowsItsBeginning();
    void cardValuesPastTheLimitsStayWhole();
    void visitValuesPastTheLimitsStayWhole();
};

// What an amount typed into a task's amount box stores: a minus only where the locale writes
// one, "5,-" a whole amount where the comma is the decimal separator; any other sign is refused
// and nothing is stored.
void TestRecordValues::amountsAsTheLocaleWritesThem_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<qint64>("stored"); // scaled by 10 000

    struct Case {
        const char* locale;
        const char* typed;
        bool refused;
        qint64 stored;
    };
    const Case cases[] = {
        {"de_DE", "5,-", false, 50000},
        {"de_DE", "5,- \u20AC", false, 50000},
        {"de_DE", "5-", true, 0},
        {"de_DE", "5,00-", true, 0},
        {"de_DE", "5+", true, 0},
        {"de_DE", "-5", false, -50000},
        {"de_DE", "(5,00)", false, -50000},
        {"de_DE", "5 \u20AC", false, 50000},
        {"de_DE", "-5,00 \u20AC", false, -50000},
        {"de_DE", "1.234,56", false, 12345600},
        {"de_DE", "5.-", true, 0},
        {"en_US", "5-", true, 0},
        {"en_US", "5.-", false, 50000},
        {"en_US", "5,-", true, 0},
        {"en_US", "-5", false, -50000},
        {"en_US", "(5.00)", false, -50000},
        {"en_US", "($5.00)", false, -50000},
        {"en_US", "-$5.00", false, -50000},
        {"en_US", "$1,234.56", false, 12345600},
        {"en_US", "1.234,56", true, 0},
        {"en_GB", "5-", true, 0},
        {"en_GB", "5.-", false, 50000},
        {"en_GB", "-\u00A35.00", false, -50000},
        {"en_GB", "\u00A35", false, 50000},
        {"fr_FR", "5,-", false, 50000},
        {"fr_FR", "5-", true, 0},
        {"fr_FR", "-5", false, -50000},
        {"fr_FR", "5 \u20AC", false, 50000},
        {"fr_FR", "1 234,56", false, 12345600},
        {"fr_FR", "1.234,56", true, 0},
    };
    for (const Case& c : cases)
        QTest::addRow("%s %s", c.locale, c.typed)
            << QString::fromLatin1(c.locale) << QString::fromUtf8(c.typed) << c.refused << c.stored;
}

void TestRecordValues::amountsAsTheLocaleWritesThem() {
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(qint64, stored);
    QLocale::setDefault(QLocale(locale));
    frmInput* w = openLog({windowtests::fullVisit(1)});
    QVERIFY(w);
    const int column = data(w)->recordset().fieldIndex(QStringLiteral("$T1"));
    const jet::Value before = windowtests::readRows(repairFile(), repairSource())[0][column];

    QLineEdit* amount = box(w, QStringLiteral("Text17"));
    amount->selectAll();
    type(amount, typed);
    click(w, "cmdUpdate");

    const jet::Value after = windowtests::readRows(repairFile(), repairSource())[0][column];
    if (refused) {
        QCOMPARE(messages_->shown.size(), 1);
        const QString prompt = messages_->shown[0].prompt;
        QVERIFY2(prompt.startsWith(QStringLiteral("Data error event hit err:")) &&
                     prompt.contains(QStringLiteral("Data type conversion error")),
                 qPrintable(prompt));
        QVERIFY(after == before);
        QCOMPARE(amount->text(), typed);
    } else {
        QVERIFY2(messages_->shown.isEmpty(), qPrintable(messages_->prompts().join(u'\n')));
        QVERIFY2(after == jet::Value(jet::Currency{stored}),
                 qPrintable(storage::textOf(after, QLocale::c())));
    }
}

// A long amount in a narrow box shows its beginning: the sign, the symbol and the first digits.
void TestRecordValues::longAmountShowsItsBeginning() {
    jet::FieldValues visit = windowtests::fullVisit(1);
    for (auto& [name, value] : visit)
        if (name == "$T1" || name == "Grand total")
            value = jet::Currency{12345678900};
    frmInput* w = openLog({visit, windowtests::fullVisit(2)});
    QVERIFY(w);
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* name : {"Text17", "txtFields(21)", "txtFields(0)"}) {
            QLineEdit* b = box(w, QLatin1String(name));
            QVERIFY2(b->cursorPosition() == 0, name);
            QVERIFY2(!b->hasSelectedText(), name);
        }
        QCOMPARE(box(w, QStringLiteral("Text17"))->text(), platform::formatCurrency(12345678900));
        // Again after a move away and back.
        QTest::mouseClick(data(w)->nextButton(), Qt::LeftButton);
        QTest::mouseClick(data(w)->previousButton(), Qt::LeftButton);
    }
}

// A card from a file whose columns are wider than the boxes' limits: each value shows whole and
// is stored back as it was; a shortened value is stored; typing never passes the limit.
void TestRecordValues::cardValuesPastTheLimitsStayWhole() {
    QVERIFY(QFile::remove(vehicleFile()));
    const std::string year = "1999/2000";
    const std::string vin = "WVWZZZ1JZXW000001-FIRST-REGISTERED-1999-DE";
    const std::string plate = "M-AB 1234 H";
    {
        auto db = jet::Database::create(vehicleFile().toStdString());
        db->createTable(layout::VehicleSource, wideColumns(layout::VehicleRecord));
        db->openTable(layout::VehicleSource)
            .insert({{"Year", year}, {"VIN", vin}, {"Plate", plate}, {"Make", std::string("VW")}});
    }
    frmVehicles* w = open<frmVehicles>();
    QVERIFY(w);
    QLineEdit* yearBox = boundBox(w, QStringLiteral("Year"));
    QCOMPARE(yearBox->text(), str(year));
    QCOMPARE(boundBox(w, QStringLiteral("VIN"))->text(), str(vin));
    QCOMPARE(boundBox(w, QStringLiteral("Plate"))->text(), str(plate));

    // Another box edited: the long values go back byte for byte.
    QLineEdit* make = boundBox(w, QStringLiteral("Make"));
    make->selectAll();
    QTest::keyClicks(make, QStringLiteral("Volkswagen"));
    click(w, "cmdUpdate");
    QVERIFY2(messages_->shown.isEmpty(), qPrintable(messages_->prompts().join(u'\n')));
    auto rows = windowtests::readRows(vehicleFile(), vehicleSource());
    auto columns = data(w)->recordset().columns();
    QCOMPARE(field(rows[0], columns, "Year"), year);
    QCOMPARE(field(rows[0], columns, "VIN"), vin);
    QCOMPARE(field(rows[0], columns, "Plate"), plate);
    QCOMPARE(field(rows[0], columns, "Make"), std::string("Volkswagen"));
    QCOMPARE(yearBox->text(), str(year));

    // Shortened, it is stored shortened; typed again, it grows no longer than it is.
    yearBox->setFocus();
    yearBox->end(false);
    QTest::keyClick(yearBox, Qt::Key_Backspace);
    QCOMPARE(yearBox->text(), QStringLiteral("1999/200"));
    QTest::keyClicks(yearBox, QStringLiteral("0"));
    QCOMPARE(yearBox->text(), QStringLiteral("1999/200"));
    click(w, "cmdUpdate");
    rows = windowtests::readRows(vehicleFile(), vehicleSource());
    QCOMPARE(field(rows[0], columns, "Year"), std::string("1999/200"));

    // Typed anew, the limit holds.
    yearBox->selectAll();
    QTest::keyClicks(yearBox, QStringLiteral("200512"));
    QCOMPARE(yearBox->text(), QStringLiteral("2005"));
    QCOMPARE(yearBox->maxLength(), 4);
    click(w, "cmdUpdate");
    rows = windowtests::readRows(vehicleFile(), vehicleSource());
    QCOMPARE(field(rows[0], columns, "Year"), std::string("2005"));
    QVERIFY(messages_->shown.isEmpty());
}

// The same in the repair log, where the grid and the box show one field: the box shows what the
// grid shows, and a cell stored longer than the box's limit shows whole in the box too.
void TestRecordValues::visitValuesPastTheLimitsStayWhole() {
    QVERIFY(QFile::remove(repairFile()));
    const std::string ro = "RO-2024-000017/WORKSHOP-NORTH-BAY3"; // 34, past 25
    const std::string name = std::string(60, 'n');               // past 50
    {
        auto db = jet::Database::create(repairFile().toStdString());
        db->createTable(layout::RepairTable, wideColumns(layout::RepairRecord));
        std::vector<std::string> all;
        for (const layout::FieldSpec& f : layout::RepairRecord)
            all.emplace_back(f.name);
        db->createQuery(layout::RepairSource, layout::RepairTable, all, "Date of service");
        jet::FieldValues visit = windowtests::fullVisit(1);
        for (auto& [n, v] : visit) {
            if (n == "RO#")
                v = ro;
            if (n == "Car name")
                v = name;
        }
        db->openTable(layout::RepairTable).insert(visit);
    }
    frmInput* w = open<frmInput>();
    QVERIFY(w);
    QLineEdit* roBox = boundBox(w, QStringLiteral("RO#"));
    QCOMPARE(roBox->text(), str(ro));
    QCOMPARE(boundBox(w, QStringLiteral("Car name"))->text(), str(name));
    QCOMPARE(w->grid()->model()->index(0, 5).data().toString(), str(ro));

    QLineEdit* shop = boundBox(w, QStringLiteral("Shop"));
    shop->selectAll();
    QTest::keyClicks(shop, QStringLiteral("Bay 3"));
    click(w, "cmdUpdate");
    QVERIFY2(messages_->shown.isEmpty(), qPrintable(messages_->prompts().join(u'\n')));
    const auto columns = data(w)->recordset().columns();
    auto rows = windowtests::readRows(repairFile(), repairSource());
    QCOMPARE(field(rows[0], columns, "RO#"), ro);
    QCOMPARE(field(rows[0], columns, "Car name"), name);
    QCOMPARE(field(rows[0], columns, "Shop"), std::string("Bay 3"));

    // A cell stored longer still: the box shows it whole and takes no more typing.
    const QString longer = str(ro) + QStringLiteral("-REWORK");
    QVERIFY(w->grid()->model()->setData(w->grid()->model()->index(0, 5), longer, Qt::EditRole));
    QCOMPARE(roBox->text(), longer);
    roBox->setFocus();
    roBox->end(false);
    QTest::keyClicks(roBox, QStringLiteral("X"));
    QCOMPARE(roBox->text(), longer);
    rows = windowtests::readRows(repairFile(), repairSource());
    QCOMPARE(str(field(rows[0], columns, "RO#")), longer);

    // Shortened in the box, it is stored shortened, and the grid shows it so.
    QTest::keyClick(roBox, Qt::Key_Backspace);
    QTest::keyClicks(roBox, QStringLiteral("X"));
    QCOMPARE(roBox->text(), longer.chopped(1));
    click(w, "cmdUpdate");
    QVERIFY2(messages_->shown.isEmpty(), qPrintable(messages_->prompts().join(u'\n')));
    rows = windowtests::readRows(repairFile(), repairSource());
    QCOMPARE(str(field(rows[0], columns, "RO#")), longer.chopped(1));
    QCOMPARE(w->grid()->model()->index(0, 5).data().toString(), longer.chopped(1));
}

QTEST_MAIN(TestRecordValues)
#include "test_record_values.moc"
