// A line on the terminal for a long torvale-db command: how far it has got, kept up to date.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace tool {

// Shown only where stderr is a terminal, and only once the command has taken a while (a
// second), so that scripts and short runs never see it; each new text overwrites the one before.
class Progress {
public:
    explicit Progress(std::chrono::milliseconds quietFor = std::chrono::seconds(1))
        : on_(::isatty(STDERR_FILENO) == 1), quietFor_(quietFor), start_(Clock::now()),
          last_(start_ - std::chrono::seconds(1)) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    // At most five times a second; `last` is shown however soon it follows the one before.
    void show(const std::string& what, bool last = false) {
        if (!on_)
            return;
        const auto now = Clock::now();
        if (now - start_ < quietFor_ || (!last && now - last_ < std::chrono::milliseconds(200)))
            return;
        last_ = now;
        const std::string line = "\rtorvale-db: " + what;
        std::fprintf(stderr, "%-*s", static_cast<int>(std::max(shown_, line.size())), line.c_str());
        shown_ = std::max(shown_, line.size());
    }
    // "VERB row N (P%)"; no share where `fraction` is negative (a length not known).
    void rows(const char* verb, std::size_t n, double fraction = -1) {
        // Asking the clock costs more than a row of some exports: every 256th row is enough.
        if (!on_ || (n & 255) != 0)
            return;
        std::string what = std::string(verb) + " row " + std::to_string(n);
        if (fraction >= 0)
            what += " (" + std::to_string(static_cast<int>(fraction * 100)) + "%)";
        show(what);
    }
    // Wipes the line, so that what the command prints next starts on a clean line.
    void clear() {
        if (shown_ > 0)
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
        shown_ = 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    std::chrono::milliseconds quietFor_;
    Clock::time_point start_, last_;
    std::size_t shown_ = 0;
};

} // namespace tool
