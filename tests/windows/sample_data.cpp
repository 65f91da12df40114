// windows_sample_data DIR: makes the data files in DIR (torvale-db init) and writes a few visits
// and vehicle cards into them, for screenshots and for trying the record windows by hand.
#include "data_folder.h"
#include "storage/field_text.h"
#include "storage/record_layouts.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <cstdio>

namespace {

// The size is passed along because a string_view need not end in a zero byte.
QString str(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Scales to the ten-thousandths that Currency holds. The cast cuts off the fraction, so 0.5 is
// added first: a product that lands just under 84900 for 8.49 still becomes 84900. This rounding
// holds for zero and positive amounts only.
jet::Value money(double amount) {
    return jet::Currency{std::int64_t(amount * 10000 + 0.5)};
}

jet::Value day(int y, int m, int d) {
    return storage::fromDateTime(QDateTime(QDate(y, m, d), QTime(0, 0)));
}

// The visits in main are filled by position, so the order of these members must match the lists
// there. The pointers own nothing and point at string literals. Mileage is text, comma included.
struct Visit {
    jet::Value date;
    const char* ro;
    const char* shop;
    const char* first;
    const char* last;
    const char* miles;
    // Each pair is a description and its price. The position in the list picks the field number,
    // so a list must not be longer than the record has numbered fields for it.
    std::vector<std::pair<const char*, double>> tasks, parts;
    double environmental, tax;
};

// Turns one visit into named field values. The car and the shop's address are the same for all
// visits, while the parts, labor and grand totals are summed here, so they agree with the lines
// above them.
jet::FieldValues visitFields(const Visit& v) {
    jet::FieldValues f = {
        {"Date of service", v.date},
        {"Car name", std::string("Blue wagon")},
        {"Car year", std::string("2012")},
        {"Car make", std::string("Subaru")},
        {"Car model", std::string("Outback")},
        {"RO#", std::string(v.ro)},
        {"Shop", std::string(v.shop)},
        {"Shop contact first", std::string(v.first)},
        {"Shop contact last", std::string(v.last)},
        {"Shop address", std::string("1200 Harbor Road")},
        {"Shop city", std::string("Portland")},
        {"Shop state", std::string("ME")},
        {"Shop zip", std::string("04101")},
        {"Shop phone", std::string("207-555-0142")},
        {"Shop fax", std::string("207-555-0143")},
        {"Car miles", std::string(v.miles)},
    };
    double labor = 0, parts = 0;
    for (std::size_t k = 0; k < v.tasks.size(); ++k) {
        // Field numbers start at 1 while the index starts at 0: the first task goes to "Task1" and
        // its price to "$T1".
        f.emplace_back("Task" + std::to_string(k + 1), std::string(v.tasks[k].first));
        f.emplace_back("$T" + std::to_string(k + 1), money(v.tasks[k].second));
        labor += v.tasks[k].second;
    }
    for (std::size_t k = 0; k < v.parts.size(); ++k) {
        f.emplace_back("Part" + std::to_string(k + 1), std::string(v.parts[k].first));
        f.emplace_back("$P" + std::to_string(k + 1), money(v.parts[k].second));
        parts += v.parts[k].second;
    }
    f.emplace_back("Environmental total", money(v.environmental));
    f.emplace_back("Parts total", money(parts));
    f.emplace_back("Labor total", money(labor));
    f.emplace_back("Tax total", money(v.tax));
    // For the first visit: labor 39.95 + 20.00 = 59.95, parts 8.49 + 27.45 = 35.94, and with 3.50
    // and 2.39 the grand total is 101.78. The sums are kept as doubles and rounded once, in money.
    f.emplace_back("Grand total", money(v.environmental + parts + labor + v.tax));
    return f;
}

// All seven arguments have the same type, so two swapped ones still compile; check the order at
// the calls. Insurance, policy, fuel, cap and rotor are the same on each card.
jet::FieldValues card(const char* year, const char* make, const char* model, const char* vin,
                      const char* plate, const char* air, const char* plugs) {
    return {{"Year", std::string(year)},
            {"Make", std::string(make)},
            {"Model", std::string(model)},
            {"VIN", std::string(vin)},
            {"Plate", std::string(plate)},
            {"Insurance Co", std::string("Casco Mutual")},
            {"Policy", std::string("CM-448-21907")},
            {"Air", std::string(air)},
            {"Fuel", std::string("FF-2210")},
            {"Plugs", std::string(plugs)},
            {"Cap", std::string("DC-118")},
            {"Rotor", std::string("RT-0931")}};
}

} // namespace

// Exits with 2 for a wrong number of arguments, 1 when the data folder could not be made, and 0
// once the rows are written.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: windows_sample_data DIR\n", stderr);
        return 2;
    }
    // The argument comes in the system's local encoding. Made absolute, the path means the same
    // folder to the init tool, to the inserts and in the closing message.
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);
    // Must come before the inserts, which open the files that init makes.
    const QString why = windowtests::initDataFolder(dir);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "windows_sample_data: %s\n", qPrintable(why));
        return 1;
    }
    // Listed from oldest to newest, and addRows inserts them in this order.
    const Visit visits[] = {
        {day(2025, 3, 14),
         "41877",
         "Harbor Auto Care",
         "Dana",
         "Whitcomb",
         "96,410",
         {{"Oil and filter change", 39.95}, {"Rotate tires", 20.00}},
         {{"Oil filter", 8.49}, {"5 qt 5W-30", 27.45}},
         3.50,
         2.39},
        {day(2025, 6, 2),
         "42310",
         "Harbor Auto Care",
         "Dana",
         "Whitcomb",
         "99,870",
         {{"Front brake pads and rotors", 180.00},
          {"Brake fluid flush", 89.95},
          {"Inspection", 18.50}},
         {{"Brake pads, front", 64.99}, {"Rotors, front (2)", 119.98}, {"DOT 3 fluid", 12.49}},
         4.00,
         11.82},
        {day(2025, 9, 23),
         "7719",
         "Main Street Garage",
         "Luis",
         "Ferreira",
         "103,215",
         {{"Replace serpentine belt", 75.00}},
         {{"Serpentine belt", 41.20}},
         1.50,
         2.47},
        {day(2025, 12, 5),
         "44021",
         "Harbor Auto Care",
         "Dana",
         "Whitcomb",
         "106,902",
         {{"Oil and filter change", 39.95}, {"Replace wiper blades", 10.00}},
         {{"Oil filter", 8.49}, {"5 qt 5W-30", 27.45}, {"Wiper blades (2)", 31.98}},
         3.50,
         4.07},
    };
    QList<jet::FieldValues> rows;
    for (const Visit& v : visits)
        rows << visitFields(v);
    // The visits go over in one call, so the repair file is opened once for all of them.
    windowtests::addRows(QDir(dir).filePath(str(layout::RepairFile)), str(layout::RepairSource),
                         rows);
    windowtests::addRows(
        QDir(dir).filePath(str(layout::VehicleFile)), str(layout::VehicleSource),
        {card("2012", "Subaru", "Outback", "4S4BRBCC5C3201234", "7731 KX", "A-1563", "SP-4402"),
         card("2008", "Toyota", "Tacoma", "5TENX22N08Z512345", "2240 TM", "A-2210", "SP-1187")});
    // The counts are fixed text, not taken from the lists; change them together with the visits
    // and cards above.
    std::printf("wrote 4 visits and 2 vehicle cards in %s\n", qPrintable(dir));
    return 0;
}
