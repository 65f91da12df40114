// Fuzz target: make a new file, tables of the fuzzer's column sets, rows and stored queries with
// the engine, then require that everything reads back as written and the full check finds nothing.
#include "fuzz_support.h"
#include "jet/database.h"
#include "pager.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& scratchPath() {
    static const std::string path = fuzzsupport::scratchFile("-create");
    return path;
}

// The fuzzer's bytes taken one decision at a time; zeros once they run out.
class Recipe {
public:
    Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t below(std::uint32_t n) { return n ? (byte() | (byte() << 8)) % n : 0; }
    bool done() const { return at_ >= size_; }
    // A name of letters, digits, blanks and a few signs; sometimes one the engine refuses.
    std::string name(const char* stem) {
        static const char chars[] = "abcXYZ019 _#$-";
        std::string s = stem;
        for (std::uint32_t n = below(8); n > 0; --n)
            s += chars[below(sizeof chars - 1)];
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr jet::ColumnType kinds[] = {
    jet::ColumnType::Boolean, jet::ColumnType::Byte,     jet::ColumnType::Integer,
    jet::ColumnType::Long,    jet::ColumnType::Currency, jet::ColumnType::Single,
    jet::ColumnType::Double,  jet::ColumnType::DateTime, jet::ColumnType::Text,
    jet::ColumnType::Memo,    jet::ColumnType::Binary,   jet::ColumnType::OLE,
};

// A value the column takes as it is, so that it must read back the same.
jet::Value valueFor(Recipe& r, const jet::ColumnDef& c) {
    using T = jet::ColumnType;
    if (r.below(5) == 0)
        return jet::Value{};
    switch (c.type) {
    case T::Boolean:
        return r.below(2) == 1;
    case T::Byte:
        return std::int64_t{r.byte()};
    case T::Integer:
        return std::int64_t{static_cast<std::int16_t>(r.below(65536))};
    case T::Long:
        return std::int64_t{static_cast<std::int32_t>(r.below(65536) * 40503u)};
    case T::Currency:
        return jet::Currency{static_cast<std::int64_t>(r.below(1000000)) - 500000};
    case T::Single:
        return static_cast<double>(static_cast<float>(r.below(10000)) / 4.0f);
    case T::Double:
        return static_cast<double>(r.below(100000)) / 8.0;
    case T::DateTime:
        return jet::DateTime{static_cast<double>(r.below(80000)) + 0.25};
    case T::Text:
        return std::string(r.below(static_cast<std::uint32_t>(c.size) + 1), 'a' + r.below(26));
    case T::Memo:
        return std::string(r.below(2) ? r.below(9000) : r.below(40), 'm');
    case T::Binary:
        return jet::Bytes(r.below(static_cast<std::uint32_t>(c.size) + 1), r.byte());
    case T::OLE:
        return jet::Bytes(r.below(2) ? r.below(9000) : r.below(40), r.byte());
    default:
        return jet::Value{};
    }
}

// A boolean reads back as false where it was left null.
bool sameValue(const jet::ColumnDef& c, const jet::Value& written, const jet::Value& read) {
    if (c.type == jet::ColumnType::Boolean && jet::isNull(written))
        return read == jet::Value{false};
    return written == read;
}

struct MadeTable {
    std::string name;
    std::vector<jet::ColumnDef> columns;
    std::vector<std::vector<jet::Value>> rows; // per row, a value for each column
};

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_jet_create: %s\n", what);
        std::abort();
    }
}

std::vector<jet::ColumnDef> columnsOf(Recipe& r) {
    std::vector<jet::ColumnDef> columns;
    for (std::uint32_t n = r.below(12) + 1; n > 0; --n) {
        jet::ColumnDef c;
        c.name = r.name("c");
        c.type = kinds[r.below(sizeof kinds / sizeof kinds[0])];
        c.size = c.type == jet::ColumnType::Text     ? static_cast<int>(r.below(255) + 1)
                 : c.type == jet::ColumnType::Binary ? static_cast<int>(r.below(255) + 1)
                                                     : 0;
        columns.push_back(c);
    }
    return columns;
}

