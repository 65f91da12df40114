// The progress line the long commands of torvale-db show on a terminal.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace tool {

// A line on the terminal for a command that takes a while; nothing where stderr is no terminal.
class Progress {
public:
    Progress() : on_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

    // The line after "torvale-db: "; `last` is shown however soon it follows the one before.
    void show(const std::string& what, bool last = false) {
        if (!on_)
            return;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) ||
            (!last && now - last_ < std::chrono::milliseconds(200)))
            return;
        last_ = now;
        const std::string line = "\rtorvale-db: " + what;
        std::fprintf(stderr, "%-*s", static_cast<int>(std::max(shown_, line.size())), line.c_str());
        shown_ = std::max(shown_, line.size());
    }
    void rows(std::size_t n, double fraction) {
        std::string what = "importing row " + std::to_string(n);
        if (fraction >= 0)
            what += " (" + std::to_string(static_cast<int>(fraction * 100)) + "%)";
        show(what);
    }
    void clear() {
        if (shown_ > 0)
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
        shown_ = 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    Clock::time_point start_, last_;
    std::size_t shown_ = 0;
};

} // namespace tool
