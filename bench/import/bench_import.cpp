// Times torvale-db import of a repair log in one write against filling it a visit at a time,
// each in a process of its own so that its peak memory is its own.
//
//   bench_import [VISITS] [ONE_BY_ONE]   (default 100 000 imported, 2 000 filled one by one)
//   bench_import --csv FILE VISITS [--spreadsheet]   writes the log as export writes it (all 53
//       fields), or its first 10 fields with dates as a spreadsheet writes them ("2024-03-05")
#include "commands.h"
#include "data_folder.h"
#include "storage/record_layouts.h"
#include "value_text.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs `work` in a child process: its time, as the parent sees it, and its peak memory.
Figures inChild(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakKiB = usage.ru_maxrss;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

// The log as export writes it: a header of the 53 field names, then a line per visit.
bool writeCsv(const std::string& path, int visits) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::vector<std::string> fields;
    for (const auto& f : layout::RepairRecord)
        fields.emplace_back(f.name);
    std::fprintf(out, "%s\n", tool::csvLine(fields).c_str());
    for (int n = 0; n < visits; ++n) {
        fields.clear();
        for (const auto& [name, value] : windowtests::fullVisit(n))
            fields.push_back(tool::plainText(value));
        std::fprintf(out, "%s\n", tool::csvLine(fields).c_str());
    }
    return std::fclose(out) == 0;
}

// The first ten fields of the log, its date as a spreadsheet saves it: what a user brings in.
bool writeSpreadsheetCsv(const std::string& path, int visits) {
    constexpr std::size_t fieldCount = 10;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < fieldCount; ++i)
        fields.emplace_back(layout::RepairRecord[i].name);
    std::fprintf(out, "%s\n", tool::csvLine(fields).c_str());
    for (int n = 0; n < visits; ++n) {
        fields.clear();
        for (const auto& [name, value] : windowtests::fullVisit(n)) {
            if (fields.size() == fieldCount)
                break;
            std::string text = tool::plainText(value);
            if (std::holds_alternative<jet::DateTime>(value))
                text.resize(10); // "2024-03-05T00:00:00" as "2024-03-05"
            fields.push_back(std::move(text));
        }
        std::fprintf(out, "%s\n", tool::csvLine(fields).c_str());
    }
    return std::fclose(out) == 0;
}

std::string folder(const QTemporaryDir& dir, const char* name) {
    const QString path = dir.filePath(name);
    const QString why = windowtests::initDataFolder(path);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "bench_import: %s\n", qPrintable(why));
        std::exit(1);
    }
    return (path + "/" + QString::fromUtf8(layout::RepairFile.data())).toStdString();
}

void report(const char* what, int rows, const Figures& f) {
    std::printf("%-34s %7d visits %8.2f s %9.0f visits/s  peak RSS %7ld KiB%s\n", what, rows,
                f.seconds, rows / f.seconds, f.peakKiB, f.ok ? "" : "  FAILED");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--csv") {
        const int rows = std::max(1, std::atoi(argv[3]));
        const bool spreadsheet = argc > 4 && std::string(argv[4]) == "--spreadsheet";
        const bool ok = spreadsheet ? writeSpreadsheetCsv(argv[2], rows) : writeCsv(argv[2], rows);
        if (!ok)
            std::fprintf(stderr, "bench_import: cannot write %s\n", argv[2]);
        return ok ? 0 : 1;
    }
    const int visits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int oneByOne = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    QTemporaryDir dir;
    const std::string csv = dir.filePath("visits.csv").toStdString();
    if (!writeCsv(csv, visits)) {
        std::fprintf(stderr, "bench_import: cannot write %s\n", csv.c_str());
        return 1;
    }
    const std::string source(layout::RepairSource);

    const std::string imported = folder(dir, "import");
    const Figures import = inChild([&] {
        std::fclose(stdout); // its one line of output is no part of the figures
        return tool::importCommand({imported, source, "--csv", csv}) == tool::exitOk;
    });
    report("torvale-db import --csv (1 write)", visits, import);

    const std::string batched = folder(dir, "batch");
    const Figures batch = inChild([&] {
        auto db = jet::Database::open(batched);
        auto t = db->openTable(source);
        int n = 0;
        return t.insertFrom([&](jet::FieldValues& row) {
                    if (n == visits)
                        return false;
                    row = windowtests::fullVisit(n++);
                    return true;
                }).size() == std::size_t(visits);
    });
    report("engine insertFrom (1 write)", visits, batch);

    const std::string single = folder(dir, "single");
    const Figures fill = inChild([&] {
        auto db = jet::Database::open(single);
        auto t = db->openTable(source);
        for (int n = 0; n < oneByOne; ++n)
            t.insert(windowtests::fullVisit(n));
        return true;
    });
    report("engine insert, row by row", oneByOne, fill);

    const double ratio = (visits / import.seconds) / (oneByOne / fill.seconds);
    std::printf("ratio: import stores %.1fx as many visits a second as the row-by-row fill\n",
                ratio);
    return import.ok && batch.ok && fill.ok ? 0 : 1;
}
