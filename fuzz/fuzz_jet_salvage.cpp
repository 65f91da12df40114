// Fuzz target: salvage of a file made of the fuzzer's bytes; the new file it makes must check
// clean, and the damaged input must come through unchanged.
#include "fuzz_support.h"
#include "jet/database.h"
#include "jet/upkeep.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::scratchFile("-salvage");
    static const std::string out = fuzzsupport::scratchFile("-salvaged");
    fuzzsupport::writeInput(path, data, size);
    std::filesystem::remove(out);
    jet::UpkeepOptions options;
    options.files = &fuzzsupport::unsyncedFiles();
    // Only jet::Error may come out of the engine: anything else would reach the user as a crash.
    try {
        jet::recover(path, out, options);
        auto db =
            jet::Database::open(out, jet::OpenOptions{.readOnly = true, .files = options.files});
        if (!db->check().sound())
            std::abort();
    } catch (const jet::Error&) {
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> after((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0))
        std::abort();
    std::filesystem::remove(out);
    return 0;
}
