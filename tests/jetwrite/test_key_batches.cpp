// Text keys under writes: random batches of inserts, updates and deletes whose texts draw on every
// character of the other writer's file of every character's key, on copies of indexed tables Jet
// 3 and Jet 4 files hold; after each batch every index is true, and each refusal names its reason
// and leaves the file as it was.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <random>

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

bool longMode() {
    return qEnvironmentVariableIntValue("TORVALE_INDEX_LONG") == 1;
}

QString keysFile() {
    return sharedDir() + QStringLiteral("/fixtures/jet-keys/text-keys.mdb");
}

// The texts of the file of every character's key: its characters one by one, and its texts of
// several characters as they stand.
struct Alphabet {
    std::vector<char32_t> characters;
    std::vector<std::string> texts;
};

Alphabet readAlphabet() {
    Alphabet a;
    auto db = jet::Database::open(keysFile().toStdString(), {false, true});
    jet::Table t = db->openTable("Keys");
    std::set<char32_t> seen;
    for (const jet::Bookmark& b : t.bookmarks()) {
        const std::vector<Value> row = t.read(b);
        const auto* text = std::get_if<std::string>(&row[1]);
        if (!text || text->empty())
            continue;
        const std::u32string chars = QString::fromStdString(*text).toStdU32String();
        seen.insert(chars.begin(), chars.end());
        if (chars.size() > 1)
            a.texts.push_back(*text);
    }
    // The byte order mark reads back as no text there; it is one of the characters all the same.
    seen.insert(0xFEFF);
    a.characters.assign(seen.begin(), seen.end());
    return a;
}

// Texts that walk through the characters in a shuffled order, so that a long enough run writes
// every one of them, now and then one of the file's own texts of several characters.
class TextSource {
public:
    TextSource(const Alphabet& a, jet::Format format, std::mt19937& rng) : texts_(a.texts) {
        for (char32_t c : a.characters)
            if (format == jet::Format::Jet4 || storableInJet3(c))
                order_.push_back(c);
        std::shuffle(order_.begin(), order_.end(), rng);
        if (format == jet::Format::Jet3)
            std::erase_if(texts_, [](const std::string& s) {
                const std::u32string chars = QString::fromStdString(s).toStdU32String();
                return !std::all_of(chars.begin(), chars.end(), storableInJet3);
            });
    }

    std::string next(std::mt19937& rng, int most) {
        if (!texts_.empty() && rng() % 5 == 0) {
            const std::string& s = texts_[rng() % texts_.size()];
            if (QString::fromStdString(s).size() <= most)
                return s;
        }
        const int n = std::uniform_int_distribution<int>(1, std::max(1, most))(rng);
        std::u32string out;
        for (int i = 0; i < n; ++i) {
            out += order_[at_++ % order_.size()];
            // A character beyond sixteen bits takes two of the column's places.
            if (QString::fromStdU32String(out).size() > most)
                out.pop_back();
        }
        if (out.empty())
            out = U"x";
        return QString::fromStdU32String(out).toStdString();
    }

    std::size_t used() const { return std::min(at_, order_.size()); }
    std::size_t size() const { return order_.size(); }

private:
    // Jet 3 holds text in Windows-1252.
    static bool storableInJet3(char32_t c) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            return true;
        static const std::u32string extra =
            U"\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d"
            U"\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e"
            U"\u0178";
        return extra.find(c) != std::u32string::npos;
    }

    std::vector<char32_t> order_;
    std::vector<std::string> texts_;
    std::size_t at_ = 0;
};

