// One index's tree of leaf and intermediate pages, changed entry by entry: entries added and
// removed, pages split when full and freed when empty, links and the root's tail kept true.
#include "index_write.h"

#include <algorithm>

namespace jet {

namespace {

constexpr int maxTreeDepth = 16;

std::vector<std::uint8_t> entryBytes(const IndexEntry& e) {
    return indexEntryBytes(e.key, e.row);
}

// Where the entries first reach `wanted` or beyond.
std::size_t firstNotBelow(const std::vector<IndexEntry>& es,
                          const std::vector<std::uint8_t>& wanted) {
    auto it = std::partition_point(es.begin(), es.end(),
                                   [&](const IndexEntry& e) { return entryBytes(e) < wanted; });
    return static_cast<std::size_t>(it - es.begin());
}

std::vector<std::uint8_t> storedEntry(const IndexPage& pg, const IndexEntry& e) {
    auto b = entryBytes(e);
    if (!pg.leaf)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(e.child >> shift));
    return b;
}

// The bytes every stored entry shares from the start, row pointers and child pages included,
// as Jet counts them (at most `limit`); each entry after the first keeps at least one byte of its
// own. Leaf entries are sorted, so the first and the last share what all share.
std::size_t sharedPrefix(const IndexPage& pg, std::size_t limit) {
    if (pg.entries.size() < 2)
        return 0;
    const auto first = storedEntry(pg, pg.entries.front());
    std::size_t n = std::min(first.size(), limit);
    for (std::size_t i = pg.leaf ? pg.entries.size() - 1 : 1; i < pg.entries.size() && n > 0; ++i) {
        const auto b = storedEntry(pg, pg.entries[i]);
        n = std::min(n, b.size() - 1);
        n = static_cast<std::size_t>(
            std::mismatch(first.begin(), first.begin() + static_cast<long>(n), b.begin()).first -
            first.begin());
    }
    return n;
}

// The page as Jet lays it out: header, entry-end bit mask, the first entry whole and the others
// without the shared prefix; nullopt where the entries do not fit.
std::optional<std::vector<std::uint8_t>> encodePage(const FormatInfo& fmt, const IndexPage& pg) {
    const IndexLayout& L = indexLayout(fmt);
    const std::size_t prefix = sharedPrefix(pg, L.prefixSize == 1 ? 0xFF : 0xFFFF);
    std::vector<std::uint8_t> out(fmt.pageSize, 0);
    std::size_t at = L.pageEntries;
    for (std::size_t i = 0; i < pg.entries.size(); ++i) {
        auto b = storedEntry(pg, pg.entries[i]);
        const std::size_t skip = i == 0 ? 0 : prefix;
        if (at + b.size() - skip > out.size())
            return std::nullopt;
        std::copy(b.begin() + static_cast<long>(skip), b.end(),
                  out.begin() + static_cast<long>(at));
        at += b.size() - skip;
        const std::size_t bit = at - L.pageEntries;
        out[L.pageMask + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    out[0] = pg.leaf ? page::IndexLeaf : page::IndexNode;
    out[1] = 0x01;
    put16(out, 2, static_cast<std::uint16_t>(out.size() - at));
    put32(out, fmt.dataTdefOffset, pg.owner);
    put32(out, L.pagePrev, pg.prev);
    put32(out, L.pageNext, pg.next);
    put32(out, L.pageTail, pg.tail);
    if (L.prefixSize == 1)
        out[L.pagePrefix] = static_cast<std::uint8_t>(prefix);
    else
        put16(out, L.pagePrefix, static_cast<std::uint16_t>(prefix));
    out[L.pagePrefix + L.prefixSize] = pg.leaf ? 0 : pg.level;
    return out;
}

// Where to cut a full page: about half its stored bytes on each side.
std::size_t splitPoint(const IndexPage& pg) {
    const std::size_t prefix = sharedPrefix(pg, 0xFFFF);
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const auto& e : pg.entries) {
        sizes.push_back(storedEntry(pg, e).size() - prefix);
        total += sizes.back();
    }
    std::size_t mid = 0, sum = 0;
    while (mid < sizes.size() && sum + sizes[mid] <= total / 2)
        sum += sizes[mid++];
    return std::clamp<std::size_t>(mid, 1, pg.entries.size() - 1);
}

IndexEntry entryFor(const IndexPage& child) {
    return {child.entries.back().key, child.entries.back().row, child.number};
}

bool sameEntry(const IndexEntry& a, const IndexEntry& b) {
    return a.key == b.key && a.row == b.row && a.child == b.child;
}

} // namespace

IndexTree::IndexTree(WriteSession& s, const TableDef& def, const RealIndex& index,
                     std::string context)
    : s_(s), def_(def), index_(index), ctx_(std::move(context)) {}

IndexPage IndexTree::load(std::uint32_t n) {
    if (n < 3 || n >= s_.db.pager.pageCount())
        throw Error(err::Damaged, "Damaged " + ctx_ + ": it refers to page " + std::to_string(n) +
                                      ", outside the file.");
    auto bytes = s_.page(n);
    IndexPage pg = parseIndexPage(s_.fmt, bytes, n, ctx_);
    if (pg.owner != def_.firstPage)
        throw Error(err::Damaged, "Damaged " + ctx_ + ": page " + std::to_string(n) +
                                      " belongs to another table.");
    return pg;
}

IndexTree::Path IndexTree::descend(const std::vector<std::uint8_t>& entry) {
    Path p;
    IndexPage pg = load(index_.root);
    for (int depth = 0; !pg.leaf; ++depth) {
        if (depth > maxTreeDepth || (pg.entries.empty() && pg.tail == 0))
            throw Error(err::Damaged, "Damaged " + ctx_ + ": page " + std::to_string(pg.number) +
                                          " is an intermediate page without a way down.");
        // Beyond every entry lies the tail page, or the last child where there is none.
        std::size_t i = firstNotBelow(pg.entries, entry);
        if (i == pg.entries.size() && pg.tail == 0)
            --i;
        const std::uint32_t child = i < pg.entries.size() ? pg.entries[i].child : pg.tail;
        p.nodes.push_back({std::move(pg), i, false});
        pg = load(child);
    }
    p.leaf.pg = std::move(pg);
    return p;
}

// Whether an entry beside position pos of the leaf (on it or on the leaf next to it) has the key.
bool IndexTree::keyNear(const Frame& leaf, std::size_t pos, const std::vector<std::uint8_t>& key) {
    const auto& es = leaf.pg.entries;
    if (pos > 0 ? es[pos - 1].key == key : false)
        return true;
    if (pos == 0 && leaf.pg.prev != 0) {
        IndexPage prev = load(leaf.pg.prev);
        if (!prev.entries.empty() && prev.entries.back().key == key)
            return true;
    }
    if (pos < es.size())
        return es[pos].key == key;
    if (leaf.pg.next != 0) {
        IndexPage next = load(leaf.pg.next);
        return !next.entries.empty() && next.entries.front().key == key;
    }
    return false;
}

bool IndexTree::insert(const std::vector<std::uint8_t>& key, RowPointer row,
                       const std::optional<Error>& duplicate) {
    const Bookmark bm{row.page, row.row};
    const auto wanted = indexEntryBytes(key, bm);
    Path p = descend(wanted);
    auto& es = p.leaf.pg.entries;
    const std::size_t pos = firstNotBelow(es, wanted);
    if (pos < es.size() && entryBytes(es[pos]) == wanted)
        throw Error(err::Damaged, "Damaged " + ctx_ + ": it holds an entry for a new row already.");
    const bool same = keyNear(p.leaf, pos, key);
    if (same && duplicate)
        throw *duplicate;
    es.insert(es.begin() + static_cast<long>(pos), IndexEntry{key, bm, 0});
    p.leaf.dirty = true;
    settle(p);
    return same;
}

bool IndexTree::remove(const std::vector<std::uint8_t>& key, RowPointer row) {
    const Bookmark bm{row.page, row.row};
    const auto wanted = indexEntryBytes(key, bm);
    Path p = descend(wanted);
    auto& es = p.leaf.pg.entries;
    const std::size_t pos = firstNotBelow(es, wanted);
    if (pos == es.size() || entryBytes(es[pos]) != wanted)
        throw Error(err::Damaged, "Damaged " + ctx_ + ": it has no entry for the row at page " +
                                      std::to_string(row.page) + " slot " +
                                      std::to_string(row.row) + ".");
    es.erase(es.begin() + static_cast<long>(pos));
    p.leaf.dirty = true;
    const bool same = keyNear(p.leaf, pos, key);
    settle(p);
    return same;
}

// Writes the changed pages from the leaf up: each page stored, split or freed, and its parent's
// entry made the last entry under it again.
void IndexTree::settle(Path& p) {
    const std::size_t levels = p.nodes.size();
    std::optional<IndexEntry> below; // the last entry under the page just settled, where known
    for (std::size_t level = levels + 1; level-- > 0;) {
        Frame& f = level == levels ? p.leaf : p.nodes[level];
        Frame* parent = level > 0 ? &p.nodes[level - 1] : nullptr;
        if (!f.dirty)
            break;
        IndexPage& pg = f.pg;
        if (parent && pg.entries.empty() && (pg.leaf || pg.tail == 0)) {
            unlinkAndFree(pg);
            below = dropChild(*parent);
            continue;
        }
        if (!parent && !pg.leaf && pg.entries.empty()) {
            collapseRoot(pg);
            break;
        }
        // A tail holds the last entries under its node; without one, the last entry does.
        std::optional<IndexEntry> last;
        if ((pg.leaf || pg.tail == 0) && !pg.entries.empty())
            last = pg.entries.back();
        else if (f.at >= pg.entries.size())
            last = below;
        if (auto bytes = encodePage(s_.fmt, pg))
            s_.put(pg.number, std::move(*bytes));
        else if (parent)
            split(pg, parent);
        else
            splitRoot(pg);
        below = last;
        if (parent && parent->at < parent->pg.entries.size() && last) {
            IndexEntry up{last->key, last->row, pg.number};
            IndexEntry& now = parent->pg.entries[parent->at];
            if (!sameEntry(now, up)) {
                now = std::move(up);
                parent->dirty = true;
            }
        }
    }
}

// The child the path went down is gone: its entry goes, or where it was the tail, the child of
// the last entry becomes the tail in its place, as Jet keeps the rightmost page without an
// entry. The last entry under the new tail where it took one.
std::optional<IndexEntry> IndexTree::dropChild(Frame& parent) {
    auto& es = parent.pg.entries;
    parent.dirty = true;
    if (parent.at < es.size()) {
        es.erase(es.begin() + static_cast<long>(parent.at));
        return std::nullopt;
    }
    if (es.empty()) {
        parent.pg.tail = 0;
        return std::nullopt;
    }
    IndexEntry moved = std::move(es.back());
    es.pop_back();
    parent.pg.tail = moved.child;
    parent.at = es.size();
    return moved;
}

void IndexTree::store(const IndexPage& pg) {
    auto bytes = encodePage(s_.fmt, pg);
    if (!bytes)
        throw Error(err::ResourceExceeded,
                    "An entry of " + ctx_ + " is too long for one of its pages.");
    s_.put(pg.number, std::move(*bytes));
}

// A full page below the root: its first entries move to a new page before it, which takes an
// entry in the parent; the page keeps its place (and its tail, on a node).
void IndexTree::split(IndexPage& pg, Frame* parent) {
    if (pg.entries.size() < 2) {
        store(pg); // one entry too long for a page: refused there
        return;
    }
    const std::size_t mid = splitPoint(pg);
    IndexPage left;
    left.number = takePage();
    left.leaf = pg.leaf;
    left.owner = pg.owner;
    left.level = pg.level;
    left.entries.assign(pg.entries.begin(), pg.entries.begin() + static_cast<long>(mid));
    pg.entries.erase(pg.entries.begin(), pg.entries.begin() + static_cast<long>(mid));
    left.prev = pg.prev;
    left.next = pg.number;
    if (pg.prev != 0)
        relink(pg.prev, indexLayout(s_.fmt).pageNext, pg.number, left.number);
    pg.prev = left.number;
    store(left);
    store(pg);
    parent->pg.entries.insert(parent->pg.entries.begin() + static_cast<long>(parent->at),
                              entryFor(left));
    ++parent->at;
    parent->dirty = true;
}

// A full root keeps its page, which the definition names: its entries move to two new pages
// below it, the first under the root's one entry and the second as its tail, which takes the
// old root's tail too.
void IndexTree::splitRoot(IndexPage& root) {
    if (root.entries.size() < 2) {
        store(root);
        return;
    }
    const std::size_t mid = splitPoint(root);
    IndexPage a, b;
    a.number = takePage();
    b.number = takePage();
    a.leaf = b.leaf = root.leaf;
    a.owner = b.owner = root.owner;
    a.level = b.level = root.level;
    a.entries.assign(root.entries.begin(), root.entries.begin() + static_cast<long>(mid));
    b.entries.assign(root.entries.begin() + static_cast<long>(mid), root.entries.end());
    b.tail = root.leaf ? 0 : root.tail;
    a.next = b.number;
    b.prev = a.number;
    store(a);
    store(b);
    root.entries = {entryFor(a)};
    root.tail = b.number;
    root.leaf = false;
    root.level = static_cast<std::uint8_t>(a.level + 1);
    root.prev = root.next = 0;
    store(root);
}

void IndexTree::unlinkAndFree(const IndexPage& pg) {
    const IndexLayout& L = indexLayout(s_.fmt);
    if (pg.prev != 0)
        relink(pg.prev, L.pageNext, pg.number, pg.next);
    if (pg.next != 0)
        relink(pg.next, L.pagePrev, pg.number, pg.prev);
    freePage(pg.number);
}

// A root without entries: the page under it, its tail, becomes its content, as often as that
// leaves it without entries; with nothing under it, it becomes an empty leaf.
void IndexTree::collapseRoot(IndexPage& root) {
    while (!root.leaf && root.entries.empty()) {
        const std::uint32_t tail = root.tail;
        root.tail = 0;
        if (tail == 0) {
            root.leaf = true;
            break;
        }
        IndexPage only = load(tail);
        if (only.prev != 0 || only.next != 0)
            throw Error(err::Damaged, "Damaged " + ctx_ + ": its page " + std::to_string(tail) +
                                          " is the only one at its depth but is linked to others.");
        root.leaf = only.leaf;
        root.entries = std::move(only.entries);
        root.tail = only.tail;
        root.level = only.level;
        freePage(tail);
    }
    if (root.leaf)
        root.level = 0;
    root.prev = root.next = 0;
    store(root);
}

// A neighbour's link is changed only where it names the page it should: a write never builds
// on links that are already wrong.
void IndexTree::relink(std::uint32_t n, std::size_t offset, std::uint32_t from, std::uint32_t to) {
    auto pg = s_.page(n);
    if (pg[0] != page::IndexLeaf && pg[0] != page::IndexNode)
        throw Error(err::Damaged, "Damaged " + ctx_ + ": page " + std::to_string(n) +
                                      " is linked among its pages but is none of them.");
    if (get32(pg, offset) != from)
        throw Error(err::Damaged, "Damaged " + ctx_ + ": page " + std::to_string(n) +
                                      " links to page " + std::to_string(get32(pg, offset)) +
                                      " where page " + std::to_string(from) + " lies beside it.");
    put32(pg, offset, to);
    s_.put(n, std::move(pg));
}

std::uint32_t IndexTree::takePage() {
    std::uint32_t n = s_.allocatePage();
    if (index_.usedPages.page != 0)
        usage::set(s_, index_.usedPages, n, true);
    return n;
}

void IndexTree::freePage(std::uint32_t n) {
    s_.put(n, std::vector<std::uint8_t>(s_.fmt.pageSize, 0));
    s_.releasePage(n);
    if (index_.usedPages.page != 0)
        usage::set(s_, index_.usedPages, n, false);
}

} // namespace jet
