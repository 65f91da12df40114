// Page-level access to one file: bounded reads, and writes grouped into atomic operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database.h"

namespace jet {

class Pager {
public:
    // Opens the file as it is; 3024 where it is missing, 3045 where an exclusive holder has it.
    Pager(const std::string& path, OpenOptions options);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    const std::string& path() const { return path_; }
    bool readOnly() const { return options_.readOnly; }

    // The header tells the page size; until it is set, only readBytes works.
    void setPageSize(std::uint32_t size) { pageSize_ = size; }
    std::uint32_t pageSize() const { return pageSize_; }
    std::uint32_t pageCount() const;

    // Raw bytes at an offset; throws 3049 (damaged) where the file is shorter.
    std::vector<std::uint8_t> readBytes(std::uint64_t offset, std::size_t length) const;
    // Page n as stored (still encoded where the file is encoded); 3049 beyond the end.
    std::vector<std::uint8_t> readPage(std::uint32_t n) const;

    // One atomic write operation: begin, any number of writes and appends, then commit.
    // Until commit, the old content of every page written sits in a synced rollback journal.
    void begin();
    void writePage(std::uint32_t n, std::span<const std::uint8_t> data);
    std::uint32_t appendPage(std::span<const std::uint8_t> data);
    void commit();
    void rollback();
    bool inOperation() const { return inOperation_; }

private:
    std::string path_;
    OpenOptions options_;
    int fd_ = -1;
    std::uint32_t pageSize_ = 0;
    bool inOperation_ = false;
};

} // namespace jet
