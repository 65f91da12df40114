// The rollback journal's layout: encoding, reading, and the page by page proof against a file.
#include "journal.h"

#include "internal.h"

#include <algorithm>
#include <cstring>

namespace jet::journal {

namespace {

// Layout, little-endian:
//   "TVJRNL" and the version as two digits ("01" journals did not name their file)
//   state: "LIVE" while the operation may have written the file, "DONE" once there is nothing
//     to roll back, "IDLE" between operations of a writer that keeps its journal (left out of
//     the digest, so that it can be changed in place)
//   page size, pages before, pages after, held page count (u32 each)
//   file name length (u16) and the name
//   per held page: its number (u32), the digest of its new content, its old content
//   per appended page: the digest of its content
//   the SHA-256 of all the bytes before it but the state
constexpr char Magic[6] = {'T', 'V', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t Version = 2;
constexpr char Live[4] = {'L', 'I', 'V', 'E'};
constexpr char Done[4] = {'D', 'O', 'N', 'E'};
constexpr std::size_t FixedSize = 30;
constexpr std::size_t DigestSize = 32;

class Sha256 {
public:
    void add(std::span<const std::uint8_t> data) {
        length_ += data.size();
        for (std::size_t i = 0; i < data.size();) {
            const std::size_t n = std::min(64 - used_, data.size() - i);
            std::memcpy(block_ + used_, data.data() + i, n);
            used_ += n;
            i += n;
            if (used_ == 64) {
                compress();
                used_ = 0;
            }
        }
    }

    Digest finish() {
        const std::uint64_t bits = length_ * 8;
        const std::uint8_t one = 0x80;
        add({&one, 1});
        const std::uint8_t zero = 0;
        while (used_ != 56)
            add({&zero, 1});
        for (int i = 7; i >= 0; --i) {
            const auto b = static_cast<std::uint8_t>(bits >> (8 * i));
            add({&b, 1});
        }
        Digest out{};
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                out[4 * i + k] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * k));
        return out;
    }

private:
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress() {
        static constexpr std::uint32_t K[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
                   (std::uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                      h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t block_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

Digest digestOf(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.add(bytes.first(StateAt));
    h.add(bytes.subspan(StateAt + 4));
    return h.finish();
}

} // namespace

Digest sha256(std::span<const std::uint8_t> data) {
    Sha256 h;
    h.add(data);
    return h.finish();
}

std::vector<std::uint8_t> encode(std::string_view fileName, std::uint32_t pageSize,
                                 std::uint32_t pagesBefore, std::uint32_t pagesAfter,
                                 const std::vector<PageChange>& changes) {
    std::vector<std::uint8_t> out(Magic, Magic + 6);
    out.push_back(static_cast<std::uint8_t>('0' + Version / 10));
    out.push_back(static_cast<std::uint8_t>('0' + Version % 10));
    out.insert(out.end(), Live, Live + 4);
    append32(out, pageSize);
    append32(out, pagesBefore);
    append32(out, pagesAfter);
    std::uint32_t held = 0;
    for (const auto& c : changes)
        held += c.page < pagesBefore;
    append32(out, held);
    const auto nameLength =
        static_cast<std::uint16_t>(std::min<std::size_t>(fileName.size(), 0xffff));
    out.push_back(static_cast<std::uint8_t>(nameLength));
    out.push_back(static_cast<std::uint8_t>(nameLength >> 8));
    out.insert(out.end(), fileName.begin(), fileName.begin() + nameLength);
    for (const auto& c : changes) {
        if (c.page >= pagesBefore)
            continue;
        append32(out, c.page);
        const Digest d = sha256(c.after);
        out.insert(out.end(), d.begin(), d.end());
        out.insert(out.end(), c.before.begin(), c.before.end());
    }
    for (const auto& c : changes) {
        if (c.page < pagesBefore)
            continue;
        const Digest d = sha256(c.after);
        out.insert(out.end(), d.begin(), d.end());
    }
    const Digest all = digestOf(out);
    out.insert(out.end(), all.begin(), all.end());
    return out;
}

Verdict parse(std::span<const std::uint8_t> j, Parsed& out) {
    out = Parsed{};
    if (j.size() < 8 || std::memcmp(j.data(), Magic, 6) != 0 || j[6] < '0' || j[6] > '9' ||
        j[7] < '0' || j[7] > '9')
        return Verdict::Damaged;
    const std::uint32_t version = (j[6] - '0') * 10u + (j[7] - '0');
    if (version < Version)
        return Verdict::OlderKind;
    if (version > Version)
        return Verdict::NewerKind;
    if (j.size() < FixedSize)
        return Verdict::Damaged;
    if (std::memcmp(&j[StateAt], Done, 4) == 0)
        return Verdict::Finished;
    if (std::memcmp(&j[StateAt], IdleState, 4) == 0)
        return Verdict::Idle;
    if (std::memcmp(&j[StateAt], Live, 4) != 0)
        return Verdict::Damaged;
    out.pageSize = get32(j, 12);
    out.pagesBefore = get32(j, 16);
    out.pagesAfter = get32(j, 20);
    const std::uint32_t held = get32(j, 24);
    const std::size_t nameLength = j[28] | (j[29] << 8);
    if (out.pageSize == 0 || out.pageSize > 65536 || out.pagesAfter < out.pagesBefore ||
        held > out.pagesBefore)
        return Verdict::Damaged;
    // Sizes in 64 bits: the counts come from the file and must not wrap.
    const std::uint64_t expected =
        FixedSize + nameLength + std::uint64_t{held} * (4 + DigestSize + out.pageSize) +
        std::uint64_t{out.pagesAfter - out.pagesBefore} * DigestSize + DigestSize;
    if (j.size() != expected)
        return Verdict::Damaged;
    const Digest stored = [&] {
        Digest d{};
        std::memcpy(d.data(), &j[j.size() - DigestSize], DigestSize);
        return d;
    }();
    if (digestOf(j.first(j.size() - DigestSize)) != stored)
        return Verdict::Damaged;
    out.fileName.assign(reinterpret_cast<const char*>(&j[FixedSize]), nameLength);
    std::size_t at = FixedSize + nameLength;
    for (std::uint32_t i = 0; i < held; ++i) {
        HeldPage p{};
        p.page = get32(j, at);
        std::memcpy(p.after.data(), &j[at + 4], DigestSize);
        p.before = j.subspan(at + 4 + DigestSize, out.pageSize);
        if (p.page >= out.pagesBefore || (!out.held.empty() && p.page <= out.held.back().page))
            return Verdict::Damaged;
        out.held.push_back(p);
        at += 4 + DigestSize + out.pageSize;
    }
    for (std::uint32_t i = out.pagesBefore; i < out.pagesAfter; ++i) {
        Digest d{};
        std::memcpy(d.data(), &j[at], DigestSize);
        out.appended.push_back(d);
        at += DigestSize;
    }
    return Verdict::RollBack;
}

Verdict prove(const Parsed& journal, std::string_view fileName, std::uint64_t fileSize,
              const std::function<std::vector<std::uint8_t>(std::uint32_t)>& readPage) {
    if (journal.fileName != fileName)
        return Verdict::OtherFile;
    if (fileSize % journal.pageSize != 0)
        return Verdict::FileChanged;
    const std::uint64_t pages = fileSize / journal.pageSize;
    if (pages < journal.pagesBefore || pages > journal.pagesAfter)
        return Verdict::FileChanged;
    // Rolling back a file that holds everything the operation wrote would undo a save that may
    // have been reported done: its journal's invalidation need not have reached the disk.
    bool allNew = pages == journal.pagesAfter;
    for (const auto& p : journal.held) {
        const std::vector<std::uint8_t> now = readPage(p.page);
        if (sha256(now) == p.after)
            continue;
        if (!std::equal(now.begin(), now.end(), p.before.begin(), p.before.end()))
            return Verdict::FileChanged;
        allNew = false;
    }
    for (auto n = journal.pagesBefore; n < pages; ++n)
        if (sha256(readPage(n)) != journal.appended[n - journal.pagesBefore])
            return Verdict::FileChanged;
    return allNew ? Verdict::Committed : Verdict::RollBack;
}

std::string reason(Verdict verdict, const Parsed& journal) {
    switch (verdict) {
    case Verdict::OlderKind:
        return "it was written by an earlier version of this program, whose journals do not tell "
               "which file they belong to";
    case Verdict::NewerKind:
        return "it was written by a later version of this program, which this one cannot read";
    case Verdict::OtherFile:
        return "it was written for another file, " + quoted(journal.fileName);
    case Verdict::FileChanged:
        return "the file is no longer the one it was written for: it was replaced or changed "
               "since";
    case Verdict::Damaged:
    default:
        return "it is cut short or damaged";
    }
}

} // namespace jet::journal
