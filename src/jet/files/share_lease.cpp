// The write right on a database file in a shared folder: the marker, its renewal and its breaking.
#include "share_lease.h"

#include "jet/database.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <vector>

namespace jet {

// The figures, for a writer on a network or FUSE mount (sshfs, SMB, NFS):
// - The writer renews from within its save, at every page it reads or writes, so the gap between
//   two renewals is one page write or one sync. A 4 s lease leaves room for the slowest sync of a
//   30 000-row save over sshfs (well under a second here) and for a network that stalls a while.
// - Renewing at half the lease means one marker write and sync every 2 s of saving: nothing next
//   to the pages a save writes.
// - An observer calls a writer dead only after 2 * lease + margin (10 s) without a change on its
//   own clock. The writer stops writing 4 s after the start of its last renewal, so a page write
//   already on its way has 6 s to land before anyone rolls its journal back.
// - An opener waits 60 s for a live writer: the longest save here (30 000 rows over sshfs) takes
//   far less, and a window waits with a busy cursor, so a user sees why.
// Only durations on one computer's clock are compared: clocks of two computers never are.

namespace {

constexpr std::string_view Magic = "torvale write right 1\n";
constexpr std::size_t MaxMarker = 4096;
constexpr int RenewalDigits = 20;

std::string writerPath(const std::string& path) {
    return path + "-writer";
}
std::string breakPath(const std::string& path) {
    return path + "-writer-break";
}
std::string savesPath(const std::string& path) {
    return path + "-saves";
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

Error diskError(const std::string& what, const std::string& path) {
    return Error(err::DiskIo, "Disk or network error: " + what + " " + quoted(path) + ": " +
                                  std::strerror(errno));
}

// Text from another computer goes into messages: no control characters, a sane length.
std::string clean(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && out.size() < 64)
            out += c;
    }
    return out;
}

std::string hex(std::uint64_t v) {
    static const char* digits = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        out[static_cast<std::size_t>(i)] = digits[v & 0xF];
    return out;
}

std::string padded(std::uint64_t v) {
    std::string digits = std::to_string(v);
    return std::string(static_cast<std::size_t>(RenewalDigits) - digits.size(), '0') + digits;
}

// One write of the whole text at offset 0: the renewal field has a fixed width, so a renewal
// never changes the length and a reader sees the old text or the new one.
std::string markerText(const MarkerInfo& m) {
    std::string t(Magic);
    t += "computer: " + m.host + "\n";
    t += "boot: " + m.boot + "\n";
    t += "process: " + std::to_string(m.pid) + "\n";
    t += "id: " + hex(m.id) + "\n";
    t += "renewal: " + padded(m.renewal) + "\n";
    return t;
}

template <typename T> bool number(std::string_view s, T& out, int base = 10) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

std::optional<MarkerInfo> parseMarker(std::string_view text) {
    if (text.substr(0, Magic.size()) != Magic)
        return std::nullopt;
    text.remove_prefix(Magic.size());
    MarkerInfo m;
    int fields = 0;
    while (!text.empty()) {
        auto eol = text.find('\n');
        if (eol == std::string_view::npos)
            return std::nullopt;
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol + 1);
        auto colon = line.find(": ");
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string_view key = line.substr(0, colon), value = line.substr(colon + 2);
        bool ok = true;
        if (key == "computer")
            m.host = clean(value);
        else if (key == "boot")
            m.boot = clean(value);
        else if (key == "process")
            ok = number(value, m.pid);
        else if (key == "id")
            ok = number(value, m.id, 16);
        else if (key == "renewal")
            ok = number(value, m.renewal);
        else
            ok = false;
        if (!ok)
            return std::nullopt;
        ++fields;
    }
    if (fields != 5)
        return std::nullopt;
    return m;
}

// What is at one of the names beside the file.
struct Look {
    enum Kind { Gone, Marker, Unfinished, Link, Folder, Foreign } kind = Gone;
    std::string content;
    MarkerInfo marker;
};

std::string inTheWay(const std::string& name, Look::Kind kind) {
    std::string what = kind == Look::Link     ? "a link"
                       : kind == Look::Folder ? "a folder"
                                              : "a file this program did not write";
    return quoted(name) + " is in the way: it is " + what +
           ". Nothing was written through it; move it out of the data folder and try again.";
}

