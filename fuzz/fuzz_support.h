// What every fuzz target needs: one scratch file per process, and no syncs.
#pragma once

#include "jet/file_access.h"
#include "pager.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

// The engine opens files by path, so each input goes through one scratch file; `kind` tells the
// targets' files apart.
inline std::string scratchFile(const char* kind) {
    const std::string base = std::filesystem::temp_directory_path().string();
    return base + "/torvale-fuzz" + kind + "-" + std::to_string(getpid()) + ".mdb";
}

// Writes the fuzzer's bytes as the file at `path`; a scratch file that cannot be written ends
// the run.
inline void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

// Syncs only cost time here; the journal itself is still written.
inline jet::FileAccess& unsyncedFiles() {
    static jet::HookedFileAccess files = [] {
        jet::HookedFileAccess f;
        f.syncs = false;
        return f;
    }();
    return files;
}

} // namespace fuzzsupport
