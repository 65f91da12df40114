// torvale-db from the outside (exit codes, messages, exported rows) and its value texts.
// moc cannot parse the C++20 library headers behind the engine's interface.
#ifndef Q_MOC_RUN
#include "common/unsynced_files.h"
#include "value_text.h"
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#ifndef Q_MOC_RUN
// QTest keeps a table's columns in QVariants, so a row type of our own must be declared as a
// metatype before addColumn and QFETCH accept it; csvLineFitsItsRoom passes whole rows this way.
// The declaration stands behind the same guard as the header that brings in jet::FieldView, since
// moc would not know the type.
Q_DECLARE_METATYPE(std::vector<jet::FieldView>)
#endif

class ToolTest : public QObject {
    Q_OBJECT

    QString tool_;
    // Stays empty unless initTestCase finds the shared folder, and an empty value is what makes
    // NEED_FIXTURES skip a test. A test that reads a fixture has to call the macro before it
    // builds a path from this.
    QString fixtures_;

    // What one finished process left behind: its exit code and both of its streams, decoded as
    // UTF-8. The tests expect 0 for success, 1 for a file or table that cannot be used and 2 for a
    // wrong command line.
    struct Run {
        int code = -1;
        QString out, err;
    };

    // Runs the tool to its end and collects what it printed. Tests that pass no program get tool_;
    // importWithoutItsModuleFails passes its own copy of the tool instead.
    Run run(const QStringList& args, const QProcessEnvironment& env = {}, QString program = {}) {
        QProcess p;
        // QProcess gives the child the environment of the test itself when none is set. A
        // non-empty env replaces it as a whole, so a caller that wants one more variable has to
        // start from the system's environment, as onlyImportLoadsQt does.
        if (!env.isEmpty())
            p.setProcessEnvironment(env);
        p.start(program.isEmpty() ? tool_ : program, args);
        if (!p.waitForFinished(120000))
            p.kill();
        // An exit code means something only after a normal exit. A reported crash becomes -1,
        // which no test expects, so it cannot pass for one of the tool's own codes.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

// QSKIP leaves the test function only where it stands in it, so this is a macro.
#define NEED_FIXTURES()                                                                            \
    do {                                                                                           \
        if (fixtures_.isEmpty())                                                                   \
            QSKIP("TORVALE_SHARED does not name the shared folder with fixtures/jet");             \
    } while (false)

private slots:
    // QTest calls this before the first test, and a failure here keeps the others from running.
    // The environment variable wins over the directory compiled in, so the same test binary can be
    // pointed at another build of the tool.
    void initTestCase() {
        tool_ = qEnvironmentVariable("TORVALE_BINARY_DIR", TORVALE_BINARY_DIR) + "/torvale-db";
        QVERIFY2(QFileInfo(tool_).isExecutable(), qPrintable(tool_ + " was not built"));
        // Without the variable, or without a jet4 folder below it, the tests on fixtures are
        // skipped and not failed; those that make their own files still run.
        const QString shared = qEnvironmentVariable("TORVALE_SHARED");
        if (!shared.isEmpty() && QFileInfo::exists(shared + "/fixtures/jet/jet4"))
            fixtures_ = shared + "/fixtures/jet";
    }

    // A date is a count of days from 1899-12-30 with the time of day as its fraction. These rows
    // hold the first and last dates with a four-digit year from 100 on, both sides of the epoch,
    // rounding to whole seconds, and values that are no date at all.
    void dateText_data() {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("epoch") << 0.0 << "1899-12-30T00:00:00";
        QTest::newRow("noon") << 0.5 << "1899-12-30T12:00:00";
        QTest::newRow("leap day") << 36585.0 << "2000-02-29T00:00:00";
        QTest::newRow("year 100") << -657434.0 << "0100-01-01T00:00:00";
        // One second is about 0.000011574 of a day, so the fraction .999988426 is 86399 seconds,
        // 23:59:59. It must not be rounded on into the year 10000.
        QTest::newRow("year 9999") << 2958465.999988426 << "9999-12-31T23:59:59";
        // Before the epoch the day counts back and the fraction is still the time of day.
        QTest::newRow("negative with time") << -1.25 << "1899-12-29T06:00:00";
        // The whole part -1 gives 12-29, and the fraction 0.1 gives 2.4 hours after midnight,
        // 02:24. Plain arithmetic on the number line would go back from the epoch to 12-28T21:36
        // instead.
        QTest::newRow("negative tenth") << -1.1 << "1899-12-29T02:24:00";
        // The whole part is zero here, so the sign has nothing to act on and the text is the same
        // as for +0.5 in the row "noon".
        QTest::newRow("small negative") << -0.5 << "1899-12-30T12:00:00";
        QTest::newRow("rounds up to next second") << 1.0 / 86400 * 0.9996 << "1899-12-30T00:00:01";
        // The fraction rounds to 86400 seconds, a full day. That has to carry into the date, from
        // day 1 (12-31) to day 2 (01-01), and must not show as 24:00:00.
        QTest::newRow("rounds into next day") << 1.9999999999 << "1900-01-01T00:00:00";
        // 0.63402777778 of a day is 15.2166667 hours, 15:13:00. The stored double lies only near
        // that second, so cutting off the fraction of a second could give 15:12:59.
        QTest::newRow("float noise") << 39144.63402777778 << "2007-03-03T15:13:00";
        // A number too far out for a calendar date is still written, as a plain number, so that
        // the value is not lost. NaN has no number to show and becomes null.
        QTest::newRow("not a date") << 1e300 << "1e+300";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "null";
    }
    void dateText() {
        QFETCH(double, days);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(tool::dateText(days)), text);
    }

