// Times single writes to a large indexed table against the same writes without indexes: a
// Jet-written table with a text primary key and a second text index, filled to ROWS rows, then
// one insert, one update of both keys and one delete at a time, each journaled and synced.
//   bench_jet_index_write [ROWS]   (default 100 000; the Jet-written file is found through
//                                   TORVALE_SHARED, as the tests find it)
#include "jet/database.h"
#include "jet/file_access.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A long key that sorts nowhere near its neighbours in time: the number scrambled.
std::string primaryKey(std::uint32_t n) {
    const std::uint32_t scrambled = (n * 2654435761u) % 1000000007u;
    return "Customer account " + std::to_string(scrambled) + " of the northern region";
}

jet::FieldValues row(std::uint32_t n) {
    return {{"A", primaryKey(n)},
            {"B", "Shop " + std::to_string(n % 977) + " on Main Street"},
            {"E", jet::Value(std::int64_t{n})},
            {"G", jet::DateTime{40000.0 + n % 9000}},
            {"H", jet::Currency{std::int64_t{n} * 10000}}};
}

struct Timings {
    std::vector<double> insert, update, remove;
};

// Fills the table to `rows` rows (syncs off), then times single writes with every write synced;
// files are the calls the table's file was opened with.
Timings measure(jet::Table& t, int rows, jet::HookedFileAccess& files) {
    std::vector<jet::Bookmark> bms = t.bookmarks();
    for (const auto& bm : bms)
        t.remove(bm);
    bms.clear();
    files.syncs = false;
    for (int i = 0; i < rows; ++i)
        bms.push_back(t.insert(row(static_cast<std::uint32_t>(i))));
    files.syncs = true;
    std::mt19937 rng(7);
    Timings out;
    for (int i = 0; i < 300; ++i) {
        const auto n = static_cast<std::uint32_t>(rows + i);
        auto t0 = Clock::now();
        bms.push_back(t.insert(row(n)));
        out.insert.push_back(ms(Clock::now() - t0));
        std::uniform_int_distribution<std::size_t> pick(0, bms.size() - 1);
        const std::size_t u = pick(rng);
        t0 = Clock::now();
        t.update(bms[u], {{"A", primaryKey(n + 5000000)}, {"B", "Moved " + std::to_string(i)}});
        out.update.push_back(ms(Clock::now() - t0));
        const std::size_t d = pick(rng);
        t0 = Clock::now();
        t.remove(bms[d]);
        out.remove.push_back(ms(Clock::now() - t0));
        bms.erase(bms.begin() + static_cast<long>(d));
    }
    return out;
}

void report(const char* what, const Timings& t, int rows) {
    const std::pair<const char*, const std::vector<double>*> kinds[] = {
        {"insert", &t.insert}, {"update", &t.update}, {"delete", &t.remove}};
    for (const auto& [name, v] : kinds)
        std::printf("%s: one %s in %d rows, journaled and synced: median %.3f ms, p95 %.3f ms\n",
                    what, name, rows, percentile(*v, 0.5), percentile(*v, 0.95));
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const char* shared = std::getenv("TORVALE_SHARED");
    if (!shared) {
        std::fprintf(stderr, "bench_jet_index_write: set TORVALE_SHARED to the shared folder\n");
        return 2;
    }
    auto dir = std::filesystem::temp_directory_path() /
               ("bench_jet_index_write-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string indexed = (dir / "indexed.mdb").string();
    const std::string plain = (dir / "plain.mdb").string();
    try {
        std::filesystem::copy_file(
            std::filesystem::path(shared) / "fixtures/jet/jet4/testV2000.mdb", indexed);
        std::filesystem::permissions(indexed, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        jet::HookedFileAccess files;
        auto db = jet::Database::open(indexed, {.files = &files});
        auto t = db->openTable("Table1");
        const Timings withIndexes = measure(t, rows, files);
        for (const jet::IndexCheck& c : t.checkIndexes())
            if (c.result != jet::IndexCheck::Result::Sound)
                throw jet::Error(jet::err::Damaged, "index " + c.name + " is false: " + c.detail);

        auto other = jet::Database::create(plain, jet::Format::Jet4, &files);
        std::vector<jet::ColumnDef> columns;
        for (const jet::Column& c : t.columns())
            columns.push_back({c.name, c.type, c.type == jet::ColumnType::Text ? c.size : 0});
        other->createTable("Table1", columns);
        auto u = other->openTable("Table1");
        const Timings without = measure(u, rows, files);
        report("text primary key and text index", withIndexes, rows);
        report("no index", without, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_jet_index_write: %s\n", e.what());
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
