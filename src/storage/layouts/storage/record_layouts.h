// The three record layouts: each field's exact name, its kind and its typing limit, in order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace layout {

// Date comes first and so has the value zero: an entry missing at the end of a record array would
// silently become a Date field with an empty name.
enum class FieldKind { Date, Amount, Text };

// typingLimit 0: the box takes text of any length.
struct FieldSpec {
    // Points at a string literal, so it stays valid for the whole run. Field lookup matches names
    // exactly, so irregular ones must stay as they are: "Tune up" has a space, while "Tune2" and
    // "Tune3" do not.
    std::string_view name;
    FieldKind kind;
    // In the three records a limit above 0 occurs only on Text fields; the Date and Amount entries
    // have 0.
    int typingLimit;
};

// A bare file name: the folder has to come from the code that opens it.
inline constexpr std::string_view ReminderFile = "vmr.mdb";
inline constexpr std::string_view ReminderSource = "Reminder";

// Board row order (tire and fluids, oil, brakes, tune up, transmission, inspection),
// vehicle 1 to 3 within each row.
inline constexpr std::array<FieldSpec, 18> ReminderRecord{{
    {"Tire", FieldKind::Date, 0},
    {"Tire2", FieldKind::Date, 0},
    {"Tire3", FieldKind::Date, 0},
    {"Oil", FieldKind::Date, 0},
    {"Oil2", FieldKind::Date, 0},
    {"Oil3", FieldKind::Date, 0},
    {"Brakes", FieldKind::Date, 0},
    {"Brakes2", FieldKind::Date, 0},
    {"Brakes3", FieldKind::Date, 0},
    {"Tune up", FieldKind::Date, 0},
    {"Tune2", FieldKind::Date, 0},
    {"Tune3", FieldKind::Date, 0},
    {"Tranny", FieldKind::Date, 0},
    {"Tranny2", FieldKind::Date, 0},
    {"Tranny3", FieldKind::Date, 0},
    {"Emission", FieldKind::Date, 0},
    {"Emission2", FieldKind::Date, 0},
    {"Emission3", FieldKind::Date, 0},
}};

inline constexpr std::string_view RepairFile = "torvale.mdb";
// A stored query, not a table: a RecordSet opened on it keeps the rows in the order the query
// delivers them.
inline constexpr std::string_view RepairSource = "ByDate";
// The table behind the ByDate query.
inline constexpr std::string_view RepairTable = "Visits";

// By index: 0 is the date, 1 to 15 the car and shop texts, 16 to 23 the tasks, 24 to 31 the $T
// amounts, 32 to 39 the parts, 40 to 47 the $P amounts, 48 to 52 the totals. Equal digits sit
// eight apart, as Task3 at 18 and $T3 at 26. An inserted field shifts the indexes after it, and
// the array size must grow with it or the code does not compile.
inline constexpr std::array<FieldSpec, 53> RepairRecord{{
    {"Date of service", FieldKind::Date, 0},
    {"Car name", FieldKind::Text, 50},
    {"Car year", FieldKind::Text, 50},
    {"Car make", FieldKind::Text, 50},
    {"Car model", FieldKind::Text, 50},
    {"RO#", FieldKind::Text, 25},
    {"Shop", FieldKind::Text, 50},
    {"Shop contact first", FieldKind::Text, 50},
    {"Shop contact last", FieldKind::Text, 50},
    {"Shop address", FieldKind::Text, 50},
    {"Shop city", FieldKind::Text, 50},
    {"Shop state", FieldKind::Text, 50},
    {"Shop zip", FieldKind::Text, 50},
    {"Shop phone", FieldKind::Text, 50},
    {"Shop fax", FieldKind::Text, 50},
    {"Car miles", FieldKind::Text, 50},
    {"Task1", FieldKind::Text, 0},
    {"Task2", FieldKind::Text, 0},
    {"Task3", FieldKind::Text, 0},
    {"Task4", FieldKind::Text, 0},
    {"Task5", FieldKind::Text, 0},
    {"Task6", FieldKind::Text, 0},
    {"Task7", FieldKind::Text, 0},
    {"Task8", FieldKind::Text, 0},
    {"$T1", FieldKind::Amount, 0},
    {"$T2", FieldKind::Amount, 0},
    {"$T3", FieldKind::Amount, 0},
    {"$T4", FieldKind::Amount, 0},
    {"$T5", FieldKind::Amount, 0},
    {"$T6", FieldKind::Amount, 0},
    {"$T7", FieldKind::Amount, 0},
    {"$T8", FieldKind::Amount, 0},
    {"Part1", FieldKind::Text, 0},
    {"Part2", FieldKind::Text, 0},
    {"Part3", FieldKind::Text, 0},
    {"Part4", FieldKind::Text, 0},
    {"Part5", FieldKind::Text, 0},
    {"Part6", FieldKind::Text, 0},
    {"Part7", FieldKind::Text, 0},
    {"Part8", FieldKind::Text, 0},
    {"$P1", FieldKind::Amount, 0},
    {"$P2", FieldKind::Amount, 0},
    {"$P3", FieldKind::Amount, 0},
    {"$P4", FieldKind::Amount, 0},
    {"$P5", FieldKind::Amount, 0},
    {"$P6", FieldKind::Amount, 0},
    {"$P7", FieldKind::Amount, 0},
    {"$P8", FieldKind::Amount, 0},
    {"Environmental total", FieldKind::Amount, 0},
    {"Parts total", FieldKind::Amount, 0},
    {"Labor total", FieldKind::Amount, 0},
    {"Tax total", FieldKind::Amount, 0},
    {"Grand total", FieldKind::Amount, 0},
}};

inline constexpr std::string_view VehicleFile = "Vehicle Data.mdb";
inline constexpr std::string_view VehicleSource = "Vehicles";

// Each field is Text, Year included, so a year is handled as typed characters, up to 4 of them,
// and not as a number.
inline constexpr std::array<FieldSpec, 12> VehicleRecord{{
    {"Year", FieldKind::Text, 4},
    {"Make", FieldKind::Text, 25},
    {"Model", FieldKind::Text, 25},
    {"VIN", FieldKind::Text, 35},
    {"Plate", FieldKind::Text, 10},
    {"Insurance Co", FieldKind::Text, 25},
    {"Policy", FieldKind::Text, 35},
    {"Air", FieldKind::Text, 15},
    {"Fuel", FieldKind::Text, 15},
    {"Plugs", FieldKind::Text, 15},
    {"Cap", FieldKind::Text, 15},
    {"Rotor", FieldKind::Text, 15},
}};

} // namespace layout