    // As JavaScript writes numbers, which the readers' JSON lines use.
    void jsonNumber_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0";
        // JavaScript prints -0 without its sign, while the usual C++ formatting would keep it and
        // give "-0".
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("integer") << 333333333.0 << "333333333";
        QTest::newRow("fraction") << 444.555 << "444.555";
        // The float nearest to 1.1 is not the double nearest to 1.1. Widened, it needs these
        // digits to be read back as the same double, so a shorter "1.1" would be another value.
        QTest::newRow("single widened") << double(1.1f) << "1.100000023841858";
        QTest::newRow("small") << 0.00034513400169089437 << "0.00034513400169089437";
        // JavaScript changes to an exponent below 1e-6, so this row has one and the row before it
        // has none. The exponent is not padded to two digits as printf would write it (1.5e-07).
        QTest::newRow("tiny") << 1.5e-7 << "1.5e-7";
        QTest::newRow("big integer") << 1e21 << "1e+21";
        // Whole numbers stay without an exponent up to, but not including, 1e21; this row and the
        // one before it hold the two sides of that limit.
        QTest::newRow("below 1e21") << 123456789012345680000.0 << "123456789012345680000";
        QTest::newRow("negative") << -8540981760.0 << "-8540981760";
        // JSON has no way to write an infinity, so the text falls back to null and the line can
        // still be parsed.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "null";
    }
    void jsonNumber() {
        QFETCH(double, x);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(tool::jsonNumber(x)), text);
    }

    void valueTexts() {
        // A currency is a 64-bit integer counting ten-thousandths: 35000 / 10000 is 3.5, and the
        // four decimals are written out even where they are zeros.
        QCOMPARE(tool::currencyText({35000}), std::string("3.5000"));
        QCOMPARE(tool::currencyText({-1}), std::string("-0.0001"));
        // The smallest value has no positive counterpart in 64 signed bits. Code that writes the
        // sign and then negates the number would overflow here, and the last digit must be 8, not
        // 7.
        QCOMPARE(tool::currencyText({std::numeric_limits<std::int64_t>::min()}),
                 std::string("-922337203685477.5808"));
        QCOMPARE(tool::hexText({0x00, 0xab, 0x10}), std::string("00ab10"));
        QCOMPARE(tool::jsonString("a\"b\\c\n\x01\xc3\xa9"),
                 std::string("\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\""));
        // A comma, a quote or a line break puts a field in quotes, and a quote inside is doubled.
        // The empty last field shows only as the comma before it, and csvLine adds no line end.
        QCOMPARE(tool::csvLine({"plain", "with,comma", "say \"hi\"", "two\nlines", ""}),
                 std::string("plain,\"with,comma\",\"say \"\"hi\"\"\",\"two\nlines\","));
        const std::vector<jet::Column> cols{{"a", jet::ColumnType::Text, 10, false, false},
                                            {"b", jet::ColumnType::Long, 4, true, false},
                                            {"c", jet::ColumnType::Currency, 8, true, false},
                                            {"d", jet::ColumnType::OLE, 0, false, false}};
        // The null in column b leaves its key out of the object altogether. Currency goes out as a
        // string, so that a reader does not turn it into a binary fraction, and the OLE bytes 1
        // and 2 become the hex text 0102.
        QCOMPARE(tool::jsonRow(cols, {std::string("x"), jet::Value{}, jet::Currency{-12345},
                                      jet::Bytes{1, 2}}),
                 std::string("{\"a\":\"x\",\"c\":\"-1.2345\",\"d\":\"0102\"}"));
    }

    // A field is tested for what needs quotes eight bytes at a time: each such character is
    // found at every place of a field longer than two such words, and a field of none is bare.
    void csvQuotesWhereverTheCharacterLies() {
        for (char special : {',', '"', '\r', '\n'}) {
            // Nineteen characters are two words of eight and three left over, so the places 0 to
            // 7, 8 to 15 and 16 to 18 each reach a different part of the test for special
            // characters.
            for (std::size_t at = 0; at < 19; ++at) {
                std::string field(19, 'x');
                field[at] = special;
                std::string inner = field;
                // Only a quote changes inside the field, where it is doubled; commas and line
                // breaks stand as they are between the outer quotes.
                if (special == '"')
                    inner.insert(at, 1, '"');
                std::string out;
                tool::appendCsvField(out, field);
                QVERIFY2(out == "\"" + inner + "\"", field.c_str());
            }
        }
        // Export's own writer copies while it tests, eight or sixteen bytes at a time with the
        // last ones overlapping, and must start again quoted: every length around those words.
        for (char special : {',', '"', '\r', '\n'}) {
            // Every length up to 40 with the special character at every place of it. A fault in
            // how the last, overlapping bytes are handled would show only at some pairs of length
            // and place, so both are walked in full.
            for (std::size_t length = 1; length <= 40; ++length) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::string field(length, 'x');
                    field[at] = special;
                    std::string inner = field;
                    if (special == '"')
                        inner.insert(at, 1, '"');
                    jet::FieldView view;
                    view.kind = jet::FieldView::Kind::Text;
                    view.text = field;
                    std::string written;
                    tool::appendCsvValue(written, view);
                    QVERIFY2(written == "\"" + inner + "\"", field.c_str());
                }
            }
        }
        for (std::size_t length = 0; length <= 40; ++length) {
            // '+' (0x2B) is the byte just below ',' (0x2C), so a word-wide test that is off by
            // one, or lets a borrow run into the next byte, would put this field in quotes. Length
            // 0 has to give nothing at all, not a pair of quotes.
            const std::string field(length, '+');
            jet::FieldView view;
            view.kind = jet::FieldView::Kind::Text;
            view.text = field;
            std::string written;
            tool::appendCsvValue(written, view);
            QCOMPARE(written, field);
        }
        // The same for appendCsvField, the one-field writer that the first loop of this test
        // covers.
        for (std::size_t length = 0; length < 19; ++length) {
            std::string out;
            tool::appendCsvField(out, std::string(length, '+'));
            QCOMPARE(out, std::string(length, '+'));
        }
    }

    // Each row pairs field values with the exact bytes of their CSV line, line end included. The
    // kinds are mixed because the room a value needs depends on its kind, and the extremes of each
    // kind are where an estimate would fall short.
    void csvLineFitsItsRoom_data() {
        using Kind = jet::FieldView::Kind;
        // The three helpers set the kind and the one member that belongs to it; the other members
        // keep their defaults.
        auto text = [](std::string_view s) {
            jet::FieldView f;
            f.kind = Kind::Text;
            f.text = s;
            return f;
        };
        auto number = [](Kind kind, std::int64_t i) {
            jet::FieldView f;
            f.kind = kind;
            f.integer = i;
            return f;
        };
        auto real = [](Kind kind, double d) {
            jet::FieldView f;
            f.kind = kind;
            f.real = d;
            return f;
        };
        // Static because the view below holds a pointer to it. The test function reads the row
        // after this data function has returned, when a local value would be gone.
        static const jet::Value bytes = jet::Bytes{0x00, 0xfe, 0x7f};
        jet::FieldView other;
        other.kind = Kind::Other;
        other.other = &bytes;
        jet::FieldView yes;
        yes.kind = Kind::Boolean;
        yes.boolean = true;
        QTest::addColumn<std::vector<jet::FieldView>>("row");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no fields") << std::vector<jet::FieldView>{} << QByteArray("\n");
        // A FieldView as constructed is a null and writes nothing: three of them leave only the
        // two commas between them and the line end.
        QTest::newRow("nulls") << std::vector<jet::FieldView>(3) << QByteArray(",,\n");
        // The last text is the worst case for room: nine quotes double to eighteen and the outer
        // pair makes twenty. "twelve bytes" has a length between one word of eight and two.
        QTest::newRow("texts") << std::vector{text("plain"), text(""), text("a,b"),
                                              text("twelve bytes"), text("\"\"\"\"\"\"\"\"\"")}
                               << QByteArray("plain,,\"a,b\",twelve bytes,"
                                             "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\n");
        // The smallest 64-bit number is the longest whole number there is, 20 characters with its
        // sign. 99 and 100 lie on either side of the step from two digits to three.
        QTest::newRow("whole numbers")
            << std::vector{number(Kind::Integer, std::numeric_limits<std::int64_t>::min()),
                           number(Kind::Integer, 0), number(Kind::Integer, 99),
                           number(Kind::Integer, 100)}
            << QByteArray("-9223372036854775808,0,99,100\n");
        QTest::newRow("currency") << std::vector{number(Kind::Currency,
                                                        std::numeric_limits<std::int64_t>::min()),
                                                 number(Kind::Currency, -1),
                                                 number(Kind::Currency, 0),
                                                 number(Kind::Currency, 99990000)}
                                  << QByteArray("-922337203685477.5808,-0.0001,0.0000,9999.0000\n");
        // Day 2958466 follows 9999-12-31 and still is a date, with a year of five digits, so a
        // date can be longer than the usual 19 characters. Day 1e9 is beyond the dates that are
        // written and comes out as a number.
        QTest::newRow("dates and reals")
            << std::vector{real(Kind::Date, 36585.5),  real(Kind::Date, -1.25),
                           real(Kind::Date, 1e9),      real(Kind::Date, 2958466.0),
                           real(Kind::Real, -1.0 / 3), real(Kind::Real, 1e21)}
            << QByteArray("2000-02-29T12:00:00,1899-12-29T06:00:00,1000000000,"
                          "10000-01-01T00:00:00,-0.3333333333333333,1e+21\n");
        QTest::newRow("boolean and bytes")
            << std::vector{yes, other, jet::FieldView{}} << QByteArray("true,00fe7f,\n");
    }

    // A line is written at the end of export's buffer while each value's room is tested as it
    // comes: at any room left it is written whole or not at all, never past the room (a buffer
    // of exactly that size), and with the room csvRoom gives it always fits.
    void csvLineFitsItsRoom() {
        QFETCH(std::vector<jet::FieldView>, row);
        QFETCH(QByteArray, line);
        // csvRoom is an upper bound and not the exact length: it may be larger than the line but
        // never smaller.
        const std::size_t room = tool::csvRoom(row);
        QVERIFY(room >= std::size_t(line.size()));
        for (std::size_t limit = 0; limit <= room; ++limit) {
            auto buffer = std::make_unique<char[]>(limit);
            // The writer returns the place after the last byte it wrote, or null when it gave up
            // for lack of room. What it left in the buffer after a null is not looked at.
            const char* end = tool::writeCsvLine(buffer.get(), buffer.get() + limit, row);
            // Below the full room a null is accepted at any limit, even one where the line would
            // just have fitted. Only at the room that csvRoom names must the writer succeed.
            if (limit == room)
                QVERIFY(end);
            if (end)
                QCOMPARE(QByteArray(buffer.get(), end - buffer.get()), line);
        }
        auto buffer = std::make_unique<char[]>(room);
        // This overload is given no end of the buffer and so cannot test for one. Its caller must
        // provide at least csvRoom(row) bytes, as here.
        const char* end = tool::writeCsvLine(buffer.get(), row);
        QCOMPARE(QByteArray(buffer.get(), end - buffer.get()), line);
    }

    // Text is tested for what JSON escapes eight bytes at a time: each such character is found
    // at every place, and its neighbours that need no escape are written as they stand.
    void jsonEscapesWhereverTheCharacterLies() {
        // Each character with the escape it must get. 0x1f is the last of the control characters,
        // so the row on it holds the upper edge of that range; the hex digits are lower case.
        const std::vector<std::pair<char, std::string>> escaped = {
            {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
        for (const auto& [special, escape] : escaped) {
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text(19, 'x');
                text[at] = special;
                std::string inner = text;
                inner.replace(at, 1, escape);
                QVERIFY2(tool::jsonString(text) == "\"" + inner + "\"", escape.c_str());
            }
        }
        // Bytes that lie next to the escaped ones and must stay bare: space (0x20) just above the
        // control characters, ! and # on either side of the quote, [ and ] on either side of the
        // backslash. The UTF-8 bytes have their top bit set and would count as control characters
        // if they were compared as signed. Lengths 17 and 9 leave one byte after the last whole
        // word.
        for (const std::string& bare : {std::string(17, ' '), std::string(9, '\x7f'),
                                        std::string("\xc3\xa9\xe2\x82\xac!#[]{}/ ~\x7f")})
            QCOMPARE(tool::jsonString(bare), "\"" + bare + "\"");
    }

    void currencyDigits_data() {
        QTest::addColumn<qlonglong>("scaled");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0LL << "0.0000";
        QTest::newRow("one unit") << 10000LL << "1.0000";
        // 1020304 splits into 102 and the decimals 03 and 04. Each pair has a leading zero that
        // must be kept, or the text would be 102.34.
        QTest::newRow("decimals by pairs") << 1020304LL << "102.0304";
        QTest::newRow("negative") << -99999999LL << "-9999.9999";
        QTest::newRow("largest") << std::numeric_limits<qlonglong>::max() << "922337203685477.5807";
    }

    // The rows are scaled integers, ten thousand to the unit, and go into the Currency as they
    // are, without passing through a floating-point number.
    void currencyDigits() {
        QFETCH(qlonglong, scaled);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(tool::currencyText({scaled})), text);
    }

    // An odd and an even count of digits, with zeros inside, and both ends of the 64-bit range,
    // where the smallest value cannot be negated.
    void integerDigits_data() {
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0LL << "0";
        QTest::newRow("one digit") << 7LL << "7";
        QTest::newRow("odd digits") << 100LL << "100";
        QTest::newRow("even digits") << -1099LL << "-1099";
        QTest::newRow("smallest") << std::numeric_limits<qlonglong>::min()
                                  << "-9223372036854775808";
        QTest::newRow("largest") << std::numeric_limits<qlonglong>::max() << "9223372036854775807";
    }

    void integerDigits() {
        QFETCH(qlonglong, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(tool::plainText(std::int64_t{value})), text);
    }

    // Wrong command lines only. The rows that name a.mdb must give 2 and not the 1 of an
    // unreadable file, so the arguments have to be judged before any file is opened.
    void usageErrorsExitTwo_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("tables without file") << QStringList{"tables"};
        QTest::newRow("tables with two files") << QStringList{"tables", "a.mdb", "b.mdb"};
        QTest::newRow("schema without file") << QStringList{"schema"};
        QTest::newRow("export without table") << QStringList{"export", "a.mdb"};
        QTest::newRow("export unknown option") << QStringList{"export", "a.mdb", "T", "--xml"};
        QTest::newRow("check without file") << QStringList{"check"};
        QTest::newRow("--version with more") << QStringList{"--version", "extra"};
        QTest::newRow("--help with more") << QStringList{"--help", "tables"};
    }
    void usageErrorsExitTwo() {
        QFETCH(QStringList, args);
        const Run r = run(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("usage: torvale-db"), qPrintable(r.err));
        // Standard output stays empty on an error, so that a script that stores the output does
        // not take the usage text for data.
        QVERIFY(r.out.isEmpty());
    }

    // Asked for, help and version go to standard output and exit 0, as command-line tools do.
    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        QTest::newRow("--help") << QStringList{"--help"} << "usage: torvale-db tables FILE";
        QTest::newRow("-h") << QStringList{"-h"} << "usage: torvale-db tables FILE";
        // The version is a string macro that the preprocessor joins to the literals around it, so
        // the tool and this test must be built with the same value.
        QTest::newRow("--version")
            << QStringList{"--version"} << "torvale-db " TORVALE_VERSION "\n";
    }
    void helpAndVersion() {
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        const Run r = run(args);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }

    // Each row is a command and the content of the file it is given: none at all, too short for a
    // page, or whole pages that hold no database.
    void unreadableFilesExitOne_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("tables, missing") << "tables" << QByteArray();
        QTest::newRow("check, missing") << "check" << QByteArray();
        QTest::newRow("check, not a database") << "check" << QByteArray("hello, world\n");
        QTest::newRow("schema, zeros") << "schema" << QByteArray(8192, '\0');
        QTest::newRow("tables, one page of noise") << "tables" << QByteArray(4096, '\x5a');
    }
    void unreadableFilesExitOne() {
        QFETCH(QString, command);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("my data.mdb");
        // For the rows without content the file is never created. Otherwise the QFile goes out of
        // scope with this block, which writes out and closes the file before the tool reads it.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const Run r = run({command, path});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith("torvale-db: "), qPrintable(r.err));
        // The message must name the file, here with a blank in its name, which also shows that the
        // path reached the tool as one argument.
        QVERIFY2(r.err.contains("my data.mdb"), qPrintable(r.err));
    }

    // Copies of a Jet 4 fixture, cut short or marked as another format.
    void damagedCopiesExitOne_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("keep");        // bytes kept; 0 keeps all
        QTest::addColumn<int>("versionByte"); // the format's version in the header; -1 as is
        QTest::addColumn<QString>("says");
        QTest::newRow("ACE file") << "tables" << 0 << 2 << "ACE";
        QTest::newRow("header cut short") << "check" << 2048 << -1 << "damaged";
        // 100000 bytes are 24 whole pages of 4096 and 1696 bytes of the next. The next row keeps
        // exactly 24 pages (98304 bytes), where the size of the file gives no hint and the loss
        // must be found by reading the table.
        QTest::newRow("cut after the catalogue") << "check" << 100000 << -1 << "table Table1: ";
        QTest::newRow("cut to whole pages") << "check" << 24 * 4096 << -1 << "table Table1: ";
        // This cut works only while the fixture is longer than 742 pages and ten bytes, because
        // truncate leaves a shorter array as it is.
        QTest::newRow("cut inside a page")
            << "check" << 742 * 4096 + 10 << -1 << "is not a whole number of pages";
        QTest::newRow("cut, then exported") << "export" << 100000 << -1 << "Table1";
    }
    void damagedCopiesExitOne() {
        QFETCH(QString, command);
        QFETCH(int, keep);
        QFETCH(int, versionByte);
        QFETCH(QString, says);
        NEED_FIXTURES();
        QFile source(fixtures_ + "/jet4/testV2000.mdb");
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        if (keep)
            bytes.truncate(keep);
        // Offset 0x14 of the header holds the format's version. Only this byte is changed, so the
        // refusal rests on the version and not on other damage.
        if (versionByte >= 0)
            bytes[0x14] = char(versionByte);
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.mdb");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // f lives to the end of the function, so it must be closed here; otherwise the last
        // buffered bytes might not be in the file when the tool opens it.
        f.close();
        QStringList args{command, path};
        if (command == "export")
            args << "Table1";
        const Run r = run(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY2(r.err.contains("copy.mdb"), qPrintable(r.err));
    }

    void exportPrintsNormalisedJson() {
        NEED_FIXTURES();
        // One object a line, with currency as text in four decimals, dates in ISO form and whole
        // numbers bare. The lines are compared in full, so the order of rows and of keys counts
        // too.
        const Run r = run({"export", fixtures_ + "/jet4/testV2000.mdb", "Table1", "--json"});
        QCOMPARE(r.code, 0);
        // As the mdb-reader oracle prints this table.
        QCOMPARE(
            r.out,
            QString("{\"A\":\"abcdefg\",\"B\":\"hijklmnop\",\"C\":2,\"D\":222,\"E\":333333333,"
                    "\"F\":444.555,\"G\":\"1974-09-21T00:00:00\",\"H\":\"3.5000\",\"I\":true}\n"
                    "{\"A\":\"a\",\"B\":\"b\",\"C\":0,\"D\":0,\"E\":0,\"F\":0,"
                    "\"G\":\"1981-12-12T00:00:00\",\"H\":\"0.0000\",\"I\":false}\n"));
    }

    // Memos stored in the row and on pages of their own, one line longer than export's whole
    // buffer, text that needs quotes and text past ASCII: each line as its values say.
    void exportWritesLongAndShortMemos() {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/memos.mdb").toStdString();
        // The only character that needs quotes stands after 700000 others, so the writer learns
        // that the field must be quoted when nearly all of it has been seen.
        const std::string huge = std::string(700000, 'h') + ",end";
        {
            // The database and the table live in this block only, so that both are closed before
            // the tool opens the file from another process.
            auto db = testsupport::createUnsynced(path);
            db->createTable(
                "Memos", {{"Id", jet::ColumnType::Long, 4}, {"Notes", jet::ColumnType::Memo, 0}});
            jet::Table t = db->openTable("Memos");
            t.insert({{"Id", std::int64_t{1}}, {"Notes", std::string("short")}});
            t.insert({{"Id", std::int64_t{2}}, {"Notes", huge}});
            t.insert({{"Id", std::int64_t{3}}, {"Notes", std::string(3000, 'p')}});
            t.insert({{"Id", std::int64_t{4}}, {"Notes", std::string("caf\xc3\xa9 \"x\"")}});
            // A column that is not named in the insert is null and shows as nothing after the
            // comma.
            t.insert({{"Id", std::int64_t{5}}});
        }
        const Run r = run({"export", QString::fromStdString(path), "Memos"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        const QString expected = "Id,Notes\n1,short\n2,\"" + QString::fromStdString(huge) +
                                 "\"\n3," + QString(3000, 'p') +
                                 "\n4,\"caf\u00e9 \"\"x\"\"\"\n5,\n";
        // The sizes are compared first, so that lost or doubled bytes show as two numbers. The
        // texts are then compared inside QVERIFY, which does not print them when they differ.
        QCOMPARE(r.out.size(), expected.size());
        QVERIFY(r.out == expected);
    }

    void exportPrintsCsv() {
        NEED_FIXTURES();
        const Run r = run({"export", fixtures_ + "/jet3/testV1997.mdb", "Table1"});
        QCOMPARE(r.code, 0);
        // QStringList::value gives an empty string past the end, so output with too few lines
        // fails a comparison and does not read out of range. This Jet 3 file holds the same two
        // rows as the Jet 4 one, in the opposite order.
        const QStringList lines = r.out.split('\n');
        QCOMPARE(lines.value(0), "A,B,C,D,E,F,G,H,I");
        QCOMPARE(lines.value(1), "a,b,0,0,0,0,1981-12-12T00:00:00,0.0000,false");
        QCOMPARE(lines.value(2),
                 "abcdefg,hijklmnop,2,222,333333333,444.555,1974-09-21T00:00:00,3.5000,true");
    }

    // Dates before 1899-12-30 that carry a time: the day counts back, the time runs forward.
    void exportShowsNegativeDatesAsJetDoes() {
        NEED_FIXTURES();
        const Run r =
            run({"export", fixtures_ + "/jet3/testIndexCodesV1997.mdb", "Table6", "--json"});
        QCOMPARE(r.code, 0);
        // The stored value is -1.1 days, as in the row "negative tenth" of dateText. Here it is
        // followed from the file through to the exported line.
        QVERIFY2(r.out.contains("{\"name\":\"row19\",\"data\":\"1899-12-29T02:24:00\"}\n"),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains("{\"name\":\"row4\",\"data\":\"1805-06-12T00:00:00\"}\n"),
                 qPrintable(r.out));
    }

    void unknownTableExitsOne() {
        NEED_FIXTURES();
        const Run r = run({"export", fixtures_ + "/jet4/testV2000.mdb", "NoSuchTable"});
        // The command line is well formed and the file readable, so this is exit code 1 and not
        // the usage error 2.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("NoSuchTable"), qPrintable(r.err));
    }

    void tablesAndSchemaOfAFixture() {
        NEED_FIXTURES();
        const QString file = fixtures_ + "/jet4/testV2000.mdb";
        Run r = run({"tables", file});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("Table1\nTable2\nTable3\nTable4\n"));
        r = run({"schema", file, "Table1"});
        QCOMPARE(r.code, 0);
        // Columns are indented by two blanks, with a tab between name and type. The comparison
        // stops at the bracket, so the length of the text column is left open.
        QVERIFY2(r.out.startsWith("table Table1\n  A\tText("), qPrintable(r.out));
        QVERIFY2(r.out.contains("\n  H\tCurrency\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("\n  I\tBoolean\n"), qPrintable(r.out));
    }

    void checkPassesEveryFixture() {
        NEED_FIXTURES();
        // The last folder, jet-keys, lies beside fixtures/jet and not in it. QVERIFY2 leaves the
        // function at the first file that fails, so its message names that one and the files after
        // it are not checked.
        for (const char* dir : {"jet3", "jet4", "templates", "other-writer", "../jet-keys"})
            for (const QFileInfo& fi :
                 QDir(fixtures_ + "/" + dir).entryInfoList({"*.mdb"}, QDir::Files)) {
                const Run r = run({"check", fi.absoluteFilePath()});
                QVERIFY2(r.code == 0 && r.out.endsWith(": ok\n"),
                         qPrintable(fi.fileName() + ": " + r.out + r.err));
            }
    }

    // A stored query is listed by schema, read by check and exported in its own order.
    void queriesAreListedCheckedAndExported() {
        QTemporaryDir dir;
        const QString path = dir.filePath("with query.mdb");
        // An exception that left the test function would end the whole run, so an engine error is
        // turned into a failure with its text. The block also closes the database before the tool
        // opens it.
        try {
            auto db = jet::Database::create(path.toStdString(), jet::Format::Jet4);
            db->createTable("Visits", {{"Shop", jet::ColumnType::Text, 20},
                                       {"Date of service", jet::ColumnType::DateTime, 8},
                                       {"Cost", jet::ColumnType::Currency, 8}});
            jet::Table t = db->openTable("Visits");
            // The rows go in as B, A, C but their days are 40000.5, 39000 and 41000. An export by
            // date must give A, B, C, so one that merely kept the order of insertion would fail.
            t.insert({{"Shop", std::string("B")},
                      {"Date of service", jet::DateTime{40000.5}},
                      {"Cost", jet::Currency{125000}}});
            t.insert({{"Shop", std::string("A")}, {"Date of service", jet::DateTime{39000}}});
            t.insert({{"Shop", std::string("C, \"the\" shop")},
                      {"Date of service", jet::DateTime{41000}}});
            // The query is sorted by its last argument. With the empty list in the middle it shows
            // all three columns of Visits, as the exports below expect.
            db->createQuery("ByDate", "Visits", {}, "Date of service");
        } catch (const jet::Error& e) {
            QFAIL(e.what());
        }
        Run r = run({"schema", path});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("query ByDate\n  Shop\tText(20)\n  Date of service\tDateTime\n"),
                 qPrintable(r.out));
        r = run({"check", path});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("query ByDate: 3 rows, ok\n"), qPrintable(r.out));
        r = run({"export", path, "ByDate", "--json"});
        QCOMPARE(r.code, 0);
        // A and C have no Cost, so JSON leaves the key out, while the CSV below keeps an empty
        // field to hold the column's place.
        QCOMPARE(r.out, QString("{\"Shop\":\"A\",\"Date of service\":\"2006-10-10T00:00:00\"}\n"
                                "{\"Shop\":\"B\",\"Date of service\":\"2009-07-06T12:00:00\","
                                "\"Cost\":\"12.5000\"}\n"
                                "{\"Shop\":\"C, \\\"the\\\" shop\",\"Date of service\":"
                                "\"2012-04-01T00:00:00\"}\n"));
        r = run({"export", path, "ByDate"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("Shop,Date of service,Cost\n"
                                "A,2006-10-10T00:00:00,\n"
                                "B,2009-07-06T12:00:00,12.5000\n"
                                "\"C, \"\"the\"\" shop\",2012-04-01T00:00:00,\n"));
    }

    // Names with blanks and signs pass through the command line and into both outputs.
    void namesWithBlanksAndSigns() {
        QTemporaryDir dir;
        const QString path = dir.filePath("Vehicle Data.mdb");
        try {
            auto db = jet::Database::create(path.toStdString(), jet::Format::Jet4);
            // Each name has a character that some layer could treat as special: a blank for the
            // command line, # and $ for a shell or a query, and a comma for the CSV header.
            db->createTable("Tune up", {{"RO#", jet::ColumnType::Text, 10},
                                        {"$T1", jet::ColumnType::Currency, 8},
                                        {"a,b", jet::ColumnType::Long, 4}});
            db->openTable("Tune up").insert({{"RO#", std::string("17")},
                                             {"$T1", jet::Currency{-5}},
                                             {"a,b", std::int64_t{-3}}});
        } catch (const jet::Error& e) {
            QFAIL(e.what());
        }
        Run r = run({"tables", path});
        QCOMPARE(r.out, QString("Tune up\n"));
        r = run({"export", path, "Tune up", "--json"});
        QCOMPARE(r.code, 0);
        // The Long goes out as a bare -3 and the currency -5 as the text "-0.0005", quoted to keep
        // its decimals.
        QCOMPARE(r.out, QString("{\"RO#\":\"17\",\"$T1\":\"-0.0005\",\"a,b\":-3}\n"));
        r = run({"export", path, "Tune up", "--csv"});
        // Header names follow the same rule as values, so only "a,b" is quoted. --csv names the
        // form that export also writes when no option is given.
        QCOMPARE(r.out, QString("RO#,$T1,\"a,b\"\n17,-0.0005,-3\n"));
    }

    // The catalogue's indexes are read against its rows; each problem is on a line of its own.
    // The commands that need no locale start without Qt; import loads its module, and Qt with it,
    // and says so where the module is missing instead of running without it.
    // Qt (and the module that brings it) is loaded only by an import with a value that export
    // does not write, such as a date in the user's form.
    void onlyImportLoadsQt_data() {
        // In the arguments "@" stands for the test's temporary folder, which is not known until
        // the test runs. The column qt says whether the process must load the Qt libraries.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("qt");
        const QByteArray exported = "Oil,Tune up\n2024-03-05T00:00:00,2024-03-05\n";
        // The test has already run init on this folder, so this row runs it a second time, and
        // that must also exit 0.
        QTest::newRow("init") << QStringList{"init", "@"} << QByteArray() << false;
        QTest::newRow("tables") << QStringList{"tables", "@/vmr.mdb"} << QByteArray() << false;
        QTest::newRow("schema") << QStringList{"schema", "@/vmr.mdb"} << QByteArray() << false;
        QTest::newRow("export csv")
            << QStringList{"export", "@/vmr.mdb", "Reminder"} << QByteArray() << false;
        QTest::newRow("export json")
            << QStringList{"export", "@/vmr.mdb", "Reminder", "--json"} << QByteArray() << false;
        QTest::newRow("check") << QStringList{"check", "@/vmr.mdb"} << QByteArray() << false;
        QTest::newRow("import, a date in the user's form")
            << QStringList{"import", "@/vmr.mdb", "Reminder", "--csv", "@/in", "--dry-run"}
            << QByteArray("Oil,Tune up\n2024-03-05,05/03/2024\n") << true;
        // 12.3400 has the four decimals that export writes, but 12.50 has two, so the second row
        // alone calls for the user's readers and makes the whole import load Qt.
        QTest::newRow("import, an amount in the user's form")
            << QStringList{"import", "@/torvale.mdb", "ByDate", "--json", "@/in"}
            << QByteArray("{\"RO#\":\"1\",\"Grand total\":\"12.3400\"}\n"
                          "{\"RO#\":\"2\",\"Grand total\":\"12.50\"}\n")
            << true;
        // The shared input holds a date with a time and one without. Both count as export's forms,
        // so neither may bring in Qt.
        QTest::newRow("import of export's forms, dry run")
            << QStringList{"import", "@/vmr.mdb", "Reminder", "--csv", "@/in", "--dry-run"}
            << exported << false;
        QTest::newRow("import of export's forms")
            << QStringList{"import", "@/vmr.mdb", "Reminder", "--csv", "@/in"} << exported << false;
        QTest::newRow("import of export's forms, JSON")
            << QStringList{"import", "@/vmr.mdb", "Reminder", "--json", "@/in"}
            << QByteArray("{\"Oil\":\"2024-03-05T00:00:00\",\"Tune up\":null}\n") << false;
    }

    void onlyImportLoadsQt() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(bool, qt);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A first run without LD_DEBUG makes the databases that the arguments name. Only the
        // second run, below, is watched.
        QCOMPARE(run({"init", dir.path()}).code, 0);
        QFile in(dir.filePath("in"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        // The file is written for every row, empty for the commands that do not read it, so that
        // the rows need no difference in setup.
        in.write(input);
        in.close();
        args.replaceInStrings("@", dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LD_DEBUG=libs makes the glibc loader report on standard error each library it finds and
        // starts. The stream is therefore never compared with an empty text here, and only its
        // last 2000 characters go into the failure message.
        env.insert("LD_DEBUG", "libs");
        const Run r = run(args, env);
        QVERIFY2(r.code == 0, qPrintable(r.err.right(2000)));
        // The loader names each library it starts ("calling init: PATH").
        const bool loadedQt = r.err.contains(QRegularExpression("calling init: \\S*libQt6"));
        QVERIFY2(loadedQt == qt, qPrintable(args.join(' ')));
        // The module's own line must appear exactly when Qt's does: Qt without the module would
        // mean that the tool itself links it, and the module without Qt would mean a module that
        // no longer needs it.
        QCOMPARE(r.err.contains(QRegularExpression("calling init: \\S*libtorvale-db-import\\.so")),
                 qt);
    }

    // Without its module beside it, the tool imports what is in export's forms; an input that
    // needs the user's readers is refused with the reason, and the file stays as it was.
    void importWithoutItsModuleFails_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("says"); // empty where the import succeeds
        QTest::newRow("export's forms")
            << QByteArray("Oil,Tune up\n2024-03-05T00:00:00,\n2024-03-06,2024-03-07\n")
            << QString();
        QTest::newRow("a date in the user's form, after good rows")
            << QByteArray("Oil,Tune up\n2024-03-05,\n2024-03-06,05/03/2024\n")
            << "torvale-db: in.csv line 3, field 'Tune up', text \"05/03/2024\": import cannot "
               "run: its module libtorvale-db-import.so, which reads values in the user's forms, "
               "was not found beside the program. Nothing was imported.\n  ";
    }
    void importWithoutItsModuleFails() {
        QFETCH(QByteArray, input);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString alone = dir.filePath("torvale-db");
        // The copy stands alone in a new folder, so nothing is beside it for it to load.
        // QFile::copy takes the permissions along, which keeps the copy executable.
        QVERIFY(QFile::copy(tool_, alone));
        QCOMPARE(run({"init", dir.path()}, {}, alone).code, 0);
        QFile in(dir.filePath("in.csv"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(input);
        in.close();
        QFile file(dir.filePath("vmr.mdb"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes and the list of files are taken after init and after the input is written, so
        // any later difference comes from the import.
        const QByteArray before = file.readAll();
        file.close();
        const QStringList entries = QDir(dir.path()).entryList(QDir::Files);
        // Started directly and not through run, which cannot set a working directory. The file
        // names are relative here, and the message must repeat "in.csv" as it was given.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(alone, {"import", "vmr.mdb", "Reminder", "--csv", "in.csv"});
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (says.isEmpty()) {
            QVERIFY2(p.exitCode() == 0, qPrintable(err));
            QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                     QString("imported 2 rows into Reminder\n"));
            const Run out = run({"export", file.fileName(), "Reminder"});
            // Three empty columns come before Oil and five between Oil and Tune up. The input
            // 2024-03-06 had no time, and the export shows it stored as midnight of that day.
            QVERIFY2(out.out.contains("\n,,,2024-03-06T00:00:00,,,,,,2024-03-07T00:00:00,"),
                     qPrintable(out.out));
            return;
        }
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.startsWith(says), qPrintable(err));
        // The refusal must leave the database the same byte for byte, although a good row came
        // first, and must neither add nor remove a file in the folder.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), entries);
    }

    void checkReadsTheCatalogueIndexes_data() {
        QTest::addColumn<int>("page"); // of the index: 7 (ParentId, Name), 8 (Id)
        QTest::addColumn<bool>("removeLast");
        QTest::addColumn<QString>("says");
        QTest::newRow("an object lost to the name index")
            << 7 << true << "index on (ParentId, Name) has no entry for row '";
        QTest::newRow("an Id key changed") << 8 << false << "index on (Id) holds a key for row '";
    }
    // Damages one index page of the system table MSysObjects in a copy of an empty database,
    // leaving the rows alone, so that check can find the fault only by comparing the index with
    // them.
    void checkReadsTheCatalogueIndexes() {
        QFETCH(int, page);
        QFETCH(bool, removeLast);
        QFETCH(QString, says);
        NEED_FIXTURES();
        QFile source(fixtures_ + "/templates/empty2000.mdb");
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        const qsizetype at = qsizetype(page) * 4096;
        // The page numbers belong to this one template. Should the file be replaced, this stops
        // the test before it edits a page of another kind.
        QCOMPARE(int(bytes[at]), 4); // an index leaf page
        if (removeLast) {
            qsizetype last = -1, before = 0;
            // The bits from 0x1B up to 0x1E0 mark where entries end, counted in bytes from the
            // start of the entries. exchange hands the former mark to before, so the loop ends
            // with the last two: marks at 11 and 25 would mean a last entry of 14 bytes.
            for (qsizetype bit = 0; bit < (0x1E0 - 0x1B) * 8; ++bit)
                if (bytes[at + 0x1B + bit / 8] & (1 << (bit % 8)))
                    before = std::exchange(last, bit);
            QVERIFY(last >= 0);
            // Clearing the last mark drops the last entry and moves no other, which is why the
            // last one is taken.
            bytes[at + 0x1B + last / 8] = char(bytes[at + 0x1B + last / 8] & ~(1 << (last % 8)));
            // The page's free space grows by the entry's bytes, so that only the entry is lost.
            const int free =
                (quint8(bytes[at + 2]) | quint8(bytes[at + 3]) << 8) + int(last - before);
            // The count is stored low byte first: 300, which is 0x012C, goes in as 2C 01.
            bytes[at + 2] = char(free & 0xFF);
            bytes[at + 3] = char(free >> 8);
        } else {
            // The entries start at 0x1E0, so this flips one bit inside the first of them. XOR
            // changes the byte whatever it was, and the marks and the free space still agree with
            // the page.
            bytes[at + 0x1E0 + 4] = char(bytes[at + 0x1E0 + 4] ^ 0x40);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.mdb");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const Run r = run({"check", path});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // At least one line for a problem and the closing line with the verdict on the file.
        QVERIFY2(lines.size() >= 2, qPrintable(r.err));
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString& l) {
                                 return l.startsWith("torvale-db: system table MSysObjects: ") &&
                                        l.contains(says);
                             }),
                 qPrintable(r.err));
        QCOMPARE(lines.last(), "torvale-db: " + path + ": damaged");
    }

    // A data page of Table1 damaged in place: check names the table and exits 1.
    void checkReportsADamagedPage_data() {
        QTest::addColumn<int>("offset");       // into the page
        QTest::addColumn<QByteArray>("bytes"); // what is written there
        QByteArray noise(4096, '\0');
        // A fixed formula and not a random source, so that each run writes the same bytes and a
        // failure can be repeated: 7, 138, 13 and so on.
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 7) & 0xff);
        QTest::newRow("whole page is noise") << 0 << noise;
        // Read low byte first, b8 0b is 3000, far more rows than a page of 4096 bytes could list.
        // The length is given because the bytes are data and not a text.
        QTest::newRow("row count beyond the page") << 12 << QByteArray("\xb8\x0b", 2);
        // Ten row offsets of two bytes each, all 0x0FF0 or 4080, only sixteen bytes before the end
        // of the page.
        QTest::newRow("row offsets past the rows") << 14 << QByteArray("\xf0\x0f", 2).repeated(10);
    }
    void checkReportsADamagedPage() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        NEED_FIXTURES();
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.mdb");
        QVERIFY(QFile::copy(fixtures_ + "/jet4/compIndexTestV2000.mdb", path));
        // The copy takes over the fixture's permissions, and those may be read-only; without this
        // the write below could fail.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        quint32 page = 0;
        try {
            auto db = jet::Database::open(path.toStdString(), jet::OpenOptions{false, true});
            // The page is looked up and not fixed: that of the table's last row, which surely
            // holds data of Table1. The table must not be empty, as back() needs an element.
            page = db->openTable("Table1").bookmarks().back().page;
        } catch (const jet::Error& e) {
            QFAIL(e.what());
        }
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The page number is widened before the multiplication, so that the file position is
            // computed in 64 bits. The offset then counts from the start of that page.
            QVERIFY(f.seek(qint64(page) * 4096 + offset));
            f.write(bytes);
        }
        const Run r = run({"check", path});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("table Table1: "), qPrintable(r.err));
        // The verdict on the file comes last, after the lines that name the table, so a script can
        // rely on the end of the stream.
        QVERIFY2(r.err.endsWith("copy.mdb: damaged\n"), qPrintable(r.err));
    }
};

// Gives the tests a QCoreApplication and no window system, so they run on a machine without a
// display. The moc output is included after it because the Q_OBJECT class is declared in this
// source and not in a header.
QTEST_GUILESS_MAIN(ToolTest)
#include "test_tool.moc"
