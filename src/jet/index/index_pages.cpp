// Reading index definitions and index pages (leaf and intermediate) of both formats.
#include "index_pages.h"

#include <algorithm>
#include <unordered_set>

namespace jet {

namespace {

constexpr std::size_t maxIndexColumns = 10;
constexpr std::uint16_t noColumn = 0xFFFF;
constexpr std::uint8_t ascendingOrder = 0x01;
constexpr std::size_t maxTreeDepth = 16;

std::uint32_t bigEndian(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    for (auto x : b)
        v = (v << 8) | x;
    return v;
}

[[noreturn]] void damaged(const std::string& context, std::uint32_t page, const std::string& what) {
    throw Error(err::Damaged, "Damaged index of " + context + ": page " + std::to_string(page) +
                                  " " + what + ".");
}

} // namespace

const IndexLayout& indexLayout(const FormatInfo& fmt) {
    static constexpr IndexLayout jet3{39, 0, 8, 20, 0, 4, 8, 12, 16, 20, 1, 0x16, 0xF8};
    static constexpr IndexLayout jet4{52, 4, 12, 28, 4, 4, 12, 16, 20, 24, 2, 0x1B, 0x1E0};
    return fmt.format == Format::Jet3 ? jet3 : jet4;
}

std::string indexName(const IndexDefs& defs, const RealIndex& index) {
    std::string name;
    for (const auto& n : defs.named)
        if (n.real == index.position)
            name += (name.empty() ? "" : ", ") + n.name;
    return name.empty() ? "#" + std::to_string(index.position + 1) : name;
}

std::optional<KeyedColumns> keyedColumns(const TableDef& def, const RealIndex& index,
                                         std::uint16_t* missing) {
    KeyedColumns out;
    for (const IndexColumn& c : index.columns) {
        auto it = std::find_if(def.columns.begin(), def.columns.end(),
                               [&](const ColumnInfo& x) { return x.number == c.number; });
        if (it == def.columns.end()) {
            if (missing)
                *missing = c.number;
            return std::nullopt;
        }
        out.which.push_back(static_cast<int>(it - def.columns.begin()));
        out.columns.push_back({it->column.name, it->column.type, c.descending, it->sortOrder});
    }
    return out;
}

std::vector<std::uint8_t> indexEntryBytes(const std::vector<std::uint8_t>& key, Bookmark row) {
    std::vector<std::uint8_t> e = key;
    e.push_back(static_cast<std::uint8_t>(row.page >> 16));
    e.push_back(static_cast<std::uint8_t>(row.page >> 8));
    e.push_back(static_cast<std::uint8_t>(row.page));
    e.push_back(static_cast<std::uint8_t>(row.row));
    return e;
}

IndexDefs readIndexDefs(const DatabaseImpl& db, const TableDef& def, std::string_view table) {
    const std::string ctx = db.where(table);
    const IndexLayout& L = indexLayout(db.fmt);
    ByteReader r(def.bytes, &ctx);
    IndexDefs out;
    if (def.indexCount > def.bytes.size() / L.namedSize)
        r.fail("impossible index count");
    std::size_t at = def.namesEnd;
    for (std::uint32_t i = 0; i < def.realIndexCount; ++i) {
        RealIndex x;
        x.position = i;
        x.countOffset = db.fmt.tdefRealIndexStart + i * db.fmt.realIndexEntrySize + L.countInHeader;
        x.keyCount = r.u32(x.countOffset);
        r.slice(at, L.realInfoSize);
        std::size_t c = at + L.realInfoLead;
        x.columnsOffset = c;
        for (std::size_t k = 0; k < maxIndexColumns; ++k, c += 3) {
            std::uint16_t number = r.u16(c);
            if (number == noColumn)
                continue;
            x.columns.push_back({number, r.u8(c + 2) != ascendingOrder});
        }
        x.usedPages = RowPointer::fromRaw(r.u32(c));
        x.root = r.u32(c + 4);
        x.flags = r.u8(c + L.flagsAfterColumns);
        out.real.push_back(std::move(x));
        at += L.realInfoSize;
    }
    for (std::uint32_t i = 0; i < def.indexCount; ++i) {
        r.slice(at, L.namedSize);
        NamedIndex n;
        n.number = r.u32(at + L.namedLead);
        n.real = r.u32(at + L.namedLead + 4);
        n.kind = r.u8(at + L.namedLead + 19);
        if (n.real >= out.real.size())
            r.fail("an index refers to a missing index");
        out.named.push_back(std::move(n));
        at += L.namedSize;
    }
    for (auto& n : out.named) {
        std::size_t len = db.fmt.columnNameLengthSize == 2 ? r.u16(at) : r.u8(at);
        at += db.fmt.columnNameLengthSize;
        n.name = db.decodeName(r.slice(at, len));
        at += len;
    }
    return out;
}

namespace {

// The page's header, its entries left out; 3049 where it is no index page.
IndexPage indexPageHeader(const FormatInfo& fmt, std::span<const std::uint8_t> bytes,
                          std::uint32_t number, const std::string& context) {
    const IndexLayout& L = indexLayout(fmt);
    ByteReader r(bytes, &context);
    IndexPage pg;
    pg.number = number;
    std::uint8_t type = r.u8(0);
    if (type != page::IndexLeaf && type != page::IndexNode)
        damaged(context, number, "is not an index page");
    pg.leaf = type == page::IndexLeaf;
    pg.owner = r.u32(fmt.dataTdefOffset);
    pg.prev = r.u32(L.pagePrev);
    pg.next = r.u32(L.pageNext);
    pg.tail = r.u32(L.pageTail);
    pg.prefixLength = L.prefixSize == 1 ? r.u8(L.pagePrefix) : r.u16(L.pagePrefix);
    pg.level = r.u8(L.pagePrefix + L.prefixSize);
    return pg;
}

// Each entry of the page in order, taken apart into e, whose storage is kept from entry to entry
// (so that a page of entries allocates nothing once the first has its room), and handed to f;
// every offset checked, 3049 with the context where the page is damaged.
// With `build` false the entries are only proven, by their lengths, and f is not called.
template <typename F>
void eachEntry(const FormatInfo& fmt, const IndexPage& pg, std::span<const std::uint8_t> bytes,
               const std::string& context, IndexEntry& e, F&& f, bool build = true) {
    const IndexLayout& L = indexLayout(fmt);
    ByteReader r(bytes, &context);
    const std::uint32_t number = pg.number;
    const std::size_t tailBytes = pg.leaf ? 4 : 8; // row pointer, and the child page on nodes
    std::size_t start = L.pageEntries;
    std::span<const std::uint8_t> first;
    bool any = false;
    for (std::size_t bit = 1; L.pageEntries + bit <= bytes.size(); ++bit) {
        std::size_t at = L.pageMask + bit / 8;
        if (at >= L.pageEntries)
            break;
        const unsigned marks = r.u8(at) >> (bit % 8);
        if (marks == 0) {
            bit |= 7; // none left in this byte of the mask
            continue;
        }
        if ((marks & 1) == 0)
            continue;
        std::size_t end = L.pageEntries + bit;
        auto stored = r.slice(start, end - start);
        // The shared prefix counts whole entry bytes: with long runs of one key it reaches into
        // the row pointer, so only the first entry has to hold all of it.
        if (!any) {
            if (stored.size() < pg.prefixLength)
                damaged(context, number, "has a first entry shorter than its shared prefix");
            first = stored;
            e.key.clear();
            any = true;
        } else if (!build) {
            if (pg.prefixLength + stored.size() < tailBytes + 1)
                damaged(context, number, "has an entry too short to hold a key");
            start = end;
            continue;
        } else {
            e.key.assign(first.begin(), first.begin() + static_cast<long>(pg.prefixLength));
        }
        if (!build) {
            if (stored.size() < tailBytes + 1)
                damaged(context, number, "has an entry too short to hold a key");
            start = end;
            continue;
        }
        e.key.insert(e.key.end(), stored.begin(), stored.end());
        if (e.key.size() < tailBytes + 1)
            damaged(context, number, "has an entry too short to hold a key");
        auto tail = std::span<const std::uint8_t>(e.key).subspan(e.key.size() - tailBytes);
        e.row.page = bigEndian(tail.subspan(0, 3));
        e.row.row = tail[3];
        e.child = pg.leaf ? 0 : bigEndian(tail.subspan(4, 4));
        e.key.resize(e.key.size() - tailBytes);
        f(e);
        start = end;
    }
    if (bytes.size() - start != r.u16(2))
        damaged(context, number, "gives a free space that its entries do not leave");
}

} // namespace

IndexPage parseIndexPage(const FormatInfo& fmt, std::span<const std::uint8_t> bytes,
                         std::uint32_t number, const std::string& context) {
    IndexPage pg = indexPageHeader(fmt, bytes, number, context);
    IndexEntry e;
    eachEntry(fmt, pg, bytes, context, e, [&](const IndexEntry& x) { pg.entries.push_back(x); });
    return pg;
}

namespace {

std::string pageName(std::uint32_t n) {
    return n == 0 ? "none" : "page " + std::to_string(n);
}

// Walks one index tree as Jet reads it: a node's children are the pages its entries name, then
// its tail page, which has no entry; pages at one depth are linked left to right in key order;
// every node entry is the last entry below it; leaves all lie at one depth. (Whether the entries
// ascend is for the caller, who compares them with the rows.)
class IndexWalk {
public:
    IndexWalk(const DatabaseImpl& db, PageCache& cache, std::uint32_t owner,
              const std::string& context,
              const std::function<void(const IndexEntry&)>* each = nullptr)
        : db_(db), cache_(cache), owner_(owner), ctx_(context), each_(each) {}

