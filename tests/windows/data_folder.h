// Data folders for the record-window tests and benchmarks: the files `torvale-db init` makes, with
// visits and cards written into them by the engine, and the independent reader's view of a table.
#pragma once

#include "jet/database.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace windowtests {

// Runs `torvale-db init` on `dir`; an empty result means the three files are there, otherwise it
// says why not (for QSKIP).
QString initDataFolder(const QString& dir);

// Appends rows to the record source behind a window: "torvale.mdb" or "Vehicle Data.mdb";
// through files where given (a benchmark that need not wait for the disk), else the real calls.
void addRows(const QString& file, const QString& source, const QList<jet::FieldValues>& rows,
             jet::FileAccess* files = nullptr);

// The live rows of a record source as the engine reads them, in delivery order.
QList<std::vector<jet::Value>> readRows(const QString& file, const QString& source);

// A visit with every one of its 53 fields set; `n` makes the texts and amounts differ.
jet::FieldValues fullVisit(int n);
// A vehicle card with its twelve fields set.
jet::FieldValues fullCard(int n);

// The rows of a table as jet-oracle (mdbtools) prints them; empty with `why` set where it cannot.
QList<QJsonObject> oracleRows(const QString& file, const QString& table, QString* why);

// `torvale-db export FILE TABLE --json`: its output, or empty with `why` set.
QString exportTable(const QString& file, const QString& table, QString* why);

} // namespace windowtests
