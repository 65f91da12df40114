// The rollback journal's layout: encoding, reading, and the page by page proof against a file.
#include "journal.h"

#include "internal.h"
#include "sha256.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace jet::journal {

namespace {

// Layout, little-endian:
//   "TVJRNL" and the version as two digits ("01" journals did not name their file)
//   state: "LIVE" while the operation may have written the file, "DONE" once there is nothing
//     to roll back, "IDLE" between operations of a writer that keeps its journal (left out of
//     the digest, so that it can be changed in place)
//   page size, pages before, pages after, held page count (u32 each)
//   file name length (u16) and the name
//   per held page: its number (u32), the proof of its new content, its old content
//   per appended page: the proof of its content
//   the proof of a page's content: from version 3, per 512-byte sector the first 16 bytes of its
//     SHA-256 (a page in the file that mixes old and new sectors was torn by a power loss while
//     being written, and is rolled back; 128 bits are plenty against a chance match, and half
//     the journal's size); in version 2, the SHA-256 of the whole page
//   the SHA-256 of all the bytes before it but the state
//   anything after it is left from a longer journal written earlier into the same file, whose
//   length is kept so that rewriting it in place changes no more than its bytes
// From version 4 a journal grows in parts, one per spill of a batch and one at its commit:
//   head: "TVJRNL04", state, page size, pages before (u32 each), the batch's random number (u64),
//     file name length (u16) and the name, then the SHA-256 of the head but its state
//   part: "PART", its index from 0, pages after (u32 each), 1 where it is the commit's (u8),
//     entry count (u32); per entry the page number (u32), 1 where its old content follows (u8),
//     the proof of its new content (sector digests, as version 3) and the old content; then the
//     SHA-256 of the digest before it (the head's or the last part's) and the part's bytes
constexpr char Magic[6] = {'T', 'V', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t Version = 4;
constexpr std::uint32_t OldestRead = 2;
constexpr std::uint32_t SectorsSince = 3;
constexpr std::uint32_t PartsSince = 4;
constexpr std::uint32_t SinglePart = 3; // the layout encode still writes
constexpr char PartMark[4] = {'P', 'A', 'R', 'T'};
constexpr std::size_t HeadFixedSize = 30; // to the name
constexpr std::size_t PartFixedSize = 17; // to the first entry
constexpr char Live[4] = {'L', 'I', 'V', 'E'};
constexpr char Done[4] = {'D', 'O', 'N', 'E'};
constexpr std::size_t FixedSize = 30;
constexpr std::size_t DigestSize = 32;
constexpr std::size_t SectorSize = 512;
constexpr std::size_t SectorDigestSize = 16;

Digest digestOf(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.add(bytes.first(StateAt));
    h.add(bytes.subspan(StateAt + 4));
    return h.finish();
}

std::size_t proofSize(std::uint32_t version, std::uint32_t pageSize) {
    if (version < SectorsSince)
        return DigestSize;
    return (std::size_t{pageSize} + SectorSize - 1) / SectorSize * SectorDigestSize;
}

std::span<const std::uint8_t> sectorAt(std::span<const std::uint8_t> page, std::size_t at) {
    return page.subspan(at, std::min(SectorSize, page.size() - at));
}

void appendProof(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> page) {
    for (std::size_t at = 0; at < page.size(); at += SectorSize) {
        const Digest d = sha256(sectorAt(page, at));
        out.insert(out.end(), d.begin(), d.begin() + SectorDigestSize);
    }
}

NewContent proofAt(std::span<const std::uint8_t> j, std::size_t at, std::uint32_t version,
                   std::uint32_t pageSize) {
    NewContent c;
    if (version < SectorsSince)
        std::memcpy(c.whole.data(), &j[at], DigestSize);
    else
        c.sectors = j.subspan(at, proofSize(version, pageSize));
    return c;
}

// What a page of the file holds against what the operation wrote into it (every content in turn)
// and what it held before (nothing for an appended page, whose unwritten sectors read as zeros).
enum class PageState { New, Old, Torn, Other };

bool sectorIs(const NewContent& c, std::size_t i, const Digest& d) {
    return std::equal(d.begin(), d.begin() + SectorDigestSize,
                      c.sectors.begin() + i * SectorDigestSize);
}

PageState stateOf(std::span<const std::uint8_t> now, const std::vector<NewContent>& after,
                  std::span<const std::uint8_t> before) {
    if (after.empty())
        return PageState::Other;
    if (after.back().sectors.empty()) {
        if (sha256(now) == after.back().whole)
            return PageState::New;
        return std::equal(now.begin(), now.end(), before.begin(), before.end()) ? PageState::Old
                                                                                : PageState::Other;
    }
    if (!before.empty() && before.size() != now.size())
        return PageState::Other;
    // A page written more than once by a batch may hold any of its contents, each sector on its
    // own where a write was torn; it is new only where every sector is the last content.
    bool allNew = true, allOld = true;
    for (std::size_t at = 0, i = 0; at < now.size(); at += SectorSize, ++i) {
        const auto sector = sectorAt(now, at);
        const bool isOld =
            before.empty()
                ? std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; })
                : std::equal(sector.begin(), sector.end(), before.begin() + at);
        const Digest d = sha256(sector);
        const bool isNew = sectorIs(after.back(), i, d);
        const bool isEarlier = std::any_of(after.begin(), after.end() - 1,
                                           [&](const NewContent& c) { return sectorIs(c, i, d); });
        if (!isOld && !isNew && !isEarlier)
            return PageState::Other;
        allNew = allNew && isNew;
        allOld = allOld && isOld;
    }
    return allNew ? PageState::New : allOld ? PageState::Old : PageState::Torn;
}

