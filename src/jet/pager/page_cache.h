// The pages one public operation reads, decoded once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace jet {

class DatabaseImpl;

// Decoded pages read within one public operation; dropped at its end so that another
// process's writes are seen by the next operation.
class PageCache {
public:
    explicit PageCache(const DatabaseImpl& db, std::size_t limit = 64) : db_(db), limit_(limit) {}
    // Shared, so that a page stays readable while the cache drops pages to keep within its limit.
    std::shared_ptr<const std::vector<std::uint8_t>> get(std::uint32_t n);
    std::uint32_t pageCount(); // the file's page count, asked once per operation
    // Reads the run of consecutive pages at the start of `pages` (the order a scan visits them)
    // in one read, where the first is not held yet; get then finds them.
    void readAhead(std::span<const std::uint32_t> pages);

private:
    std::shared_ptr<std::vector<std::uint8_t>> blankPage(); // a page-sized buffer, reused if any
    void drop();                                            // empties the cache, keeping buffers

    const DatabaseImpl& db_;
    std::size_t limit_;
    std::unordered_map<std::uint32_t, std::shared_ptr<std::vector<std::uint8_t>>> pages_;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> spare_;
    std::uint32_t pageCount_ = 0;
};

} // namespace jet
