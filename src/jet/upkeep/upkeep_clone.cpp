// A copy of a file's structure kept page for page: definitions on their own pages, rows anew.
#include "file_access.h"
#include "index_pages.h"
#include "long_value.h"
#include "upkeep_copy.h"

#include <algorithm>
#include <fcntl.h>
#include <map>

namespace jet::upkeep {

namespace {

constexpr std::size_t MapRowSize = 69; // kind, first page, 64 bytes of bits
constexpr std::size_t MapBits = 64 * 8;
constexpr std::size_t IndexColumnSlots = 10 * 3; // column number and order, ten times
// Rows per write operation: its pending pages stay in memory until it commits.
constexpr std::uint64_t RowsPerWrite = 4000;
constexpr std::size_t OpenValuePages = 4;

// An empty inline usage map; `member` (where not 0) its one page.
std::vector<std::uint8_t> mapRow(std::uint32_t member = 0) {
    std::vector<std::uint8_t> m(MapRowSize, 0);
    if (member) {
        const std::uint32_t first = member < MapBits ? 0 : member & ~7u;
        put32(m, 1, first);
        m[5 + (member - first) / 8] |= static_cast<std::uint8_t>(1u << ((member - first) % 8));
    }
    return m;
}

// The raw bytes of page 0, as the file holds them (its masked part included).
std::vector<std::uint8_t> rawHeader(const DatabaseImpl& db, FileAccess& files) {
    std::vector<std::uint8_t> pg(db.fmt.pageSize);
    const int fd = files.open(db.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(err::FileNotFound, "Cannot read the header of " + db.where() + ".");
    const long n = files.read(fd, pg, 0);
    files.close(fd);
    if (n != static_cast<long>(pg.size()))
        throw Error(err::Damaged, "The header page of " + db.where() + " is cut short.");
    return pg;
}

} // namespace

// The columns of a system table that hold the number of a catalogue object.
std::vector<int> objectNumberColumns(const TableDef& def, std::string_view table) {
    std::vector<int> out;
    for (std::size_t k = 0; k < def.columns.size(); ++k) {
        const Column& c = def.columns[k].column;
        if (c.type != ColumnType::Long)
            continue;
        if ((table == "MSysObjects" && (c.name == "Id" || c.name == "ParentId")) ||
            ((table == "MSysACEs" || table == "MSysQueries") && c.name == "ObjectId"))
            out.push_back(static_cast<int>(k));
    }
    return out;
}

// The long values of a row as the source stores them, by column position.
std::vector<std::optional<Bytes>> longValues(DatabaseImpl& db, PageCache& cache,
                                             const TableDef& def,
                                             const std::vector<RawField>& fields,
                                             const std::string& table) {
    std::vector<std::optional<Bytes>> out(fields.size());
    for (std::size_t k = 0; k < fields.size() && k < def.columns.size(); ++k) {
        const auto& d = fields[k].bytes;
        if (!fields[k].present || d.empty() || !isLongColumn(def.columns[k]))
            continue;
        ByteReader r(d, db, table);
        LongValueRef ref{r.u24(0), r.u8(3), RowPointer::fromRaw(r.u32(4))};
        Bytes value;
        db.readLongValue(cache, ref, d, table, value);
        out[k] = std::move(value);
    }
    return out;
}

void renumberObjects(std::vector<RawField>& fields, const std::vector<int>& columns,
                     const std::map<std::uint32_t, std::uint32_t>& ids) {
    for (int k : columns) {
        auto& f = fields[static_cast<std::size_t>(k)];
        if (f.present && f.bytes.size() == 4)
            if (auto to = ids.find(get32(f.bytes, 0)); to != ids.end())
                put32(f.bytes, 0, to->second);
    }
}

std::string newSkeletonFile(DatabaseImpl& db, PageCache& cache,
                            const std::vector<TableToCopy>& tables, const std::string& near,
                            std::string_view tag, FileAccess* files,
                            std::vector<std::uint32_t>& newTdefs) {
    FileAccess& access = files ? *files : FileAccess::standard();
    const FormatInfo& fmt = db.fmt;
    const IndexLayout& L = indexLayout(fmt);

    // Page 0 the header, 1 the global map, then the definitions in the catalogue's order (its
    // own first, at page 2 where every reader looks for it), each on pages of its own again.
    std::vector<TableDef> defs;
    std::uint32_t count = 2;
    std::map<std::uint32_t, std::uint32_t> renumbered;
    newTdefs.clear();
    for (const auto& t : tables) {
        defs.push_back(db.readTableDef(cache, t.tdef, t.name));
        for (std::uint32_t p : defs.back().pages)
            if (!renumbered.emplace(p, count++).second)
                throw Error(err::Damaged, "Two definitions of " + db.where() + " share page " +
                                              std::to_string(p) + ".");
        newTdefs.push_back(renumbered.at(t.tdef));
    }
    if (tables.empty() || newTdefs.front() != catalog::ObjectsPage)
        throw Error(err::Damaged, "The catalogue of " + db.where() + " is not on page 2.");
    std::vector<std::vector<std::uint8_t>> pages(count);
    auto take = [&] {
        pages.emplace_back();
        return count++;
    };

    // The usage maps of every table lie on pages of maps, as many rows to a page as fit.
    std::uint32_t mapPage = 0;
    std::vector<std::uint8_t> maps;
    auto newMap = [&](std::uint32_t member = 0) {
        std::optional<unsigned> row;
        if (mapPage && datapage::rowCount(fmt, maps) < fmt.maxRowsPerPage)
            row = datapage::add(fmt, maps, mapRow(member), 0);
        if (!row) {
            if (mapPage)
                pages[mapPage] = maps;
            mapPage = take();
            maps = datapage::blank(fmt, 0, false);
            row = datapage::add(fmt, maps, mapRow(member), 0);
        }
        return RowPointer{mapPage, static_cast<std::uint8_t>(*row)};
    };

    for (std::size_t i = 0; i < tables.size(); ++i) {
        TableDef& def = defs[i];
        std::vector<std::uint8_t> b = def.bytes;
        put32(b, fmt.tdefRowCountOffset, 0);
        put32(b, fmt.tdefUsedPagesOffset, newMap().raw());
        put32(b, fmt.tdefFreePagesOffset, newMap().raw());
        std::size_t end = def.namesEnd;
        if (def.realIndexCount > 0 || def.indexCount > 0) {
            const IndexDefs idx = readIndexDefs(db, def, tables[i].name);
            for (const RealIndex& real : idx.real) {
                const std::uint32_t root = take();
                std::vector<std::uint8_t> leaf(fmt.pageSize, 0);
                leaf[0] = page::IndexLeaf;
                leaf[1] = 0x01;
                put16(leaf, 2, static_cast<std::uint16_t>(fmt.pageSize - L.pageEntries));
                put32(leaf, fmt.dataTdefOffset, newTdefs[i]);
                pages[root] = std::move(leaf);
                put32(b, real.columnsOffset + IndexColumnSlots, newMap(root).raw());
                put32(b, real.columnsOffset + IndexColumnSlots + 4, root);
                put32(b, real.countOffset, 0);
            }
            end += def.realIndexCount * L.realInfoSize + def.indexCount * L.namedSize;
            for (std::uint32_t n = 0; n < def.indexCount && end < b.size(); ++n)
                end += fmt.columnNameLengthSize +
                       (fmt.columnNameLengthSize == 2 ? get16(b, end) : b[end]);
        }
        // Jet 4 lists each long value column's own two maps after the names: fresh ones too.
        // Only a list that ends as Jet ends it is taken for one.
        std::vector<std::size_t> listed;
        bool ended = false;
        for (std::size_t at = end; fmt.format == Format::Jet4 && at + 2 <= b.size(); at += 10) {
            const std::uint16_t col = get16(b, at);
            if (col == 0xFFFF) {
                ended = true;
                break;
            }
            auto c = std::find_if(def.columns.begin(), def.columns.end(),
                                  [&](const ColumnInfo& x) { return x.number == col; });
            if (at + 10 > b.size() || c == def.columns.end() || !isLongColumn(*c))
                break;
            listed.push_back(at);
        }
        for (std::size_t at : ended ? listed : std::vector<std::size_t>{}) {
            put32(b, at + 2, newMap().raw());
            put32(b, at + 6, newMap().raw());
        }
        // Back onto the definition's own pages, each continuation keeping its header.
        for (std::size_t k = 0; k < def.pages.size(); ++k) {
            std::vector<std::uint8_t> pg(fmt.pageSize, 0);
            if (k == 0) {
                std::copy_n(b.begin(), fmt.pageSize, pg.begin());
            } else {
                // A continuation keeps its header but for the link renumbered below.
                auto original = cache.get(def.pages[k]);
                std::copy_n(original->begin(), fmt.tdefContinuationSkip, pg.begin());
                const std::size_t per = fmt.pageSize - fmt.tdefContinuationSkip;
                const std::size_t start = fmt.pageSize + (k - 1) * per;
                if (start < b.size())
                    std::copy_n(b.begin() + static_cast<long>(start),
                                std::min(per, b.size() - start),
                                pg.begin() + static_cast<long>(fmt.tdefContinuationSkip));
            }
            put32(pg, fmt.tdefNextPageOffset,
                  k + 1 < def.pages.size() ? renumbered.at(def.pages[k + 1]) : 0);
            pages[renumbered.at(def.pages[k])] = std::move(pg);
        }
    }
    if (mapPage)
        pages[mapPage] = maps;

    // Page 1: the global map, every page in use but those past the end (Jet marks them free),
    // then the second, empty map Jet keeps there.
    auto global = datapage::blank(fmt, 1, false);
    std::vector<std::uint8_t> freeBits(MapRowSize, 0xFF);
    freeBits[0] = 0;
    put32(freeBits, 1, 0);
    for (std::uint32_t p = 0; p < std::min<std::uint32_t>(count, MapBits); ++p)
        freeBits[5 + p / 8] &= static_cast<std::uint8_t>(~(1u << (p % 8)));
    datapage::add(fmt, global, freeBits, 0);
    datapage::add(fmt, global, mapRow(), 0);
    pages[1] = std::move(global);
    pages[0] = rawHeader(db, access);

    std::vector<std::uint8_t> image;
    image.reserve(std::size_t{count} * fmt.pageSize);
    for (auto& pg : pages) {
        if (pg.empty())
            pg.assign(fmt.pageSize, 0);
        image.insert(image.end(), pg.begin(), pg.end());
    }
    std::string temp = Pager::temporaryName(near, tag, access);
    Pager::createFile(temp, image, access);
    if (count > MapBits) {
        // Pages past what the inline global map covers: listed in use through the engine, which
        // turns the map into one of bitmap pages.
        try {
            DatabaseImpl out(temp, OpenOptions{.exclusive = true,
                                               .readOnly = false,
                                               .files = files,
                                               .unpublished = true});
            WriteSession s(out);
            for (std::uint32_t p = MapBits; p < count; ++p)
                usage::set(s, GlobalMap, p, false, true);
            s.commit();
        } catch (...) {
            removeQuietly(access, temp);
            throw;
        }
    }
    return temp;
}

RowCopier::RowCopier(DatabaseImpl& out, std::string table, std::uint32_t tdef)
    : out_(out), table_(std::move(table)), tdef_(tdef) {
    begin();
}

RowCopier::~RowCopier() = default;

void RowCopier::begin() {
    session_ = std::make_unique<WriteSession>(out_);
    PageCache cache(out_);
    def_ = out_.readTableDef(cache, tdef_, table_);
    indexes_ = std::make_unique<IndexUpkeep>(*session_, def_, table_);
    inSession_ = 0;
}

void RowCopier::flush() {
    for (auto& [column, v] : values_)
        for (const OpenPage& o : v.open)
            closeValuePage(v, o);
    if (!page_)
        return;
    session_->put(page_, pg_);
    refreshFreeSpace(*session_, def_, page_);
}

void RowCopier::closeValuePage(const ValuePage& v, const OpenPage& o) {
    session_->put(o.page, o.pg);
    if (v.maps)
        usage::noteRoom(*session_, v.maps->free, o.page, o.pg);
}

RowPointer RowCopier::placeValuePart(ValuePage& v, const std::vector<std::uint8_t>& part) {
    WriteSession& s = *session_;
    // First fit among a few pages with room, as a search of the free-space map would find them:
    // a chain's short last parts fill the room its whole-page parts leave.
    for (OpenPage& o : v.open)
        if (datapage::rowCount(s.fmt, o.pg) < s.fmt.maxRowsPerPage)
            if (auto slot = datapage::add(s.fmt, o.pg, part, 0))
                return {o.page, static_cast<std::uint8_t>(*slot)};
    OpenPage fresh{s.allocatePage(), datapage::blank(s.fmt, 0, true)};
    if (v.maps)
        usage::set(s, v.maps->used, fresh.page, true);
    auto slot = datapage::add(s.fmt, fresh.pg, part, 0);
    if (!slot)
        throw Error(err::Damaged, "A long value part fits no page of " + out_.where(table_));
    const RowPointer at{fresh.page, static_cast<std::uint8_t>(*slot)};
    v.open.push_back(std::move(fresh));
    if (v.open.size() > OpenValuePages) {
        auto fullest =
            std::min_element(v.open.begin(), v.open.end(), [&](const auto& a, const auto& b) {
                return datapage::freeSpace(s.fmt, a.pg) < datapage::freeSpace(s.fmt, b.pg);
            });
        closeValuePage(v, *fullest);
        v.open.erase(fullest);
    }
    return at;
}

void RowCopier::add(std::vector<RawField> fields,
                    const std::vector<std::optional<Bytes>>& longValues) {
    WriteSession& s = *session_;
    for (std::size_t k = 0; k < longValues.size() && k < def_.columns.size(); ++k) {
        if (!longValues[k])
            continue;
        auto maps = longValueMaps(def_, def_.columns[k]);
        const int key = maps ? static_cast<int>(k) : -1;
        auto [at, fresh] = values_.try_emplace(key);
        if (fresh)
            at->second.maps = maps;
        ValuePage& v = at->second;
        fields[k].bytes =
            writeLongValue(s, *longValues[k], [&](const std::vector<std::uint8_t>& part) {
                return placeValuePart(v, part);
            });
    }
    const std::vector<std::uint8_t> row = buildRow(s.fmt, def_, fields);
    std::optional<unsigned> slot;
    if (page_ && datapage::rowCount(s.fmt, pg_) < s.fmt.maxRowsPerPage)
        slot = datapage::add(s.fmt, pg_, row, 0);
    if (!slot) {
        if (page_) {
            s.put(page_, pg_);
            refreshFreeSpace(s, def_, page_);
        }
        page_ = s.allocatePage();
        pg_ = datapage::blank(s.fmt, tdef_, false);
        usage::set(s, def_.usedPages, page_, true);
        slot = datapage::add(s.fmt, pg_, row, 0);
        if (!slot)
            throw Error(err::Damaged, "A row of " + out_.where(table_) + " fits no page.");
    }
    const RowPointer at{page_, static_cast<std::uint8_t>(*slot)};
    indexes_->added(row, at);
    ++rows_;
    if (++inSession_ == RowsPerWrite) {
        flush();
        writeTableCounts(s, def_, static_cast<std::uint32_t>(rows_), def_.autoNumber);
        s.commit();
        begin();
    }
}

std::uint64_t RowCopier::finish(std::uint32_t autoNumber) {
    flush();
    writeTableCounts(*session_, def_, static_cast<std::uint32_t>(rows_),
                     std::max(def_.autoNumber, autoNumber));
    session_->commit();
    indexes_.reset();
    session_.reset();
    return rows_;
}

} // namespace jet::upkeep
