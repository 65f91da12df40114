// Every index of a table kept across one row's insert, update or delete: the row's key in each,
// unique and required keys enforced, and the key counts of the definition.
#include "index_write.h"

#include <algorithm>

namespace jet {

// Reads the table's index definitions once and gathers in kept_ what each later row write needs:
// the index, its name, its key columns. It throws before any page is changed where one of the
// indexes cannot be kept. s and def are held by reference and must outlive this object.
IndexUpkeep::IndexUpkeep(WriteSession& s, const TableDef& def, std::string table)
    : s_(s), def_(def), table_(std::move(table)) {
    // Without indexes kept_ stays empty, and every later call then loops over nothing and writes
    // nothing.
    if (def.indexCount == 0 && def.realIndexCount == 0)
        return;
    const IndexDefs defs = readIndexDefs(s.db, def, table_);
    for (const RealIndex& real : defs.real) {
        Kept k;
        k.real = real;
        k.name = indexName(defs, real);
        auto keyed = keyedColumns(def, real);
        if (!keyed)
            throw Error(err::ReadOnly, "Cannot update " + s.db.where(table_) + ": its index " +
                                           quoted(k.name) +
                                           " keys a column that is gone; the table is read-only.");
        k.columns = std::move(keyed->columns);
        k.which = std::move(keyed->which);
        // The bounds on the root are those IndexTree::load applies; testing them here refuses the
        // table before the first row write instead of in the middle of one.
        if (k.columns.empty() || real.root < 3 || real.root >= s.db.pager.pageCount())
            throw Error(err::ReadOnly, "Cannot update " + s.db.where(table_) + ": its index " +
                                           quoted(k.name) +
                                           " has no key or no pages this program can keep; the "
                                           "table is read-only.");
        kept_.push_back(std::move(k));
    }
}

// Either throws, returns no key where the index passes the row by, or returns the key's bytes. The
// Required test comes first, so a null is refused there even where IgnoreNulls is set too.
IndexUpkeep::RowKey IndexUpkeep::keyOf(const Kept& k, const std::vector<std::uint8_t>& row) {
    PageCache cache(s_.db);
    std::vector<Value> values = s_.db.decodeFields(cache, def_, row, k.which, table_);
    RowKey out;
    out.anyNull = std::any_of(values.begin(), values.end(), isNull);
    if (out.anyNull && (k.real.flags & indexflag::Required)) {
        // values runs parallel to k.columns, so the position of the first null also finds the
        // column to name.
        std::size_t i = static_cast<std::size_t>(
            std::find_if(values.begin(), values.end(), isNull) - values.begin());
        throw Error(err::NullKey, "Index or primary key cannot contain a Null value: field " +
                                      quoted(k.columns[i].name) + " of index " + quoted(k.name) +
                                      " of " + s_.db.where(table_) + " is empty.");
    }
    // Only a row with nulls in all key columns is passed by: (null, null) gets no entry, (null, 5)
    // does, with anyNull set.
    if ((k.real.flags & indexflag::IgnoreNulls) &&
        std::all_of(values.begin(), values.end(), isNull))
        return out;
    out.key = indexKey(s_.fmt.format, k.columns, values);
    return out;
}

// keyCount counts distinct keys, not entries: insert returns true where another entry has the key
// already, and the count then stays. Adding keys A, A, B to an empty index makes it 2.
void IndexUpkeep::add(Kept& k, const RowKey& key, RowPointer at) {
    if (!key.key)
        return;
    std::optional<Error> duplicate;
    // A unique index holds a key at most once; keys with a null part are exempt, as Jet has it.
    if ((k.real.flags & indexflag::Unique) && !key.anyNull)
        duplicate = Error(err::DuplicateKey,
                          "The changes were not made: they would give index " + quoted(k.name) +
                              " of " + s_.db.where(table_) +
                              " a duplicate value. Change the data in its fields and try again.");
    // A tree can be made afresh for each entry because the root never changes its page number:
    // splitRoot and collapseRoot both rewrite the root page in place.
    IndexTree tree(s_, def_, k.real, "index " + quoted(k.name) + " of " + s_.db.where(table_));
    if (!tree.insert(*key.key, at, duplicate)) {
        ++k.real.keyCount;
        k.changedCount = true;
    }
}

void IndexUpkeep::drop(Kept& k, const RowKey& key, RowPointer at) {
    if (!key.key)
        return;
    IndexTree tree(s_, def_, k.real, "index " + quoted(k.name) + " of " + s_.db.where(table_));
    // remove stands first in the condition so that the entry goes whatever the count says; a count
    // of 0 is left alone, as taking one away would wrap it.
    if (!tree.remove(*key.key, at) && k.real.keyCount > 0) {
        --k.real.keyCount;
        k.changedCount = true;
    }
}

// Every key is made before any page changes, so that a key that cannot be made changes nothing.
void IndexUpkeep::added(const std::vector<std::uint8_t>& row, RowPointer at) {
    std::vector<RowKey> keys;
    for (Kept& k : kept_)
        keys.push_back(keyOf(k, row));
    for (std::size_t i = 0; i < kept_.size(); ++i)
        add(kept_[i], keys[i], at);
    writeCounts();
}

// The row must be given as it was stored and with the pointer it was added under, since remove
// looks for an entry with exactly that key and row.
void IndexUpkeep::removed(const std::vector<std::uint8_t>& row, RowPointer at) {
    std::vector<RowKey> keys;
    for (Kept& k : kept_)
        keys.push_back(keyOf(k, row));
    for (std::size_t i = 0; i < kept_.size(); ++i)
        drop(kept_[i], keys[i], at);
    writeCounts();
}

// Both versions of the row share one pointer, at, so an index is touched only where its key
// differs.
void IndexUpkeep::changed(const std::vector<std::uint8_t>& before,
                          const std::vector<std::uint8_t>& after, RowPointer at) {
    std::vector<std::pair<RowKey, RowKey>> keys;
    for (Kept& k : kept_)
        keys.emplace_back(keyOf(k, before), keyOf(k, after));
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        const auto& [old, now] = keys[i];
        if (old.key == now.key)
            continue;
        // Either side may have no key, and its call then does nothing: a row going from all nulls
        // to a value in an IgnoreNulls index only gains an entry.
        drop(kept_[i], old, at);
        add(kept_[i], now, at);
    }
    writeCounts();
}

// Puts all changed counts into one copy of the definition's first page and stores it once; the
// flags are cleared so that the next row write starts with none set.
void IndexUpkeep::writeCounts() {
    if (std::none_of(kept_.begin(), kept_.end(), [](const Kept& k) { return k.changedCount; }))
        return;
    auto pg = s_.page(def_.firstPage);
    for (Kept& k : kept_) {
        if (k.changedCount && k.real.countOffset + 4 <= pg.size())
            put32(pg, k.real.countOffset, k.real.keyCount);
        k.changedCount = false;
    }
    s_.put(def_.firstPage, std::move(pg));
}

} // namespace jet