std::optional<Value> randomValue(const jet::Column& c, std::mt19937& rng, TextSource& texts) {
    std::uniform_int_distribution<int> pick(0, 100000);
    switch (c.type) {
    case ColumnType::Boolean:
        return Value(pick(rng) % 2 == 0);
    case ColumnType::Byte:
        return Value(std::int64_t{pick(rng) % 256});
    case ColumnType::Integer:
        return Value(std::int64_t{pick(rng) % 30000 - 15000});
    case ColumnType::Long:
        return Value(std::int64_t{pick(rng)});
    case ColumnType::Currency:
        return Value(jet::Currency{std::int64_t{pick(rng)} * 100});
    case ColumnType::Double:
        return Value(pick(rng) / 7.0);
    case ColumnType::DateTime:
        return Value(jet::DateTime{30000.0 + pick(rng)});
    case ColumnType::Text:
        return Value(texts.next(rng, std::min(c.size > 0 ? c.size : 50, 24)));
    case ColumnType::Memo:
        return Value(texts.next(rng, 24));
    default:
        return std::nullopt;
    }
}

jet::FieldValues randomFields(const jet::Table& t, std::mt19937& rng, TextSource& texts,
                              bool some) {
    jet::FieldValues out;
    for (const jet::Column& c : t.columns()) {
        if (c.autoNumber || (some && rng() % 2 == 0))
            continue;
        if (auto v = randomValue(c, rng, texts))
            out.emplace_back(c.name, *v);
    }
    return out;
}

struct Tally {
    int inserted = 0, updated = 0, removed = 0;
    std::map<std::string, int> refused; // by the kind of refusal
};

// Why a write may be refused here: a duplicate, an empty required key, a character whose key is
// not known beside others, or a text the file cannot hold; each names the field or index.
std::string refusalKind(const jet::Error& e) {
    const std::string what = e.what();
    if (what.find('\'') == std::string::npos)
        return {};
    switch (e.number()) {
    case jet::err::DuplicateKey:
        return "duplicate";
    case jet::err::NullKey:
        return "empty required key";
    case jet::err::ReadOnly:
        return what.find("holds the character") != std::string::npos ? "character" : "";
    case jet::err::DataTypeMismatch:
        return what.find("U+FEFF") != std::string::npos ? "byte order mark first" : "";
    default:
        return {};
    }
}

// One batch; a refused write must say why and leave the file's bytes as they were (compared in
// the long mode for one write in ten, as the file is read whole before each).
void batch(jet::Table& t, const std::string& path, std::mt19937& rng, TextSource& texts, int ops,
           Tally& n) {
    std::vector<jet::Bookmark> rows = t.bookmarks();
    for (int i = 0; i < ops; ++i) {
        const int kind = static_cast<int>(rng() % 10);
        const jet::FieldValues fields = randomFields(t, rng, texts, kind >= 6);
        const bool compare = !longMode() || i % 10 == 0;
        const QByteArray before = compare ? bytesOf(path) : QByteArray();
        try {
            if (kind < 6 || rows.empty()) {
                rows.push_back(t.insert(fields));
                ++n.inserted;
            } else if (kind < 8) {
                t.update(rows[rng() % rows.size()], fields);
                ++n.updated;
            } else {
                const std::size_t at = rng() % rows.size();
                t.remove(rows[at]);
                rows.erase(rows.begin() + static_cast<long>(at));
                ++n.removed;
            }
        } catch (const jet::Error& e) {
            const std::string why = refusalKind(e);
            if (why.empty())
                QFAIL(e.what());
            if (compare && bytesOf(path) != before)
                QFAIL(qPrintable(QStringLiteral("a refusal changed the file: ") + e.what()));
            ++n.refused[why];
        }
    }
}

} // namespace

class KeyBatchesTest : public QObject {
    Q_OBJECT
    Alphabet alphabet_;

private slots:
    void initTestCase() {
        if (!haveShared() || !QFile::exists(keysFile()))
            QSKIP("TORVALE_SHARED holds no Jet fixtures or no file of every character's key");
        alphabet_ = readAlphabet();
        QVERIFY(alphabet_.characters.size() > 60000);
    }

