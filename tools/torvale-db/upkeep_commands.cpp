// torvale-db compact, recover and backup: the commands that keep the files healthy.
#include "commands.h"
#include "jet/upkeep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace tool {

namespace {

// A line on the terminal while a step takes a while; nothing where stderr is no terminal.
class Progress {
public:
    // Whether stderr is a terminal is asked once, here. last_ is copied from start_, which works
    // because start_ is declared before it.
    Progress() : on_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
    // Runs on an exception too, so the line is wiped before a catch block outside the scope prints
    // its message.
    ~Progress() { clear(); }

    // The returned function holds a pointer to this object, so the Progress must outlive every
    // call made through it.
    jet::UpkeepProgress callback() {
        return [this](std::string_view stage, std::uint64_t done, std::uint64_t total) {
            std::string what(stage);
            // A total of zero leaves the stage name alone and avoids dividing by zero. The
            // percentage is rounded down: 3 of 8 shows 37%.
            if (total > 0)
                what += ": " + std::to_string(done) + " of " + std::to_string(total) + " (" +
                        std::to_string(done * 100 / total) + "%)";
            show(what);
        };
    }

private:
    using Clock = std::chrono::steady_clock;
    void show(const std::string& what) {
        if (!on_)
            return;
        const auto now = Clock::now();
        // Nothing is drawn in the first half second, so quick runs stay silent; after that,
        // updates closer than 200 ms to the last drawn one are dropped. Calls at 100, 520, 600 and
        // 730 ms draw at 520 and 730.
        if (now - start_ < std::chrono::milliseconds(500) ||
            now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        const std::string line = "\rtorvale-db: " + what;
        // There is no newline, so the next "\r" writes over this line. Padding to the widest line
        // so far covers the tail of a longer one: 30 bytes after 40 get 10 spaces.
        std::fprintf(stderr, "%-*s", static_cast<int>(std::max(shown_, line.size())), line.c_str());
        shown_ = std::max(shown_, line.size());
    }
    // Overwrites the line with blanks and returns the cursor to the left edge. With nothing drawn
    // it writes nothing, so redirected output gets no stray control characters.
    void clear() {
        if (shown_ > 0)
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
        shown_ = 0;
    }

    bool on_;
    Clock::time_point start_, last_;
    // The widest line written so far in bytes, its "\r" included; zero means there is nothing to
    // wipe.
    std::size_t shown_ = 0;
};

void fail(const std::string& message) {
    std::fprintf(stderr, "torvale-db: %s\n", message.c_str());
}

std::string sizeText(std::uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

void printTables(const std::vector<jet::CarriedTable>& tables,
                 const std::vector<std::string>& queries) {
    for (const auto& t : tables)
        std::printf("table %s: %llu rows\n", t.name.c_str(),
                    static_cast<unsigned long long>(t.rows));
    for (const auto& q : queries)
        std::printf("query %s\n", q.c_str());
}

} // namespace

// Two arguments compact the first file into the second; one compacts it in place. Only jet::Error
// becomes a message and exitFailed; other exceptions pass to the caller.
int compactCommand(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2)
        return usage();
    try {
        jet::CompactResult r;
        {
            // The inner block ends the progress line before the results are printed, which is why
            // the result is declared outside it.
            Progress progress;
            jet::UpkeepOptions options;
            options.progress = progress.callback();
            r = args.size() == 2 ? jet::compact(args[0], args[1], options)
                                 : jet::compactInPlace(args[0], options);
        }
        printTables(r.tables, r.queries);
        std::printf("%s before, %s after\n", sizeText(r.bytesBefore).c_str(),
                    sizeText(r.bytesAfter).c_str());
        if (!r.keptAs.empty())
            std::printf("the old file is kept as %s\n", r.keptAs.c_str());
        std::puts("done");
    } catch (const jet::Error& e) {
        fail(e.what());
        return exitFailed;
    }
    return exitOk;
}

int recoverCommand(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return usage();
    try {
        jet::RecoverResult r;
        {
            Progress progress;
            jet::UpkeepOptions options;
            options.progress = progress.callback();
            r = jet::recover(args[0], args[1], options);
        }
        // Notices go to stderr and do not affect the exit code by themselves.
        for (const auto& n : r.notices)
            fail(n);
        for (const auto& t : r.tables) {
            std::printf("table %s: %llu rows saved, %llu lost%s\n", t.name.c_str(),
                        static_cast<unsigned long long>(t.rows),
                        static_cast<unsigned long long>(t.lostRows),
                        t.whole ? "" : " (the table could not be read to its end)");
            for (const auto& l : t.lost)
                std::printf("  lost: %s\n", l.c_str());
        }
        for (const auto& q : r.queries)
            std::printf("query %s: saved\n", q.c_str());
        for (const auto& o : r.lostObjects)
            std::printf("lost: %s\n", o.c_str());
        // A recovery that ran to its end but lost something returns exitFailed, as an error does;
        // the printed report tells the two apart.
        if (r.anythingLost()) {
            std::puts("done, with losses");
            return exitFailed;
        }
        std::puts("done, nothing lost");
    } catch (const jet::Error& e) {
        fail(e.what());
        return exitFailed;
    }
    return exitOk;
}

int backupCommand(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return usage();
    try {
        jet::BackupResult r;
        {
            Progress progress;
            jet::UpkeepOptions options;
            options.progress = progress.callback();
            r = jet::backup(args[0], args[1], options);
        }
        // A copy that fails its check is reported on stderr and left in place by this command,
        // with exitFailed and no "done".
        if (!r.check.sound()) {
            fail("the copy " + args[1] + " was made, but it does not check clean: " + args[0] +
                 " itself may be damaged; run 'torvale-db check' on both");
            return exitFailed;
        }
        std::printf("%s copied to %s (%s), checked\n", args[0].c_str(), args[1].c_str(),
                    sizeText(r.bytes).c_str());
        std::puts("done");
    } catch (const jet::Error& e) {
        fail(e.what());
        return exitFailed;
    }
    return exitOk;
}

} // namespace tool