    std::vector<IndexEntry> run(std::uint32_t root, std::vector<std::uint32_t>* pages) {
        visit(root, 0);
        if (pages)
            pages->assign(seen_.begin(), seen_.end());
        // Links are judged after the walk, from the leaves up, so that the first wrong one named
        // is where readers going along the leaves go astray.
        for (std::size_t d = levels_.size(); d-- > 0;)
            checkLinks(levels_[d]);
        return std::move(out_);
    }
    // Every page the walk reached.
    std::vector<std::uint32_t> pages() const { return {seen_.begin(), seen_.end()}; }

private:
    struct Linked {
        std::uint32_t number, prev, next;
    };

    // Page n taken apart; a leaf whose entries go to each_ keeps none: they are read from `bytes`
    // as they are handed on, and any damage among them is named then, before the faults that
    // come after them here (its owner, its place in the tree), as where the page is read whole.
    IndexPage page(std::uint32_t n, std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
        if (n < 3 || n >= cache_.pageCount())
            throw Error(err::Damaged, "Damaged index of " + ctx_ + ": it refers to page " +
                                          std::to_string(n) + ", outside the file.");
        if (!seen_.insert(n).second)
            damaged(ctx_, n, "is reached twice");
        bytes = cache_.get(n);
        IndexPage pg = indexPageHeader(db_.fmt, *bytes, n, ctx_);
        if (!(each_ && pg.leaf))
            eachEntry(db_.fmt, pg, *bytes, ctx_, entry_,
                      [&](const IndexEntry& e) { pg.entries.push_back(e); });
        if (pg.owner != owner_)
            damagedAfterEntries(n, "belongs to another table", pg, *bytes);
        return pg;
    }

