// Sorting a source's rows by their ORDER BY keys, and the orders this process keeps while their
// file stays as it was read.
#include "row_order.h"

#include "file_memory.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace jet {

namespace {

unsigned char lowered(unsigned char c) {
    return static_cast<unsigned char>(std::tolower(c));
}

} // namespace

int compareValues(const Value& a, const Value& b) {
    if (a.index() != b.index()) {
        if (isNull(a))
            return -1;
        if (isNull(b))
            return 1;
        return a.index() < b.index() ? -1 : 1;
    }
    if (auto s = std::get_if<std::string>(&a)) {
        const auto& t = std::get<std::string>(b);
        // Jet's general sort order ignores letter case.
        for (std::size_t i = 0; i < s->size() && i < t.size(); ++i) {
            int x = lowered(static_cast<unsigned char>((*s)[i]));
            int y = lowered(static_cast<unsigned char>(t[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return s->size() == t.size() ? 0 : (s->size() < t.size() ? -1 : 1);
    }
    if (a < b)
        return -1;
    return b < a ? 1 : 0;
}

namespace {

// A row's first key as 64 bits that order as the values do; `whole` where equal bits mean equal
// values, so that only text and bytes with a common start are compared in full.
struct SortEntry {
    std::uint64_t bits = 0;
    std::uint32_t row = 0;
    std::uint8_t rank = 0; // the value's kind: null first, as compareValues ranks kinds
    bool whole = true;
};

std::uint64_t orderedDouble(double d) {
    if (d == 0)
        d = 0; // -0 equals 0
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u >> 63) ? ~u : u | (std::uint64_t{1} << 63);
}

std::uint64_t orderedInt(std::int64_t i) {
    return static_cast<std::uint64_t>(i) ^ (std::uint64_t{1} << 63);
}

// The first eight bytes, big-endian, padded with zeros: a shorter text orders first anyway.
std::uint64_t leadingBytes(const std::uint8_t* p, std::size_t n, bool lower) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v = (v << 8) | (i < n ? (lower ? lowered(p[i]) : p[i]) : 0u);
    return v;
}

SortEntry entryOf(const Value& v, std::uint32_t row) {
    SortEntry e;
    e.row = row;
    e.rank = static_cast<std::uint8_t>(v.index());
    if (auto b = std::get_if<bool>(&v))
        e.bits = *b ? 1 : 0;
    else if (auto i = std::get_if<std::int64_t>(&v))
        e.bits = orderedInt(*i);
    else if (auto c = std::get_if<Currency>(&v))
        e.bits = orderedInt(c->scaled);
    else if (auto d = std::get_if<double>(&v))
        e.bits = orderedDouble(*d);
    else if (auto t = std::get_if<DateTime>(&v))
        e.bits = orderedDouble(t->days);
    else if (auto s = std::get_if<std::string>(&v)) {
        e.bits = leadingBytes(reinterpret_cast<const std::uint8_t*>(s->data()), s->size(), true);
        e.whole = false;
    } else if (auto y = std::get_if<Bytes>(&v)) {
        e.bits = leadingBytes(y->data(), y->size(), false);
        e.whole = false;
    }
    return e;
}

} // namespace

std::vector<Bookmark> sortedBookmarks(const std::vector<Bookmark>& rows, std::vector<Value> keys,
                                      const std::vector<TableImpl::OrderKey>& order) {
    const std::size_t n = order.size();
    if (n == 0)
        return rows;
    std::vector<SortEntry> entries;
    entries.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SortEntry e = entryOf(keys[r * n], static_cast<std::uint32_t>(r));
        if (order[0].descending) {
            e.rank = static_cast<std::uint8_t>(255 - e.rank);
            e.bits = ~e.bits;
        }
        entries.push_back(e);
    }
    auto compareFrom = [&](std::uint32_t a, std::uint32_t b, std::size_t first) {
        for (std::size_t k = first; k < n; ++k)
            if (int c = compareValues(keys[a * n + k], keys[b * n + k]); c != 0)
                return order[k].descending ? -c : c;
        return 0;
    };
    // The row number decides last, which gives the stable order of a stable sort.
    std::sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.bits != b.bits)
            return a.bits < b.bits;
        if (int c = compareFrom(a.row, b.row, a.whole && b.whole ? 1 : 0); c != 0)
            return c < 0;
        return a.row < b.row;
    });
    std::vector<Bookmark> out;
    out.reserve(entries.size());
    for (const SortEntry& e : entries)
        out.push_back(rows[e.row]);
    return out;
}

namespace {

using Stamp = KeptOrder::Stamp;

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::optional<Stamp> stampOf(const DatabaseImpl& db) {
    struct stat st {};
    if (::fstat(db.pager.fileDescriptor(), &st) != 0)
        return std::nullopt;
    Stamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    s.sharedSaves = db.pager.savesSeen();
    FileMemories& m = fileMemories();
    std::lock_guard guard(m.lock);
    s.ownCommits = m.of({s.device, s.inode}).ownCommits;
    return s;
}

std::int64_t now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

} // namespace

void noteOwnCommit(const DatabaseImpl& db) {
    const std::optional<FileIdentity> id = fileIdentity(db);
    if (!id)
        return;
    FileMemories& m = fileMemories();
    std::lock_guard guard(m.lock);
    ++m.of(*id).ownCommits;
}

KeptOrder::KeptOrder(const DatabaseImpl& db, std::uint32_t tdefPage,
                     const std::vector<TableImpl::OrderKey>& order)
    : db_(db) {
    // Messages about damaged rows name the file by the path it was opened by.
    key_ = db.path + '\0' + std::to_string(tdefPage);
    for (const auto& k : order)
        key_ += ',' + std::to_string(k.number) + (k.descending ? "D" : "");
    // Our own write in progress is seen by us before it is in the file.
    if (db.pager.inOperation())
        return;
    readFrom_ = now();
    before_ = stampOf(db);
}

std::optional<ReadableRows> KeptOrder::find() const {
    if (!before_)
        return std::nullopt;
    FileMemories& m = fileMemories();
    std::lock_guard guard(m.lock);
    auto& orders = m.of({before_->device, before_->inode}).orders;
    auto it = orders.find(key_);
    if (it == orders.end())
        return std::nullopt;
    if (!(it->second.stamp == *before_)) {
        orders.erase(it);
        return std::nullopt;
    }
    it->second.used = ++m.uses;
    ++m.found;
    return it->second.rows;
}

std::uint64_t KeptOrder::timesFound() {
    FileMemories& m = fileMemories();
    std::lock_guard guard(m.lock);
    return m.found;
}

void KeptOrder::keep(const ReadableRows& rows) const {
    if (!before_)
        return;
    const std::optional<Stamp> after = stampOf(db_);
    // A write within the same tick of the file's clock leaves its time stamps as they were: what
    // was read is kept only where the last change lies a whole settling time before the reading
    // began, so that any later change shows in the stamp.
    const std::int64_t settle =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Settle).count();
    const bool settled = std::max(before_->modified, before_->changed) + settle < readFrom_;
    FileMemories& m = fileMemories();
    std::lock_guard guard(m.lock);
    auto& orders = m.of({before_->device, before_->inode}).orders;
    if (!after || !(*after == *before_) || !settled) {
        orders.erase(key_);
        return;
    }
    if (!orders.count(key_))
        m.makeRoomForOrder();
    orders[key_] = FileMemory::Kept{*before_, rows, ++m.uses};
}

} // namespace jet
