// Times torvale-db check against cat on the same file (both whole processes, the file in the
// page cache) and gives check's peak memory; on a visits file and a Jet 3 file with indexes.
//
//   bench_check [VISITS] [JET3_ROWS] [RUNS]   (default 100 000 visits, 1 400 000 rows, best of 5)
//   bench_check --file FILE [RUNS]            an existing file
//   TORVALE_BENCH_KEEP=DIR bench_check ...    keeps the files, in a new folder named from DIR
#include "data_folder.h"
#include "jet/database.h"
#include "jet/file_access.h"
#include "storage/record_layouts.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Figures {
    double seconds = 1e300;
    long peakKiB = 0;
    int status = 0;
};

// One run of a program with its output dropped: its time as the parent sees it, its peak memory.
Figures run(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakKiB = usage.ru_maxrss;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return f;
}

Figures best(const std::vector<std::string>& argv, int runs) {
    Figures b;
    for (int i = 0; i < runs; ++i) {
        Figures f = run(argv);
        if (f.seconds < b.seconds)
            b = f;
    }
    return b;
}

int measure(const std::string& file, int runs) {
    const auto size = std::filesystem::file_size(file);
    const std::string cat = "cat " + file + " > /dev/null";
    run({"/bin/sh", "-c", cat}); // into the page cache
    const Figures read = best({"/bin/sh", "-c", "exec " + cat}, runs);
    const Figures check = best({TORVALE_DB, "check", file}, runs);
    std::printf("%s: %.1f MB\n", file.c_str(), double(size) / 1e6);
    std::printf("  cat                %8.3f s\n", read.seconds);
    std::printf("  torvale-db check   %8.3f s  %5.1fx cat  peak RSS %ld KiB  exit %d\n",
                check.seconds, check.seconds / read.seconds, check.peakKiB, check.status);
    return check.status == 0 ? 0 : 1;
}

// The files are made for reading: crash safety while they are made buys nothing.
jet::FileAccess& unsynced() {
    static jet::HookedFileAccess files = [] {
        jet::HookedFileAccess f;
        f.syncs = false;
        return f;
    }();
    return files;
}

std::string visitsPath(const QTemporaryDir& dir) {
    return (dir.filePath("visits") + "/" + QString::fromUtf8(layout::RepairFile.data()))
        .toStdString();
}

// The repair log as the program's files hold it, with `visits` full visits.
std::string makeVisits(const QTemporaryDir& dir, int visits) {
    const QString folder = dir.filePath("visits");
    const QString why = windowtests::initDataFolder(folder);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "bench_check: %s\n", qPrintable(why));
        std::exit(1);
    }
    const std::string path =
        (folder + "/" + QString::fromUtf8(layout::RepairFile.data())).toStdString();
    auto db = jet::Database::open(path, jet::OpenOptions{.files = &unsynced()});
    auto t = db->openTable(layout::RepairSource);
    int n = 0;
    t.insertFrom([&](jet::FieldValues& row) {
        if (n == visits)
            return false;
        row = windowtests::fullVisit(n++);
        return true;
    });
    return path;
}

const std::string jet3Fixture =
    std::string(TORVALE_SHARED_DIR) + "/fixtures/jet/jet3/compIndexTestV1997.mdb";

// Where the grown Jet 3 file goes; empty where the fixture is not there.
std::string jet3Path(const QTemporaryDir& dir) {
    if (std::string(TORVALE_SHARED_DIR).empty() || !std::filesystem::exists(jet3Fixture))
        return {};
    return dir.filePath("jet3.mdb").toStdString();
}

// A Jet 3 fixture's indexed table grown by `rows` rows of every column it has.
std::string makeJet3(const QTemporaryDir& dir, int rows) {
    const std::string& from = jet3Fixture;
    const std::string path = jet3Path(dir);
    std::filesystem::copy_file(from, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    auto db = jet::Database::open(path, jet::OpenOptions{.files = &unsynced()});
    auto t = db->openTable("Table1");
    int n = 0;
    const auto columns = t.columns();
    // A few thousand rows at a time, so that the index pages do not all wait for one write.
    while (n < rows) {
        const int until = std::min(rows, n + 20000);
        t.insertFrom([&](jet::FieldValues& row) {
            if (n == until)
                return false;
            for (const auto& c : columns) {
                if (c.autoNumber)
                    continue;
                using T = jet::ColumnType;
                const std::int64_t k = (std::int64_t{n} * 7919) % 100003;
                switch (c.type) {
                case T::Boolean:
                    row.emplace_back(c.name, jet::Value(n % 2 == 0));
                    break;
                case T::Byte:
                    row.emplace_back(c.name, jet::Value(std::int64_t{k % 256}));
                    break;
                case T::Integer:
                    row.emplace_back(c.name, jet::Value(std::int64_t{k % 30000}));
                    break;
                case T::Long:
                    row.emplace_back(c.name, jet::Value(k));
                    break;
                case T::Text:
                    row.emplace_back(
                        c.name, jet::Value("row " + std::to_string(k) + " of the grown table"));
                    break;
                case T::Memo:
                    row.emplace_back(c.name, jet::Value("memo of row " + std::to_string(n)));
                    break;
                default:
                    break;
                }
            }
            ++n;
            return true;
        });
    }
    return path;
}

} // namespace

// Makes a file in a child process, so that the memory it takes is not counted as the check's:
// a child the benchmark starts begins with the benchmark's own pages.
bool made(const std::function<void()>& make) {
    const pid_t child = fork();
    if (child == 0) {
        make();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--file")
        return measure(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
    const int visits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int jet3Rows = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1400000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const char* keep = std::getenv("TORVALE_BENCH_KEEP");
    QTemporaryDir dir(keep ? QString::fromLocal8Bit(keep)
                           : QDir::tempPath() + "/bench_check-XXXXXX");
    dir.setAutoRemove(keep == nullptr);
    int status = 0;
    const std::string visitsFile = visitsPath(dir);
    if (!made([&] { makeVisits(dir, visits); }))
        return 1;
    status |= measure(visitsFile, runs);
    if (jet3Rows > 0) {
        const std::string jet3 = jet3Path(dir);
        if (jet3.empty())
            std::printf("Jet 3 file skipped: the fixtures are not there (TORVALE_SHARED_DIR)\n");
        else if (!made([&] { makeJet3(dir, jet3Rows); }))
            return 1;
        else
            status |= measure(jet3, runs);
    }
    return status;
}
