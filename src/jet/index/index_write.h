// The writing side of indexes: one index's tree of pages changed entry by entry, and the upkeep
// of every index of a table across one row's insert, update or delete, within its session.
#pragma once

#include "index_keys.h"
#include "index_pages.h"
#include "writer.h"

#include <optional>
#include <string>
#include <vector>

namespace jet {

// One index's pages within a write session. A node's children are the pages its entries name,
// each entry the last entry under its child, then its tail page, which has no entry (Jet keeps
// the rightmost page under each node so); pages at one depth are linked in key order.
class IndexTree {
public:
    IndexTree(WriteSession& s, const TableDef& def, const RealIndex& index, std::string context);

    // Adds an entry; whether another entry already held the same key (refusing it with
    // `duplicate` first where that is set and the key is taken).
    bool insert(const std::vector<std::uint8_t>& key, RowPointer row,
                const std::optional<Error>& duplicate);
    // Removes an entry (3049 where the index has none for the row); whether another entry still
    // holds the same key.
    bool remove(const std::vector<std::uint8_t>& key, RowPointer row);

private:
    struct Frame {
        IndexPage pg;
        std::size_t at = 0; // the entry leading down; entries.size() for the tail
        bool dirty = false;
    };
    struct Path {
        std::vector<Frame> nodes; // the root first
        Frame leaf;
    };

    IndexPage load(std::uint32_t n);
    Path descend(const std::vector<std::uint8_t>& entry);
    bool keyNear(const Frame& leaf, std::size_t pos, const std::vector<std::uint8_t>& key);
    void settle(Path& p);
    std::optional<IndexEntry> dropChild(Frame& parent);
    void store(const IndexPage& pg);
    void split(IndexPage& pg, Frame* parent);
    void splitRoot(IndexPage& root);
    void unlinkAndFree(const IndexPage& pg);
    void collapseRoot(IndexPage& root);
    void relink(std::uint32_t page, std::size_t offset, std::uint32_t from, std::uint32_t to);
    std::uint32_t takePage();
    void freePage(std::uint32_t n);

    WriteSession& s_;
    const TableDef& def_;
    const RealIndex& index_;
    std::string ctx_;
};

// Every index of one table, kept true across the row writes of one session.
class IndexUpkeep {
public:
    // 3027 where an index of the table is one this program cannot keep.
    IndexUpkeep(WriteSession& s, const TableDef& def, std::string table);

    void added(const std::vector<std::uint8_t>& row, RowPointer at);
    void removed(const std::vector<std::uint8_t>& row, RowPointer at);
    void changed(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                 RowPointer at);

private:
    struct Kept {
        RealIndex real;
        std::string name;
        std::vector<KeyColumn> columns;
        std::vector<int> which; // per key column, its index into TableDef::columns
        bool changedCount = false;
    };
    struct RowKey {
        std::optional<std::vector<std::uint8_t>> key; // none where the index passes the row by
        bool anyNull = false;
    };

    RowKey keyOf(const Kept& k, const std::vector<std::uint8_t>& row);
    void add(Kept& k, const RowKey& key, RowPointer at);
    void drop(Kept& k, const RowKey& key, RowPointer at);
    void writeCounts();

    WriteSession& s_;
    const TableDef& def_;
    std::string table_;
    std::vector<Kept> kept_;
};

} // namespace jet
