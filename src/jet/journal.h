// The rollback journal's layout, and the proof that a journal belongs to the file beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jet::journal {

using Digest = std::array<std::uint8_t, 32>;
Digest sha256(std::span<const std::uint8_t> data);
// Leaves out the processor's SHA instructions, so that tests check both ways to the digest.
void usePortableSha256(bool on);

// One page that an operation writes: what it held before (empty for an appended page) and what
// the operation writes into it.
struct PageChange {
    std::uint32_t page;
    std::span<const std::uint8_t> before;
    std::span<const std::uint8_t> after;
};

// The journal of one operation on the file named fileName (no folder part). Appended pages are
// those from pagesBefore on, and pagesAfter is one past the last.
std::vector<std::uint8_t> encode(std::string_view fileName, std::uint32_t pageSize,
                                 std::uint32_t pagesBefore, std::uint32_t pagesAfter,
                                 const std::vector<PageChange>& changes);

// Where a journal keeps its state, and the state of one kept open between operations by its
// writer: nothing to roll back, and removed once no writer keeps it.
inline constexpr std::size_t StateAt = 8;
inline constexpr std::uint8_t IdleState[4] = {'I', 'D', 'L', 'E'};

// What a journal found beside a file calls for.
enum class Verdict {
    RollBack,    // written for this file, which holds only what the operation wrote or found
    Finished,    // marked finished in place: nothing to roll back
    Idle,        // kept by its writer between operations: nothing to roll back
    Committed,   // written for this file, which holds all that the operation wrote: it finished
    Damaged,     // cut short, damaged, or no journal of ours
    OlderKind,   // written before journals named their file
    NewerKind,   // a layout this version does not know
    OtherFile,   // written for a file of another name
    FileChanged, // the file is no longer the one it was written for
};

// What proves a page's new content: its digest in journals of version 2, else the first 16 bytes
// of the digest of each 512-byte sector, which also tells a page whose write was torn.
struct NewContent {
    Digest whole{};
    std::span<const std::uint8_t> sectors; // into the journal's bytes; empty in version 2
};

struct HeldPage {
    std::uint32_t page;
    NewContent after;
    std::span<const std::uint8_t> before; // into the journal's bytes
};

struct Parsed {
    std::uint32_t pageSize = 0;
    std::uint32_t pagesBefore = 0;
    std::uint32_t pagesAfter = 0;
    std::string fileName;
    std::vector<HeldPage> held; // ascending, all below pagesBefore
    std::vector<NewContent> appended;
};

// Reads the journal's bytes; the verdict is RollBack where it is whole and of our current layout
// (the file is not yet looked at), else why it cannot be applied.
Verdict parse(std::span<const std::uint8_t> bytes, Parsed& out);

// Whether the file of fileName, fileSize bytes and pages read by readPage, is the one the journal
// was written for, page by page: every page it holds is the old or the new content, every page
// appended since is the new content, and the file has whole pages between the two counts. Where
// the journal has sector digests, a page may also mix the two sector by sector (a write torn by
// a power loss; for an appended page the old sectors are zeros, never written).
// Committed where every page holds its new content and the file its length after.
Verdict prove(const Parsed& journal, std::string_view fileName, std::uint64_t fileSize,
              const std::function<std::vector<std::uint8_t>(std::uint32_t)>& readPage);

// The sentence that tells the user why a journal was not applied.
std::string reason(Verdict verdict, const Parsed& journal);

} // namespace jet::journal
