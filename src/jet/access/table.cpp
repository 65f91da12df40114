// Opening a table by name, and Table's reading members.
#include "row_order.h"

#include <algorithm>

namespace jet {

// Reads the definition again at each call, so positions in it may differ from those seen at
// opening. The callers turn column numbers into positions through resolve and orderColumns.
TableDef TableImpl::currentDef(PageCache& cache) const {
    return db->readTableDef(cache, tdefPage, tableName);
}

// Collects bookmarks without decoding any field, so a row is listed here even if its values would
// not read.
std::vector<Bookmark> TableImpl::storedOrder(PageCache& cache, const TableDef& def) const {
    std::vector<Bookmark> out;
    db->scanRows(cache, def, tableName, [&](Bookmark bm, std::span<const std::uint8_t>) {
        out.push_back(bm);
        return true;
    });
    return out;
}

// An empty result means there is no row at this bookmark; Table::read turns that into an error.
std::optional<std::vector<Value>> TableImpl::readRow(PageCache& cache, const TableDef& def,
                                                     Bookmark bm) const {
    std::shared_ptr<const std::vector<std::uint8_t>> keep;
    auto bytes = db->rowAt(cache, def, bm, tableName, keep);
    if (!bytes)
        return std::nullopt;
    return db->decodeFields(cache, def, *bytes, resolve(def), tableName);
}

// Finds a sort column by its number, so neither its position nor its name has to be what it was at
// opening.
int TableImpl::indexOfNumber(const TableDef& def, std::uint16_t number) const {
    for (std::size_t k = 0; k < def.columns.size(); ++k)
        if (def.columns[k].number == number)
            return static_cast<int>(k);
    throw Error(err::NoSuchField, "A column that " + quoted(name) + " sorts by is gone from " +
                                      db->where(tableName) + ".");
}

// Gives one position per delivered column, in delivered order. With sourceNumbers 7, 2 and a table
// whose columns are numbered 2, 5, 7, the result is 2, 0.
std::vector<int> TableImpl::resolve(const TableDef& def) const {
    std::vector<int> out;
    out.reserve(sourceNumbers.size());
    for (std::size_t i = 0; i < sourceNumbers.size(); ++i) {
        int found = -1;
        for (std::size_t k = 0; k < def.columns.size(); ++k)
            if (def.columns[k].number == sourceNumbers[i]) {
                found = static_cast<int>(k);
                break;
            }
        // Leaving the column out would shift every later value against columns(), so the whole
        // read fails instead.
        if (found < 0)
            throw Error(err::NoSuchField, "Column " + quoted(columns[i].name) + " of " +
                                              db->where(tableName) + " no longer exists.");
        out.push_back(found);
    }
    return out;
}

// The result runs parallel to order: the first position belongs to the first ORDER BY key.
std::vector<int> TableImpl::orderColumns(const TableDef& def) const {
    std::vector<int> keys;
    for (const auto& k : order)
        keys.push_back(indexOfNumber(def, k.number));
    return keys;
}

// The strict counterpart of readableOrder: an error from a damaged row is not caught here and ends
// the read.
std::vector<Bookmark> TableImpl::deliveryOrder(PageCache& cache, const TableDef& def) const {
    if (order.empty())
        return storedOrder(cache, def);
    const std::vector<int> keys = orderColumns(def);
    std::vector<Bookmark> rows;
    std::vector<Value> values;
    db->scanRows(cache, def, tableName, [&](Bookmark bm, std::span<const std::uint8_t> row) {
        // Appends this row's keys to values, order.size() of them. With two keys, the row at index
        // 3 has its keys at 6 and 7, which is where sortedBookmarks looks for them.
        db->checkAndDecode(cache, def, row, {}, keys, tableName, values);
        rows.push_back(bm);
        return true;
    });
    return sortedBookmarks(rows, std::move(values), order);
}

Table TableImpl::makeTable(std::unique_ptr<TableImpl> impl) {
    return Table(std::move(impl));
}

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where TableImpl is a complete type, as destroying the unique_ptr requires.
Table::~Table() = default;
// A Table that has been moved from holds no implementation, so its other members must not be
// called.
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;

const std::string& Table::name() const {
    return impl_->name;
}

// For a query this is the table it selects from, while name() is the query's own name. For a table
// both are the same.
const std::string& Table::sourceName() const {
    return impl_->tableName;
}
// Filled by openTable; the reading members here do not refresh it.
const std::vector<Column>& Table::columns() const {
    return impl_->columns;
}
bool Table::readOnly() const {
    // The pager knows when a file we may not write was opened read-only instead.
    return impl_->db->pager.readOnly();
}

// Letter case counts. Where a query delivers two columns of the same name, the first is found; -1
// means none.
int Table::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < impl_->columns.size(); ++i)
        if (impl_->columns[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::vector<Bookmark> Table::bookmarks() {
    // The cache and definition are created inside the callback, so a read made again starts from
    // fresh pages.
    return impl_->db->pager.reading([&] {
        PageCache cache(*impl_->db);
        TableDef def = impl_->currentDef(cache);
        return impl_->deliveryOrder(cache, def);
    });
}

std::vector<Bookmark> TableImpl::readableOrder(PageCache& cache, const TableDef& def,
                                               std::vector<DamagedRow>& damaged) const {
    resolve(def); // a delivered column gone from the table is the table's failure
    const std::vector<int> keys = orderColumns(def);
    // Must be built before the rows are read: it stamps the file now, and keep() compares that
    // stamp with one taken afterwards.
    const KeptOrder kept(*db, tdefPage, order);
    std::optional<ReadableRows> rows = kept.find();
    if (!rows) {
        rows = readableRows(cache, def, keys);
        kept.keep(*rows);
    }
    // The damaged rows are kept along with the order, so they are reported even when no row was
    // read this time.
    damaged.insert(damaged.end(), rows->damaged.begin(), rows->damaged.end());
    return std::move(rows->order);
}

ReadableRows TableImpl::readableRows(PageCache& cache, const TableDef& def,
                                     const std::vector<int>& keys) const {
    // Every field but the long values is read, so that a row is listed only where its layout and
    // values read whole; a memo's pages are read when its row is, which keeps opening quick.
    std::vector<int> shortFields;
    for (std::size_t k = 0; k < def.columns.size(); ++k)
        if (def.columns[k].column.type != ColumnType::Memo &&
            def.columns[k].column.type != ColumnType::OLE)
            shortFields.push_back(static_cast<int>(k));
    const RowCheck check = rowCheckOf(def, std::move(shortFields));
    ReadableRows out;
    std::vector<Bookmark> rows;
    std::vector<Value> values;
    // The definition's row count is only a hint: a damaged file may say anything.
    const std::size_t expected = std::min<std::size_t>(def.rowCount, 1u << 20);
    // Reserves room for at most 1,048,576 rows; a larger table still fits, as the vectors grow.
    rows.reserve(expected);
    values.reserve(expected * keys.size());
    db->scanRows(cache, def, tableName, [&](Bookmark bm, std::span<const std::uint8_t> row) {
        // A row may fail after some of its keys were added. Cutting back to this size keeps values
        // in step with rows; otherwise every later row would be sorted by another row's keys.
        const std::size_t had = values.size();
        try {
            db->checkAndDecode(cache, def, row, check, keys, tableName, values);
            rows.push_back(bm);
        } catch (const Error& e) {
            // Only damage belongs to a single row. Any other error ends the whole read.
            if (e.number() != err::Damaged)
                throw;
            values.resize(had);
            out.damaged.push_back({bm, e.what()});
        }
        return true;
    });
    // Without an ORDER BY there are no keys, and the rows come back in stored order.
    out.order = sortedBookmarks(rows, std::move(values), order);
    return out;
}

std::vector<Bookmark> Table::readableBookmarks(std::vector<DamagedRow>& damaged) {
    // Entries the caller already had in the list are kept; only those added by this call are
    // dropped on a repeat.
    const std::size_t had = damaged.size();
    return impl_->db->pager.reading([&] {
        damaged.resize(had); // a read made again names its damaged rows again
        PageCache cache(*impl_->db);
        TableDef def = impl_->currentDef(cache);
        return impl_->readableOrder(cache, def, damaged);
    });
}

void Table::scan(const std::function<bool(const Bookmark&, const std::vector<Value>&)>& f,
                 std::vector<DamagedRow>* damaged) {
    // Rows handed to f cannot be taken back: a scan that another computer's save moved under is
    // made again only until its first row.
    bool handedOut = false;
    const std::size_t had = damaged ? damaged->size() : 0;
    impl_->db->pager.reading([&] { scanOnce(f, damaged, had, handedOut); }, &handedOut);
}

void Table::scanOnce(const std::function<bool(const Bookmark&, const std::vector<Value>&)>& f,
                     std::vector<DamagedRow>* damaged, std::size_t had, bool& handedOut) {
    // Drops what an earlier attempt of the same scan added, back to the caller's own entries.
    if (damaged)
        damaged->resize(had);
    PageCache cache(*impl_->db);
    TableDef def = impl_->currentDef(cache);
    std::vector<int> which = impl_->resolve(def);
    // A row that does not read whole is named and passed by, where the caller asks for that.
    auto passedBy = [&](Bookmark bm, const Error& e) {
        // False tells the catch block to rethrow: the caller gave no list, or the error is not
        // damage to this row.
        if (!damaged || e.number() != err::Damaged)
            return false;
        damaged->push_back({bm, e.what()});
        return true;
    };
    // In stored order each row goes to f as it is met, with no list of bookmarks built first.
    if (impl_->order.empty()) {
        RowBuffer buffer; // one for the whole scan: its values keep their storage row to row
        impl_->db->scanRows(
            cache, def, impl_->tableName, [&](Bookmark bm, std::span<const std::uint8_t> row) {
                try {
                    impl_->db->decodeFields(cache, def, row, which, impl_->tableName, buffer);
                } catch (const Error& e) {
                    if (!passedBy(bm, e))
                        throw;
                    return true;
                }
                // Set before the call, so that the scan counts as begun even if f throws. The call
                // stands outside the try, so an error from f is not taken for a damaged row.
                handedOut = true;
                // The next row overwrites the buffer, so f must copy what it wants to keep. False
                // from f ends the scan.
                return f(bm, buffer.values);
            });
        return;
    }
    // A sorted scan reads twice: first the keys for the order, then each row by its bookmark. With
    // a list given, readableOrder has already named and left out damaged rows, but it does not
    // read long values, so a bad memo shows up only in the loop below.
    const std::vector<Bookmark> rows =
        damaged ? impl_->readableOrder(cache, def, *damaged) : impl_->deliveryOrder(cache, def);
    // Columns resolved and one buffer kept for the whole scan, as in stored order.
    RowBuffer buffer;
    for (Bookmark bm : rows) {
        try {
            std::shared_ptr<const std::vector<std::uint8_t>> keep;
            const auto bytes = impl_->db->rowAt(cache, def, bm, impl_->tableName, keep);
            // No row at this bookmark is not damage; it is passed over without being named.
            if (!bytes)
                continue;
            impl_->db->decodeFields(cache, def, *bytes, which, impl_->tableName, buffer);
        } catch (const Error& e) {
            if (!passedBy(bm, e))
                throw;
            continue;
        }
        handedOut = true;
        if (!f(bm, buffer.values))
            return;
    }
}

// Builds a cache and reads the definition for this one row; scan does so once for all its rows.
std::vector<Value> Table::read(Bookmark bm) {
    auto v = impl_->db->pager.reading([&] {
        PageCache cache(*impl_->db);
        TableDef def = impl_->currentDef(cache);
        return impl_->readRow(cache, def, bm);
    });
    if (!v)
        throw Error(err::NoCurrentRecord,
                    "No current record: the row at page " + std::to_string(bm.page) + ", slot " +
                        std::to_string(bm.row) + " of " + impl_->db->where(impl_->tableName) +
                        " no longer exists.");
    return std::move(*v);
}

// The index counts delivered columns, not the table's. The whole row is read to return one field.
Value Table::readField(Bookmark bm, int column) {
    if (column < 0 || static_cast<std::size_t>(column) >= impl_->columns.size())
        throw Error(err::NoSuchField, "Column number " + std::to_string(column) + " of " +
                                          impl_->db->where(impl_->name) + " does not exist.");
    return read(bm)[static_cast<std::size_t>(column)];
}

Table Database::openTable(std::string_view name) {
    return impl_->pager.reading([&] {
        auto obj = impl_->findObject(name);
        if (!obj)
            throw Error(err::NoSuchObject, "There is no table or query " + quoted(name) + " in " +
                                               impl_->where() + ".");
        // Made inside the callback, so that a read made again fills an empty TableImpl and does
        // not add the columns twice.
        auto t = std::make_unique<TableImpl>();
        t->db = impl_;
        t->name = obj->name;
        if (obj->isQuery()) {
            t->isQuery = true;
            // Sets the table's name and page, the columns and the order, or throws, in which case
            // no Table is made.
            impl_->openQuery(*t, *obj);
        } else {
            // The name and page must be set before currentDef, which reads the definition by them.
            t->tableName = obj->name;
            t->tdefPage = obj->tdefPage();
            PageCache cache(*impl_);
            TableDef def = t->currentDef(cache);
            // A table delivers all its columns in their own sequence, so source[k] is simply k.
            // The order stays empty, and rows come as stored.
            for (std::size_t k = 0; k < def.columns.size(); ++k) {
                t->columns.push_back(def.columns[k].column);
                t->sourceNumbers.push_back(def.columns[k].number);
                t->source.push_back(static_cast<int>(k));
            }
        }
        return TableImpl::makeTable(std::move(t));
    });
}

} // namespace jet
