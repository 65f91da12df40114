// What compact and recover share: reading a file's objects and writing them into a new file.
#pragma once

#include "index_write.h"
#include "internal.h"
#include "upkeep.h"
#include "writer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jet::upkeep {

// A row of a system table as field names and values, nulls left out.
FieldValues namedRow(const TableDef& def, const std::vector<Value>& values);

// One catalogue row, its values by column.
struct ObjectRow {
    CatalogEntry entry;
    FieldValues fields;
};
// Every row of MSysObjects that reads; with `lost`, the rows that do not are named there instead
// of failing the read.
std::vector<ObjectRow> objectRows(DatabaseImpl& db, PageCache& cache,
                                  std::vector<std::string>* lost = nullptr);

// Removes a temporary file, never throwing: cleanup after a failure must not hide it.
void removeQuietly(FileAccess& files, const std::string& path);

} // namespace jet::upkeep

namespace jet::upkeep {

// One table of the source as a copy carries it: its name and its definition's first page.
struct TableToCopy {
    std::string name;
    std::uint32_t tdef = 0;
};

// The columns of a system table that hold the number of a catalogue object: a table's number is
// its definition's page, so a copy that moves the definition changes them with it.
std::vector<int> objectNumberColumns(const TableDef& def, std::string_view table);
void renumberObjects(std::vector<RawField>& fields, const std::vector<int>& columns,
                     const std::map<std::uint32_t, std::uint32_t>& ids);

// The long values of a row as the source stores them, by column position (none elsewhere).
std::vector<std::optional<Bytes>> longValues(DatabaseImpl& db, PageCache& cache,
                                             const TableDef& def,
                                             const std::vector<RawField>& fields,
                                             const std::string& table);

// A new file beside `near` in the source's own format, code page and sort order (its header
// page as it is): each table's definition as it stands on pages numbered afresh, in `newTdefs`
// by table, with fresh empty usage maps and empty index roots; no rows yet, no free pages.
std::string newSkeletonFile(DatabaseImpl& db, PageCache& cache,
                            const std::vector<TableToCopy>& tables, const std::string& near,
                            std::string_view tag, FileAccess* files,
                            std::vector<std::uint32_t>& newTdefs);

// Writes rows into one table of a skeleton file, each row's fields as the source stores them,
// its long values written afresh, its pages filled in order and every index kept; in write
// operations of a bounded size.
class RowCopier {
public:
    RowCopier(DatabaseImpl& out, std::string table, std::uint32_t tdef);
    ~RowCopier();
    RowCopier(const RowCopier&) = delete;
    RowCopier& operator=(const RowCopier&) = delete;

    // `fields` laid out for this table's definition; long values as their bytes in `values`
    // (by column position, the others empty), each written out before the row.
    void add(std::vector<RawField> fields, const std::vector<std::optional<Bytes>>& longValues);
    // Writes the row count and the given autonumber counter, and commits.
    std::uint64_t finish(std::uint32_t autoNumber);
    const TableDef& definition() const { return def_; }

private:
    // The pages a column's long values go to now, each still with room (one set for all columns
    // that keep no maps).
    struct OpenPage {
        std::uint32_t page = 0;
        std::vector<std::uint8_t> pg;
    };
    struct ValuePage {
        std::optional<LongValueMaps> maps;
        std::vector<OpenPage> open;
    };
    RowPointer placeValuePart(ValuePage& v, const std::vector<std::uint8_t>& part);
    void closeValuePage(const ValuePage& v, const OpenPage& o);
    void begin();
    void flush();

    DatabaseImpl& out_;
    std::string table_;
    std::uint32_t tdef_;
    TableDef def_;
    std::unique_ptr<WriteSession> session_;
    std::unique_ptr<IndexUpkeep> indexes_;
    std::uint32_t page_ = 0;
    std::vector<std::uint8_t> pg_;
    std::map<int, ValuePage> values_;
    std::uint64_t rows_ = 0, inSession_ = 0;
};

} // namespace jet::upkeep
