// Index keys row by row: every key we make for a row of a Jet-written file is the entry Jet wrote
// for that row, and a key we do not make is refused for a character or kind we name.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "index_keys.h"
#include "index_pages.h"
#include "internal.h"
#include "jet/database.h"
#include "text.h"
#endif

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <map>

using namespace jet;

Q_DECLARE_METATYPE(Value)

namespace {

QString fixture(const QString& rel) {
    return qEnvironmentVariable("TORVALE_SHARED") + "/fixtures/jet/" + rel;
}

QString keysFixture() {
    return qEnvironmentVariable("TORVALE_SHARED") + "/fixtures/jet-keys/text-keys.mdb";
}

std::string str(const QString& s) {
    return s.toStdString();
}

QByteArray bytes(const std::vector<std::uint8_t>& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// What one index's rows give against the entries Jet wrote.
struct IndexSurvey {
    std::string name; // "table/column,column"
    int rows = 0, matching = 0, refused = 0;
    int differing = 0;    // rows whose stored entry is not our key, or that have none
    int nulls = 0;        // rows with no value in any of the index's columns
    std::string refusal;  // the first refusal's message
    std::string mismatch; // the first row whose key differs from Jet's entry, or has none
};

std::string hex(const std::vector<std::uint8_t>& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()))
        .toHex(' ')
        .toStdString();
}

IndexSurvey surveyIndex(DatabaseImpl& db, PageCache& cache, const TableDef& def,
                        const RealIndex& index, const std::string& table) {
    IndexSurvey s;
    s.name = table + "/";
    std::vector<KeyColumn> columns;
    std::vector<int> which;
    for (const IndexColumn& c : index.columns)
        for (std::size_t k = 0; k < def.columns.size(); ++k)
            if (def.columns[k].number == c.number) {
                const ColumnInfo& info = def.columns[k];
                which.push_back(static_cast<int>(k));
                columns.push_back(
                    {info.column.name, info.column.type, c.descending, info.sortOrder});
                s.name += (columns.size() > 1 ? "," : "") + info.column.name;
            }
    std::map<Bookmark, std::vector<std::uint8_t>> jets;
    for (const IndexEntry& e : readIndexEntries(db, cache, def, index, table))
        jets[e.row] = e.key;
    const bool skipsNulls = (index.flags & indexflag::IgnoreNulls) != 0;
    db.scanRows(cache, def, table, [&](Bookmark at, std::span<const std::uint8_t> row) {
        ++s.rows;
        const std::vector<Value> values = db.decodeFields(cache, def, row, which, table);
        const bool allNull = std::all_of(values.begin(), values.end(), isNull);
        s.nulls += allNull ? 1 : 0;
        std::vector<std::uint8_t> key;
        try {
            key = indexKey(db.fmt.format, columns, values);
        } catch (const Error& e) {
            if (s.refused++ == 0)
                s.refusal = e.what();
            return true;
        }
        auto it = jets.find(at);
        if (it == jets.end()) {
            if (skipsNulls && allNull) {
                ++s.matching; // Jet writes no entry for it, as it should
            } else if (s.differing++ == 0) {
                s.mismatch = "no entry for the row at page " + std::to_string(at.page);
            }
        } else if (it->second == key) {
            ++s.matching;
        } else if (s.differing++ == 0) {
            s.mismatch = "Jet wrote " + hex(it->second) + ", we make " + hex(key);
        }
        return true;
    });
    return s;
}

std::vector<IndexSurvey> surveyFile(const QString& path) {
    DatabaseImpl db(str(path), {false, true});
    PageCache cache(db);
    std::vector<IndexSurvey> out;
    for (const CatalogEntry& e : db.catalogEntries()) {
        if (e.type != 1)
            continue;
        TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
        for (const RealIndex& index : readIndexDefs(db, def, e.name).real)
            out.push_back(surveyIndex(db, cache, def, index, e.name));
    }
    return out;
}

} // namespace

