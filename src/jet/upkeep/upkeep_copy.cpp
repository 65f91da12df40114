// Reading a file's catalogue and queries, and writing rows and queries into a new file.
#include "upkeep_copy.h"

#include "file_access.h"
#include "writer.h"

#include <algorithm>
#include <set>

namespace jet::upkeep {

namespace {

constexpr std::int32_t FirstQueryId = 0x0F000100;
constexpr std::int32_t DatabaseObject = 0x10000000;
// Rows per write operation: the pending pages of one operation stay in memory until it commits.
constexpr std::uint64_t RowsPerWrite = 2000;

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

void setField(FieldValues& row, const std::string& name, Value v) {
    for (auto& [n, old] : row)
        if (n == name) {
            old = std::move(v);
            return;
        }
    row.emplace_back(name, std::move(v));
}

} // namespace

FieldValues namedRow(const TableDef& def, const std::vector<Value>& values) {
    FieldValues row;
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
            r.entry.flags = static_cast<std::uint32_t>(integerOf(r.fields, "Flags"));
            rows.push_back(std::move(r));
        } catch (const Error& e) {
            if (!lost)
                throw;
            lost->push_back("catalogue row at page " + std::to_string(bm.page) + " slot " +
                            std::to_string(bm.row) + ": " + e.what());
        }
        return true;
    });
    return rows;
}

std::vector<FieldValues> queryParts(DatabaseImpl& db, PageCache& cache,
                                    const std::vector<ObjectRow>& objects, std::int32_t id) {
    auto qs = std::find_if(objects.begin(), objects.end(), [](const ObjectRow& o) {
        return o.entry.name == "MSysQueries" && o.entry.type == catalog::TypeTable;
    });
    if (qs == objects.end())
        throw Error(err::Damaged, db.where() + " has no query catalogue.");
    const std::string name = "MSysQueries";
    TableDef def = db.readTableDef(cache, qs->entry.tdefPage(), name);
    std::vector<FieldValues> parts;
    db.scanRows(cache, def, name, [&](Bookmark, std::span<const std::uint8_t> bytes) {
        FieldValues row = namedRow(def, db.decodeRow(cache, def, bytes, name));
        if (integerOf(row, "ObjectId") == id)
            parts.push_back(std::move(row));
        return true;
    });
    return parts;
}

std::vector<ColumnDef> columnDefs(const TableDef& def) {
    std::vector<ColumnDef> out;
    for (const auto& c : def.columns)
        out.push_back({c.column.name, c.column.type, c.column.size});
    return out;
}

std::string newTemporaryFile(const std::string& near, std::string_view tag, FileAccess* files) {
    FileAccess& access = files ? *files : FileAccess::standard();
    std::string temp = Pager::temporaryName(near, tag, access);
    Database::create(temp, Format::Jet4, OpenOptions{.files = files, .unpublished = true});
    return temp;
}

std::uint64_t addRows(Database& out, const std::string& name,
                      const std::function<bool(FieldValues&)>& next, const UpkeepProgress& progress,
                      std::uint64_t total) {
    Table t = out.openTable(name);
    std::uint64_t done = 0;
    bool more = true;
    while (more) {
        std::uint64_t inBatch = 0;
        t.insertFrom([&](FieldValues& row) {
            if (inBatch == RowsPerWrite)
                return false;
            more = next(row);
            inBatch += more;
            return more;
        });
        done += inBatch;
        if (progress)
            progress(name, done, total);
    }
    return done;
}

void finishFile(const std::string& path, FileAccess* files, const std::vector<QueryCopy>& queries,
                const std::vector<std::pair<std::string, std::uint32_t>>& counters) {
    auto db = std::make_shared<DatabaseImpl>(
        path,
        OpenOptions{.exclusive = true, .readOnly = false, .files = files, .unpublished = true});
    WriteSession s(*db);
    PageCache cache(*db);
    for (const auto& [table, counter] : counters) {
        auto e = db->findObject(table);
        if (!e)
            throw Error(err::NoSuchObject,
                        "Table " + quoted(table) + " is missing from " + db->where() + ".");
        TableDef def = db->readTableDef(cache, e->tdefPage(), table);
        writeTableCounts(s, def, def.rowCount, std::max(def.autoNumber, counter));
    }
    if (!queries.empty()) {
        if (!catalogIndexesKept(s))
            throw Error(err::ReadOnly, "The catalogue of " + db->where() +
                                           " carries indexes that cannot be kept up to date.");
        auto entries = db->catalogEntries();
        std::set<std::int32_t> used;
        std::int32_t nextId = FirstQueryId;
        for (const auto& e : entries) {
            used.insert(e.id);
            if (e.id >= nextId && e.id < DatabaseObject)
                nextId = e.id + 1;
        }
        auto qs = std::find_if(entries.begin(), entries.end(), [](const CatalogEntry& e) {
            return e.name == "MSysQueries" && e.type == catalog::TypeTable;
        });
        if (qs == entries.end())
            throw Error(err::Damaged, db->where() + " has no query catalogue.");
        for (const auto& q : queries) {
            FieldValues object = q.object;
            std::int64_t id = integerOf(object, "Id");
            // A query keeps its number unless the new file gave it to one of its own objects.
            if (used.count(static_cast<std::int32_t>(id))) {
                id = nextId++;
                setField(object, "Id", Value(id));
            }
            used.insert(static_cast<std::int32_t>(id));
            if (!catalogNameKey(textOf(object, "Name")))
                throw Error(err::InvalidName, "Query " + quoted(textOf(object, "Name")) +
                                                  " has characters the catalogue cannot sort.");
            PageCache now(*db); // the definitions as this operation has left them
            TableDef objects = db->readTableDef(now, catalog::ObjectsPage, "MSysObjects");
            insertByName(s, objects, object);
            for (FieldValues part : q.parts) {
                setField(part, "ObjectId", Value(id));
                PageCache fresh(*db);
                TableDef qdef = db->readTableDef(fresh, qs->tdefPage(), "MSysQueries");
                insertByName(s, qdef, part);
            }
        }
        rebuildCatalogIndexes(s);
    }
    s.commit();
}

void removeQuietly(FileAccess& files, const std::string& path) {
    try {
        files.remove(path);
    } catch (...) {
    }
}

} // namespace jet::upkeep
