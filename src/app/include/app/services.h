// The six tracked services, described once: the board's rows, its boxes and their fields, the
// days-until-due report's lines and the check lists all read this table.
#pragma once

#include "printing/documents.h"

#include <array>
#include <optional>
#include <string_view>

namespace app {

enum class ServiceKind { TireAndFluids, OilChange, BrakeCheck, TuneUp, Transmission, Inspection };

struct Service {
    ServiceKind kind;
    std::string_view name;                  // as a screen reader and the messages say it
    std::string_view reportLabel;           // the start of its line in the days-until-due report
    int box;                                // TextN of vehicle 1; vehicle v has box + 6 * (v - 1)
    std::array<std::string_view, 3> fields; // the Reminder fields of vehicles 1 to 3
    int top;                                // the board's row, in twips
    std::string_view label;                 // the row's caption label and its text
    std::string_view caption;
    int button;                                   // CommandN at the row's right end
    std::optional<printing::CheckList> checkList; // what that button prints
    std::string_view buttonName;                  // what a screen reader says for it
};

// In the board's row order, top to bottom.
inline constexpr std::array<Service, 6> kServices{{
    {ServiceKind::TireAndFluids,
     "Tire and fluids check",
     "Tire and fluids check due ",
     5,
     {"Tire", "Tire2", "Tire3"},
     360,
     "Label7",
     "1 month from last tire and fluids check:",
     4,
     printing::CheckList::TiresAndFluid,
     "Print the tires and fluid check list"},
    {ServiceKind::OilChange,
     "Oil change",
     "Oil change due ",
     1,
     {"Oil", "Oil2", "Oil3"},
     720,
     "Label3",
     "3 months from the date of the last oil change will be:",
     3,
     printing::CheckList::OilChange,
     "Print the oil change check list"},
    {ServiceKind::BrakeCheck,
     "Brake check",
     "Brake check due ",
     3,
     {"Brakes", "Brakes2", "Brakes3"},
     1080,
     "Label5",
     "6 months from the date of the last brake check will be:",
     5,
     printing::CheckList::BrakeCheck,
     "Print the brake check list"},
    {ServiceKind::TuneUp,
     "Tune up",
     " Tune up due ",
     2,
     {"Tune up", "Tune2", "Tune3"},
     1440,
     "Label4",
     "12 months from the date of the last tune up will be:",
     6,
     printing::CheckList::TuneUp,
     "Print the tune-up check list"},
    {ServiceKind::Transmission,
     "Transmission service",
     "Transmission service due ",
     4,
     {"Tranny", "Tranny2", "Tranny3"},
     1800,
     "Label6",
     "18 months from the last transmission service will be:",
     7,
     printing::CheckList::Transmission,
     "Print the transmission check list"},
    {ServiceKind::Inspection,
     "Safety or emissions inspection",
     "Safety or emissions inspection due ",
     6,
     {"Emission", "Emission2", "Emission3"},
     2160,
     "Label8",
     "Your safety or emissions inpection is due on:",
     8,
     std::nullopt,
     "Inspection: no check list to print"},
}};

// The vehicle (1 to 3) whose column holds TextN, and the service of its row.
constexpr int vehicleOfBox(int box) {
    return (box - 1) / 6 + 1;
}
constexpr const Service& serviceOfBox(int box) {
    for (const Service& s : kServices)
        if (s.box == (box - 1) % 6 + 1)
            return s;
    return kServices[0];
}

} // namespace app
