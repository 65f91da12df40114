// Fuzz target: open a file made of the fuzzer's bytes and read every table, index and stored query.
#include "fuzz_support.h"
#include "jet/database.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath() {
    static const std::string path = fuzzsupport::scratchFile("");
    return path;
}

void readEverything(jet::Table& t) {
    std::size_t rows = 0;
    t.scan([&](const jet::Bookmark&, const std::vector<jet::Value>& row) {
        rows += row.size();
        return true;
    });
    // Reading by bookmark takes its own path through relocated rows.
    auto marks = t.bookmarks();
    for (std::size_t i = 0; i < marks.size() && i < 8; ++i)
        t.read(marks[i]);
    // The index walk reads pages of its own: definitions, leaves, intermediate pages.
    t.checkIndexes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    fuzzsupport::writeInput(path, data, size);
    // Only jet::Error may come out of the engine: anything else would reach the user as a crash.
    try {
        auto db = jet::Database::open(path, jet::OpenOptions{false, true});
        std::vector<std::string> names = db->tableNames();
        for (const auto& q : db->queryNames())
            names.push_back(q);
        for (const auto& name : names) {
            try {
                jet::Table t = db->openTable(name);
                readEverything(t);
            } catch (const jet::Error&) {
            }
        }
    } catch (const jet::Error&) {
    }
    return 0;
}
