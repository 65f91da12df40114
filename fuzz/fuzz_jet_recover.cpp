// Fuzz target: a journal made from the fuzzer's bytes beside a valid file, opened for writing;
// the journal is rolled back only where it is the file's, and is otherwise set aside whole.
#include "jet/database.h"
#include "journal.h"
#include "pager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const fs::path& folder() {
    static const fs::path dir =
        fs::temp_directory_path() / ("torvale-fuzz-recover-" + std::to_string(getpid()));
    return dir;
}

Bytes load(const fs::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    Bytes b(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

void save(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out)
        std::abort();
}

void clear() {
    for (const auto& e : fs::directory_iterator(folder()))
        fs::remove(e.path());
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

// A real journal and the states of its file: before the operation, torn by a crash after its
// first page write, and fully written; and another file of the same name.
struct Made {
    Bytes journal, before, torn, after, other;
};

// Syncs only cost time here; what a crash leaves is what the process wrote.
jet::HookedFileAccess& quietFiles() {
    static jet::HookedFileAccess f = [] {
        jet::HookedFileAccess a;
        a.syncs = false;
        return a;
    }();
    return f;
}

const Made& made() {
    static const Made m = [] {
        fs::create_directories(folder());
        clear();
        const std::string path = (folder() / "f.mdb").string();
        auto fill = [](const std::string& p, int rows) {
            auto db = jet::Database::create(p, jet::Format::Jet4, &quietFiles());
            db->createTable("T", {{"serial", jet::ColumnType::Long, 0},
                                  {"label", jet::ColumnType::Text, 255},
                                  {"note", jet::ColumnType::Memo, 0}});
            auto t = db->openTable("T");
            for (int i = 0; i < rows; ++i)
                t.insert({{"serial", jet::Value(std::int64_t{i})},
                          {"label", std::string(100 + i, 'a')},
                          {"note", std::string(300, 'n')}});
        };
        fill(path, 10);
        Made r;
        r.before = load(path);
        std::map<int, Bytes> states;
        {
            auto db = jet::Database::open(
                path, {.exclusive = false, .readOnly = false, .files = &quietFiles()});
            // Counted from the insert, so that the lock file's own writes at open and close
            // take no step number.
            quietFiles().steps = 0;
            quietFiles().beforeStep = [&](int step) {
                if (step == 6) // the first page write: the journal is made, synced and named
                    r.journal = load(jet::Pager::journalPath(path));
                if (step >= 6)
                    states[step] = load(path);
            };
            db->openTable("T").insert({{"serial", jet::Value(std::int64_t{99})},
                                       {"label", std::string(250, 'z')},
                                       {"note", std::string(5000, 'q')}});
        }
        quietFiles().beforeStep = {};
        check(!r.journal.empty() && states.size() > 3);
        r.torn = states.at(7);
        r.after = states.rbegin()->second; // before the journal's removal: all pages written
        clear();
        fill(path, 14);
        r.other = load(path);
        clear();
        return r;
    }();
    return m;
}

std::uint32_t le32(const Bytes& j, std::size_t at) {
    return j[at] | (j[at + 1] << 8) | (j[at + 2] << 16) | (std::uint32_t{j[at + 3]} << 24);
}

// The digests as the journal keeps them, made again over edited bytes. In parts (from "04"):
// the head's over the head but its state, then each part's over the digest before it and the
// part, so far as the parts can be walked; else one over everything but the state and itself.
void reseal(Bytes& j) {
    if (j.size() < 44)
        return;
    if (j[6] != '0' || j[7] != '4') {
        Bytes covered(j.begin(), j.begin() + 8);
        covered.insert(covered.end(), j.begin() + 12, j.end() - 32);
        auto d = jet::journal::sha256(covered);
        std::memcpy(j.data() + j.size() - 32, d.data(), 32);
        return;
    }
    std::size_t at = 30 + (j[28] | (j[29] << 8));
    if (j.size() < at + 32)
        return;
    Bytes head(j.begin(), j.begin() + 8);
    head.insert(head.end(), j.begin() + 12, j.begin() + static_cast<long>(at));
    auto chain = jet::journal::sha256(head);
    std::memcpy(j.data() + at, chain.data(), 32);
    at += 32;
    const std::uint32_t pageSize = le32(j, 12);
    if (pageSize == 0 || pageSize > 65536)
        return;
    const std::size_t proof = (pageSize + 511) / 512 * 16;
    while (j.size() - at >= 17 + 32) {
        std::size_t end = at + 17;
        const std::uint32_t count = le32(j, at + 13);
        for (std::uint32_t i = 0; i < count && end <= j.size(); ++i)
            end = j.size() - end < 5 ? j.size() + 1 : end + 5 + proof + (j[end + 4] ? pageSize : 0);
        if (end > j.size() || j.size() - end < 32)
            return;
        Bytes part(chain.begin(), chain.end());
        part.insert(part.end(), j.begin() + static_cast<long>(at),
                    j.begin() + static_cast<long>(end));
        chain = jet::journal::sha256(part);
        std::memcpy(j.data() + end, chain.data(), 32);
        at = end + 32;
    }
}

// Whether the journal is one of ours in the given state, whatever its layout's version.
bool inState(const Bytes& j, const char* state) {
    return j.size() >= 30 && std::memcmp(j.data(), "TVJRNL0", 7) == 0 &&
           std::memcmp(j.data() + 8, state, 4) == 0;
}

} // namespace

// What the open must have left: the journal kept untouched, set aside whole, or removed with
// the file rolled back, kept or untouched as the journal's kind calls for.
void checkOutcome(const Made& m, const Bytes& file, const Bytes& journal, std::size_t notices,
                  bool genuine, bool resealed, bool stateChanged, std::uint8_t mode) {
    const fs::path path = folder() / "f.mdb";
    const fs::path jpath = jet::Pager::journalPath(path.string());
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder()))
        if (e.path().filename().string().rfind("f.mdb-journal.not-applied-", 0) == 0)
            aside.push_back(e.path());
    const Bytes now = load(path);
    if (fs::exists(jpath)) {
        // Left in place only where it is marked finished: untouched, and so is the file.
        check(aside.empty() && load(jpath) == journal && now == file && notices == 0);
        check(inState(journal, "DONE"));
    } else if (!aside.empty()) {
        // Set aside: whole, once, and the file as it was put there.
        check(aside.size() == 1 && load(aside[0]) == journal && now == file && notices == 1);
        check(!(genuine && !stateChanged && (mode & 3) != 3));
    } else {
        // Removed, and nothing said: a real journal rolled back into its own file, to the state
        // before, unless the file holds all it wrote (a finished operation, kept as it is); one
        // marked idle, with the file untouched; a forged one that passed every check only where
        // it was sealed again.
        const bool idle = inState(journal, "IDLE");
        check(notices == 0 && (genuine || resealed || idle));
        if (idle)
            check(now == file);
        if (genuine && !stateChanged)
            check((mode & 3) != 3 && now == (&file == &m.after ? m.after : m.before));
        if (genuine && stateChanged)
            check(idle);
    }
}

