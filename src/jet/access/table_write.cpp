// Table::insert, update and remove, plain and compare-and-store: each one atomic write operation.
#include "index_write.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace jet {

namespace {

// A random (version 4) GUID in its "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" form.
std::string newGuidText() {
    std::random_device source;
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const std::uint32_t r = source();
        for (std::size_t k = 0; k < 4; ++k)
            b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[b[i] >> 4];
        text += digits[b[i] & 15];
    }
    return text + "}";
}

// The definition as the operation finds it, refused where the table's structure is damaged.
TableDef writableDef(WriteSession& s, const TableImpl& t) {
    PageCache cache(s.db);
    TableDef def = s.db.readTableDef(cache, t.tdefPage, t.tableName);
    requireSoundTable(s, def, t.tableName);
    return def;
}

using GivenFields = std::vector<std::pair<std::size_t, const Value*>>;

// Field names to definition columns for one operation. A batch names the same fields in the
// same order row after row, so each position remembers the name it last saw and its column.
class FieldLookup {
public:
    FieldLookup(WriteSession& s, const TableImpl& t, const TableDef& def)
        : t_(t), def_(def), source_(t.resolve(def)), where_(s.db.where(t.tableName)),
          slotOf_(def.columns.size(), -1) {}

    // The row's fields by column, every value checked before anything is written.
    GivenFields resolve(WriteSession& s, const FieldValues& values) {
        GivenFields out;
        out.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& [name, value] = values[i];
            const std::size_t k = column(i, name);
            checkValue(s.db, def_, def_.columns[k], value, where_);
            if (slotOf_[k] >= 0) {
                out[static_cast<std::size_t>(slotOf_[k])].second = &value; // the last one wins
                continue;
            }
            slotOf_[k] = static_cast<int>(out.size());
            out.emplace_back(k, &value);
        }
        for (const auto& e : out)
            slotOf_[e.first] = -1;
        return out;
    }

private:
    std::size_t column(std::size_t i, const std::string& name) {
        if (i < names_.size() && names_[i] == name)
            return columns_[i];
        int found = -1;
        for (std::size_t c = 0; c < t_.columns.size(); ++c)
            if (t_.columns[c].name == name)
                found = source_[c];
        if (found < 0)
            throw Error(err::NoSuchField, "Item not found in this collection: there is no field '" +
                                              name + "' in " + where_ + ".");
        names_.resize(std::max(names_.size(), i + 1));
        columns_.resize(names_.size());
        names_[i] = name;
        columns_[i] = static_cast<std::size_t>(found);
        return columns_[i];
    }

    const TableImpl& t_;
    const TableDef& def_;
    std::vector<int> source_;
    std::string where_;
    std::vector<int> slotOf_; // a column's place in the row being resolved, -1 where none
    std::vector<std::string> names_;
    std::vector<std::size_t> columns_;
};

GivenFields resolveFields(WriteSession& s, const TableImpl& t, const TableDef& def,
                          const FieldValues& values) {
    return FieldLookup(s, t, def).resolve(s, values);
}

// A row as it stands: its original slot, where its bytes live now, and those bytes.
struct Located {
    RowPointer origin;
    RowPointer home; // same as origin unless the row was relocated
    std::vector<std::uint8_t> bytes;
};

Located locate(WriteSession& s, const TableDef& def, Bookmark bm, const std::string& table) {
    auto gone = [&]() -> Error {
        return Error(err::NoCurrentRecord,
                     "No current record: the row was deleted from " + s.db.where(table) + ".");
    };
    Located l;
    l.origin = {bm.page, static_cast<std::uint8_t>(bm.row)};
    RowPointer at = l.origin;
    for (int hop = 0; hop < 8; ++hop) {
        if (at.page < 3 || at.page >= s.db.pager.pageCount())
            throw gone();
        auto pg = s.page(at.page);
        if (pg[0] != page::Data || get32(pg, s.fmt.dataTdefOffset) != def.firstPage ||
            at.row >= datapage::rowCount(s.fmt, pg))
            throw gone();
        std::uint16_t e = datapage::entry(s.fmt, pg, at.row);
        // The origin must be live; a relocated row's new home carries the deleted flag.
        if (hop == 0 && (e & rowflag::Deleted))
            throw gone();
        auto bytes = datapage::rowBytes(s.fmt, pg, at.row);
        if ((e & rowflag::Lookup) && !(e & rowflag::Deleted)) {
            if (bytes.size() < 4)
                throw Error(err::Damaged, "Damaged relocation pointer in " + s.db.where(table));
            at = RowPointer::fromRaw(get32(bytes, 0));
            continue;
        }
        l.home = at;
        l.bytes = std::move(bytes);
        return l;
    }
    throw Error(err::Damaged, "Relocation pointers in " + s.db.where(table) + " form a loop.");
}