[[noreturn]] void throwInTheWay(const std::string& name, Look::Kind kind) {
    throw Error(err::FileInUse, inTheWay(name, kind));
}

// Reads a name afresh by path, never through a link: a network client may serve a file it
// holds open from its own cache, and a fresh open is what makes NFS look at the server again.
Look lookAt(const std::string& name, FileAccess& files) {
    Look look;
    FileStatus st;
    if (files.stat(name, st) != 0) {
        if (errno == ENOENT)
            return look;
        throw diskError("cannot look at", name);
    }
    if (st.symlink())
        look.kind = Look::Link;
    else if (st.directory())
        look.kind = Look::Folder;
    else if (st.regular() && st.links > 1)
        look.kind = Look::Link; // a hard link: the same file under another name somewhere
    else if (!st.regular() || st.size > MaxMarker)
        look.kind = Look::Foreign;
    if (look.kind != Look::Gone)
        return look;
    int fd = files.open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return look;
        if (errno == ELOOP)
            return {Look::Link, {}, {}};
        throw diskError("cannot open", name);
    }
    std::vector<std::uint8_t> buf(MaxMarker + 1);
    long n = files.read(fd, buf, 0);
    int e = errno;
    FileStatus fst;
    int statted = files.fstat(fd, fst);
    int statErrno = errno;
    files.close(fd);
    errno = e;
    if (n < 0)
        throw diskError("cannot read", name);
    // sshfs asks by path even for an open file: one removed since we opened it is gone.
    if (statted != 0 && statErrno == ENOENT)
        return look;
    errno = statErrno;
    if (statted != 0)
        throw diskError("cannot look at", name);
    bool regular = fst.regular();
    if (!regular || static_cast<std::size_t>(n) > MaxMarker)
        return {Look::Foreign, {}, {}};
    look.content.assign(buf.begin(), buf.begin() + n);
    if (auto m = parseMarker(look.content)) {
        look.kind = Look::Marker;
        look.marker = *m;
    } else if (look.content.size() < Magic.size() ? Magic.starts_with(look.content)
                                                  : look.content.starts_with(Magic)) {
        // Made and not yet written, or written in part: its maker is judged like any writer.
        look.kind = Look::Unfinished;
    } else {
        look.kind = Look::Foreign;
    }
    return look;
}

// Whether what is at a name still changes, on this computer's clock.
class Watch {
public:
    // True where the same content has been there for `dead` without a change.
    bool unchangedFor(const std::string& content, std::uint64_t now, std::uint64_t dead) {
        if (!seen_ || content != content_) {
            changed_ = seen_;
            seen_ = true;
            content_ = content;
            since_ = now;
        }
        return now - since_ >= dead;
    }
    // Whether it changed while we looked: then it is a live writer's, not one we could not judge.
    bool changed() const { return changed_; }
    void reset() { *this = Watch(); }

private:
    std::string content_;
    std::uint64_t since_ = 0;
    bool seen_ = false, changed_ = false;
};

std::uint64_t ns(std::chrono::milliseconds d) {
    return static_cast<std::uint64_t>(d.count()) * 1'000'000ULL;
}

std::string describe(const MarkerInfo& m) {
    return m.host.empty() ? std::string("another computer") : "computer '" + m.host + "'";
}

[[noreturn]] void throwBusy(const std::string& path, const Look& look,
                            std::chrono::milliseconds waited) {
    throw Error(err::FileInUse,
                quoted(path) + " is being saved on " + describe(look.marker) +
                    " and was still busy after " + std::to_string(waited.count() / 1000) +
                    " s. Try again once it has finished, or close the program on that computer.");
}

[[noreturn]] void throwStuck(const std::string& path, const Look& look) {
    throw Error(err::FileInUse,
                "A save of " + quoted(path) + " on " + describe(look.marker) +
                    " did not finish, and its marker " + quoted(writerPath(path)) +
                    " could not be cleared. Try again in a minute; if this stays, close the "
                    "program on every computer that uses this folder, then remove " +
                    quoted(writerPath(path)) + " and " + quoted(breakPath(path)) + ".");
}

[[noreturn]] void throwLostRace(const std::string& path, const Look& look) {
    throw Error(err::FileInUse,
                quoted(path) + " is being saved on " + describe(look.marker) +
                    ": both computers took the write right at once, as this folder's file system "
                    "does not keep them apart. Nothing was written; try again.");
}

