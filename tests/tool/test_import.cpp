// torvale-db import from the outside: export and import give back the same rows, a spreadsheet's
// CSV reads as typed, and every refusal names its line and stores nothing.
#include "common/jet_user.h"

#ifndef Q_MOC_RUN
#include "jet/database.h"
#include "lock_file.h"
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

Q_DECLARE_METATYPE(std::vector<jet::Value>)

namespace {

using jet::ColumnType;
using jet::Value;
using Row = std::vector<Value>;

// A code of -1 stands for a process that did not exit normally, so it matches none of the exit
// codes 0, 1 and 2 that the tests expect.
struct Run {
    int code = -1;
    QByteArray out, err;
};

// The environment variable wins over the directory compiled in, so one test binary can be pointed
// at a tool in another build directory. Both name the directory, not the tool itself.
QString toolPath() {
    return qEnvironmentVariable("TORVALE_BINARY_DIR", TORVALE_BINARY_DIR) + "/torvale-db";
}

// The tool under a locale (LANG) of the user's, fed `input` on standard input.
Run tool(const QStringList& args, const QString& lang = "C", const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG for every category and the other three override it for their own, so
    // one of them left over from the caller's shell would make the tool run under another locale
    // than the test asked for.
    env.remove("LC_ALL");
    env.remove("LC_NUMERIC");
    env.remove("LC_TIME");
    env.remove("LC_MONETARY");
    env.insert("LANG", lang);
    p.setProcessEnvironment(env);
    p.start(toolPath(), args);
    p.write(input);
    // Closing the channel is what gives the tool its end of file. Without it an import from
    // standard input would go on waiting for more rows; with no input given, the tool sees an
    // empty stream.
    p.closeWriteChannel();
    // No event loop runs here, so it is this wait that feeds the buffered input to the tool and
    // collects its output. The limit of 300000 ms is five minutes.
    if (!p.waitForFinished(300000))
        p.kill();
    // exitCode() means something only after a normal exit, so the status is asked first and a
    // crash becomes -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A table with a column of every kind that a table of this program can be made with.
const std::vector<jet::ColumnDef> kinds{
    {"yes", ColumnType::Boolean, 0},    {"byte", ColumnType::Byte, 0},
    {"int", ColumnType::Integer, 0},    {"long", ColumnType::Long, 0},
    {"money", ColumnType::Currency, 0}, {"single", ColumnType::Single, 0},
    {"double", ColumnType::Double, 0},  {"when", ColumnType::DateTime, 0},
    {"bin", ColumnType::Binary, 0},     {"text", ColumnType::Text, 40},
    {"ole", ColumnType::OLE, 0},        {"memo", ColumnType::Memo, 0},
};

// The database handle is local and ends with the function, so the caller gets a path that this
// process no longer uses and the tool can open the file itself.
QString makeKinds(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    auto db = jet::Database::create(path.toStdString());
    db->createTable("Kinds", kinds);
    return path;
}

// Reads through the engine and not through the tool's export, so that import is not judged by
// export alone. The name may be a stored query as well as a table: the tests pass both "Kinds" and
// "ByDate".
std::vector<Row> rowsOf(const QString& path, const char* table) {
    auto db = jet::Database::open(path.toStdString(), {false, true});
    auto t = db->openTable(table);
    std::vector<Row> out;
    t.scan([&](const jet::Bookmark&, const Row& row) {
        out.push_back(row);
        return true;
    });
    return out;
}

// Rows that reach each kind's edges and what CSV and JSON must quote or escape.
std::vector<Row> edgeRows() {
    // 1.1f widened to a double is exactly a value that a Single holds, about 1.10000002. The
    // double 1.1 is not, and would come back changed from a Single field.
    const double single = double(1.1f);
    // 900 lines of about 23 bytes make some 20 kB, and each line holds a comma, quotes, a
    // semicolon, a letter outside ASCII and a line break, so the text needs quoting or escaping
    // throughout.
    std::string memo;
    for (int i = 0; i < 900; ++i)
        memo += "line " + std::to_string(i) + ", \"quoted\"; ж\n";
    // The values stand in the order of `kinds`. The dates count days from 1899-12-30: 45356.5 is
    // noon on 2024-03-05, -1.25 is six in the morning of 1899-12-29 (the fraction counts forward
    // within the day even when the number is negative), and the last is 9999-12-31 23:59:59.
    return {
        {true, std::int64_t{255}, std::int64_t{-32768}, std::int64_t{INT32_MIN},
         jet::Currency{std::numeric_limits<std::int64_t>::min()}, single, 0.1,
         jet::DateTime{45356.5}, jet::Bytes{0x00, 0xff, 0x10}, std::string("a,b \"c\"\r\nd ;"),
         jet::Bytes(3000, 0xab), memo},
        {false, std::int64_t{0}, std::int64_t{32767}, std::int64_t{INT32_MAX},
         jet::Currency{std::numeric_limits<std::int64_t>::max()}, double(-3.4e38f), 1e21,
         jet::DateTime{-1.25}, jet::Bytes{}, std::string("  blanks kept  "), Value{},
         std::string("é€😀")},
        {false, Value{}, Value{}, std::int64_t{-1}, jet::Currency{-1}, Value{}, -1.5e-7,
         jet::DateTime{2958465.0 + 86399.0 / 86400.0}, Value{}, std::string("ab"), Value{},
         std::string("")},
    };
}

// Values go to fields by position, so a row may not be longer than `kinds`. A null is left out of
// the field list instead of being passed as a value, and all rows go to the engine in one call.
void insertRows(const QString& path, const std::vector<Row>& rows) {
    auto db = jet::Database::open(path.toStdString());
    auto t = db->openTable("Kinds");
    std::vector<jet::FieldValues> batch;
    for (const Row& row : rows) {
        jet::FieldValues values;
        for (std::size_t i = 0; i < row.size(); ++i)
            if (!jet::isNull(row[i]))
                values.emplace_back(kinds[i].name, row[i]);
        batch.push_back(values);
    }
    t.insertAll(batch);
}

} // namespace

// Each test runs the real tool as a process of its own and judges it by exit code, output and the
// file left behind. A function ending in _data supplies the rows for the test of the same name,
// and each test that needs a file makes it in its own temporary directory, so no test depends on
// what another stored.
class ImportTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this first and skips the tests when it fails, so a tool that was not built shows
    // as one clear failure and not as one for every row.
    void initTestCase() {
        QVERIFY2(QFileInfo(toolPath()).isExecutable(), qPrintable(toolPath() + " was not built"));
    }