// The located row's values in the definition's order, once reading has accepted it whole (long
// values included): a row that reading refuses is damage, and writing over it would lose what is
// left of it. Read once per operation; a compare takes its columns from these same values.
std::vector<Value> readWhole(WriteSession& s, const TableDef& def, const Located& l,
                             const std::string& table) {
    PageCache cache(s.db);
    return s.db.decodeRow(cache, def, l.bytes, table);
}

void setSlot(WriteSession& s, RowPointer at, const std::vector<std::uint8_t>& bytes,
             std::uint16_t flags) {
    auto pg = s.page(at.page);
    if (!datapage::replace(s.fmt, pg, at.row, bytes, flags))
        throw Error(err::Damaged, "A row of " + s.db.where() + " no longer fits its page.");
    s.put(at.page, std::move(pg));
}

// The counts as this operation has left them on the definition's page.
void readTableCounts(WriteSession& s, TableDef& def) {
    const auto head = s.page(def.firstPage);
    def.rowCount = get32(head, s.fmt.tdefRowCountOffset);
    def.autoNumber = get32(head, s.fmt.tdefAutoNumberOffset);
}

// One row added within an operation, each row of a batch building on the counts of the one
// before. A single row reads and writes them on the definition's page; a batch (`appendAt`, the
// page its last row went to, which the next one tries first) keeps them in `def` and writes
// them once at its end.
RowPointer insertRow(WriteSession& s, const TableImpl& t, TableDef& def, IndexUpkeep& indexes,
                     const GivenFields& given, std::uint32_t* appendAt = nullptr) {
    if (!appendAt)
        readTableCounts(s, def);
    std::vector<RawField> fields(def.columns.size());
    std::vector<bool> set(def.columns.size(), false);
    std::uint32_t autoNumber = def.autoNumber;
    for (auto [k, v] : given) {
        const Column& c = def.columns[k].column;
        fields[k] = encodeValue(s, def, def.columns[k], *v);
        set[k] = true;
        // A number given (an imported history) moves the counter past it, as Jet does, so that
        // the next record added does not take a number already in use.
        auto n = std::get_if<std::int64_t>(v);
        if (c.autoNumber && c.type == ColumnType::Long && n && *n > std::int64_t{autoNumber})
            autoNumber = static_cast<std::uint32_t>(*n);
    }
    for (std::size_t k = 0; k < def.columns.size(); ++k) {
        const ColumnInfo& c = def.columns[k];
        if (set[k] || !c.column.autoNumber)
            continue;
        if (c.column.type == ColumnType::Long) {
            // The counter is unsigned in the file; a Long field past its last value would
            // read back negative, repeating numbers already handed out.
            if (autoNumber >= std::uint32_t{std::numeric_limits<std::int32_t>::max()})
                throw Error(err::ResourceExceeded,
                            "The autonumber field '" + c.column.name + "' of " +
                                s.db.where(t.tableName) + " has handed out its last number (" +
                                std::to_string(std::numeric_limits<std::int32_t>::max()) +
                                "): no more records can be added.");
            fields[k] = encodeValue(s, def, c, Value(std::int64_t{++autoNumber}));
        } else if (c.column.type == ColumnType::GUID) {
            fields[k] = encodeValue(s, def, c, Value(newGuidText()));
        }
    }
    std::vector<std::uint8_t> row = buildRow(s.fmt, def, fields);
    RowPointer at = placeRow(s, def, row, 0, appendAt);
    indexes.added(row, at);
    if (appendAt) {
        ++def.rowCount;
        def.autoNumber = autoNumber;
    } else {
        writeTableCounts(s, def, def.rowCount + 1, autoNumber);
    }
    return at;
}

