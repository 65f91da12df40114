// Import's own reading of export's forms gives the value the program's text readers give, in
// every locale, and leaves every text it does not take to them.
#include "import_input.h"
#include "import_loader.h"
#include "import_readers.h"
#include "import_values.h"
#include "progress.h"
#include "storage/field_text.h"

#include <QtTest>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

using jet::ColumnType;

// The reader's answer, as import gave it before it read any form itself: the value, or the
// number of the error it throws.
struct Answer {
    std::optional<jet::Value> value;
    int error = 0;
};

// Only jet::Error becomes an answer. Any other exception passes through and fails the test instead
// of being compared as if it were a refusal.
template <typename F> Answer answerOf(F read) {
    try {
        return {read(), 0};
    } catch (const jet::Error& e) {
        return {std::nullopt, e.number()};
    }
}

// Adds the index of the value's kind because two values of different kinds can print alike, a
// whole number and a double for instance, and a failure would then show the same text twice.
QString describe(const Answer& a) {
    if (!a.value)
        return QStringLiteral("error %1").arg(a.error);
    return storage::textOf(*a.value, QLocale::c()) +
           QStringLiteral(" (kind %1)").arg(a.value->index());
}

} // namespace

// addColumn and QFETCH need the type known to Qt's meta type system, and the macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ColumnType)

class ImportValuesTest : public QObject {
    Q_OBJECT

private slots:
    // Each text read as the column's kind: import's value (or refusal) equals the reader's,
    // under every locale the readers know, where it falls back to the C locale as import does.
    void sameAsTheReaders_data() {
        QTest::addColumn<ColumnType>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        const struct {
            const char* name;
            ColumnType type;
            int size;
            const char* text;
        } cases[] = {
            {"date", ColumnType::DateTime, 0, "2024-03-05"},
            {"leap day", ColumnType::DateTime, 0, "2024-02-29"},
            {"no leap day", ColumnType::DateTime, 0, "2023-02-29"},
            {"century leap day", ColumnType::DateTime, 0, "2000-02-29"},
            {"no century leap day", ColumnType::DateTime, 0, "1900-02-29"},
            {"month 13", ColumnType::DateTime, 0, "2024-13-01"},
            {"day 0", ColumnType::DateTime, 0, "2024-01-00"},
            {"export's form", ColumnType::DateTime, 0, "2024-03-05T08:30:15"},
            {"space and minutes", ColumnType::DateTime, 0, "2024-03-05 23:59"},
            {"the epoch", ColumnType::DateTime, 0, "1899-12-30T00:00:00"},
            {"before the epoch, with a time", ColumnType::DateTime, 0, "1899-12-29T18:00:00"},
            {"long before", ColumnType::DateTime, 0, "1800-01-01T06:00:01"},
            {"the last second", ColumnType::DateTime, 0, "9999-12-31T23:59:59"},
            {"hour 24", ColumnType::DateTime, 0, "2024-03-05T24:00:00"},
            {"minute 60", ColumnType::DateTime, 0, "2024-03-05T10:60:00"},
            {"year 100", ColumnType::DateTime, 0, "0100-01-01"},
            {"year 99", ColumnType::DateTime, 0, "0099-01-01"},
            {"letters", ColumnType::DateTime, 0, "2024-0a-05"},
            {"text at its limit", ColumnType::Text, 10, "abcdefghij"},
            {"text past its limit", ColumnType::Text, 10, "abcdefghijk"},
            {"text of any length", ColumnType::Text, 0, "a long text, with \"quotes\"; and more"},
            {"text not ASCII", ColumnType::Text, 3, "žža"},
            {"text not ASCII, too long", ColumnType::Text, 2, "žža"},
            {"zero", ColumnType::Long, 0, "0"},
            {"minus zero", ColumnType::Long, 0, "-0"},
            {"largest long", ColumnType::Long, 0, "2147483647"},
            {"past the largest long", ColumnType::Long, 0, "2147483648"},
            {"smallest long", ColumnType::Long, 0, "-2147483648"},
            {"eleven digits", ColumnType::Long, 0, "12345678901"},
            {"leading zeros", ColumnType::Long, 0, "007"},
            {"largest integer", ColumnType::Integer, 0, "32767"},
            {"past the largest integer", ColumnType::Integer, 0, "32768"},
            {"smallest integer", ColumnType::Integer, 0, "-32768"},
            {"largest byte", ColumnType::Byte, 0, "255"},
            {"past the largest byte", ColumnType::Byte, 0, "256"},
            {"negative byte", ColumnType::Byte, 0, "-1"},
        };
        // Every case runs under each of the five locales. The locale must stay the last part of
        // the row's name, since the test reads it back from there.
        for (const char* lang : {"C", "en_US", "de_DE", "fr_FR", "en_GB"})
            for (const auto& c : cases)
                QTest::addRow("%s, %s", c.name, lang)
                    << c.type << c.size << QString::fromUtf8(c.text);
    }
    void sameAsTheReaders() {
        QFETCH(ColumnType, type);
        QFETCH(int, size);
        QFETCH(QString, text);
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        // Takes what follows the last ", " of the row's name. Case names hold commas too: "before
        // the epoch, with a time, de_DE" still gives de_DE.
        const QLocale locale(tag.section(QStringLiteral(", "), -1));
        // The size of a text counts characters, not bytes: "žža" is 3 characters in 5 bytes, so it
        // fits a field of 3 and is refused by one of 2.
        const jet::Column column{"f", type, size, false, false};
        const std::string utf8 = text.toStdString();
        tool::LocaleReaders readers(locale);
        const Answer ours = answerOf([&] {
            return tool::importValue({tool::InputField::Kind::Text, utf8}, column, readers);
        });
        // Spells out the rule that import has to match: the user's locale first, and the C locale
        // only when the first answer is that the text is not of the field's type. Other errors,
        // such as a value out of range, go straight out without a second try.
        const Answer reader = answerOf([&] {
            try {
                return storage::valueFromText(text, column, locale);
            } catch (const jet::Error& e) {
                if (e.number() != jet::err::DataTypeMismatch)
                    throw;
                try {
                    return storage::valueFromText(text, column, QLocale::c());
                } catch (const jet::Error&) {
                    // Throws the first error, the one from the user's locale. A bare `throw` here
                    // would pass on the C locale's error instead, as that is the one being
                    // handled.
                    throw e;
                }
            }
        });
        // Both halves have to agree: a refusal with another error number counts as a difference
        // just as another value does.
        QVERIFY2(
            ours.value == reader.value && ours.error == reader.error,
            qPrintable(
                QStringLiteral("import: %1, reader: %2").arg(describe(ours), describe(reader))));
    }

