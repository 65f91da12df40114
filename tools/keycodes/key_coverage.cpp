// torvale-key-coverage: for every index of each Jet file, how many rows our key equals the stored
// entry for, how many it refuses and why, and how many differ; a table in Markdown.
#include "index_keys.h"
#include "index_pages.h"
#include "internal.h"
#include "jet/database.h"

#include <cstdio>
#include <map>

using namespace jet;

namespace {

// Each row the scan counts ends in exactly one of equal, differ or a count in refused, so rows is
// the sum of the three.
struct Coverage {
    int rows = 0, equal = 0, differ = 0;
    std::map<std::string, int> refused; // by the refusal's message, the field's name left out
};

// The reason of a refusal without the field it names, so that equal reasons count together.
std::string reason(const std::string& message) {
    // Cuts the quoted name away: "Field 'Make' is too long" becomes "is too long". A message of
    // another shape comes back whole.
    const std::string head = "Field '";
    if (message.rfind(head, 0) == 0) {
        auto end = message.find("' ", head.size());
        if (end != std::string::npos)
            return message.substr(end + 2);
    }
    return message;
}

// Builds a key for every row of the table and compares it with the entry stored for that row. It
// also appends the index's columns to name, which the caller has begun with the table's name and a
// bracket.
Coverage cover(DatabaseImpl& db, PageCache& cache, const TableDef& def, const RealIndex& index,
               const std::string& table, std::string& name) {
    Coverage c;
    std::vector<KeyColumn> columns;
    std::vector<int> which;
    // Columns are matched by number, not position, and taken in the index's order, since the key
    // is put together in that order.
    for (const IndexColumn& ic : index.columns)
        for (std::size_t k = 0; k < def.columns.size(); ++k)
            if (def.columns[k].number == ic.number) {
                const ColumnInfo& info = def.columns[k];
                // Grows in step with columns, so the decoded values line up with the key columns.
                which.push_back(static_cast<int>(k));
                columns.push_back(
                    {info.column.name, info.column.type, ic.descending, info.sortOrder});
                name += (columns.size() > 1 ? "," : "") + info.column.name +
                        (ic.descending ? " desc" : "");
            }
    // Entries are looked up by row, because the scan below goes through the table and not through
    // the index.
    std::map<Bookmark, std::vector<std::uint8_t>> stored;
    for (const IndexEntry& e : readIndexEntries(db, cache, def, index, table))
        stored[e.row] = e.key;
    const bool skipsNulls = (index.flags & indexflag::IgnoreNulls) != 0;
    db.scanRows(cache, def, table, [&](Bookmark at, std::span<const std::uint8_t> row) {
        ++c.rows;
        // Stands outside the try, so a row that can't be decoded ends the file with an error
        // instead of counting as a refusal.
        const std::vector<Value> values = db.decodeFields(cache, def, row, which, table);
        try {
            const std::vector<std::uint8_t> key = indexKey(db.fmt.format, columns, values);
            auto it = stored.find(at);
            const bool none = std::all_of(values.begin(), values.end(), isNull);
            // A row without an entry is right only if the index ignores nulls and every key column
            // is null. With (null, 5) and no entry the row counts as differing.
            if (it == stored.end() ? skipsNulls && none : it->second == key)
                ++c.equal;
            else
                ++c.differ;
        } catch (const Error& e) {
            ++c.refused[reason(e.what())];
        }
        return true;
    });
    return c;
}

} // namespace

// Exits with 0 only if no key differs; refusals appear in the table but don't change the code. A
// file that fails ends the run with 1, and those after it aren't read.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: torvale-key-coverage FILE...\n");
        return 2;
    }
    int differing = 0;
    std::printf("| file | index | rows | equal | refused | differ | refused for |\n");
    std::printf("|---|---|---:|---:|---:|---:|---|\n");
    for (int a = 1; a < argc; ++a) {
        std::string file = argv[a];
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // stays.
        file = file.substr(file.find_last_of('/') + 1);
        try {
            DatabaseImpl db(argv[a], {false, true});
            PageCache cache(db);
            for (const CatalogEntry& e : db.catalogEntries()) {
                if (e.type != 1)
                    continue;
                TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
                for (const RealIndex& index : readIndexDefs(db, def, e.name).real) {
                    std::string name = e.name + "(";
                    const Coverage c = cover(db, cache, def, index, e.name, name);
                    int refused = 0;
                    std::string why;
                    for (const auto& [r, n] : c.refused) {
                        refused += n;
                        why += (why.empty() ? "" : "; ") + std::to_string(n) + ": " + r;
                    }
                    differing += c.differ;
                    std::printf("| %s | %s) | %d | %d | %d | %d | %s |\n", file.c_str(),
                                name.c_str(), c.rows, c.equal, refused, c.differ, why.c_str());
                }
            }
        } catch (const Error& e) {
            std::fprintf(stderr, "%s: %s\n", argv[a], e.what());
            return 1;
        }
    }
    return differing == 0 ? 0 : 1;
}
