// Table definitions: a table's columns and the places of its usage maps, over its definition pages.
#include "internal.h"

#include <algorithm>
#include <unordered_set>

namespace jet {

// Follows the chain of definition pages from firstPage, joins them into def.bytes, then decodes
// that buffer from front to back: header counts, column entries, column names. The order matters,
// since each variable part starts where the one before it ends. A chain that leaves the file,
// revisits a page or meets a page of another type throws Damaged, naming the table.
TableDef DatabaseImpl::readTableDef(PageCache& cache, std::uint32_t firstPage,
                                    std::string_view table) const {
    const std::string ctx = where(table);
    TableDef def;
    def.firstPage = firstPage;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t p = firstPage;
    const std::uint32_t pages = cache.pageCount();
    while (true) {
        // Zero can only be firstPage here, because a zero link ends the loop below.
        if (p == 0 || p >= pages)
            throw Error(err::Damaged, "Damaged definition of " + ctx + ": it refers to page " +
                                          std::to_string(p) + ", outside the file.");
        // Without this, a circular chain would grow def.bytes without end.
        if (!seen.insert(p).second)
            throw Error(err::Damaged, "Damaged definition of " + ctx + ": its pages form a loop.");
        auto pg = cache.get(p);
        ByteReader r(*pg, &ctx);
        if (r.u8(0) != page::TableDef)
            throw Error(err::Damaged, "Damaged definition of " + ctx + ": page " +
                                          std::to_string(p) + " is not a table definition.");
        def.pages.push_back(p);
        // The first page stays whole so header offsets count from the start of def.bytes; later
        // pages lose their leading bytes so that an entry or name crossing a page boundary reads
        // as one run.
        if (def.bytes.empty())
            def.bytes.assign(pg->begin(), pg->end());
        else
            def.bytes.insert(def.bytes.end(),
                             pg->begin() + static_cast<long>(fmt.tdefContinuationSkip), pg->end());
        std::uint32_t next = r.u32(fmt.tdefNextPageOffset);
        if (next == 0)
            break;
        p = next;
    }

    ByteReader r(def.bytes, &ctx);
    def.rowCount = r.u32(fmt.tdefRowCountOffset);
    def.autoNumber = r.u32(fmt.tdefAutoNumberOffset);
    def.tableType = r.u8(fmt.tdefTableTypeOffset);
    def.maxColumns = r.u16(fmt.tdefMaxColumnsOffset);
    def.varColumnCount = r.u16(fmt.tdefVarColumnsOffset);
    def.columnCount = r.u16(fmt.tdefColumnCountOffset);
    def.indexCount = r.u32(fmt.tdefIndexCountOffset);
    def.realIndexCount = r.u32(fmt.tdefRealIndexCountOffset);
    def.usedPages = RowPointer::fromRaw(r.u32(fmt.tdefUsedPagesOffset));
    def.freePages = RowPointer::fromRaw(r.u32(fmt.tdefFreePagesOffset));
    // Checked before the counts size the column vector or move the offset; dividing the byte total
    // avoids multiplying an unchecked count.
    if (def.realIndexCount > def.bytes.size() / fmt.realIndexEntrySize ||
        def.columnCount > def.bytes.size() / fmt.columnEntrySize)
        r.fail("impossible column or index counts");

    std::size_t at = fmt.tdefRealIndexStart + def.realIndexCount * fmt.realIndexEntrySize;
    def.columnsOffset = at;
    def.columns.resize(def.columnCount);
    for (auto& c : def.columns) {
        r.slice(at, fmt.columnEntrySize);
        c.entryOffset = at;
        c.column.type = static_cast<ColumnType>(r.u8(at + fmt.colTypeOffset));
        c.number = r.u16(at + fmt.colNumberOffset);
        c.varIndex = r.u16(at + fmt.colVarIndexOffset);
        c.rowNumber = r.u16(at + fmt.colRowNumberOffset);
        c.precision = r.u8(at + fmt.colPrecisionOffset);
        c.scale = r.u8(at + fmt.colScaleOffset);
        c.sortOrder = r.u16(at + fmt.colSortOrderOffset);
        c.flags = r.u8(at + fmt.colFlagsOffset);
        c.fixedOffset = r.u16(at + fmt.colFixedOffsetOffset);
        c.length = r.u16(at + fmt.colLengthOffset);
        c.column.fixed = (c.flags & colflag::Fixed) != 0;
        // Either bit is enough: flags 0x05 and 0x41 both give a fixed autonumber column.
        c.column.autoNumber = (c.flags & (colflag::AutoNumber | colflag::AutoGuid)) != 0;
        c.column.size = c.length;
        // Jet 4 text is counted at two bytes per character, so length 100 gives size 50; c.length
        // keeps the bytes.
        if (c.column.type == ColumnType::Text && fmt.format == Format::Jet4)
            c.column.size = c.length / 2;
        at += fmt.columnEntrySize;
    }
    for (auto& c : def.columns) {
        // Names follow in the order of the entries, so they must be matched up before the sort.
        std::size_t len = fmt.columnNameLengthSize == 2 ? r.u16(at) : r.u8(at);
        at += fmt.columnNameLengthSize;
        c.column.name = decodeName(r.slice(at, len));
        at += len;
    }
    def.namesEnd = at;
    // Columns sharing a number keep their stored order, and entryOffset still leads each to its
    // own entry.
    std::stable_sort(def.columns.begin(), def.columns.end(),
                     [](const ColumnInfo& a, const ColumnInfo& b) { return a.number < b.number; });
    return def;
}

} // namespace jet