Verdict parseParts(std::span<const std::uint8_t> j, Parsed& out);

} // namespace

std::vector<std::uint8_t> encode(std::string_view fileName, std::uint32_t pageSize,
                                 std::uint32_t pagesBefore, std::uint32_t pagesAfter,
                                 const std::vector<PageChange>& changes) {
    std::vector<std::uint8_t> out(Magic, Magic + 6);
    out.push_back(static_cast<std::uint8_t>('0' + SinglePart / 10));
    out.push_back(static_cast<std::uint8_t>('0' + SinglePart % 10));
    out.insert(out.end(), Live, Live + 4);
    append32(out, pageSize);
    append32(out, pagesBefore);
    append32(out, pagesAfter);
    std::uint32_t held = 0;
    for (const auto& c : changes)
        held += c.page < pagesBefore;
    append32(out, held);
    const auto nameLength =
        static_cast<std::uint16_t>(std::min<std::size_t>(fileName.size(), 0xffff));
    out.push_back(static_cast<std::uint8_t>(nameLength));
    out.push_back(static_cast<std::uint8_t>(nameLength >> 8));
    out.insert(out.end(), fileName.begin(), fileName.begin() + nameLength);
    for (const auto& c : changes) {
        if (c.page >= pagesBefore)
            continue;
        append32(out, c.page);
        appendProof(out, c.after);
        out.insert(out.end(), c.before.begin(), c.before.end());
    }
    for (const auto& c : changes)
        if (c.page >= pagesBefore)
            appendProof(out, c.after);
    const Digest all = digestOf(out);
    out.insert(out.end(), all.begin(), all.end());
    return out;
}

std::vector<std::uint8_t> encodeHead(std::string_view fileName, std::uint32_t pageSize,
                                     std::uint32_t pagesBefore, std::uint64_t batch,
                                     Digest& chain) {
    std::vector<std::uint8_t> out(Magic, Magic + 6);
    out.push_back(static_cast<std::uint8_t>('0' + Version / 10));
    out.push_back(static_cast<std::uint8_t>('0' + Version % 10));
    out.insert(out.end(), Live, Live + 4);
    append32(out, pageSize);
    append32(out, pagesBefore);
    append32(out, static_cast<std::uint32_t>(batch));
    append32(out, static_cast<std::uint32_t>(batch >> 32));
    const auto nameLength =
        static_cast<std::uint16_t>(std::min<std::size_t>(fileName.size(), 0xffff));
    out.push_back(static_cast<std::uint8_t>(nameLength));
    out.push_back(static_cast<std::uint8_t>(nameLength >> 8));
    out.insert(out.end(), fileName.begin(), fileName.begin() + nameLength);
    chain = digestOf(out);
    out.insert(out.end(), chain.begin(), chain.end());
    return out;
}

