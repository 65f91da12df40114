// The rollback journal's layout: encoding, reading, and the page by page proof against a file.
#include "journal.h"

#include "internal.h"
#include "sha256.h"

#include <algorithm>
#include <cstring>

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
constexpr char Magic[6] = {'T', 'V', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t Version = 3;
constexpr std::uint32_t OldestRead = 2;
constexpr std::uint32_t SectorsSince = 3;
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

// What a page of the file holds against what the operation wrote into it and what it held
// before (nothing for an appended page, whose unwritten sectors read as zeros).
enum class PageState { New, Old, Torn, Other };

PageState stateOf(std::span<const std::uint8_t> now, const NewContent& after,
                  std::span<const std::uint8_t> before) {
    if (after.sectors.empty()) {
        if (sha256(now) == after.whole)
            return PageState::New;
        return std::equal(now.begin(), now.end(), before.begin(), before.end()) ? PageState::Old
                                                                                : PageState::Other;
    }
    if (!before.empty() && before.size() != now.size())
        return PageState::Other;
    bool allNew = true, allOld = true;
    for (std::size_t at = 0, i = 0; at < now.size(); at += SectorSize, ++i) {
        const auto sector = sectorAt(now, at);
        const bool isOld =
            before.empty()
                ? std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; })
                : std::equal(sector.begin(), sector.end(), before.begin() + at);
        const Digest d = sha256(sector);
        const bool isNew = std::equal(d.begin(), d.begin() + SectorDigestSize,
                                      after.sectors.begin() + i * SectorDigestSize);
        if (!isOld && !isNew)
            return PageState::Other;
        allNew = allNew && isNew;
        allOld = allOld && isOld;
    }
    return allNew ? PageState::New : allOld ? PageState::Old : PageState::Torn;
}

} // namespace

std::vector<std::uint8_t> encode(std::string_view fileName, std::uint32_t pageSize,
                                 std::uint32_t pagesBefore, std::uint32_t pagesAfter,
                                 const std::vector<PageChange>& changes) {
    std::vector<std::uint8_t> out(Magic, Magic + 6);
    out.push_back(static_cast<std::uint8_t>('0' + Version / 10));
    out.push_back(static_cast<std::uint8_t>('0' + Version % 10));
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
        p.after = proofAt(j, at + 4, version, out.pageSize);
        p.before = j.subspan(at + 4 + proof, out.pageSize);
        if (p.page >= out.pagesBefore || (!out.held.empty() && p.page <= out.held.back().page))
            return Verdict::Damaged;
        out.held.push_back(p);
        at += 4 + proof + out.pageSize;
    }
    for (std::uint32_t i = out.pagesBefore; i < out.pagesAfter; ++i) {
        out.appended.push_back(proofAt(j, at, version, out.pageSize));
        at += proof;
    }
    return Verdict::RollBack;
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
    bool allNew = pages == journal.pagesAfter;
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