    // Names the fault, once the page's entries are proven (if it was not read whole), whose
    // damage would be named first.
    [[noreturn]] void damagedAfterEntries(std::uint32_t n, const std::string& what,
                                          const IndexPage& pg,
                                          std::span<const std::uint8_t> bytes) {
        if (each_ && pg.leaf)
            eachEntry(
                db_.fmt, pg, bytes, ctx_, entry_, [](const IndexEntry&) {}, false);
        damaged(ctx_, n, what);
    }

    // The last entry under page n; nullopt where no entry lies under it.
    std::optional<IndexEntry> visit(std::uint32_t n, std::size_t depth) {
        if (depth > maxTreeDepth)
            damaged(ctx_, n, "lies deeper than any index goes");
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        IndexPage pg = page(n, bytes);
        if (levels_.size() <= depth)
            levels_.resize(depth + 1);
        levels_[depth].push_back({n, pg.prev, pg.next});
        if (pg.leaf) {
            if (leafDepth_ && *leafDepth_ != depth)
                damagedAfterEntries(n, "is a leaf at another depth than the index's other leaves",
                                    pg, *bytes);
            leafDepth_ = depth;
            if (pg.tail != 0)
                damagedAfterEntries(n, "is a leaf with a tail link", pg, *bytes);
            if (each_) {
                // Handed on and let go: a long index is never held whole.
                bool any = false;
                eachEntry(db_.fmt, pg, *bytes, ctx_, entry_, [&](const IndexEntry& e) {
                    (*each_)(e);
                    any = true;
                });
                if (!any)
                    return std::nullopt;
                return entry_;
            }
            if (pg.entries.empty())
                return std::nullopt;
            for (auto& e : pg.entries)
                out_.push_back(std::move(e));
            return out_.back();
        }
        if (leafDepth_ && depth >= *leafDepth_)
            damaged(ctx_, n, "is an intermediate page at the depth of the index's leaves");
        if (pg.entries.empty() && pg.tail == 0)
            damaged(ctx_, n, "is an intermediate page without entries");
        // The children in one read where they lie side by side, as pages split in turn do.
        std::vector<std::uint32_t> children;
        for (const auto& e : pg.entries)
            children.push_back(e.child);
        for (std::size_t k = 0; k < pg.entries.size(); ++k) {
            const IndexEntry& e = pg.entries[k];
            cache_.readAhead(std::span<const std::uint32_t>(children).subspan(k));
            auto last = visit(e.child, depth + 1);
            if (!last || last->key != e.key || last->row != e.row)
                damaged(ctx_, n,
                        "has an entry that is not the last of its child page " +
                            std::to_string(e.child));
        }
        std::optional<IndexEntry> last;
        if (!pg.entries.empty())
            last = pg.entries.back();
        if (pg.tail != 0)
            if (auto t = visit(pg.tail, depth + 1))
                last = std::move(t);
        return last;
    }