void encodePart(std::vector<std::uint8_t>& out, Digest& chain, std::uint32_t index, bool last,
                std::uint32_t pagesAfter, const std::vector<PageChange>& changes) {
    const std::size_t start = out.size();
    out.insert(out.end(), PartMark, PartMark + 4);
    append32(out, index);
    append32(out, pagesAfter);
    out.push_back(last ? 1 : 0);
    append32(out, static_cast<std::uint32_t>(changes.size()));
    for (const auto& c : changes) {
        append32(out, c.page);
        out.push_back(c.before.empty() ? 0 : 1);
        appendProof(out, c.after);
        out.insert(out.end(), c.before.begin(), c.before.end());
    }
    Sha256 h;
    h.add(chain);
    h.add(std::span<const std::uint8_t>(out).subspan(start));
    chain = h.finish();
    out.insert(out.end(), chain.begin(), chain.end());
}

bool eachOriginal(std::span<const std::uint8_t> part, std::uint32_t pageSize,
                  const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& put) {
    if (part.size() < PartFixedSize + DigestSize || std::memcmp(part.data(), PartMark, 4) != 0)
        return false;
    const std::size_t proof = proofSize(PartsSince, pageSize);
    const std::uint32_t count = get32(part, 13);
    std::size_t at = PartFixedSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (part.size() - at < 5 + proof + DigestSize)
            return false;
        const bool hasBefore = part[at + 4] != 0;
        if (hasBefore && part.size() - at < 5 + proof + pageSize + DigestSize)
            return false;
        if (hasBefore)
            put(get32(part, at), part.subspan(at + 5 + proof, pageSize));
        at += 5 + proof + (hasBefore ? pageSize : 0);
    }
    return part.size() - at == DigestSize;
}

Verdict parse(std::span<const std::uint8_t> j, Parsed& out) {
    out = Parsed{};
    if (j.size() < 8 || std::memcmp(j.data(), Magic, 6) != 0 || j[6] < '0' || j[6] > '9' ||
        j[7] < '0' || j[7] > '9')
        return Verdict::Damaged;
    const std::uint32_t version = (j[6] - '0') * 10u + (j[7] - '0');
    if (version < OldestRead)
        return Verdict::OlderKind;
    if (version > Version)
        return Verdict::NewerKind;
    if (version >= PartsSince)
        return parseParts(j, out);
    if (j.size() < FixedSize)
        return Verdict::Damaged;
    if (std::memcmp(&j[StateAt], Done, 4) == 0)
        return Verdict::Finished;
    if (std::memcmp(&j[StateAt], IdleState, 4) == 0)
        return Verdict::Idle;
    if (std::memcmp(&j[StateAt], Live, 4) != 0)
        return Verdict::Damaged;
    out.pageSize = get32(j, 12);
    out.pagesBefore = get32(j, 16);
    out.pagesAfter = get32(j, 20);
    const std::uint32_t held = get32(j, 24);
    const std::size_t nameLength = j[28] | (j[29] << 8);
    if (out.pageSize == 0 || out.pageSize > 65536 || out.pagesAfter < out.pagesBefore ||
        held > out.pagesBefore)
        return Verdict::Damaged;
    // Sizes in 64 bits: the counts come from the file and must not wrap.
    const std::uint64_t proof = proofSize(version, out.pageSize);
    const std::uint64_t expected =
        FixedSize + nameLength + std::uint64_t{held} * (4 + proof + out.pageSize) +
        std::uint64_t{out.pagesAfter - out.pagesBefore} * proof + DigestSize;
    if (j.size() < expected)
        return Verdict::Damaged;
    j = j.first(static_cast<std::size_t>(expected));
    const Digest stored = [&] {
        Digest d{};
        std::memcpy(d.data(), &j[j.size() - DigestSize], DigestSize);
        return d;
    }();
    if (digestOf(j.first(j.size() - DigestSize)) != stored)
        return Verdict::Damaged;
    out.fileName.assign(reinterpret_cast<const char*>(&j[FixedSize]), nameLength);
    std::size_t at = FixedSize + nameLength;
    for (std::uint32_t i = 0; i < held; ++i) {
        HeldPage p{};
        p.page = get32(j, at);
        p.after.push_back(proofAt(j, at + 4, version, out.pageSize));
        p.before = j.subspan(at + 4 + proof, out.pageSize);
        if (p.page >= out.pagesBefore || (!out.held.empty() && p.page <= out.held.back().page))
            return Verdict::Damaged;
        out.held.push_back(p);
        at += 4 + proof + out.pageSize;
    }
    for (std::uint32_t i = out.pagesBefore; i < out.pagesAfter; ++i) {
        out.appended.push_back({proofAt(j, at, version, out.pageSize)});
        at += proof;
    }
    return Verdict::RollBack;
}