[[noreturn]] void throwNeedsRepair(const std::string& path, const Look& look) {
    throw Error(err::FileInUse,
                "A save of " + quoted(path) + " on " + describe(look.marker) +
                    " did not finish. Open the file for writing to repair it; until then it "
                    "cannot be read safely.");
}

// Makes `name` ours by exclusive create and reads it back. The descriptor, or -1 where someone
// else's is there (then `look` says whose, where it could be read).
int createMarker(const std::string& name, const std::string& content, FileAccess& files,
                 Look& look) {
    int fd = files.create(name, 0644);
    if (fd < 0) {
        if (errno == EEXIST || errno == ELOOP)
            return -1;
        // sshfs answers a create that lost the race to another mount with SFTP's bare
        // "failure" (EPERM): where something is there now, it is that race.
        int e = errno;
        FileStatus st;
        if (files.stat(name, st) == 0)
            return -1;
        errno = e;
        throw diskError("cannot create", name);
    }
    // A client that drops O_EXCL opens the file another made: it is not empty then, and writing
    // into it would overwrite the other's marker.
    FileStatus st;
    if (files.fstat(fd, st) != 0 || st.size != 0) {
        files.close(fd);
        look = lookAt(name, files);
        return -2;
    }
    try {
        files.write(
            fd, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), 0,
            name);
        // Where a client keeps writes back, the others would never see the marker change.
        files.sync(fd, name);
        look = lookAt(name, files);
    } catch (...) {
        files.close(fd);
        throw;
    }
    if (look.content != content) {
        files.close(fd);
        return -2;
    }
    return fd;
}

// Removes a name only while it still holds what we judged or wrote: whoever made anything else
// there holds it now.
void removeIfStill(const std::string& name, const std::string& content, FileAccess& files) {
    Look look = lookAt(name, files);
    if (look.kind != Look::Gone && look.content == content)
        files.remove(name);
}

struct Protocol {
    const std::string& path;
    FileAccess& files;
    const LeaseTimes& times;
    const std::function<void()>* rollBackDead; // null: a reader, which never breaks

    std::uint64_t deadAfter() const { return ns(2 * times.lease + times.margin); }

    MarkerInfo me() {
        MarkerInfo m;
        m.host = clean(files.hostName());
        m.boot = clean(files.bootId());
        m.pid = files.processId();
        m.id = files.randomId();
        return m;
    }

    // A breaker left its marker and died: exactly one of those who judged it dead takes it away,
    // since a rename of one file succeeds once. An unconditional remove could take the marker of
    // a breaker that started since.
    void clearDeadBreaker(const std::string& deadContent) {
        std::string name = breakPath(path);
        std::string aside = name + "-" + hex(files.randomId());
        try {
            files.rename(name, aside);
        } catch (const Error&) {
            return; // gone already, or open (SMB refuses that): someone else's
        }
        Look taken = lookAt(aside, files);
        if (taken.content == deadContent) {
            files.remove(aside);
            return;
        }
        // It was a fresh one, made between our look and the rename: give it back.
        if (files.renameNoReplace(aside, name) != 0 && errno != EEXIST) {
            FileStatus st;
            if (files.stat(name, st) != 0 && errno == ENOENT)
                files.rename(aside, name);
        }
    }

    // Under the break marker, so two openers never break each other's. True where the dead
    // writer's marker is gone; false where someone else was quicker or breaking.
    bool breakDead(const Look& dead, Watch& breakWatch) {
        std::string name = breakPath(path);
        MarkerInfo mine = me();
        std::string content = markerText(mine);
        Look other;
        int fd = createMarker(name, content, files, other);
        if (fd < 0) {
            if (fd == -1)
                other = lookAt(name, files);
            if (other.kind == Look::Link || other.kind == Look::Folder ||
                other.kind == Look::Foreign)
                throwInTheWay(name, other.kind);
            if (other.kind != Look::Gone &&
                breakWatch.unchangedFor(other.content, files.monotonicNs(), deadAfter())) {
                clearDeadBreaker(other.content);
                breakWatch.reset();
            }
            return false;
        }
        try {
            // The one we judged dead, not a marker made since by a writer that broke it first.
            Look now = lookAt(writerPath(path), files);
            if (now.kind == Look::Gone || now.content != dead.content) {
                files.close(fd);
                removeIfStill(name, content, files);
                return now.kind == Look::Gone;
            }
            (*rollBackDead)();
            removeIfStill(writerPath(path), dead.content, files);
        } catch (...) {
            files.close(fd);
            removeIfStill(name, content, files);
            throw;
        }
        files.close(fd);
        removeIfStill(name, content, files);
        return true;
    }

