// The named display formats and the lenient reading of text as a date, under regional settings.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

enum class DisplayFormat { ShortDate, MediumDate, Currency };

// The locale's short date pattern with any two-digit year widened to four digits.
QString shortDatePattern(const QLocale& locale = QLocale::system());

// "Short Date" / "Medium Date" of a date; an invalid date gives an empty text.
QString formatDate(const QDate& date, DisplayFormat format,
                   const QLocale& locale = QLocale::system());
// "Currency" of an exact amount (scaled by 10 000), two decimals, the locale's symbol and grouping;
// a negative amount's sign where that locale's monetary rules put it ("-5,00 €" in France).
QString formatCurrency(std::int64_t scaled, const QLocale& locale = QLocale::system());

// Today's date as text: "Short Date".
QString todayText();

// Text read as a date (and a time of day, where one is given). Empty or not a date: nullopt.
std::optional<QDateTime> parseDateTime(const QString& text,
                                       const QLocale& locale = QLocale::system());
inline std::optional<QDate> parseDate(const QString& text,
                                      const QLocale& locale = QLocale::system()) {
    auto dt = parseDateTime(text, locale);
    return dt ? std::optional<QDate>(dt->date()) : std::nullopt;
}

// Days from one date to another by calendar date; negative when `to` lies before `from`.
inline qint64 dayDifference(const QDate& from, const QDate& to) {
    return from.daysTo(to);
}

} // namespace platform