    void checkLinks(const std::vector<Linked>& level) const {
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::uint32_t prev = i == 0 ? 0 : level[i - 1].number;
            const std::uint32_t next = i + 1 < level.size() ? level[i + 1].number : 0;
            if (level[i].prev != prev)
                damaged(ctx_, level[i].number,
                        "links to " + pageName(level[i].prev) +
                            " as its previous page, where key order puts " + pageName(prev));
            if (level[i].next != next)
                damaged(ctx_, level[i].number,
                        "links to " + pageName(level[i].next) +
                            " as its next page, where key order puts " + pageName(next));
        }
    }

    const DatabaseImpl& db_;
    PageCache& cache_;
    std::uint32_t owner_;
    const std::string& ctx_;
    std::unordered_set<std::uint32_t> seen_;
    std::vector<std::vector<Linked>> levels_; // the pages at each depth, left to right
    std::optional<std::size_t> leafDepth_;
    std::vector<IndexEntry> out_;
    IndexEntry entry_; // the entry being read, its storage kept from entry to entry
    const std::function<void(const IndexEntry&)>* each_; // where entries go, if not to out_
};

} // namespace

std::vector<IndexEntry> readIndexEntries(const DatabaseImpl& db, PageCache& cache,
                                         std::uint32_t owner, std::uint32_t root,
                                         const std::string& context,
                                         std::vector<std::uint32_t>* pages) {
    return IndexWalk(db, cache, owner, context).run(root, pages);
}

void walkIndexEntries(const DatabaseImpl& db, PageCache& cache, std::uint32_t owner,
                      std::uint32_t root, const std::string& context,
                      const std::function<void(const IndexEntry&)>& each,
                      std::vector<std::uint32_t>* pages) {
    IndexWalk(db, cache, owner, context, &each).run(root, pages);
}

std::vector<IndexEntry> readIndexEntries(const DatabaseImpl& db, PageCache& cache,
                                         const TableDef& def, const RealIndex& index,
                                         const std::string& context,
                                         std::vector<std::uint32_t>* pages) {
    return readIndexEntries(db, cache, def.firstPage, index.root, context, pages);
}

} // namespace jet
