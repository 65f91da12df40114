// The one place where this process keeps what it remembers of each file between its opens.
#include "file_memory.h"

#include <sys/stat.h>

namespace jet {

// Hands out the process's single table of file memories; the functions here do not take its lock,
// so a caller holds it across making room and adding the order.
FileMemories& fileMemories() {
    static FileMemories m;
    return m;
}

void FileMemories::makeRoomForOrder() {
    std::size_t count = 0;
    for (const auto& [id, file] : files)
        count += file.orders.size();
    // With 8 orders kept, one is dropped and 7 remain, so the caller's insert brings the total
    // back to 8.
    if (count < MostOrders)
        return;
    FileMemory* oldestFile = nullptr;
    std::map<std::string, FileMemory::Kept>::iterator oldest;
    for (auto& [id, file] : files)
        for (auto it = file.orders.begin(); it != file.orders.end(); ++it)
            if (!oldestFile || it->second.used < oldest->second.used) {
                oldestFile = &file;
                oldest = it;
            }
    if (oldestFile)
        oldestFile->orders.erase(oldest);
}

std::optional<FileIdentity> fileIdentity(const DatabaseImpl& db) {
    struct stat st {};
    if (::fstat(db.pager.fileDescriptor(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

} // namespace jet
