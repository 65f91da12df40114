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

// The journal of one operation on the file named fileName (no folder part) in the layout of
// version 3, a single part: still read after a crash of an earlier version, and written only by
// tests that prove so. Appended pages are those from pagesBefore on, and pagesAfter is one past
// the last.
std::vector<std::uint8_t> encode(std::string_view fileName, std::uint32_t pageSize,
                                 std::uint32_t pagesBefore, std::uint32_t pagesAfter,
                                 const std::vector<PageChange>& changes);

// The journal of a batch grows in parts: a head, then a part each time the batch spills its
// changed pages into the file, and a last one at its commit. Each part holds the old content of
// the pages it writes first (before is empty for a page already journaled or appended) and the
// proof of the new content of every page it writes. Parts chain by digest to the head and each
// other; batch tells this batch's head from one of an earlier journal left in the same file.
std::vector<std::uint8_t> encodeHead(std::string_view fileName, std::uint32_t pageSize,
                                     std::uint32_t pagesBefore, std::uint64_t batch, Digest& chain);
void encodePart(std::vector<std::uint8_t>& out, Digest& chain, std::uint32_t index, bool last,
                std::uint32_t pagesAfter, const std::vector<PageChange>& changes);

// The old content of each page a part holds first, for a writer that puts the file back itself
// from the parts it wrote, one part at a time (its bytes from the mark to the digest). False
// where they do not read as a whole part.
bool eachOriginal(std::span<const std::uint8_t> part, std::uint32_t pageSize,
                  const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& put);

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
    std::vector<NewContent> after; // every content the batch wrote into it, the last one last
    std::span<const std::uint8_t> before; // into the journal's bytes
};

struct Parsed {
    std::uint32_t pageSize = 0;
    std::uint32_t pagesBefore = 0;
    std::uint32_t pagesAfter = 0;
    std::string fileName;
    std::vector<HeldPage> held;                    // ascending, all below pagesBefore
    std::vector<std::vector<NewContent>> appended; // as held's after, per page from pagesBefore
    // The batch reached its commit: only then may a file holding all it wrote count as saved,
    // since a batch cut off between two spills has written all it had so far too.
    bool last = true;
    std::uint32_t parts = 1;
};

// Reads the journal's bytes; the verdict is RollBack where it is whole and of a layout we read
// (the file is not yet looked at), else why it cannot be applied. Of a journal in parts, a last
// part that is cut short or fails its digest is left out: it was being written when the writer
// stopped, and none of its pages had been written into the file.
Verdict parse(std::span<const std::uint8_t> bytes, Parsed& out);

// Whether the file of fileName, fileSize bytes and pages read by readPage, is the one the journal
// was written for, page by page: every page it holds is the old or the new content, every page
// appended since is the new content, and the file has whole pages between the two counts. Where
// the journal has sector digests, a page may also mix the two sector by sector (a write torn by
// a power loss; for an appended page the old sectors are zeros, never written).
// Committed where every page holds its new content and the file its length after.
Verdict prove(const Parsed& journal, std::string_view fileName, std::uint64_t fileSize,
              const std::function<std::vector<std::uint8_t>(std::uint32_t)>& readPage);

// Whether a journal's first bytes are those of the layout in parts.
bool inParts(std::span<const std::uint8_t> first8);

// Reads into out the journal's bytes from at: the count read, fewer than asked only at its end.
using ReadJournal = std::function<std::size_t(std::uint64_t at, std::span<std::uint8_t> out)>;

// One entry of a part: where its first original lies in the journal (0 where it has none), and
// the proof of the content it wrote (valid only within the call), which lies at proofAt.
struct Entry {
    std::uint32_t page;
    std::uint64_t beforeAt;
    std::uint64_t proofAt;
    std::span<const std::uint8_t> proof;
};

// A journal in parts read from its file an entry at a time, so that settling it after a crash
// keeps a bit per page and the place of each part however long the batch grew.
class PartWalk {
public:
    PartWalk(ReadJournal read, std::uint64_t size) : read_(std::move(read)), size_(size) {}
    // Reads the head and checks the parts in chain order, as parse does; header() then says
    // what it found (held and appended stay empty).
    Verdict open();
    const Parsed& header() const { return header_; }
    // The entries of the parts taken, in the order written.
    void eachEntry(const std::function<void(const Entry&)>& f) const;
    std::vector<std::uint8_t> original(std::uint64_t at) const;

private:
    ReadJournal read_;
    std::uint64_t size_;
    Parsed header_;
    std::vector<std::uint64_t> partAt_;
};

// prove over a walk, holding the proofs of at most about `bound` bytes' worth of pages at once:
// the journal is read again for each further range of pages.
Verdict prove(const PartWalk& walk, std::string_view fileName, std::uint64_t fileSize,
              const std::function<std::vector<std::uint8_t>(std::uint32_t)>& readPage,
              std::size_t bound);

// The sentence that tells the user why a journal was not applied.
std::string reason(Verdict verdict, const Parsed& journal);

} // namespace jet::journal
