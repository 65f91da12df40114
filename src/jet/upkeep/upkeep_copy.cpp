// Reading a file's catalogue for compact and recover.
#include "upkeep_copy.h"

#include "file_access.h"
#include "writer.h"

#include <algorithm>

namespace jet::upkeep {

namespace {

// Turns the rows of MSysObjects into ObjectRow entries. objectRows scans the table, decodes each
// row, has namedRow pair the values with their column names, and then picks the catalogue fields
// out of that list through integerOf and textOf. A field that is null, missing or of another type
// reads as 0 or as empty text, so such a row still counts as read.
std::int64_t integerOf(const FieldValues& row, std::string_view name) {
    for (const auto& [n, v] : row)
        if (n == name)
            if (auto i = std::get_if<std::int64_t>(&v))
                return *i;
    return 0;
}

std::string textOf(const FieldValues& row, std::string_view name) {
    for (const auto& [n, v] : row)
        if (n == name)
            if (auto s = std::get_if<std::string>(&v))
                return *s;
    return {};
}

} // namespace

FieldValues namedRow(const TableDef& def, const std::vector<Value>& values) {
    FieldValues row;
    // Stops at the shorter of the two lists, so a row with fewer values than the definition has
    // columns yields only those fields.
    for (std::size_t i = 0; i < def.columns.size() && i < values.size(); ++i)
        if (!isNull(values[i]))
            row.emplace_back(def.columns[i].column.name, values[i]);
    return row;
}

std::vector<ObjectRow> objectRows(DatabaseImpl& db, PageCache& cache,
                                  std::vector<std::string>* lost) {
    const std::string name = "MSysObjects";
    TableDef def = db.readTableDef(cache, catalog::ObjectsPage, name);
    std::vector<ObjectRow> rows;
    db.scanRows(cache, def, name, [&](Bookmark bm, std::span<const std::uint8_t> bytes) {
        try {
            ObjectRow r;
            r.fields = namedRow(def, db.decodeRow(cache, def, bytes, name));
            r.entry.id = static_cast<std::int32_t>(integerOf(r.fields, "Id"));
            r.entry.parentId = static_cast<std::int32_t>(integerOf(r.fields, "ParentId"));
            r.entry.name = textOf(r.fields, "Name");
            r.entry.type = static_cast<std::int32_t>(integerOf(r.fields, "Type"));
            // The cast keeps the 32 bits as stored: -2147483646 becomes 0x80000002.
            r.entry.flags = static_cast<std::uint32_t>(integerOf(r.fields, "Flags"));
            rows.push_back(std::move(r));
        } catch (const Error& e) {
            // Only Error is caught; r is local to the try block, so a half-read row never reaches
            // rows.
            if (!lost)
                throw;
            lost->push_back("catalogue row at page " + std::to_string(bm.page) + " slot " +
                            std::to_string(bm.row) + ": " + e.what());
        }
        return true;
    });
    return rows;
}

void removeQuietly(FileAccess& files, const std::string& path) {
    try {
        files.remove(path);
    } catch (...) {
    }
}

} // namespace jet::upkeep
