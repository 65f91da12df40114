// torvale-text-keys: prints every row of every one-column text index of a Jet file beside the
// entry stored for it, the data from which tools/keycodes/make_jet4_codes.py learns the codes.
#include "index_pages.h"
#include "internal.h"
#include "jet/database.h"

#include <cstdio>
#include <map>

using namespace jet;

namespace {

// Two lower-case digits per byte, the high half first: 0x4A gives "4a". No bytes give an empty
// string.
std::string hex(std::span<const std::uint8_t> b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 0xF];
    }
    return s;
}

} // namespace

// Prints five fields separated by tabs: table and column, 1 for descending, 1 for null, the text
// in hex and the stored key in hex. Hex keeps a tab or line break inside a text from splitting the
// line.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvale-text-keys FILE\n");
        return 2;
    }
    try {
        DatabaseImpl db(argv[1], {false, true});
        PageCache cache(db);
        for (const CatalogEntry& e : db.catalogEntries()) {
            if (e.type != 1)
                continue;
            TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
            for (const RealIndex& index : readIndexDefs(db, def, e.name).real) {
                // With a single column the whole stored entry belongs to one text, so the two can
                // be set side by side.
                if (index.columns.size() != 1)
                    continue;
                int which = -1;
                for (std::size_t k = 0; k < def.columns.size(); ++k)
                    if (def.columns[k].number == index.columns[0].number)
                        which = static_cast<int>(k);
                // The test for a missing column has to come first, since -1 must not be used as an
                // index.
                if (which < 0 || (def.columns[which].column.type != ColumnType::Text &&
                                  def.columns[which].column.type != ColumnType::Memo))
                    continue;
                std::map<Bookmark, std::vector<std::uint8_t>> stored;
                for (const IndexEntry& entry : readIndexEntries(db, cache, def, index, e.name))
                    stored[entry.row] = entry.key;
                const std::string name = e.name + "/" + def.columns[which].column.name;
                db.scanRows(
                    cache, def, e.name, [&](Bookmark at, std::span<const std::uint8_t> row) {
                        const Value v = db.decodeFields(cache, def, row, {which}, e.name)[0];
                        // Null where the value holds no string, which prints as an empty field. An
                        // empty text looks the same there, and the null flag tells them apart.
                        const std::string* text = std::get_if<std::string>(&v);
                        auto it = stored.find(at);
                        // The strings made by hex() live until the whole printf call ends, so
                        // their c_str() pointers hold. A row with no entry in the index prints
                        // "-".
                        std::printf("%s\t%d\t%d\t%s\t%s\n", name.c_str(),
                                    index.columns[0].descending ? 1 : 0, isNull(v) ? 1 : 0,
                                    text ? hex({reinterpret_cast<const std::uint8_t*>(text->data()),
                                                text->size()})
                                               .c_str()
                                         : "",
                                    it == stored.end() ? "-" : hex(it->second).c_str());
                        return true;
                    });
            }
        }
    } catch (const Error& e) {
        // Lines already printed stay on standard output, so a caller must look at the exit code
        // before using them.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