    // Waits for the writer's name to be free, breaking a dead writer's marker on the way.
    // With `take`, makes our marker there and returns its descriptor; otherwise returns -1 once
    // no writer is present.
    int waitAndTake(bool take, const std::string& ours, std::uint64_t* madeAt = nullptr) {
        std::string name = writerPath(path);
        std::uint64_t start = files.monotonicNs();
        Watch writer, breaker;
        int vanished = 0;
        for (;;) {
            Look look;
            if (take) {
                // The lease runs from the moment others may see the marker.
                *madeAt = files.monotonicNs();
                int fd = createMarker(name, ours, files, look);
                if (fd >= 0)
                    return fd;
                if (fd == -2) {
                    if (look.kind == Look::Link || look.kind == Look::Folder ||
                        look.kind == Look::Foreign)
                        throwInTheWay(name, look.kind);
                    throwLostRace(path, look);
                }
            }
            look = lookAt(name, files);
            if (look.kind == Look::Link || look.kind == Look::Folder || look.kind == Look::Foreign)
                throwInTheWay(name, look.kind);
            if (look.kind == Look::Gone) {
                if (!take)
                    return -1;
                // Released between our create and our look: try again at once, but not for
                // ever on a folder that keeps saying "exists" of a name it cannot show.
                if (++vanished < 3)
                    continue;
                files.pause(times.poll);
                continue;
            }
            vanished = 0;
            std::uint64_t now = files.monotonicNs(), waited = now - start;
            bool dead = writer.unchangedFor(look.content, now, deadAfter());
            if (dead) {
                if (!rollBackDead || !*rollBackDead)
                    throwNeedsRepair(path, look);
                if (breakDead(look, breaker)) {
                    writer.reset();
                    continue;
                }
            }
            if (waited >= ns(times.waitBound)) {
                // A marker that has not changed since we first saw it is judged first: it may
                // be a dead writer's, and refusing would leave the file blocked for ever.
                if (!dead && writer.changed())
                    throwBusy(path, look, times.waitBound);
                // Time for the writer's marker, a dead breaker's and a fresh one to be judged
                // has passed: whatever keeps the marker there, the wait ends.
                if (waited >= 3 * deadAfter() + ns(times.poll))
                    throwStuck(path, look);
            }
            files.pause(times.poll);
        }
    }
};

std::uint64_t readSaves(const std::string& path, FileAccess& files, int* keepOpen) {
    std::string name = savesPath(path);
    FileStatus st;
    int fd = -1;
    if (files.stat(name, st) != 0) {
        if (errno != ENOENT)
            throw diskError("cannot look at", name);
        if (!keepOpen)
            return 0;
        fd = files.create(name, 0644);
        if (fd < 0 && errno != EEXIST)
            throw diskError("cannot create", name);
    } else if (st.symlink() || (st.regular() && st.links > 1)) {
        throwInTheWay(name, Look::Link);
    } else if (st.directory()) {
        throwInTheWay(name, Look::Folder);
    } else if (!st.regular() || st.size > 64) {
        throwInTheWay(name, Look::Foreign);
    }
    if (fd < 0) {
        fd = files.open(name, (keepOpen ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT && !keepOpen)
                return 0;
            if (errno == ELOOP)
                throwInTheWay(name, Look::Link);
            throw diskError("cannot open", name);
        }
    }
    std::uint8_t buf[65];
    long n = files.read(fd, buf, 0);
    FileStatus fst;
    bool regular = files.fstat(fd, fst) == 0 && fst.regular() && fst.links <= 1;
    std::string_view text(reinterpret_cast<const char*>(buf),
                          n > 0 ? static_cast<std::size_t>(n) : 0);
    std::uint64_t count = 0;
    bool ok = n >= 0 && regular &&
              (text.empty() || (text.size() == RenewalDigits + 1 && text.back() == '\n' &&
                                number(text.substr(0, RenewalDigits), count)));
    if (!ok || !keepOpen)
        files.close(fd);
    if (n < 0)
        throw diskError("cannot read", name);
    if (!ok)
        throwInTheWay(name, Look::Foreign);
    if (keepOpen)
        *keepOpen = fd;
    return count;
}

} // namespace

