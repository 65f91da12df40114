// How torvale-db writes the engine's values as text: JSON lines and CSV in one normalised form.
#pragma once

#include "jet/database.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// Each writer appends to out, so that an export adds every value straight to its output buffer;
// the functions returning a string are the same text.

// A number as JavaScript prints it (shortest text that reads back to the same double).
void appendJsonNumber(std::string& out, double x);
std::string jsonNumber(double x);
// Days since 1899-12-30 as YYYY-MM-DDTHH:MM:SS, to the nearest second; the fraction of a
// negative value is still the time after midnight, as Jet reads it.
void appendDate(std::string& out, double days);
std::string dateText(double days);
void appendCurrency(std::string& out, jet::Currency c); // exact, four decimals: "-12.3400"
std::string currencyText(jet::Currency c);
void appendHex(std::string& out, const jet::Bytes& bytes);
std::string hexText(const jet::Bytes& bytes);
void appendJsonString(std::string& out, std::string_view utf8);
std::string jsonString(std::string_view utf8);

// A value as CSV and JSON show it, without quoting; null is empty.
void appendPlain(std::string& out, const jet::Value& v);
void appendPlain(std::string& out, const jet::FieldView& f);
std::string plainText(const jet::Value& v);
// Each column's name as a JSON string, made once for all the rows of an export.
std::vector<std::string> jsonNames(const std::vector<jet::Column>& columns);
// One row as a JSON object in column order; null fields are left out.
void appendJsonRow(std::string& out, const std::vector<std::string>& names,
                   const std::vector<jet::Value>& row);
void appendJsonRow(std::string& out, const std::vector<std::string>& names,
                   std::span<const jet::FieldView> row);
std::string jsonRow(const std::vector<jet::Column>& columns, const std::vector<jet::Value>& row);
// One CSV field, quoted where it needs it; a value as its CSV field.
void appendCsvField(std::string& out, std::string_view field);
void appendCsvValue(std::string& out, const jet::Value& v);
void appendCsvValue(std::string& out, const jet::FieldView& f);
// The same CSV text written at out, which has at least csvRoom(f) bytes: export writes each row
// so, into its output buffer, with no append per value. Returns where the text ends.
std::size_t csvRoom(const jet::FieldView& f);
char* writeCsvValue(char* out, const jet::FieldView& f);
// A row as one CSV line with its line end, at out, which has csvRoom(row) bytes; with a limit,
// null where the line might not fit before it (nothing to keep then).
std::size_t csvRoom(std::span<const jet::FieldView> row);
char* writeCsvLine(char* out, std::span<const jet::FieldView> row);
char* writeCsvLine(char* out, const char* limit, std::span<const jet::FieldView> row);
// One CSV line (no line end) of fields, quoted where they need it.
std::string csvLine(const std::vector<std::string>& fields);

const char* typeName(jet::ColumnType type);

} // namespace tool