namespace {

// Far beyond the pages of any file of ours (2 GiB of 2 KiB pages is 2^20): a page number past it
// is damage, and no bit map of pages grows past 2 MiB.
constexpr std::uint32_t PageLimit = 1u << 24;

// Sequential reads of a journal through a buffer, so that an entry is a span into it.
class Reader {
public:
    Reader(const ReadJournal& read, std::uint64_t at) : read_(read), at_(at) {}
    // The next n bytes, or false where the journal ends first.
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (at_ < start_ || at_ + n > start_ + used_) {
            buffer_.resize(std::max<std::size_t>(n, std::size_t{256} << 10));
            start_ = at_;
            used_ = read_(at_, buffer_);
            if (used_ < n)
                return false;
        }
        out = std::span<const std::uint8_t>(buffer_).subspan(at_ - start_, n);
        at_ += n;
        return true;
    }
    void skip(std::size_t n) { at_ += n; }
    std::uint64_t at() const { return at_; }

private:
    const ReadJournal& read_;
    std::uint64_t at_;
    std::uint64_t start_ = 0;
    std::size_t used_ = 0;
    std::vector<std::uint8_t> buffer_;
};

bool setOnce(std::vector<bool>& bits, std::uint32_t n) {
    if (bits.size() <= n)
        bits.resize(n + 1);
    const bool was = bits[n];
    bits[n] = true;
    return !was;
}

Verdict parseParts(std::span<const std::uint8_t> j, Parsed& out) {
    const ReadJournal read = [j](std::uint64_t at, std::span<std::uint8_t> into) {
        const std::size_t n =
            at >= j.size() ? 0 : std::min<std::size_t>(into.size(), j.size() - at);
        std::copy_n(j.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
        return n;
    };
    PartWalk walk(read, j.size());
    const Verdict v = walk.open();
    out = walk.header();
    if (v != Verdict::RollBack)
        return v;
    const std::size_t proof = proofSize(PartsSince, out.pageSize);
    std::map<std::uint32_t, HeldPage> held;
    out.appended.resize(out.pagesAfter - out.pagesBefore);
    walk.eachEntry([&](const Entry& e) {
        const NewContent after{{}, j.subspan(e.proofAt, proof)};
        if (e.page >= out.pagesBefore) {
            out.appended[e.page - out.pagesBefore].push_back(after);
            return;
        }
        auto& p = held[e.page];
        p.page = e.page;
        if (e.beforeAt != 0)
            p.before = j.subspan(e.beforeAt, out.pageSize);
        p.after.push_back(after);
    });
    for (auto& [n, p] : held)
        out.held.push_back(std::move(p));
    return Verdict::RollBack;
}

} // namespace

bool inParts(std::span<const std::uint8_t> first8) {
    return first8.size() >= 8 && std::memcmp(first8.data(), Magic, 6) == 0 &&
           first8[6] == '0' + Version / 10 && first8[7] == '0' + Version % 10;
}