class TestJetKeys : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!QFile::exists(fixture("jet4/testV2000.mdb")))
            QSKIP("TORVALE_SHARED is not set or holds no Jet fixtures; run through ctest");
    }

    // Every row of every index of every fixture: our key is Jet's entry for that row byte for
    // byte, or is refused for a character we name; the indexes with refusals are listed.
    void everyRowKeyIsJetsEntry_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("refusing"); // "table/columns" with rows we cannot key
        const QStringList none;
        for (const char* f : {"jet3/compIndexTestV1997.mdb",
                              "jet3/delColTestV1997.mdb",
                              "jet3/delTestV1997.mdb",
                              "jet3/indexTestV1997.mdb",
                              "jet3/overflowTestV1997.mdb",
                              "jet3/test2V1997.mdb",
                              "jet3/testIndexCodesV1997.mdb",
                              "jet3/testV1997.mdb",
                              "jet4/bigIndexTestV2000.mdb",
                              "jet4/compIndexTestV2000.mdb",
                              "jet4/delColTestV2000.mdb",
                              "jet4/delTestV2000.mdb",
                              "jet4/fixedTextTestV2000.mdb",
                              "jet4/indexTestV2000.mdb",
                              "jet4/overflowTestV2000.mdb",
                              "jet4/test2V2000.mdb",
                              "jet4/testPromotionV2000.mdb",
                              "jet4/testV2000.mdb",
                              "jet4/testIndexPropertiesV2000.mdb",
                              "jet4/testRefGlobalV2000.mdb",
                              "other-writer/torvale.mdb",
                              "other-writer/Vehicle Data.mdb",
                              "other-writer/vmr.mdb",
                              "templates/adox_jet4.mdb",
                              "templates/empty2000.mdb",
                              "templates/empty2003.mdb"})
            QTest::newRow(f) << QString(f) << none;
        // Greek, Cyrillic, Chinese and Japanese beside the Latin texts.
        QTest::newRow("jet4/testUnicodeCompV2003.mdb") << "jet4/testUnicodeCompV2003.mdb" << none;
        // Every character under an ascending and a descending index, from another writer.
        QTest::newRow("jet-keys/text-keys.mdb") << "../jet-keys/text-keys.mdb" << none;
    }

    void everyRowKeyIsJetsEntry() {
        QFETCH(QString, file);
        QFETCH(QStringList, refusing);
        QStringList refused;
        int rows = 0;
        for (const IndexSurvey& s : surveyFile(fixture(file))) {
            qInfo("%s %s: %d of %d rows keyed as Jet keys them, %d refused", qPrintable(file),
                  s.name.c_str(), s.matching, s.rows, s.refused);
            QVERIFY2(s.mismatch.empty(), (s.name + ": " + s.mismatch).c_str());
            QCOMPARE(s.matching + s.refused, s.rows);
            rows += s.rows;
            if (s.refused > 0) {
                refused << QString::fromStdString(s.name);
                QVERIFY2(s.refusal.find("holds the character") != std::string::npos,
                         s.refusal.c_str());
            }
        }
        refused.sort();
        QCOMPARE(refused, refusing);
        QVERIFY(rows > 0);
    }

    // Every character of U+0001 to U+FFFD alone, and mixed texts, as another Jet 4 writer keys
    // them under an ascending and a descending index: ours are its entries byte for byte. Its
    // descending entries end with a zero after the inverted key, where Jet 3's own pages end
    // with the inverted key; no Jet 4 page here shows Jet's, and that writer makes each format's
    // as Jet's Jet 3 pages show, so its Jet 4 form is taken.
    void otherWritersKeyOfEveryCharacter_data() {
        QTest::addColumn<bool>("descending");
        QTest::newRow("ascending") << false;
        QTest::newRow("descending") << true;
    }

    void otherWritersKeyOfEveryCharacter() {
        QFETCH(bool, descending);
        const QString path = keysFixture();
        if (!QFile::exists(path))
            QSKIP("the fixture of every character's key is not in TORVALE_SHARED");
        std::vector<IndexSurvey> found;
        DatabaseImpl db(str(path), {false, true});
        PageCache cache(db);
        TableDef def = db.readTableDef(cache, db.findObject("Keys")->tdefPage(), "Keys");
        for (const RealIndex& ix : readIndexDefs(db, def, "Keys").real)
            if (ix.columns.size() == 1 && ix.columns[0].descending == descending)
                found.push_back(surveyIndex(db, cache, def, ix, "Keys"));
        QCOMPARE(found.size(), std::size_t{1});
        const IndexSurvey& s = found.front();
        QCOMPARE(QString::fromStdString(s.name), QStringLiteral("Keys/T"));
        QVERIFY2(s.mismatch.empty(), s.mismatch.c_str());
        QVERIFY(s.rows > 60000);
        QCOMPARE(s.refused, 0);
        QCOMPARE(s.matching, s.rows);
    }

    // Jet 3's descending text keys, on its own pages: the whole key inverted, its end included,
    // and nothing after it; Jet 4's end with a zero after the inverted key.
    void descendingTextKeyEnds_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("key");
        const int j3 = static_cast<int>(Format::Jet3), j4 = static_cast<int>(Format::Jet4);
        // From testIndexCodes' Table11 (Jet) and text-keys.mdb (the other writer).
        QTest::newRow("jet3 a") << j3 << "a" << QByteArray::fromHex("80 9f ff");
        QTest::newRow("jet3 a?a") << j3 << "a?a" << QByteArray::fromHex("80 9f d9 9f ff");
        QTest::newRow("jet4 a") << j4 << "a" << QByteArray::fromHex("80 b5 fe ff 00");
        QTest::newRow("jet4 empty") << j4 << "" << QByteArray::fromHex("80 fe ff 00");
    }

    void descendingTextKeyEnds() {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(QByteArray, key);
        const KeyColumn column{"Make", ColumnType::Text, true, 1033};
        QCOMPARE(bytes(indexKey(static_cast<Format>(format), {column}, {Value{str(text)}})), key);
    }

    // The byte order mark keys as nothing, as the other writer's row of it shows: that row is
    // the one whose text reads as empty, its two bytes being the compressed form's marker.
    void byteOrderMarkKeysAsNothing() {
        for (bool descending : {false, true}) {
            const KeyColumn column{"Make", ColumnType::Text, descending, 1033};
            QCOMPARE(bytes(indexKey(Format::Jet4, {column}, {Value{str("a\ufeffb")}})),
                     bytes(indexKey(Format::Jet4, {column}, {Value{str("ab")}})));
        }
        const QString path = keysFixture();
        if (!QFile::exists(path))
            QSKIP("the fixture of every character's key is not in TORVALE_SHARED");
        // Its rows are numbered by character, the surrogates left out: U+FEFF is row 63231.
        auto db = Database::open(str(path), {false, true});
        Table t = db->openTable("Keys");
        int checked = 0;
        for (const Bookmark& b : t.bookmarks()) {
            const std::vector<Value> row = t.read(b);
            const auto n = std::get<std::int64_t>(row[0]);
            const auto* text = std::get_if<std::string>(&row[1]);
            if (!text || n < 1 || n > 0xFFFD - 0x800)
                continue;
            const auto c = static_cast<char32_t>(n < 0xD800 ? n : n + 0x800);
            std::string one;
            appendUtf8(one, c);
            if (c == 0xFEFF)
                QCOMPARE(*text, std::string());
            else if (*text == one)
                ++checked;
            else
                QVERIFY2(false, qPrintable(QStringLiteral("row %1 is not U+%2")
                                               .arg(n)
                                               .arg(static_cast<unsigned>(c), 4, 16, QChar('0'))));
        }
        QCOMPARE(checked, 0xFFFD - 0x800 - 1);
    }

    // Keys Access wrote into a Jet 3 file of its own for accented place names: letters that no
    // accent is ever written on ("B", "r") take no place in the accent list.
    void jet3AccentListAsAccessWritesIt() {
        const KeyColumn city{"City", ColumnType::Text, false, 1033};
        QCOMPARE(bytes(indexKey(Format::Jet3, {city}, {Value{str("Br\u00e4cke")}})).toHex(' '),
                 QByteArray("7f 61 75 60 62 6c 66 06 00"));
    }

    // Characters typed every day beyond Latin-1 each have a key that sorts them where the
    // other writer's keys of them alone do: between their neighbours in the alphabet.
    void everydayCharactersHaveKeys_data() {
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("higher");
        QTest::newRow("curly apostrophe") << "Joe Garage"
                                          << "Joe\u2019s Garage"
                                          << "Joes Garage";
        QTest::newRow("quotes") << "\"q\""
                                << "\u201cq\u201d"
                                << "q";
        QTest::newRow("en dash") << "a"
                                 << "a \u2013 b"
                                 << "ab";
        QTest::newRow("euro") << "5"
                              << "5 \u20ac"
                              << "5 A";
        QTest::newRow("S caron") << "Sk"
                                 << "\u0160koda"
                                 << "Sl";
        QTest::newRow("OE ligature") << "Od"
                                     << "\u0152uvre"
                                     << "Of";
        QTest::newRow("Greek") << "\u0391"
                               << "\u0391\u03b8\u03ae\u03bd\u03b1"
                               << "\u0392";
        QTest::newRow("Cyrillic") << "\u041c"
                                  << "\u041c\u043e\u0441\u043a\u0432\u0430"
                                  << "\u041d";
        QTest::newRow("CJK") << "\u4e2d"
                             << "\u4e2d\u534e"
                             << "\u4e2d\u534e\u6c7d\u8f66";
    }

    void everydayCharactersHaveKeys() {
        QFETCH(QString, lower);
        QFETCH(QString, text);
        QFETCH(QString, higher);
        const KeyColumn make{"Make", ColumnType::Text, false, 1033};
        const KeyColumn desc{"Make", ColumnType::Text, true, 1033};
        auto key = [&](const KeyColumn& c, const QString& t) {
            return indexKey(Format::Jet4, {c}, {Value{str(t)}});
        };
        QVERIFY(key(make, lower) < key(make, text));
        QVERIFY(key(make, text) < key(make, higher));
        QVERIFY(key(desc, lower) > key(desc, text));
        QVERIFY(key(desc, text) > key(desc, higher));
        // Descending: the whole key inverted, then a zero.
        std::vector<std::uint8_t> inverted = key(make, text);
        for (std::size_t i = 1; i < inverted.size(); ++i)
            inverted[i] = static_cast<std::uint8_t>(~inverted[i]);
        inverted[0] = 0x80;
        inverted.push_back(0x00);
        QCOMPARE(bytes(key(desc, text)), bytes(inverted));
    }

    // Binary values of any length: chunks of eight bytes, each with more after it followed by
    // 09 (left as it is in a descending key), the last one padded with zeros and followed by
    // the count of its bytes; a value without bytes is refused, as no file shows its key.
    void binaryKeysOfAnyLength_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QByteArray>("key"); // empty: refused
        const QByteArray nine = QByteArray::fromHex("010203040506070809");
        QTest::newRow("one byte") << QByteArray::fromHex("ab") << false
                                  << QByteArray::fromHex("7f ab00000000000000 01");
        QTest::newRow("one byte descending")
            << QByteArray::fromHex("ab") << true << QByteArray::fromHex("80 54ffffffffffffff fe");
        QTest::newRow("nine bytes")
            << nine << false << QByteArray::fromHex("7f 0102030405060708 09 0900000000000000 01");
        QTest::newRow("nine bytes descending")
            << nine << true << QByteArray::fromHex("80 fefdfcfbfaf9f8f7 09 f6ffffffffffffff fe");
        QTest::newRow("two whole chunks")
            << QByteArray(16, '\x11') << false
            << QByteArray::fromHex("7f 1111111111111111 09 1111111111111111 08");
        QTest::newRow("no bytes") << QByteArray() << false << QByteArray();
    }

    void binaryKeysOfAnyLength() {
        QFETCH(QByteArray, value);
        QFETCH(bool, descending);
        QFETCH(QByteArray, key);
        const KeyColumn column{"Picture", ColumnType::Binary, descending, 0};
        const Value v{Bytes(value.begin(), value.end())};
        for (Format f : {Format::Jet3, Format::Jet4}) {
            try {
                QCOMPARE(bytes(indexKey(f, {column}, {v})), key);
                QVERIFY(!key.isEmpty());
            } catch (const Error& e) {
                QVERIFY2(key.isEmpty(), e.what());
                QVERIFY2(QString(e.what()).contains("'Picture'"), e.what());
            }
        }
    }

    // Jet keys a small letter as its capital in both formats; the letters of Windows-1252
    // beyond Latin-1 whose other case a Jet 4 file shows key as that one.
    void smallLetterKeysAsItsCapital_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("small");
        QTest::addColumn<QString>("capital");
        const int j3 = static_cast<int>(Format::Jet3), j4 = static_cast<int>(Format::Jet4);
        QTest::newRow("jet4 s caron") << j4 << "\u0161koda"
                                      << "\u0160KODA";
        QTest::newRow("jet4 y diaeresis") << j4 << "\u00ffa"
                                          << "\u0178A";
        QTest::newRow("jet4 Latin-1") << j4 << "\u00e6\u00f0\u00fe\u00e9"
                                      << "\u00c6\u00d0\u00de\u00c9";
        QTest::newRow("jet3 s caron") << j3 << "\u0161a"
                                      << "\u0160A";
        QTest::newRow("jet3 y diaeresis") << j3 << "\u00ffa"
                                          << "\u0178A";
    }

    void smallLetterKeysAsItsCapital() {
        QFETCH(int, format);
        QFETCH(QString, small);
        QFETCH(QString, capital);
        const KeyColumn column{"Make", ColumnType::Text, false, 1033};
        const auto f = static_cast<Format>(format);
        QCOMPARE(bytes(indexKey(f, {column}, {Value{str(small)}})),
                 bytes(indexKey(f, {column}, {Value{str(capital)}})));
    }

    // What no Jet page here shows is refused, naming the field and the character or kind.
    void unknownKeysAreRefused_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("collation");
        QTest::addColumn<Value>("value");
        QTest::addColumn<QString>("named");
        const int j3 = static_cast<int>(Format::Jet3), j4 = static_cast<int>(Format::Jet4);
        const int text = static_cast<int>(ColumnType::Text);
        QTest::newRow("numeric") << j4 << static_cast<int>(ColumnType::Numeric) << 1033
                                 << Value{std::string("12.50")} << "kind (Numeric)";
        QTest::newRow("jet3 substitute character, lost in Jet's own file")
            << j3 << text << 1033 << Value{std::string("a\x1a")} << "U+001A SUBSTITUTE";
        QTest::newRow("jet4 null character, which no file holds")
            << j4 << text << 1033 << Value{std::string("a\0b", 3)} << "U+0000 NULL";
        QTest::newRow("jet3 two codes beside an accented letter")
            << j3 << text << 1033 << Value{std::string("Stra\u00dfe M\u00fcller")}
            << "'\u00df' (U+00DF LATIN SMALL LETTER SHARP S)";
        QTest::newRow("jet4 accent without its letter beside others")
            << j4 << text << 1033 << Value{std::string("e\u0301")}
            << "U+0301 COMBINING ACUTE ACCENT";
        QTest::newRow("jet4 small kana beside others")
            << j4 << text << 1033 << Value{std::string("\u3041\u3042")}
            << "U+3041 HIRAGANA LETTER SMALL A";
        QTest::newRow("jet4 kana beside an unprintable character")
            << j4 << text << 1033 << Value{std::string("\u3042\x01")} << "U+0001 START OF HEADING";
        QTest::newRow("jet4 character beyond sixteen bits, named whole")
            << j4 << text << 1033 << Value{std::string("ok \U0001F600")}
            << "'\U0001F600' (U+1F600)";
        QTest::newRow("jet3 other sort order")
            << j3 << text << 1053 << Value{std::string("abc")} << "sort order 1053 (Swedish)";
        QTest::newRow("jet4 sort order of no name here")
            << j4 << text << 4000 << Value{std::string("abc")} << "sort order 4000,";
    }

    void unknownKeysAreRefused() {
        QFETCH(int, format);
        QFETCH(int, type);
        QFETCH(int, collation);
        QFETCH(Value, value);
        QFETCH(QString, named);
        const KeyColumn column{"Shop", static_cast<ColumnType>(type), false,
                               static_cast<std::uint16_t>(collation)};
        try {
            indexKey(static_cast<Format>(format), {column}, {value});
            QFAIL("a key was made");
        } catch (const Error& e) {
            QCOMPARE(e.number(), err::ReadOnly);
            QVERIFY2(QString(e.what()).contains("'Shop'"), e.what());
            QVERIFY2(QString(e.what()).contains(named), e.what());
        }
    }

    // A Jet 3 column of another sort order than General, in a copy of a Jet 3 file: its index
    // is left unchecked for that sort order and its keys are not made; the others stay true.
    void jet3OtherSortOrderIsRefused() {
        const QString source = fixture("jet3/testIndexCodesV1997.mdb");
        QFile in(source);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray file = in.readAll();
        {
            DatabaseImpl db(str(source), {false, true});
            PageCache cache(db);
            TableDef def = db.readTableDef(cache, db.findObject("Table1")->tdefPage(), "Table1");
            QCOMPARE(def.pages.size(), std::size_t{1});
            auto data = std::find_if(def.columns.begin(), def.columns.end(),
                                     [](const ColumnInfo& c) { return c.column.name == "data"; });
            QVERIFY(data != def.columns.end());
            QCOMPARE(data->sortOrder, std::uint16_t{1033});
            // Where Jet 3 keeps the sort order: 1033, made 1053 (Swedish/Finnish).
            const qsizetype at = static_cast<qsizetype>(def.firstPage) * db.fmt.pageSize +
                                 static_cast<qsizetype>(data->entryOffset) + 9;
            QCOMPARE(file.mid(at, 2), QByteArray::fromHex("0904"));
            file[at] = 0x1D;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.mdb");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        std::map<std::string, IndexSurvey> byName;
        for (IndexSurvey& s : surveyFile(path))
            byName[s.name] = s;
        QCOMPARE(byName.at("Table1/data").refused,
                 byName.at("Table1/data").rows - byName.at("Table1/data").nulls);
        QVERIFY(byName.at("Table1/data").refused > 0);
        QVERIFY2(byName.at("Table1/data").refusal.find("sort order 1053") != std::string::npos,
                 byName.at("Table1/data").refusal.c_str());
        QCOMPARE(byName.at("Table1/name").matching, byName.at("Table1/name").rows);

        auto db = Database::open(str(path), {false, true});
        for (const IndexCheck& c : db->openTable("Table1").checkIndexes())
            QVERIFY2(c.result != IndexCheck::Result::False, c.detail.c_str());

        // The coverage table says the same of that copy and of the file as Jet wrote it.
        const QString tool = qEnvironmentVariable("TORVALE_BINARY_DIR", TORVALE_BINARY_DIR) +
                             "/tools/keycodes/torvale-key-coverage";
        QProcess p;
        p.start(tool, {source, path});
        QVERIFY2(p.waitForFinished(120000), qPrintable(tool));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
        const QString data =
            QStringLiteral("| Table1(data) | %1 | ").arg(byName.at("Table1/data").rows);
        QCOMPARE(lines
                     .filter("testIndexCodesV1997.mdb " + data +
                             QString::number(byName.at("Table1/data").rows) + " | 0 | 0 |  |")
                     .size(),
                 1);
        const QStringList copied = lines.filter("copy.mdb " + data);
        QCOMPARE(copied.size(), 1);
        QVERIFY2(
            copied.front().contains(QStringLiteral("| %1: is sorted by sort order 1053 (Swedish)")
                                        .arg(byName.at("Table1/data").refused)),
            qPrintable(copied.front()));
    }
};

QTEST_GUILESS_MAIN(TestJetKeys)
#include "test_jet_keys.moc"