// Rewrites the located row with the given fields, within the caller's operation; the caller has
// read it whole (readWhole).
void rewriteRow(WriteSession& s, const TableImpl& t, TableDef& def, IndexUpkeep& indexes,
                const Located& l, const std::vector<std::pair<std::size_t, const Value*>>& given) {
    std::vector<RawField> fields = s.db.splitRow(def, l.bytes, t.tableName);
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> replaced;
    for (auto [k, v] : given) {
        if (isLongColumn(def.columns[k]) && fields[k].present)
            replaced.emplace_back(k, fields[k].bytes);
        fields[k] = encodeValue(s, def, def.columns[k], *v);
    }
    std::vector<std::uint8_t> row = buildRow(s.fmt, def, fields);
    indexes.changed(l.bytes, row, l.origin);
    bool relocated = !(l.home == l.origin);
    auto pg = s.page(l.home.page);
    if (datapage::replace(s.fmt, pg, l.home.row, row, relocated ? rowflag::Deleted : 0)) {
        s.put(l.home.page, std::move(pg));
        refreshFreeSpace(s, def, l.home.page);
    } else {
        // Too big for its page: the row moves, and its original slot points to the new home, so
        // that its bookmark stays valid. The new home is flagged so that scans pass it by.
        RowPointer home = placeRow(s, def, row, rowflag::Deleted);
        if (relocated) {
            setSlot(s, l.home, {}, rowflag::Deleted | rowflag::Lookup);
            refreshFreeSpace(s, def, l.home.page);
        }
        std::vector<std::uint8_t> pointer(4);
        put32(pointer, 0, home.raw());
        setSlot(s, l.origin, pointer, rowflag::Lookup);
        refreshFreeSpace(s, def, l.origin.page);
    }
    for (const auto& [k, old] : replaced)
        freeLongValue(s, old, longValueMaps(def, def.columns[k]), t.tableName);
}

// Removes the located row, which the caller has read whole (readWhole).
void removeRow(WriteSession& s, const TableImpl& t, TableDef& def, IndexUpkeep& indexes,
               const Located& l) {
    std::vector<RawField> fields = s.db.splitRow(def, l.bytes, t.tableName);
    indexes.removed(l.bytes, l.origin);
    if (!(l.home == l.origin)) {
        setSlot(s, l.home, {}, rowflag::Deleted | rowflag::Lookup);
        refreshFreeSpace(s, def, l.home.page);
    }
    setSlot(s, l.origin, {}, rowflag::Deleted | rowflag::Lookup);
    refreshFreeSpace(s, def, l.origin.page);
    for (std::size_t k = 0; k < def.columns.size(); ++k)
        if (isLongColumn(def.columns[k]) && fields[k].present)
            freeLongValue(s, fields[k].bytes, longValueMaps(def, def.columns[k]), t.tableName);
    writeTableCounts(s, def, def.rowCount > 0 ? def.rowCount - 1 : 0, def.autoNumber);
}

// Equal as stored: a NaN read twice from the same bytes is the same value.
bool sameValue(const Value& a, const Value& b) {
    auto real = [](const Value& v) -> std::optional<double> {
        if (const double* d = std::get_if<double>(&v))
            return *d;
        if (const DateTime* d = std::get_if<DateTime>(&v))
            return d->days;
        return std::nullopt;
    };
    const auto x = real(a), y = real(b);
    if (x && y && a.index() == b.index() && std::isnan(*x) && std::isnan(*y))
        return true;
    return a == b;
}

// The row at `bm` as the write operation finds it; nullopt where it is gone.
std::optional<Located> locateIfLive(WriteSession& s, const TableDef& def, Bookmark bm,
                                    const std::string& table) {
    try {
        return locate(s, def, bm, table);
    } catch (const Error& e) {
        if (e.number() != err::NoCurrentRecord)
            throw;
        return std::nullopt;
    }
}

// Stored where the row, whose values are `whole` (readWhole), still holds `expected` in the
// source's columns, so that the store may go ahead; else Changed, and `found` gets what it holds.
StoreResult compareRow(const TableImpl& t, const TableDef& def, std::vector<Value>&& whole,
                       const std::vector<Value>& expected, std::vector<Value>* found) {
    std::vector<Value> now;
    for (const int k : t.resolve(def))
        now.push_back(std::move(whole[static_cast<std::size_t>(k)]));
    bool same = now.size() == expected.size();
    for (std::size_t i = 0; same && i < now.size(); ++i)
        same = sameValue(now[i], expected[i]);
    if (same)
        return StoreResult::Stored;
    if (found)
        *found = std::move(now);
    return StoreResult::Changed;
}

} // namespace