Verdict PartWalk::open() {
    header_ = Parsed{};
    partAt_.clear();
    Parsed& out = header_;
    Reader r(read_, 0);
    std::span<const std::uint8_t> head;
    if (!r.take(HeadFixedSize, head))
        return Verdict::Damaged;
    if (!inParts(head))
        return Verdict::Damaged;
    if (std::memcmp(&head[StateAt], Done, 4) == 0)
        return Verdict::Finished;
    if (std::memcmp(&head[StateAt], IdleState, 4) == 0)
        return Verdict::Idle;
    if (std::memcmp(&head[StateAt], Live, 4) != 0)
        return Verdict::Damaged;
    out.pageSize = get32(head, 12);
    out.pagesBefore = get32(head, 16);
    const std::size_t nameLength = head[28] | (head[29] << 8);
    if (out.pageSize == 0 || out.pageSize > 65536)
        return Verdict::Damaged;
    // Read again as a whole with the name and its digest.
    Reader again(read_, 0);
    if (!again.take(HeadFixedSize + nameLength + DigestSize, head))
        return Verdict::Damaged;
    std::size_t at = HeadFixedSize + nameLength;
    Digest chain{};
    std::memcpy(chain.data(), &head[at], DigestSize);
    if (digestOf(head.first(at)) != chain)
        return Verdict::Damaged;
    out.fileName.assign(reinterpret_cast<const char*>(&head[HeadFixedSize]), nameLength);
    const std::size_t proof = proofSize(PartsSince, out.pageSize);
    std::vector<bool> held, appended;
    std::vector<std::pair<std::uint32_t, bool>> entries; // of the part being read
    out.pagesAfter = out.pagesBefore;
    out.last = false;
    out.parts = 0;
    // Part by part, each checked whole before any of it is taken.
    while (!out.last) {
        const std::uint64_t partAt = again.at();
        std::span<const std::uint8_t> fixed;
        if (!again.take(PartFixedSize, fixed) || std::memcmp(fixed.data(), PartMark, 4) != 0 ||
            get32(fixed, 4) != out.parts)
            break;
        const std::uint32_t pagesAfter = get32(fixed, 8);
        const bool last = fixed[12] == 1;
        const std::uint32_t count = get32(fixed, 13);
        // Every appended page has an entry: a count past what the bytes can hold is no batch's.
        if (pagesAfter < out.pagesAfter || pagesAfter - out.pagesBefore > size_ / (5 + proof))
            break;
        Sha256 h;
        h.add(chain);
        h.add(fixed);
        entries.clear();
        bool whole = count <= size_ / (5 + proof);
        for (std::uint32_t i = 0; whole && i < count; ++i) {
            std::span<const std::uint8_t> b;
            whole = again.take(5 + proof, b);
            if (!whole)
                break;
            h.add(b);
            const bool hasBefore = b[4] != 0;
            entries.emplace_back(get32(b, 0), hasBefore);
            if (hasBefore) {
                whole = again.take(out.pageSize, b);
                if (whole)
                    h.add(b);
            }
        }
        std::span<const std::uint8_t> stored;
        if (!whole || !again.take(DigestSize, stored))
            break;
        const Digest d = h.finish();
        if (!std::equal(d.begin(), d.end(), stored.begin()))
            break;
        // Whole and of this batch: from here on, what it says must agree with itself.
        for (const auto& [page, hasBefore] : entries) {
            if (page >= pagesAfter || page >= PageLimit)
                return Verdict::Damaged;
            if (page >= out.pagesBefore) {
                if (hasBefore)
                    return Verdict::Damaged;
                setOnce(appended, page - out.pagesBefore);
            } else if (setOnce(held, page) != hasBefore) {
                return Verdict::Damaged; // a first original twice, or none at all
            }
        }
        chain = d;
        partAt_.push_back(partAt);
        out.pagesAfter = pagesAfter;
        out.last = last;
        ++out.parts;
    }
    if (out.parts == 0)
        return Verdict::Damaged; // written in full before the file was touched: no part is damage
    const std::size_t added = out.pagesAfter - out.pagesBefore;
    if (appended.size() < added ||
        std::find(appended.begin(), appended.begin() + static_cast<std::ptrdiff_t>(added), false) !=
            appended.begin() + static_cast<std::ptrdiff_t>(added))
        return Verdict::Damaged;
    return Verdict::RollBack;
}

void PartWalk::eachEntry(const std::function<void(const Entry&)>& f) const {
    const std::size_t proof = proofSize(PartsSince, header_.pageSize);
    for (const std::uint64_t partAt : partAt_) {
        Reader r(read_, partAt);
        std::span<const std::uint8_t> b;
        // Read whole by open: a shorter read now is a journal changed under us.
        if (!r.take(PartFixedSize, b))
            throw Error(err::Damaged, "The journal changed while it was being read.");
        const std::uint32_t count = get32(b, 13);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!r.take(5 + proof, b))
                throw Error(err::Damaged, "The journal changed while it was being read.");
            const bool hasBefore = b[4] != 0;
            const Entry e{get32(b, 0), hasBefore ? r.at() : 0, r.at() - proof, b.subspan(5)};
            f(e);
            if (hasBefore)
                r.skip(header_.pageSize);
        }
    }
}

std::vector<std::uint8_t> PartWalk::original(std::uint64_t at) const {
    std::vector<std::uint8_t> page(header_.pageSize);
    if (read_(at, page) != page.size())
        throw Error(err::Damaged, "The journal changed while it was being read.");
    return page;
}