    // Tables with text indexes, ascending and descending, of Jet 3, Jet 4 and the other writer;
    // TORVALE_INDEX_LONG=1 writes ten times as many rows, enough to use every character.
    void everyCharacterKeepsIndexesTrue_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("table");
        auto row = [](const char* name, const char* file, const char* table) {
            QTest::newRow(name) << file << table;
        };
        row("jet4 every character, both directions", "../jet-keys/text-keys.mdb", "Keys");
        row("jet4 other writer Vehicles", "other-writer/Vehicle Data.mdb", "Vehicles");
        row("jet4 testUnicodeComp", "jet4/testUnicodeCompV2003.mdb", "Table");
        row("jet3 testIndexCodes Table1", "jet3/testIndexCodesV1997.mdb", "Table1");
        row("jet3 testIndexCodes Table1_desc", "jet3/testIndexCodesV1997.mdb", "Table1_desc");
        row("jet3 testIndexCodes Table11 both directions", "jet3/testIndexCodesV1997.mdb",
            "Table11");
    }

    void everyCharacterKeepsIndexesTrue() {
        QFETCH(QString, fixture);
        QFETCH(QString, table);
        const int rounds = longMode() ? 10 : 3, ops = longMode() ? 3000 : 400;
        QTemporaryDir dir;
        const std::string path = copyFixture(fixture, dir.path());
        QVERIFY(!path.empty());
        std::mt19937 rng(static_cast<unsigned>(qHash(fixture + table)));
        Tally n;
        std::size_t used = 0, characters = 0;
        bool jet3 = false;
        {
            auto db = openUnsynced(path);
            jet3 = db->format() == jet::Format::Jet3;
            TextSource texts(alphabet_, db->format(), rng);
            auto t = db->openTable(table.toStdString());
            QCOMPARE(jetwrite::indexesTrue(t), QString());
            for (int round = 0; round < rounds; ++round) {
                batch(t, path, rng, texts, ops, n);
                QCOMPARE(jetwrite::indexesTrue(t), QString());
            }
            used = texts.used();
            characters = texts.size();
        }
        QCOMPARE(jetwrite::checkFault(path), QString());
        QString refused;
        for (const auto& [why, count] : n.refused)
            refused += QStringLiteral(" %1 %2;").arg(count).arg(QString::fromStdString(why));
        qInfo("%d inserted, %d updated, %d removed, refused:%s %zu of %zu characters written",
              n.inserted, n.updated, n.removed, qPrintable(refused), used, characters);
        // Jet 3 refuses most texts that hold an accented letter, as beside one a digit, a letter
        // beyond A to Z that never carries an accent or a letter of two codes has no known key.
        QVERIFY(n.inserted > rounds * ops / (jet3 ? 20 : 3));
        QVERIFY(n.updated > 0 && n.removed > 0);
        if (longMode())
            QCOMPARE(used, characters);
    }

    // A Jet 4 text that begins with the byte order mark would be stored as the compressed
    // form's marker and read back as another text: it is refused, the file unchanged, while the
    // mark anywhere else is stored and read back as it was.
    void byteOrderMarkFirstIsRefused() {
        QTemporaryDir dir;
        const std::string path = copyFixture("other-writer/Vehicle Data.mdb", dir.path());
        auto db = openUnsynced(path);
        auto t = db->openTable("Vehicles");
        const QByteArray before = bytesOf(path);
        for (const char* first : {"\uFEFF\u0416uk", "\uFEFFab"}) {
            try {
                t.insert({{"Make", std::string(first)}});
                QFAIL("a text beginning with the byte order mark was stored");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::DataTypeMismatch);
                QVERIFY2(QString(e.what()).contains("'Make'"), e.what());
            }
        }
        QCOMPARE(bytesOf(path), before);
        const std::string inside = "Lada \uFEFF\u0416";
        const jet::Bookmark b = t.insert({{"Make", inside}});
        QCOMPARE(std::get<std::string>(t.read(b)[1]), inside);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
    }
};

QTEST_GUILESS_MAIN(KeyBatchesTest)
#include "test_key_batches.moc"
