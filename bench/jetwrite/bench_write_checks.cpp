// Times what a write pays to check the table it builds on: the first update after opening a
// copy of the other writer's visits grown to ROWS visits (which reads the table's structure),
// the updates after it (which trust what was found while only this process writes), and the
// full check of the same file for scale.
//   bench_write_checks [ROWS]   (default 30 000; the file is found through TORVALE_SHARED)
#include "jet/database.h"
#include "jet/file_access.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

jet::FieldValues visit(int n) {
    return {{"Date of service", jet::DateTime{40000.0 + n % 9000}},
            {"Shop", "Shop " + std::to_string(n % 211) + " on Main Street"},
            {"RO#", "RO " + std::to_string(n)},
            {"Task1", std::string(static_cast<std::size_t>(40 + n % 300), 'w')},
            {"$T1", jet::Currency{std::int64_t{n % 5000} * 10000}}};
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 30000;
    const char* shared = std::getenv("TORVALE_SHARED");
    if (!shared) {
        std::fprintf(stderr, "set TORVALE_SHARED to the shared folder\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("bench_write_checks-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "torvale.mdb").string();
    fs::copy_file(fs::path(shared) / "fixtures/jet/other-writer/torvale.mdb", path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

    jet::HookedFileAccess files;
    files.syncs = false;
    {
        auto db = jet::Database::open(path, {.files = &files});
        jet::Table t = db->openTable("ByDate");
        std::vector<jet::FieldValues> batch;
        for (int n = 0; n < rows; ++n)
            batch.push_back(visit(n));
        t.insertAll(batch);
    }
    files.syncs = true;
    std::printf("%d visits, %.1f MB\n", rows, static_cast<double>(fs::file_size(path)) / 1e6);

    for (int round = 0; round < 3; ++round) {
        auto db = jet::Database::open(path, {.files = &files});
        jet::Table t = db->openTable("ByDate");
        const std::vector<jet::Bookmark> bms = t.bookmarks();
        auto at = Clock::now();
        t.update(bms[bms.size() / 2], {{"Shop", "Changed shop " + std::to_string(round)}});
        const double first = ms(Clock::now() - at);
        std::vector<double> later;
        for (int i = 0; i < 20; ++i) {
            at = Clock::now();
            t.update(bms[(static_cast<std::size_t>(i) * 7919) % bms.size()],
                     {{"Shop", "Shop " + std::to_string(i)}});
            later.push_back(ms(Clock::now() - at));
        }
        std::sort(later.begin(), later.end());
        at = Clock::now();
        const bool sound = db->check().sound();
        const double check = ms(Clock::now() - at);
        std::printf("round %d: first update %.1f ms, later updates median %.2f ms, full check "
                    "%.1f ms (%s)\n",
                    round, first, later[later.size() / 2], check, sound ? "sound" : "damaged");
    }
    fs::remove_all(dir);
    return 0;
}
