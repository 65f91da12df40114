// Keeping files healthy: compact a file into a new one, salvage a damaged one, back one up live.
#pragma once

#include "database.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

class FileAccess;

// Told now and then during a long step: what is being done, how far, out of how much (0: unknown).
using UpkeepProgress =
    std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

struct UpkeepOptions {
    FileAccess* files = nullptr; // the real calls where null
    UpkeepProgress progress;
    LeaseTimes lease{};
    std::chrono::milliseconds lockWait{60000};
};

// One table as compact or recover carried it.
struct CarriedTable {
    std::string name;
    std::uint64_t rows = 0;        // rows written into the new file
    std::uint64_t lostRows = 0;    // recover: rows that did not read whole
    std::vector<std::string> lost; // recover: each lost row or page, on a line of its own
    bool whole = true;             // recover: false where the table could not be carried
};

struct CompactResult {
    std::uint64_t bytesBefore = 0, bytesAfter = 0;
    std::vector<CarriedTable> tables;
    std::vector<std::string> queries;
    std::string keptAs; // in place: where the old file now is
};

// Writes every object of `source` into the new file `out` (which must not exist), rows in stored
// order, in the same format, code page and sort order and with no free pages. Refuses (3049) a
// file that check finds damaged and (3027) one holding objects it cannot carry, naming them;
// `source` is never written.
CompactResult compact(const std::string& source, const std::string& out,
                      const UpkeepOptions& options = {});

// The same into a new file beside `path` that then takes its place in one rename, the old file
// kept as path + ".before-compact"; refused (3045) while any other program has the file open, on
// this computer or another.
CompactResult compactInPlace(const std::string& path, const UpkeepOptions& options = {});

struct RecoverResult {
    std::vector<CarriedTable> tables;
    std::vector<std::string> queries;
    std::vector<std::string> lostObjects; // objects of the catalogue that could not be carried
    std::vector<std::string> notices;     // a journal applied to the private copy, or set aside
    bool anythingLost() const;
};

// Salvages every live row of `source` that reads whole into the new sound file `out`, with the
// tables and queries whose definitions read. Never writes into `source` or beside it: a journal
// left beside it is applied to a private copy only, and no lock file or marker is made.
RecoverResult recover(const std::string& source, const std::string& out,
                      const UpkeepOptions& options = {});

struct BackupResult {
    std::uint64_t bytes = 0;
    int attempts = 0; // copies begun: more than one where a save came in between
    CheckReport check;
};

// Copies `source` into the new file `dest` as of one committed save, under the read right while
// other programs keep saving, then checks the copy whole. `dest` must not exist (3204).
BackupResult backup(const std::string& source, const std::string& dest,
                    const UpkeepOptions& options = {});

} // namespace jet