Verdict prove(const Parsed& journal, std::string_view fileName, std::uint64_t fileSize,
              const std::function<std::vector<std::uint8_t>(std::uint32_t)>& readPage) {
    if (journal.fileName != fileName)
        return Verdict::OtherFile;
    if (fileSize % journal.pageSize != 0)
        return Verdict::FileChanged;
    const std::uint64_t pages = fileSize / journal.pageSize;
    if (pages < journal.pagesBefore || pages > journal.pagesAfter)
        return Verdict::FileChanged;
    // Rolling back a file that holds everything the operation wrote would undo a save that may
    // have been reported done: its journal's invalidation need not have reached the disk.
    bool allNew = journal.last && pages == journal.pagesAfter;
    for (const auto& p : journal.held) {
        const PageState state = stateOf(readPage(p.page), p.after, p.before);
        if (state == PageState::Other)
            return Verdict::FileChanged;
        allNew = allNew && state == PageState::New;
    }
    for (auto n = journal.pagesBefore; n < pages; ++n) {
        const PageState state = stateOf(readPage(n), journal.appended[n - journal.pagesBefore], {});
        if (state == PageState::Other)
            return Verdict::FileChanged;
        allNew = allNew && state == PageState::New;
    }
    return allNew ? Verdict::Committed : Verdict::RollBack;
}

Verdict prove(const PartWalk& walk, std::string_view fileName, std::uint64_t fileSize,
              const std::function<std::vector<std::uint8_t>(std::uint32_t)>& readPage,
              std::size_t bound) {
    const Parsed& j = walk.header();
    if (j.fileName != fileName)
        return Verdict::OtherFile;
    if (fileSize % j.pageSize != 0)
        return Verdict::FileChanged;
    const std::uint64_t pages = fileSize / j.pageSize;
    if (pages < j.pagesBefore || pages > j.pagesAfter)
        return Verdict::FileChanged;
    bool allNew = j.last && pages == j.pagesAfter;
    struct Proofs {
        std::uint64_t beforeAt = 0;
        std::vector<std::uint8_t> bytes; // every proof of the page, in the order written
    };
    constexpr std::size_t PerPage = 96; // what a page's place in the map costs besides
    // One range of pages at a time: where the proofs outgrow the bound, the highest pages are let
    // go and their range is read on the next walk.
    for (std::uint32_t lo = 0; lo < j.pagesAfter;) {
        std::map<std::uint32_t, Proofs> range;
        std::uint32_t hi = j.pagesAfter;
        std::size_t used = 0;
        walk.eachEntry([&](const Entry& e) {
            if (e.page < lo || e.page >= hi || (e.page >= j.pagesBefore && e.page >= pages))
                return;
            auto [it, added] = range.try_emplace(e.page);
            used += e.proof.size() + (added ? PerPage : 0);
            if (e.beforeAt != 0)
                it->second.beforeAt = e.beforeAt;
            it->second.bytes.insert(it->second.bytes.end(), e.proof.begin(), e.proof.end());
            while (used > bound && range.size() > 1) {
                const auto top = std::prev(range.end());
                used -= top->second.bytes.size() + PerPage;
                hi = top->first;
                range.erase(top);
            }
        });
        for (const auto& [n, p] : range) {
            std::vector<NewContent> after;
            const std::size_t size = proofSize(PartsSince, j.pageSize);
            for (std::size_t at = 0; at < p.bytes.size(); at += size)
                after.push_back({{}, std::span<const std::uint8_t>(p.bytes).subspan(at, size)});
            const std::vector<std::uint8_t> before =
                n < j.pagesBefore ? walk.original(p.beforeAt) : std::vector<std::uint8_t>();
            const PageState state = stateOf(readPage(n), after, before);
            if (state == PageState::Other)
                return Verdict::FileChanged;
            allNew = allNew && state == PageState::New;
        }
        lo = hi;
    }
    return allNew ? Verdict::Committed : Verdict::RollBack;
}

std::string reason(Verdict verdict, const Parsed& journal) {
    switch (verdict) {
    case Verdict::OlderKind:
        return "it was written by an earlier version of this program, whose journals do not tell "
               "which file they belong to";
    case Verdict::NewerKind:
        return "it was written by a later version of this program, which this one cannot read";
    case Verdict::OtherFile:
        return "it was written for another file, " + quoted(journal.fileName);
    case Verdict::FileChanged:
        return "the file is no longer the one it was written for: it was replaced or changed "
               "since";
    case Verdict::Damaged:
    default:
        return "it is cut short or damaged";
    }
}

} // namespace jet::journal
