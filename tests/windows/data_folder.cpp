// Makes and reads the data files of the record-window tests through the tool, the engine and the
// independent reader.
#include "data_folder.h"

#include "storage/field_text.h"
#include "storage/record_layouts.h"

#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>

namespace windowtests {

namespace {

// A value in the environment wins over the folder compiled in through the macro; a variable that
// is set but empty counts as unset.
QString binaryDir() {
    const QString dir = qEnvironmentVariable("TORVALE_BINARY_DIR");
    return dir.isEmpty() ? QStringLiteral(TORVALE_BINARY_DIR) : dir;
}

// Success and failure are told apart by `why`, not by the returned text: `why` is cleared on
// success and filled when the program does not start, crashes or exits with a code other than 0. A
// tool that prints nothing therefore still counts as a success, and callers must test `why` and
// not the output.
QString runTool(const QString& program, const QStringList& args, QString* why) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets a fixed time zone, so that its output does not depend on the zone of the
    // machine running the tests.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        *why = program + QStringLiteral(" does not start");
        return {};
    }
    p.waitForFinished(120000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = QStringLiteral("%1 %2 failed: %3")
                   .arg(program, args.join(u' '),
                        QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return {};
    }
    why->clear();
    return out;
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

} // namespace

QString initDataFolder(const QString& dir) {
    QString why;
    runTool(binaryDir() + QStringLiteral("/torvale-db"), {QStringLiteral("init"), dir}, &why);
    if (!why.isEmpty())
        return why;
    // A clean exit of the tool is not taken as proof: each of the three files must also exist, and
    // the first one missing is named in the result.
    for (std::string_view f : {layout::RepairFile, layout::VehicleFile, layout::ReminderFile})
        if (!QDir(dir).exists(QString::fromUtf8(f.data(), qsizetype(f.size()))))
            return QStringLiteral("torvale-db init made no %1").arg(QLatin1String(f));
    return {};
}

void addRows(const QString& file, const QString& source, const QList<jet::FieldValues>& rows,
             jet::FileAccess* files) {
    auto db = jet::Database::open(utf8(file), {.files = files});
    jet::Table table = db->openTable(utf8(source));
    for (const jet::FieldValues& row : rows)
        table.insert(row);
}

QList<std::vector<jet::Value>> readRows(const QString& file, const QString& source) {
    auto db = jet::Database::open(utf8(file), {false, true});
    jet::Table table = db->openTable(utf8(source));
    QList<std::vector<jet::Value>> rows;
    // The scan hands over each row by const reference, so append copies it into the list, which
    // outlives the table and the database. The callback returns true for each row, so it never
    // asks for an early end.
    table.scan([&](const jet::Bookmark&, const std::vector<jet::Value>& values) {
        rows.append(values);
        return true;
    });
    return rows;
}

jet::FieldValues fullVisit(int n) {
    jet::FieldValues v;
    // Amounts are counted in cents and multiplied by 100 for Jet currency, which has four decimal
    // places. Each Amount field is 2.50 above the one before: for n = 2 the first is 1274 cents,
    // stored as 127400 (12.74), and the second 1524 cents (15.24).
    std::int64_t cents = 1000 + 137 * n;
    for (const layout::FieldSpec& f : layout::RepairRecord) {
        const std::string name(f.name);
        switch (f.kind) {
        case layout::FieldKind::Date:
            // Every third day from 2024, starting again after about 6 800 years, so that a
            // log of any length keeps dates a Jet file can hold (up to 9999-12-31).
            v.emplace_back(name, storage::fromDateTime(QDateTime(
                                     QDate(2024, 1, 1).addDays(std::int64_t(n) * 3 % 2'500'000),
                                     QTime(0, 0))));
            break;
        case layout::FieldKind::Amount:
            v.emplace_back(name, jet::Currency{cents * 100});
            cents += 250;
            break;
        case layout::FieldKind::Text: {
            std::string text = name + " " + std::to_string(n);
            // The cut takes the end of the text, where the number stands: "Shop 12" under a limit
            // of 6 becomes "Shop 1". A limit of 0 means no cut.
            if (f.typingLimit > 0 && int(text.size()) > f.typingLimit)
                text.resize(std::size_t(f.typingLimit));
            v.emplace_back(name, text);
            break;
        }
        }
    }
    return v;
}

jet::FieldValues fullCard(int n) {
    jet::FieldValues v;
    // Each field is written as text, whatever its kind, and cut to its typing limit. Most get the
    // first three letters of their name and n; Year gets a plausible year instead, 1991 for n = 1.
    for (const layout::FieldSpec& f : layout::VehicleRecord) {
        std::string text = std::string(f.name).substr(0, 3) + std::to_string(n);
        if (f.name == "Year")
            text = std::to_string(1990 + n);
        v.emplace_back(std::string(f.name), text.substr(0, std::size_t(f.typingLimit)));
    }
    return v;
}

QList<QJsonObject> oracleRows(const QString& file, const QString& table, QString* why) {
    const QString shared = qEnvironmentVariable("TORVALE_SHARED");
    if (shared.isEmpty()) {
        *why =
            QStringLiteral("TORVALE_SHARED does not name the shared folder with tools/jet-oracle");
        return {};
    }
    const QString out = runTool(shared + QStringLiteral("/tools/jet-oracle"),
                                {QStringLiteral("mdbtools"), file, table}, why);
    // The tool prints one JSON object per line. After a failed run the text is empty, so the list
    // is empty too and `why` tells this from a table without rows. A line that does not parse as
    // an object still adds an empty object, which keeps the row count equal to the line count.
    QList<QJsonObject> rows;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        rows << QJsonDocument::fromJson(line.toUtf8()).object();
    return rows;
}

QString exportTable(const QString& file, const QString& table, QString* why) {
    return runTool(binaryDir() + QStringLiteral("/torvale-db"),
                   {QStringLiteral("export"), file, table, QStringLiteral("--json")}, why);
}

} // namespace windowtests
