// The independent readers print a date-time as "YYYY-MM-DDTHH:MM:SS"; the tests hold it against
// the stored number of days since 1899-12-30.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <optional>

namespace testsupport {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
inline long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// A reader's date-time as days since 1899-12-30, read linearly (time added to the day number,
// as both readers compute it); nullopt where it is no such text.
inline std::optional<double> readerDays(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^(-?\\d{4,})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)$"));
    auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const unsigned month = m.captured(2).toUInt(), day = m.captured(3).toUInt();
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const long long d =
        daysFromCivil(m.captured(1).toLongLong(), month, day) - daysFromCivil(1899, 12, 30);
    const double secs =
        m.captured(4).toInt() * 3600 + m.captured(5).toInt() * 60 + m.captured(6).toInt();
    return static_cast<double>(d) + secs / 86400.0;
}

} // namespace testsupport