// Input: a first byte that picks the file (bits 0-1: before, torn, after, another), takes the
// rest as the journal itself (bit 2) or as edits of the real one (offset u16, xor u8 each),
// seals the edited journal again (bit 3) so that its fields reach the proof, and opens read-only
// (bit 4).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Made& m = made();
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const Bytes* files[] = {&m.before, &m.torn, &m.after, &m.other};
    const Bytes& file = *files[mode & 3];
    const bool raw = mode & 4, resealed = !raw && (mode & 8), readOnly = mode & 16;
    Bytes journal;
    if (raw) {
        journal.assign(data + 1, data + size);
    } else {
        journal = m.journal;
        for (std::size_t i = 1; i + 3 <= size; i += 3)
            journal[(data[i] | (data[i + 1] << 8)) % journal.size()] ^= data[i + 2];
        if (resealed)
            reseal(journal);
    }
    // The state lies outside the digest, and what follows the digest is ignored: a real journal
    // whose state alone was changed, or one with bytes after it.
    auto sameFrom = [&](std::size_t from, std::size_t to) {
        return journal.size() >= to &&
               std::equal(journal.begin() + from, journal.begin() + to, m.journal.begin() + from);
    };
    const bool genuine = !resealed && sameFrom(0, 8) && sameFrom(12, m.journal.size());
    const bool stateChanged = genuine && !sameFrom(8, 12);

    clear();
    const fs::path path = folder() / "f.mdb";
    const fs::path jpath = jet::Pager::journalPath(path.string());
    save(path, file);
    save(jpath, journal);

    // Only jet::Error may come out of the engine: anything else would reach the user as a crash.
    std::size_t notices = 0;
    try {
        auto db =
            jet::Database::open(path.string(), jet::OpenOptions{false, readOnly, &quietFiles()});
        notices = db->takeNotices().size();
        for (const auto& name : db->tableNames()) {
            try {
                db->openTable(name).scan(
                    [](const jet::Bookmark&, const std::vector<jet::Value>&) { return true; });
            } catch (const jet::Error&) {
            }
        }
    } catch (const jet::Error& e) {
        // A file refused for writing tells the journal set aside in the same message.
        notices = std::string(e.what()).find("was not applied") != std::string::npos;
    }

    checkOutcome(m, file, journal, notices, genuine, resealed, stateChanged, mode);
    return 0;
}
