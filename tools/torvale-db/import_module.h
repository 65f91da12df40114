// The seam between torvale-db and its import module: the module's file name and its one entry.
#pragma once

namespace tool {

// Installed in lib/torvale/modules/ beside the program's bin/, and there in a build folder too.
inline constexpr const char* kImportModule = "libtorvale-db-import.so";
inline constexpr const char* kImportEntry = "torvale_db_import";
using ImportEntry = int (*)(int argc, const char* const* argv);

} // namespace tool