    // Export, then import into an empty file, gives back every row value for value, whatever
    // the user's locale; CSV alone cannot tell an empty text from none.
    void roundTrip_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("lang");
        QTest::newRow("csv") << "--csv"
                             << "C";
        QTest::newRow("json") << "--json"
                              << "C";
        // German writes the decimal mark as ',' and may separate CSV fields with ';', so a number
        // or separator written by one rule and read by another would show up here.
        QTest::newRow("csv, German locale") << "--csv"
                                            << "de_DE.UTF-8";
        QTest::newRow("json, German locale") << "--json"
                                             << "de_DE.UTF-8";
        QTest::newRow("csv, US locale") << "--csv"
                                        << "en_US.UTF-8";
    }
    void roundTrip() {
        QFETCH(QString, format);
        QFETCH(QString, lang);
        QTemporaryDir dir;
        const QString from = makeKinds(dir, "from.mdb");
        const QString into = makeKinds(dir, "into.mdb");
        insertRows(from, edgeRows());
        // The exported bytes go straight into the import below, under the same locale, with no
        // file between them.
        const Run out = tool({"export", from, "Kinds", format}, lang);
        QCOMPARE(out.code, 0);
        const Run in = tool({"import", into, "Kinds", format}, lang, out.out);
        QVERIFY2(in.code == 0, in.err);
        QCOMPARE(in.out, QByteArray("imported 3 rows into Kinds\n"));
        QVERIFY2(in.err.isEmpty(), in.err); // no progress line where stderr is no terminal
        // What is expected is read back from the source file and not taken from edgeRows(), so
        // anything the engine itself changes on storing is in both sides and only the tool's own
        // changes show.
        std::vector<Row> expected = rowsOf(from, "Kinds");
        // In CSV an empty text and empty bytes are both an empty field and come back as null, so
        // the expected rows are brought to the same form: the empty bytes of the second row and
        // the empty memo of the third. JSON tells "" from null, so its rows stay as they are.
        if (format == "--csv")
            for (Row& row : expected)
                for (Value& v : row)
                    if (v == Value(std::string()) || v == Value(jet::Bytes{}))
                        v = Value{};
        const std::vector<Row> got = rowsOf(into, "Kinds");
        // Comparing field by field lets a failure name the row and the field. The loop stops at
        // the shorter list, which is why the sizes are still compared after it.
        for (std::size_t r = 0; r < expected.size() && r < got.size(); ++r)
            for (std::size_t c = 0; c < kinds.size(); ++c)
                QVERIFY2(got[r][c] == expected[r][c],
                         qPrintable(
                             QStringLiteral("row %1, field %2").arg(r).arg(kinds[c].name.c_str())));
        QCOMPARE(got.size(), expected.size());
        // Exporting the imported rows must give the same bytes again. For CSV the other side is
        // exported under the C locale, so the German and US rows also prove that the user's locale
        // does not change what export writes.
        QCOMPARE(tool({"export", into, "Kinds", format}, lang).out,
                 format == "--json" ? out.out : tool({"export", from, "Kinds", format}).out);
    }

    // What spreadsheets write: a byte order mark, ';' where the decimal mark is ',', quoted
    // fields with line breaks inside, CRLF line ends, amounts with symbol and grouping and dates
    // in the user's forms; into the repair log's record source, a stored query.
    void spreadsheetCsv_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("date");  // as export writes it
        QTest::addColumn<QString>("total"); // likewise
        QTest::addColumn<QString>("task");
        // The order number holds the separator itself, so it survives only if the quotes are
        // honoured. In "1.234,56 €" the point groups and the comma is the decimal mark, giving
        // 1234.56.
        QTest::newRow("German spreadsheet")
            << "de_DE.UTF-8"
            << QByteArray("\xEF\xBB\xBF"
                          "Date of service;RO#;Task1;Grand total\r\n"
                          "05.03.2024;\"R;1\";\"Öl\r\nwechseln\";\"1.234,56 €\"\r\n")
            << "2024-03-05T00:00:00"
            << "1234.5600"
            << "Öl\r\nwechseln";
        // Here the byte order mark stands right before a quote, so it has to be dropped before the
        // first field is looked at, or that quote would not open the field. 3/5/2024 is the fifth
        // of March, month first, and a doubled quote inside quotes is one quote.
        QTest::newRow("US spreadsheet")
            << "en_US.UTF-8"
            << QByteArray("\xEF\xBB\xBF\"Date of service\",RO#,Task1,Grand total\r\n"
                          "3/5/2024,\"R,1\",\"say \"\"hi\"\"\nagain\",\"$1,234.56\"\r\n")
            << "2024-03-05T00:00:00"
            << "1234.5600"
            << "say \"hi\"\nagain";
        // The last row ends with the input and not with a line break, and must still count.
        // Brackets around an amount make it negative: (12.50) comes back as -12.5000.
        QTest::newRow("ISO dates, month names, a CSV without line end at its end")
            << "en_GB.UTF-8"
            << QByteArray("Date of service,RO#,Task1,Grand total\n5 March 2024,R1,x,(12.50)")
            << "2024-03-05T00:00:00"
            << "-12.5000"
            << "x";
    }
    void spreadsheetCsv() {
        QFETCH(QString, lang);
        QFETCH(QByteArray, csv);
        QFETCH(QString, date);
        QFETCH(QString, total);
        QFETCH(QString, task);
        QTemporaryDir dir;
        QCOMPARE(tool({"init", dir.path()}).code, 0);
        const QString file = dir.filePath("torvale.mdb");
        const QString input = dir.filePath("visits.csv");
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
        f.close();
        // The input is named as a file here; the other tests send theirs on standard input.
        const Run in = tool({"import", file, "ByDate", "--csv", input}, lang);
        QVERIFY2(in.code == 0, in.err);
        const auto rows = rowsOf(file, "ByDate");
        QCOMPARE(rows.size(), std::size_t{1});
        // Exported under the C locale whatever `lang` is, so one expected form serves every row.
        // The output parses as a single JSON object only because there is exactly one row, which
        // the check above has made sure of.
        const Run out = tool({"export", file, "ByDate", "--json"});
        const QJsonObject row = QJsonDocument::fromJson(out.out).object();
        QCOMPARE(row.value("Date of service").toString(), date);
        QCOMPARE(row.value("Grand total").toString(), total);
        QCOMPARE(row.value("Task1").toString(), task);
        // The order number differs from row to row (R;1, R,1 and R1), so only its first letter is
        // compared.
        QVERIFY(row.value("RO#").toString().startsWith("R"));
    }

    // Each refusal: exit 1, one message with the line, the field and the text, the file as it
    // was to the byte, no journal left; the good rows before the bad one are not stored either.
    void badInputStoresNothing_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("says");
        const QByteArray head = "Date of service,RO#,Grand total\n2024-03-05,R1,1.00\n";
        const QByteArray good = "{\"RO#\":\"R1\",\"Grand total\":\"1.0000\"}\n";
        QTest::newRow("a date that is no date")
            << "--csv" << head + "2024-02-30,R2,1.00\n"
            << QStringList{"line 3", "'Date of service'", "\"2024-02-30\"", "not a date"};
        QTest::newRow("an amount that is no amount")
            << "--csv" << head + "2024-03-05,R2,12.3.4\n"
            << QStringList{"line 3", "'Grand total'", "\"12.3.4\"", "not an amount"};
        QTest::newRow("a field that does not exist")
            << "--csv" << QByteArray("RO#,Colour\nR1,red\n")
            << QStringList{"line 1", "'Colour'", "no field"};
        // 26 characters, one more than the 25 the field holds.
        QTest::newRow("a text too long")
            << "--csv" << head + "2024-03-05," + QByteArray(26, 'r') + ",1.00\n"
            << QStringList{"line 3", "'RO#'", QString(26, 'r'), "holds 25"};
        QTest::newRow("a line with a field too many")
            << "--csv" << head + "2024-03-05,R2,1.00,9\n"
            << QStringList{"line 3", "4 fields", "header names 3"};
        QTest::newRow("a quote not closed") << "--csv" << head + "2024-03-05,\"R2,1.00\n"
                                            << QStringList{"line 3", "not closed"};
        QTest::newRow("text after a closing quote")
            << "--csv" << head + "2024-03-05,\"R2\"x,1.00\n"
            << QStringList{"line 3", "after the closing quote"};
        // The byte 0xff occurs nowhere in UTF-8, so the line cannot be decoded.
        QTest::newRow("a line that is not UTF-8") << "--csv" << head + "2024-03-05,R\xff,1.00\n"
                                                  << QStringList{"line 3", "not UTF-8"};
        QTest::newRow("an empty input")
            << "--csv" << QByteArray() << QStringList{"line 1", "empty"};
        QTest::newRow("a broken JSON line") << "--json" << good + good + "{\"RO#\":\"R3\",\n"
                                            << QStringList{"line 3", "not a JSON line"};
        QTest::newRow("a JSON line that is no object")
            << "--json" << good + "[1,2]\n"
            << QStringList{"line 2", "not a JSON object"};
        QTest::newRow("a JSON field that does not exist")
            << "--json" << good + good + "{\"Colour\":\"red\"}\n"
            << QStringList{"line 3", "'Colour'", "no field"};
        // Dates are stored as day numbers and 45000 would be a day in 2023, but a bare number is
        // not taken for a date.
        QTest::newRow("a JSON number for a date")
            << "--json" << good + "{\"Date of service\":45000}\n"
            << QStringList{"line 2", "'Date of service'", "\"45000\"", "not a date"};
        QTest::newRow("a JSON array for a text") << "--json" << good + "{\"RO#\":[\"a\"]}\n"
                                                 << QStringList{"line 2", "'RO#'", "array"};
    }
    void badInputStoresNothing() {
        QFETCH(QString, format);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, says);
        QTemporaryDir dir;
        QCOMPARE(tool({"init", dir.path()}).code, 0);
        const QString file = dir.filePath("torvale.mdb");
        // One row is stored first, so a refused import that emptied or rewrote the file would
        // show. The bytes to compare with must be read after this import, not before.
        QCOMPARE(tool({"import", file, "ByDate", "--json"}, "C", "{\"RO#\":\"old\"}\n").code, 0);
        const QByteArray before = bytesOf(file);
        // A dry run must refuse the same input with the same message, so both go through all the
        // checks below.
        for (const QStringList& extra : {QStringList{}, QStringList{"--dry-run"}}) {
            const Run r = tool(QStringList{"import", file, "ByDate", format} + extra, "C", input);
            QCOMPARE(r.code, 1);
            QVERIFY(r.out.isEmpty());
            const QString err = QString::fromUtf8(r.err);
            // Exactly one line break means one message on one line, even where the refused text
            // comes from a broken or multi-line input.
            QCOMPARE(err.count('\n'), 1);
            QVERIFY2(err.startsWith("torvale-db: standard input "), qPrintable(err));
            QVERIFY2(err.endsWith("Nothing was imported.\n"), qPrintable(err));
            for (const QString& s : says)
                QVERIFY2(err.contains(s), qPrintable(err + " lacks " + s));
            QVERIFY(bytesOf(file) == before);
            QVERIFY(!QFile::exists(file + "-journal"));
        }
    }

    // A row that every field takes but the engine cannot store (too large for a page) is
    // refused when it is written, and named by its line all the same.
    void writeRefusalNamesTheLine() {
        QTemporaryDir dir;
        const QString path = dir.filePath("wide.mdb");
        std::vector<jet::ColumnDef> wide;
        QByteArray header, full;
        // Each field gets 255 characters, just what it may hold, so no check of a single field
        // refuses the row. Together they are 20 × 255 = 5100 characters, which is too much for one
        // record.
        for (int i = 0; i < 20; ++i) {
            wide.push_back({"t" + std::to_string(i), ColumnType::Text, 255});
            header += (i ? "," : "") + QByteArray("t") + QByteArray::number(i);
            full += (i ? "," : "") + QString(255, QChar(0x436)).toUtf8();
        }
        jet::Database::create(path.toStdString())->createTable("W", wide);
        const QByteArray before = bytesOf(path);
        const QByteArray csv = header + "\nsmall" + QByteArray(19, ',') + "\n\n" + full + "\n";
        const Run r = tool({"import", path, "W", "--csv"}, "C", csv);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith("torvale-db: standard input line 4: Record is too large"), r.err);
        // The small row before it could be stored, so unchanged bytes show that it was taken back
        // with the refused one.
        QVERIFY(bytesOf(path) == before);
    }

    // A dry run checks every row, the engine's own checks included, and writes nothing.
    void dryRunWritesNothing() {
        QTemporaryDir dir;
        QCOMPARE(tool({"init", dir.path()}).code, 0);
        const QString file = dir.filePath("torvale.mdb");
        const QByteArray before = bytesOf(file);
        // 500 rows of some 300 characters are about 150 kB, far more than a page, so a dry run
        // that let anything through to the file would change its bytes.
        QByteArray csv = "RO#,Task1\n";
        for (int i = 0; i < 500; ++i)
            csv += "R" + QByteArray::number(i) + "," + QByteArray(300, 't') + "\n";
        const Run r = tool({"import", file, "ByDate", "--csv", "--dry-run"}, "C", csv);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray("500 rows checked; nothing was written (dry run)\n"));
        QVERIFY(bytesOf(file) == before);
        // The same input is then imported for good, which shows that the dry run's count is the
        // number of rows that really go in.
        QCOMPARE(tool({"import", file, "ByDate", "--csv"}, "C", csv).out,
                 QByteArray("imported 500 rows into ByDate\n"));
        QCOMPARE(rowsOf(file, "ByDate").size(), std::size_t{500});
    }

    // While a Jet program on another computer has the file open, import refuses with the
    // engine's words, naming that computer, and writes nothing, while export still reads; once
    // it has gone, import works.
    void jetUserRefusesImport() {
        QTemporaryDir dir;
        QCOMPARE(tool({"init", dir.path()}).code, 0);
        const QString file = dir.filePath("torvale.mdb");
        const QByteArray before = bytesOf(file);
        const QByteArray csv = "RO#,Shop\nR1,Main Street Garage\n";
        auto jet = std::make_unique<testsupport::JetUser>(
            jet::LockFile::pathFor(file.toStdString()), "JETPC");
        // Without the lock held, the refusal below would prove nothing.
        QVERIFY(jet->holding());
        const Run refused = tool({"import", file, "ByDate", "--csv"}, "C", csv);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains("currently locked by user 'Admin' on machine 'JETPC': the "
                                      "file is open in a program on that computer"),
                 refused.err);
        QVERIFY(bytesOf(file) == before);
        // Reading beside it is safe, and goes on.
        QCOMPARE(tool({"export", file, "ByDate", "--csv"}).code, 0);
        // The file and the input are the same as in the refused run, so the other user's leaving
        // is the only difference before the second import.
        jet->leave();
        const Run r = tool({"import", file, "ByDate", "--csv"}, "C", csv);
        QCOMPARE(r.out, QByteArray("imported 1 rows into ByDate\n"));
        QCOMPARE(rowsOf(file, "ByDate").size(), std::size_t{1});
    }

    // Exit code 2 is for a command line that makes no sense, apart from 1 for input or a file that
    // is refused. The names need no file behind them, since the arguments are judged first.
    void usageErrorsExitTwo_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no format") << QStringList{"import", "a.mdb", "T"};
        QTest::newRow("two formats") << QStringList{"import", "a.mdb", "T", "--csv", "--json"};
        // An option is not taken for the missing table name.
        QTest::newRow("no table") << QStringList{"import", "a.mdb", "--csv"};
        QTest::newRow("unknown option") << QStringList{"import", "a.mdb", "T", "--csv", "--xml"};
        QTest::newRow("two inputs") << QStringList{"import", "a.mdb", "T", "--csv", "a", "b"};
    }
    void usageErrorsExitTwo() {
        QFETCH(QStringList, args);
        const Run r = tool(args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("usage: torvale-db"));
    }
};

// Runs without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(ImportTest)
#include "test_import.moc"
