// The seam between torvale-db and its module of the user's readers: the module's file name and
// its one entry, in plain C types, since the two are built and linked apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tool {

// Installed in lib/torvale/modules/ beside the program's bin/, and there in a build folder too.
inline constexpr const char* kImportModule = "libtorvale-db-import.so";
// A new name for each change of the entry's arguments, so that a module of another build that
// reads them otherwise is refused rather than called.
inline constexpr const char* kReadEntry = "torvale_db_read_value_1";

} // namespace tool

extern "C" {

// The column a text is read for: its kind's code in the file, its size and its name (UTF-8).
struct TorvaleDbColumn {
    const char* name;
    int type;
    int size;
};

// What the reader gives back. Text, bytes and an error's message are handed to `put`, which
// copies them, so that nothing allocated on one side is freed on the other.
struct TorvaleDbValue {
    // The kind, numbered as jet::Value's alternatives: 0 null, 1 boolean, 2 integer,
    // 3 currency, 4 double, 5 date-time, 6 text, 7 bytes.
    int kind;
    std::int64_t integer; // boolean (0 or 1), integer, currency's amount times 10 000
    double real;          // double, date-time's days
    void* sink;
    void (*put)(void* sink, const char* data, std::size_t size);
};

// Reads `text` (UTF-8, `size` bytes) as the user types a value of `column`, in the system's
// locale, then in the C locale. Returns 0 with *out set, or the error's number (a jet error
// number; -1 for any other failure) with its message put.
typedef int (*TorvaleDbReadValue)(const char* text, std::size_t size, const TorvaleDbColumn* column,
                                  TorvaleDbValue* out);
}
