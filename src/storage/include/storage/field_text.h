// Field values as bound boxes show them, box texts read back by kind, and value helpers.
#pragma once

#include "jet/database.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace storage {

// What a bound box shows: text as stored; a date in the short date form, with the time of day
// only where it is not midnight; currency and numbers as plain locale numbers without symbol or
// grouping ("1234.5"); "True"/"False"; empty for a null or bytes.
QString textOf(const jet::Value& value, const QLocale& locale = QLocale());

// A box's text as a value for `column`: empty is null; a date through the lenient date reader;
// an amount as a locale number with or without currency symbol and grouping; text as typed.
// Throws jet::Error (3421 where the text is no value of that kind, 3163 where it is too long).
jet::Value valueFromText(const QString& text, const jet::Column& column,
                         const QLocale& locale = QLocale());

// A value read as a date and time: a date-time, or a text the lenient date reader takes.
std::optional<QDateTime> dateTimeOf(const jet::Value& value, const QLocale& locale = QLocale());
std::optional<QDate> dateOf(const jet::Value& value, const QLocale& locale = QLocale());
// A value read as money scaled by 10 000: currency, integers, doubles and numeric texts.
std::optional<std::int64_t> currencyOf(const jet::Value& value, const QLocale& locale = QLocale());

// Between the file's day numbers (days since 1899-12-30, the fraction the time of day counted
// from midnight whatever the sign) and calendar dates and times.
QDateTime toDateTime(jet::DateTime value);
jet::DateTime fromDateTime(const QDateTime& value);

} // namespace storage
