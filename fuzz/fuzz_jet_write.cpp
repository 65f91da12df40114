// Fuzz target: open a file made of the fuzzer's bytes for writing, insert, update and delete a
// row in every table, then read the file again; indexes that were true must stay true.
#include "fuzz_support.h"
#include "jet/database.h"
#include "pager.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath() {
    static const std::string path = fuzzsupport::scratchFile("-write");
    return path;
}

// A value of the column's kind, so that the insert reaches the page writer.
jet::Value sampleOf(const jet::Column& c) {
    using T = jet::ColumnType;
    switch (c.type) {
    case T::Boolean:
        return true;
    case T::Byte:
    case T::Integer:
    case T::Long:
        return std::int64_t{7};
    case T::Currency:
        return jet::Currency{12345};
    case T::Single:
    case T::Double:
        return 2.5;
    case T::DateTime:
        return jet::DateTime{40000.25};
    case T::Text:
        return std::string("fuzz");
    case T::Memo:
        return std::string(3000, 'm'); // long enough to leave the row
    case T::Binary:
        return jet::Bytes{1, 2, 3};
    case T::OLE:
        return jet::Bytes(5000, 0x4f);
    default:
        return jet::Value{};
    }
}

void writeTo(jet::Table& t) {
    jet::FieldValues values;
    for (const auto& c : t.columns())
        if (!c.autoNumber)
            values.emplace_back(c.name, sampleOf(c));
    try {
        jet::Bookmark added = t.insert(values);
        t.update(added, values);
    } catch (const jet::Error&) {
    }
    try {
        auto marks = t.bookmarks();
        if (!marks.empty()) {
            const std::vector<jet::Value> before = t.read(marks.front());
            t.update(marks.front(), values);
            // Compare and store, with the row as it was before that update and as it is now.
            t.updateIf(marks.front(), before, values);
            t.updateIf(marks.front(), t.read(marks.front()), values);
            t.removeIf(marks.back(), before);
            t.remove(marks.back());
        }
    } catch (const jet::Error&) {
    }
}

// The indexes of the table that check true: a write, taken or refused, must leave them true.
std::vector<std::string> trueIndexes(jet::Table& t) {
    std::vector<std::string> out;
    try {
        for (const jet::IndexCheck& c : t.checkIndexes())
            if (c.result == jet::IndexCheck::Result::Sound)
                out.push_back(c.name);
    } catch (const jet::Error&) {
    }
    return out;
}

void requireStillTrue(jet::Table& t, const std::vector<std::string>& before) {
    if (before.empty())
        return;
    std::vector<jet::IndexCheck> after;
    try {
        after = t.checkIndexes();
    } catch (const jet::Error& e) {
        std::fprintf(stderr, "fuzz_jet_write: indexes unreadable after a write: %s\n", e.what());
        std::abort();
    }
    for (const std::string& name : before)
        for (const jet::IndexCheck& c : after)
            if (c.name == name && c.result != jet::IndexCheck::Result::Sound) {
                std::fprintf(stderr, "fuzz_jet_write: index %s made false: %s\n", name.c_str(),
                             c.detail.c_str());
                std::abort();
            }
}

void readAll(const std::string& path) {
    auto db = jet::Database::open(path, jet::OpenOptions{false, true});
    for (const auto& name : db->tableNames()) {
        try {
            db->openTable(name).scan(
                [](const jet::Bookmark&, const std::vector<jet::Value>&) { return true; });
        } catch (const jet::Error&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    std::remove(jet::Pager::journalPath(path).c_str());
    fuzzsupport::writeInput(path, data, size);
    // Only jet::Error may come out of the engine: anything else would reach the user as a crash.
    try {
        {
            auto db = jet::Database::open(
                path, jet::OpenOptions{true, false, &fuzzsupport::unsyncedFiles()});
            for (const auto& name : db->tableNames()) {
                try {
                    jet::Table t = db->openTable(name);
                    const std::vector<std::string> sound = trueIndexes(t);
                    writeTo(t);
                    requireStillTrue(t, sound);
                } catch (const jet::Error&) {
                }
            }
        }
        readAll(path);
    } catch (const jet::Error&) {
    }
    return 0;
}
