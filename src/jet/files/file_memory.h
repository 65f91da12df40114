// What this process remembers of each file between its opens, by the file's identity (device and
// inode) rather than the path it was opened by: one object per file for every such cache.
#pragma once

#include "row_order.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace jet {

struct FileMemory {
    struct Kept {
        KeptOrder::Stamp stamp;
        ReadableRows rows;
        std::uint64_t used = 0;
    };
    // The orders kept for its sources, by the path opened (damage messages name it), table
    // definition and order.
    std::map<std::string, Kept> orders;
    // How often this process has begun and ended a write to it, which a reader compares with
    // what it saw.
    std::uint64_t ownCommits = 0;
    // The page where a small long value was put last, so that small values share pages across
    // operations; only a hint, checked against the page before each use.
    std::uint32_t longValueHint = 0;
};

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>; // device, inode

// Every file's memory, under one lock.
struct FileMemories {
    std::mutex lock;
    std::map<FileIdentity, FileMemory> files;
    std::uint64_t uses = 0;  // counts the kept orders' uses, to find the least used
    std::uint64_t found = 0; // opens that found their order kept
    static constexpr std::size_t MostOrders = 8; // a few sources of a few files

    FileMemory& of(const FileIdentity& id) { return files[id]; }
    // Makes room for one more kept order, dropping the least used of all files.
    void makeRoomForOrder();
};

FileMemories& fileMemories();

// The identity of an open database's file; none where the system cannot tell it.
std::optional<FileIdentity> fileIdentity(const DatabaseImpl& db);

} // namespace jet