    // Through the module torvale-db loads, each kind of value and each refusal (its number and
    // message) comes back as the readers give it in this process's own locale.
    void throughTheModule_data() {
        QTest::addColumn<ColumnType>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("text");
        // This text and the grouped amounts and numbers below depend on the locale, so their
        // answers may differ from machine to machine. No fixed result is written down; the test
        // only asks that both sides give the same.
        QTest::newRow("a date as typed") << ColumnType::DateTime << 0 << QByteArray("3/5/2024");
        QTest::newRow("a date with its month's name")
            << ColumnType::DateTime << 0 << QByteArray("5 March 2024 10:30");
        QTest::newRow("no date") << ColumnType::DateTime << 0 << QByteArray("soon");
        QTest::newRow("an amount with symbol and grouping")
            << ColumnType::Currency << 0 << QByteArray("$1,234.56");
        QTest::newRow("an amount in brackets") << ColumnType::Currency << 0 << QByteArray("(12.5)");
        QTest::newRow("a whole number grouped") << ColumnType::Long << 0 << QByteArray("1,000");
        QTest::newRow("too large an integer") << ColumnType::Integer << 0 << QByteArray("70000");
        QTest::newRow("a number grouped") << ColumnType::Double << 0 << QByteArray("1,234.5");
        QTest::newRow("yes") << ColumnType::Boolean << 0 << QByteArray("Yes");
        QTest::newRow("no") << ColumnType::Boolean << 0 << QByteArray("false");
        QTest::newRow("neither yes nor no") << ColumnType::Boolean << 0 << QByteArray("maybe");
        QTest::newRow("text not ASCII") << ColumnType::Text << 3 << QByteArray("žža");
        QTest::newRow("text not ASCII, too long") << ColumnType::Text << 2 << QByteArray("žža");
        QTest::newRow("text that is no UTF-8") << ColumnType::Text << 10 << QByteArray("a\xff\xfe");
        // The length is given because the text would otherwise end at its NUL and the row would
        // test a plain "a".
        QTest::newRow("a text with a NUL") << ColumnType::Text << 10 << QByteArray("a\0b", 3);
        QTest::newRow("a GUID") << ColumnType::GUID << 0
                                << QByteArray("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
        QTest::newRow("a kind no text reads") << ColumnType::Binary << 0 << QByteArray("zz");
    }
    void throughTheModule() {
        QFETCH(ColumnType, type);
        QFETCH(int, size);
        QFETCH(QByteArray, text);
        // The field's name is not ASCII, so a message that names the field matches only if the
        // name comes through the module unharmed.
        const jet::Column column{"Fé", type, size, false, false};
        // Built with its length, so that a NUL inside the text is kept.
        const std::string utf8(text.constData(), std::size_t(text.size()));
        tool::ModuleReaders module({TORVALE_MODULE_DIR});
        // The module answers in the locale of this process, so the side it is compared with must
        // use the system's locale and not a fixed one.
        tool::LocaleReaders here(QLocale::system());
        // answerOf() keeps only the error's number, so each side notes the message on the way and
        // throws the error on. When a value is read both messages stay empty and still compare
        // equal.
        std::string theirMessage, ourMessage;
        const Answer theirs = answerOf([&] {
            try {
                return module.read(utf8, column);
            } catch (const jet::Error& e) {
                theirMessage = e.what();
                throw;
            }
        });
        // Makes sure that the answer above came with the module in use.
        QVERIFY(module.loaded());
        const Answer ours = answerOf([&] {
            try {
                return here.read(utf8, column);
            } catch (const jet::Error& e) {
                ourMessage = e.what();
                throw;
            }
        });
        QVERIFY2(theirs.value == ours.value && theirs.error == ours.error,
                 qPrintable(
                     QStringLiteral("module: %1, here: %2").arg(describe(theirs), describe(ours))));
        QCOMPARE(QString::fromStdString(theirMessage), QString::fromStdString(ourMessage));
    }

    // A module that cannot be used is said with what the loader found, on every text asked.
    void aModuleThatCannotBeUsed_data() {
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("detail");
        // The file is there under the right name but holds no library. The user is told that the
        // module was not found, while the loader's own words, kept in `detail`, name the file.
        QTest::newRow("a file that is no library") << false << "was not found beside the program"
                                                   << "libtorvale-db-import.so";
        // The stale module exports torvale_db_read_value_0 and the program asks for
        // torvale_db_read_value_1. The number in the entry's name is thus what tells builds apart:
        // the library loads, but the symbol is missing, and no function with another signature is
        // ever called.
        QTest::newRow("a module of another build") << true << "is of another build"
                                                   << "undefined symbol: torvale_db_read_value_1";
    }
    void aModuleThatCannotBeUsed() {
        QFETCH(bool, stale);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        QFile fake(dir.filePath(tool::kImportModule));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("not a library");
        fake.close();
        // The stale row takes its module from the build's own directory, and the file written
        // above then plays no part.
        tool::ModuleReaders module({stale ? TORVALE_STALE_MODULE_DIR : dir.path().toStdString()});
        const jet::Column column{"f", ColumnType::DateTime, 0, false, false};
        // Asked twice, because the second text must meet the same full explanation as the first
        // and not a bare failure or a half-loaded module.
        for (int i = 0; i < 2; ++i) {
            try {
                module.read("3/5/2024", column);
                QFAIL("read without a module that reads");
            } catch (const tool::ModuleMissing& e) {
                QVERIFY2(QString::fromStdString(e.reason).contains(reason), e.what());
                QVERIFY2(QString::fromStdString(e.detail).contains(detail), e.detail.c_str());
            }
        }
        // A library that loads but lacks the entry does not count as loaded either.
        QVERIFY(!module.loaded());
    }

    // JSON lines read into fields as JSON reads them (escapes, surrogate pairs, numbers in
    // export's form); what is no JSON object is refused with its line, and deep nesting is
    // refused, not followed down the stack.
    void jsonLines_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("fields"); // name=kind:text, kind T text, B bare, N null
        QTest::addColumn<QString>("refusal");
        // A bare number is not kept as written but comes out in export's form, so 12.50 reads as
        // 12.5. Null has a kind of its own with no text, which keeps it apart from "".
        QTest::newRow("kinds") << QByteArray(
                                      "{\"a\":\"x\",\"b\":12.50,\"c\":true,\"d\":false,\"e\":null}")
                               << QStringList{"a=T:x", "b=B:12.5", "c=B:true", "d=B:false", "e=N:"}
                               << QString();
        QTest::newRow("escapes")
            << QByteArray(
                   " { \"q\" : \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20ac\\ud83d\\ude00\" } ")
            << QStringList{QString::fromUtf8("q=T:\"\\/\b\f\n\r\té€😀")} << QString();
        // Half a surrogate pair is no character, yet the line is not refused: U+FFFD takes its
        // place and the letter after it is kept.
        QTest::newRow("a lone surrogate")
            << QByteArray("{\"q\":\"a\\ud83db\"}") << QStringList{QString::fromUtf8("q=T:a\uFFFDb")}
            << QString();
        // Numbers pass through a double: -0 loses its sign, and 123456789012345678901 has more
        // digits than a double holds, so it comes out rounded as 123456789012345680000.
        QTest::newRow("numbers as export writes them")
            << QByteArray("{\"a\":-0,\"b\":1e21,\"c\":1E-7,\"d\":123456789012345678901}")
            << QStringList{"a=B:0", "b=B:1e+21", "c=B:1e-7", "d=B:123456789012345680000"}
            << QString();
        // An object with no fields is still a record, not the end of the input: the test asks that
        // next() returns true for it.
        QTest::newRow("an empty object") << QByteArray("{}") << QStringList{} << QString();
        QTest::newRow("blank lines passed by")
            << QByteArray("\n  \r\n{\"a\":\"1\"}\n") << QStringList{"a=T:1"} << QString();
        QTest::newRow("an array") << QByteArray("[1,2]") << QStringList{}
                                  << "line 1: not a JSON object";
        QTest::newRow("cut short")
            << QByteArray("{\"a\":\"x\",") << QStringList{} << "line 1: not a JSON line";
        QTest::newRow("no closing quote")
            << QByteArray("{\"a\":\"x}") << QStringList{} << "line 1: not a JSON line";
        // JSON allows a tab in a string only as \t; the raw byte makes the whole line invalid.
        QTest::newRow("a raw tab in a string")
            << QByteArray("{\"a\":\"x\ty\"}") << QStringList{} << "line 1: not a JSON line";
        QTest::newRow("a leading zero")
            << QByteArray("{\"a\":01}") << QStringList{} << "line 1: not a JSON line";
        QTest::newRow("a bad escape")
            << QByteArray("{\"a\":\"\\x\"}") << QStringList{} << "line 1: not a JSON line";
        QTest::newRow("text after the object")
            << QByteArray("{\"a\":1} x") << QStringList{} << "line 1: not a JSON line";
        // The array is sound JSON, so the message can name the field that holds it.
        QTest::newRow("an array for a field")
            << QByteArray("{\"a\":1,\"RO#\":[\"x\",{\"y\":[]}]}") << QStringList{}
            << "line 1: field 'RO#' holds a JSON array or object";
        // The same field with a broken array is a broken line instead, so the array has to be read
        // to its end before the field is blamed.
        QTest::newRow("a broken array for a field")
            << QByteArray("{\"RO#\":[\"x\",]}") << QStringList{} << "line 1: not a JSON line";
        // 100000 levels would exhaust the stack of a parser that calls itself for each one. The
        // brackets do match, so it is the depth alone that is refused.
        QTest::newRow("nested too deep")
            << "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}" << QStringList{}
            << "line 1: not a JSON line";
    }
    void jsonLines() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, fields);
        QFETCH(QString, refusal);
        // The stream reads from the array's own buffer, so `input` has to outlive it. The size
        // leaves out the closing NUL, which would otherwise be read as part of the last line.
        std::FILE* in = fmemopen(input.data(), std::size_t(input.size()), "rb");
        QVERIFY(in);
        auto reader = tool::jsonReader(in);
        tool::InputRecord record;
        QString refused;
        bool got = false;
        try {
            got = reader->next(record);
        } catch (const tool::InputError& e) {
            refused =
                QStringLiteral("line %1: %2").arg(e.line).arg(QString::fromStdString(e.what()));
        }
        // The reader holds the stream, so it goes before the stream is closed.
        reader.reset();
        std::fclose(in);
        if (!refusal.isEmpty()) {
            // Only the start is compared, as the message may go on with more detail. If nothing
            // was thrown, `refused` is empty and the check fails, so a line wrongly accepted is
            // caught too.
            QVERIFY2(refused.startsWith(refusal), qPrintable(refused));
            return;
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY(got);
        QStringList seen;
        // Each field becomes "name=kind:text" in the order of the record, so the comparison below
        // also catches fields that are out of order, missing or doubled.
        for (const auto& [name, f] : record.fields) {
            const char kind = f.kind == tool::InputField::Kind::Text   ? 'T'
                              : f.kind == tool::InputField::Kind::Bare ? 'B'
                                                                       : 'N';
            seen << QString::fromStdString(name) + '=' + kind + ':' +
                        QString::fromStdString(f.text);
        }
        QCOMPARE(seen, fields);
    }

    // The progress line goes to a terminal only, overwrites itself and is wiped at the end;
    // nothing at all reaches stderr that is a pipe.
    void progressOnlyOnATerminal() {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            QSKIP("no pseudo-terminal here");
        int pipeEnds[2];
        QVERIFY(pipe(pipeEnds) == 0);
        // Keeps the real stderr, to be put back after each run, so that the test's own messages do
        // not end up in the terminal or the pipe.
        const int saved = dup(STDERR_FILENO);
        auto shownOn = [&](int fd) {
            // Flushed before each switch, so that text still in the buffer goes to the stderr it
            // was written for.
            std::fflush(stderr);
            dup2(fd, STDERR_FILENO);
            {
                // Made only after stderr has been switched, and destroyed at the end of this block
                // while it still is. The wiping at the end thus lands on the same terminal as the
                // lines. An interval of 0 keeps time from holding back a line.
                tool::Progress progress(std::chrono::milliseconds(0));
                // 255 is not a multiple of 256, so this call shows nothing and the first line
                // expected below is that of row 256.
                progress.rows("exporting", 255); // only every 256th row asks the clock
                progress.rows("exporting", 256);
                progress.show("writing 300 rows", true);
            }
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
        };
        shownOn(slave);
        shownOn(pipeEnds[1]);
        // The writing ends are closed before reading, so no writer is left that the reads below
        // could wait for.
        close(slave);
        close(pipeEnds[1]);
        close(saved);
        auto drain = [](int fd) {
            // A read with nothing left then returns at once with an error instead of waiting. The
            // loop ends on that as well as on the end of the file.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            QByteArray got;
            char buf[512];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                got.append(buf, n);
            close(fd);
            return got;
        };
        const QByteArray terminal = drain(master);
        const QByteArray line1 = "\rtorvale-db: exporting row 256";
        const QByteArray line2 = "\rtorvale-db: writing 300 rows";
        // The first line has 29 visible characters, and its size of 30 counts the carriage return
        // as well, so the wipe is 30 blanks between two carriage returns: enough for the longer of
        // the two lines.
        const QByteArray wipe = "\r" + QByteArray(line1.size(), ' ') + "\r";
        // The second line is one character shorter than the first, so one blank follows it to
        // cover the last digit left over from "256". No line break is written at any point, so the
        // terminal hands the bytes on unchanged.
        QCOMPARE(terminal, line1 + line2 + " " + wipe);
        QCOMPARE(drain(pipeEnds[0]), QByteArray());
    }
};

// The readers and the pseudo-terminal need no GUI application, so this runs without a display.
QTEST_GUILESS_MAIN(ImportValuesTest)
#include "test_import_values.moc"