Bookmark Table::insert(const FieldValues& values) {
    TableImpl& t = *impl_;
    WriteSession s(*t.db);
    TableDef def = writableDef(s, t);
    IndexUpkeep indexes(s, def, t.tableName);
    RowPointer at = insertRow(s, t, def, indexes, resolveFields(s, t, def, values));
    s.commit();
    return {at.page, at.row};
}

namespace {

// Rows from next in one write operation; their bookmarks into out where one is given.
std::size_t insertRows(TableImpl& t, const std::function<bool(FieldValues&)>& next,
                       std::vector<Bookmark>* out) {
    WriteSession s(*t.db);
    TableDef def = writableDef(s, t);
    IndexUpkeep indexes(s, def, t.tableName);
    FieldLookup lookup(s, t, def);
    std::uint32_t appendAt = 0;
    readTableCounts(s, def);
    std::size_t stored = 0;
    FieldValues row;
    while (next(row)) {
        RowPointer at = insertRow(s, t, def, indexes, lookup.resolve(s, row), &appendAt);
        if (out)
            out->push_back({at.page, at.row});
        ++stored;
        row.clear();
    }
    if (stored > 0)
        writeTableCounts(s, def, def.rowCount, def.autoNumber);
    s.commit();
    return stored;
}

} // namespace

std::vector<Bookmark> Table::insertFrom(const std::function<bool(FieldValues&)>& next) {
    std::vector<Bookmark> out;
    insertRows(*impl_, next, &out);
    return out;
}

std::size_t Table::insertEach(const std::function<bool(FieldValues&)>& next) {
    return insertRows(*impl_, next, nullptr);
}

std::vector<Bookmark> Table::insertAll(const std::vector<FieldValues>& rows) {
    std::size_t i = 0;
    return insertFrom([&](FieldValues& row) {
        if (i == rows.size())
            return false;
        row = rows[i++];
        return true;
    });
}

void Table::update(Bookmark bm, const FieldValues& values) {
    TableImpl& t = *impl_;
    WriteSession s(*t.db);
    TableDef def = writableDef(s, t);
    IndexUpkeep indexes(s, def, t.tableName);
    auto given = resolveFields(s, t, def, values);
    const Located l = locate(s, def, bm, t.tableName);
    readWhole(s, def, l, t.tableName);
    rewriteRow(s, t, def, indexes, l, given);
    s.commit();
}

StoreResult Table::updateIf(Bookmark bm, const std::vector<Value>& expected,
                            const FieldValues& values, std::vector<Value>* found) {
    TableImpl& t = *impl_;
    WriteSession s(*t.db);
    TableDef def = writableDef(s, t);
    IndexUpkeep indexes(s, def, t.tableName);
    auto given = resolveFields(s, t, def, values);
    const std::optional<Located> l = locateIfLive(s, def, bm, t.tableName);
    if (!l)
        return StoreResult::Gone;
    if (const StoreResult r =
            compareRow(t, def, readWhole(s, def, *l, t.tableName), expected, found);
        r != StoreResult::Stored)
        return r;
    rewriteRow(s, t, def, indexes, *l, given);
    s.commit();
    return StoreResult::Stored;
}

void Table::remove(Bookmark bm) {
    TableImpl& t = *impl_;
    WriteSession s(*t.db);
    TableDef def = writableDef(s, t);
    IndexUpkeep indexes(s, def, t.tableName);
    const Located l = locate(s, def, bm, t.tableName);
    readWhole(s, def, l, t.tableName);
    removeRow(s, t, def, indexes, l);
    s.commit();
}

StoreResult Table::removeIf(Bookmark bm, const std::vector<Value>& expected,
                            std::vector<Value>* found) {
    TableImpl& t = *impl_;
    WriteSession s(*t.db);
    TableDef def = writableDef(s, t);
    IndexUpkeep indexes(s, def, t.tableName);
    const std::optional<Located> l = locateIfLive(s, def, bm, t.tableName);
    if (!l)
        return StoreResult::Gone;
    if (const StoreResult r =
            compareRow(t, def, readWhole(s, def, *l, t.tableName), expected, found);
        r != StoreResult::Stored)
        return r;
    removeRow(s, t, def, indexes, *l);
    s.commit();
    return StoreResult::Stored;
}

} // namespace jet