// Inserts rows of the recipe's values; those the table takes are kept in `m` to read back.
void insertRows(Recipe& r, jet::Database& db, MadeTable& m) {
    jet::Table table = db.openTable(m.name);
    for (std::uint32_t n = r.below(30); n > 0; --n) {
        std::vector<jet::Value> row;
        jet::FieldValues values;
        for (const auto& c : m.columns) {
            row.push_back(valueFor(r, c));
            values.emplace_back(c.name, row.back());
        }
        try {
            table.insert(values);
            m.rows.push_back(std::move(row));
        } catch (const jet::Error&) {
            // A row too long for a page is refused whole.
        }
    }
}

// Sometimes a stored query over the table, of some of its columns in some order.
void maybeAddQuery(Recipe& r, jet::Database& db, const MadeTable& q,
                   std::vector<std::string>& queries) {
    if (!r.below(2))
        return;
    std::vector<std::string> columns;
    for (const auto& c : q.columns)
        if (r.below(2))
            columns.push_back(c.name);
    const std::string order =
        r.below(2) ? q.columns[r.below(static_cast<std::uint32_t>(q.columns.size()))].name
                   : std::string();
    const std::string name = r.name("Q");
    try {
        db.createQuery(name, q.name, columns, order);
        queries.push_back(name);
    } catch (const jet::Error&) {
    }
}

// Makes the file with the recipe's tables, rows and queries; every engine error but a refusal
// of a table or a row is a failure.
void makeFile(const std::string& path, Recipe& r, std::vector<MadeTable>& made,
              std::vector<std::string>& queries) {
    try {
        auto db = jet::Database::create(path, jet::Format::Jet4, &fuzzsupport::unsyncedFiles());
        for (std::uint32_t t = r.below(4) + 1; t > 0 && !r.done(); --t) {
            MadeTable m;
            m.name = r.name("T");
            m.columns = columnsOf(r);
            try {
                db->createTable(m.name, m.columns);
            } catch (const jet::Error&) {
                continue; // a name or column set the engine refuses, with a reason
            }
            insertRows(r, *db, m);
            made.push_back(std::move(m));
            maybeAddQuery(r, *db, made.back(), queries);
        }
    } catch (const jet::Error& e) {
        std::fprintf(stderr, "fuzz_jet_create: %s\n", e.what());
        std::abort();
    }
}

// Everything reads back, and nothing is damage.
void requireReadBack(const std::string& path, const std::vector<MadeTable>& made,
                     const std::vector<std::string>& queries) {
    try {
        auto db = jet::Database::open(path, jet::OpenOptions{false, true});
        const jet::CheckReport report = db->check();
        for (const auto& p : report.fileProblems)
            std::fprintf(stderr, "check: %s\n", p.c_str());
        for (const auto& t : report.tables)
            for (const auto& p : t.problems)
                std::fprintf(stderr, "check: table %s: %s\n", t.name.c_str(), p.c_str());
        require(report.sound(), "the new file does not check clean");
        for (const auto& m : made) {
            jet::Table t = db->openTable(m.name);
            std::size_t i = 0;
            t.scan([&](const jet::Bookmark&, const std::vector<jet::Value>& row) {
                require(i < m.rows.size(), "a table reads back more rows than were written");
                for (std::size_t k = 0; k < m.columns.size(); ++k)
                    require(sameValue(m.columns[k], m.rows[i][k], row.at(k)),
                            "a value reads back otherwise than written");
                ++i;
                return true;
            });
            require(i == m.rows.size(), "a table reads back fewer rows than were written");
        }
        for (const auto& q : queries) {
            jet::Table t = db->openTable(q);
            t.scan([](const jet::Bookmark&, const std::vector<jet::Value>&) { return true; });
        }
    } catch (const jet::Error& e) {
        std::fprintf(stderr, "fuzz_jet_create: %s\n", e.what());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    std::remove(path.c_str());
    std::remove(jet::Pager::journalPath(path).c_str());
    Recipe r(data, size);
    std::vector<MadeTable> made;
    std::vector<std::string> queries;
    makeFile(path, r, made, queries);
    requireReadBack(path, made, queries);
    std::remove(path.c_str());
    return 0;
}
