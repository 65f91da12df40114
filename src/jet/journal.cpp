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
//   per held page: its number (u32), the digest of its new content, its old content
//   per appended page: the digest of its content
//   the SHA-256 of all the bytes before it but the state
//   anything after it is left from a longer journal written earlier into the same file, whose
//   length is kept so that rewriting it in place changes no more than its bytes
constexpr char Magic[6] = {'T', 'V', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t Version = 2;
constexpr char Live[4] = {'L', 'I', 'V', 'E'};
constexpr char Done[4] = {'D', 'O', 'N', 'E'};
constexpr std::size_t FixedSize = 30;
constexpr std::size_t DigestSize = 32;

Digest digestOf(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.add(bytes.first(StateAt));
    h.add(bytes.subspan(StateAt + 4));
    return h.finish();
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
        const Digest d = sha256(c.after);
        out.insert(out.end(), d.begin(), d.end());
        out.insert(out.end(), c.before.begin(), c.before.end());
    }
    for (const auto& c : changes) {
        if (c.page < pagesBefore)
            continue;
        const Digest d = sha256(c.after);
        out.insert(out.end(), d.begin(), d.end());
    }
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
    if (version < Version)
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
    const std::uint64_t expected =
        FixedSize + nameLength + std::uint64_t{held} * (4 + DigestSize + out.pageSize) +
        std::uint64_t{out.pagesAfter - out.pagesBefore} * DigestSize + DigestSize;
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
        std::memcpy(p.after.data(), &j[at + 4], DigestSize);
        p.before = j.subspan(at + 4 + DigestSize, out.pageSize);
        if (p.page >= out.pagesBefore || (!out.held.empty() && p.page <= out.held.back().page))
            return Verdict::Damaged;
        out.held.push_back(p);
        at += 4 + DigestSize + out.pageSize;
    }
    for (std::uint32_t i = out.pagesBefore; i < out.pagesAfter; ++i) {
        Digest d{};
        std::memcpy(d.data(), &j[at], DigestSize);
        out.appended.push_back(d);
        at += DigestSize;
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
        const std::vector<std::uint8_t> now = readPage(p.page);
        if (sha256(now) == p.after)
            continue;
        if (!std::equal(now.begin(), now.end(), p.before.begin(), p.before.end()))
            return Verdict::FileChanged;
        allNew = false;
    }
    for (auto n = journal.pagesBefore; n < pages; ++n)
        if (sha256(readPage(n)) != journal.appended[n - journal.pagesBefore])
            return Verdict::FileChanged;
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