bool operator==(const ShareState& a, const ShareState& b) {
    if (a.writer != b.writer || a.saves != b.saves)
        return false;
    return !a.writer || (a.marker.id == b.marker.id && a.marker.renewal == b.marker.renewal);
}

ShareLease::ShareLease(std::string path, FileAccess& files, LeaseTimes times)
    : path_(std::move(path)), files_(files), times_(times) {}

std::unique_ptr<ShareLease> ShareLease::acquire(const std::string& path, FileAccess& files,
                                                const LeaseTimes& times,
                                                const std::function<void()>& rollBackDead) {
    auto lease = std::unique_ptr<ShareLease>(new ShareLease(path, files, times));
    Protocol protocol{path, files, times, &rollBackDead};
    lease->mine_ = protocol.me();
    lease->fd_ = protocol.waitAndTake(true, markerText(lease->mine_), &lease->renewedNs_);
    lease->held_ = true;
    return lease;
}

ShareLease::~ShareLease() {
    try {
        release(false);
    } catch (...) {
        // A marker left behind is judged dead and broken by the next opener.
    }
}

bool ShareLease::renew() {
    if (!held_)
        return false;
    std::uint64_t now = files_.monotonicNs();
    if (now - renewedNs_ >= ns(times_.lease))
        return false;
    if (now - renewedNs_ < ns(times_.lease) / 2)
        return true;
    // Still ours by path: a client that dropped O_EXCL, or a breaker that judged us dead while
    // this computer was stalled, may have put another marker there.
    std::string name = writerPath(path_);
    if (lookAt(name, files_).content != markerText(mine_)) {
        held_ = false;
        return false;
    }
    MarkerInfo next = mine_;
    ++next.renewal;
    std::string content = markerText(next);
    files_.write(fd_,
                 std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                 0, name);
    files_.sync(fd_, name);
    mine_ = next;
    renewedNs_ = now;
    return true;
}

bool ShareLease::holds() const {
    return held_ && files_.monotonicNs() - renewedNs_ < ns(times_.lease);
}

void ShareLease::release(bool saved) {
    if (fd_ < 0)
        return;
    std::string name = writerPath(path_);
    // A save whose lease ran out during its last sync is in the file all the same, and readers
    // must see it; but once our marker is gone another may hold the right and count, so then
    // the count is theirs.
    if (saved && held_ && lookAt(name, files_).content == markerText(mine_)) {
        int counter = -1;
        try {
            std::uint64_t count = readSaves(path_, files_, &counter);
            std::string text = padded(count + 1) + "\n";
            files_.write(counter,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         0, savesPath(path_));
            files_.sync(counter, savesPath(path_));
            files_.close(counter);
        } catch (...) {
            // The marker stays: a reader that read across this save must not find both the
            // marker and the count as before. The next opener breaks it as a dead writer's.
            if (counter >= 0)
                files_.close(counter);
            files_.close(fd_);
            fd_ = -1;
            held_ = false;
            throw;
        }
    }
    files_.close(fd_);
    fd_ = -1;
    held_ = false;
    removeIfStill(name, markerText(mine_), files_);
}

ShareState observe(const std::string& path, FileAccess& files) {
    ShareState state;
    Look look = lookAt(writerPath(path), files);
    if (look.kind == Look::Link || look.kind == Look::Folder || look.kind == Look::Foreign)
        throwInTheWay(writerPath(path), look.kind);
    state.writer = look.kind != Look::Gone;
    state.marker = look.marker;
    state.saves = readSaves(path, files, nullptr);
    return state;
}

ShareState waitForNoWriter(const std::string& path, FileAccess& files, const LeaseTimes& times,
                           const std::function<void()>& rollBackDead) {
    Protocol protocol{path, files, times, &rollBackDead};
    for (;;) {
        protocol.waitAndTake(false, {});
        ShareState state = observe(path, files);
        if (!state.writer)
            return state;
    }
}

} // namespace jet
