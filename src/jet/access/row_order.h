// A record source's rows put in its ORDER BY quickly, and that order kept while the file shows no
// change, so that opening the same source again reads no rows.
#pragma once

#include "internal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jet {

// Jet's general order of two values: null first, then by kind; text without regard to case.
int compareValues(const Value& a, const Value& b);

// The rows' bookmarks in the order's sequence; keys holds order.size() values per row, in the
// rows' stored order, and rows of equal keys keep that order.
std::vector<Bookmark> sortedBookmarks(const std::vector<Bookmark>& rows, std::vector<Value> keys,
                                      const std::vector<TableImpl::OrderKey>& order);

// Tells the kept orders of this process that we are writing to the file, before and after.
void noteOwnCommit(const DatabaseImpl& db);

// The readable rows of one source in order, and the rows found damaged on the way.
struct ReadableRows {
    std::vector<Bookmark> order;
    std::vector<DamagedRow> damaged;
};

// One open's look at the order kept for a source: taken before the rows are read, so that any
// change to the file from then on makes the order read now unfit to keep.
class KeptOrder {
public:
    KeptOrder(const DatabaseImpl& db, std::uint32_t tdefPage,
              const std::vector<TableImpl::OrderKey>& order);
    // The order kept for this source where the file is proven unchanged since it was read.
    std::optional<ReadableRows> find() const;
    // Keeps what was read where nothing about the file changed while reading it.
    void keep(const ReadableRows& rows) const;
    // How many opens in this process found their order kept, read no rows for it.
    static std::uint64_t timesFound();

    // How long the file must have been left unchanged before what was read of it is kept: the
    // coarsest time stamps that file systems give (two seconds) with room to spare.
    static constexpr std::chrono::milliseconds Settle{2100};

    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0; // nanoseconds since the epoch
        std::uint64_t ownCommits = 0;
        std::uint64_t sharedSaves = 0; // other computers' saves do not always move the times
        bool operator==(const Stamp&) const = default;
    };

private:
    const DatabaseImpl& db_;
    std::string key_;
    std::optional<Stamp> before_; // none: the file cannot be told apart, keep nothing
    std::int64_t readFrom_ = 0;   // the clock when the stamp was taken
};

} // namespace jet
