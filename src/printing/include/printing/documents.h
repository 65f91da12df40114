// The printed documents: the five service check lists and the repair record print-out.
#pragma once

#include <QString>
#include <functional>

namespace printing {

class PrintJob;

enum class CheckList { TiresAndFluid, OilChange, BrakeCheck, TuneUp, Transmission };

// The box text by its name ("txtFields(0)", "Text17", ...); it may throw.
using BoxText = std::function<QString(const QString& boxName)>;

// Each prints one document on `job` and throws on any failure (no message).
void printCheckList(PrintJob& job, CheckList list);
void printRepairRecord(PrintJob& job, const BoxText& box);

// The commands as the windows call them: print on the default printer, and on any failure stop
// and show "There was a problem printing to your printer.". Each first drops whatever an earlier
// failed command left in the printer's open document, so that it never reaches paper.
void checkListCommand(CheckList list);
void repairRecordCommand(const BoxText& box);

} // namespace printing
