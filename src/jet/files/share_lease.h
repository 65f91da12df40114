// The write right on a database file in a folder that several computers share: a marker file
// beside it that only one writer can make, renewed while it saves, and broken once its writer died.
#pragma once

#include "jet/file_access.h"
#include "jet/lease_times.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace jet {

// Who holds (or held) the write right, as its marker says.
struct MarkerInfo {
    std::string host, boot;
    long pid = 0;
    std::uint64_t id = 0;
    std::uint64_t renewal = 0;
};

// What a reader notes before and after reading: any writer's marker, and the count of saves.
struct ShareState {
    bool writer = false;
    MarkerInfo marker;
    std::uint64_t saves = 0;
};
// Same writer (id, renewal) presence and same saves.
bool operator==(const ShareState& a, const ShareState& b);

class ShareLease {
public:
    // Takes the write right on `path` (the database file): makes `path + "-writer"` by exclusive
    // create and reads it back (a client that drops O_EXCL loses the race visibly). While another's
    // marker is there and is renewed, waits (files.pause(times.poll)) up to times.waitBound, then
    // throws Error(err::FileInUse, "... is being saved on computer 'HOST' ...") naming that
    // computer. A marker unrenewed for 2*lease+margin on our own clock is a crashed writer's: under
    // a second exclusive marker `path + "-writer-break"` (so two openers never break each other's),
    // it re-reads the dead marker, calls rollBackDead() (it may throw, and then nothing is broken),
    // removes the dead marker, and then takes the right as above. rollBackDead must end within
    // 2*lease+margin: a break marker unchanged that long is taken for a dead breaker's.
    // Anything else at the three names (a link, a folder, a file of another program) is never
    // written through: Error(err::FileInUse, "'NAME' is in the way ...").
    // A dead marker that cannot be cleared ends the wait at the bound (at least three times
    // 2*lease+margin) with a message that says what to do.
    static std::unique_ptr<ShareLease> acquire(const std::string& path, FileAccess& files,
                                               const LeaseTimes& times,
                                               const std::function<void()>& rollBackDead);
    ~ShareLease(); // releases without counting a save, where still held; never throws
    ShareLease(const ShareLease&) = delete;
    ShareLease& operator=(const ShareLease&) = delete;

    // Renews the marker where half the lease has passed since the last renewal; cheap otherwise,
    // so the pager calls it at every page it reads or writes within a save. False where the lease
    // has lapsed on this computer's clock, or where our marker is no longer at its name (then
    // nothing is renewed: the writer must stop). Throws where the renewal cannot be written.
    bool renew();
    // Whether the lease still holds on this computer's monotonic clock; the pager asks before
    // each page write and before the final sync.
    bool holds() const;
    // Ends the right: where a save was made, the saves count (`path + "-saves"`) goes up first;
    // then the marker is closed and removed. `saved` is true wherever any page of the file was
    // written, even where it was rolled back since: a reader may have read it in between.
    // Where the count cannot be written, the marker stays (the next opener breaks it) and this
    // throws: readers must never miss a save.
    void release(bool saved);

    // What our own marker says (for messages and tests).
    const MarkerInfo& marker() const { return mine_; }

private:
    ShareLease(std::string path, FileAccess& files, LeaseTimes times);

    std::string path_;
    FileAccess& files_;
    LeaseTimes times_;
    MarkerInfo mine_;
    int fd_ = -1;
    bool held_ = false;
    std::uint64_t renewedNs_ = 0; // our clock at the last renewal that reached the file
};

// The state a reader notes; never waits.
ShareState observe(const std::string& path, FileAccess& files);

// Waits while a live writer's marker is there (bounded by times.waitBound, then throws as acquire
// does), breaking a dead one's as acquire does (rollBackDead may be empty for a reader that cannot
// write: then a dead writer's marker is reported as an error that says a repair needs an open for
// writing); returns the state once no writer is present.
ShareState waitForNoWriter(const std::string& path, FileAccess& files, const LeaseTimes& times,
                           const std::function<void()>& rollBackDead);

} // namespace jet
