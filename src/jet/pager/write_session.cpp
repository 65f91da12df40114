// One atomic write operation: pages as the operation has left them, and the pages it takes or
// frees.
#include "row_order.h"
#include "writer.h"

#include <algorithm>

namespace jet {

WriteSession::WriteSession(DatabaseImpl& d) : db(d), fmt(d.fmt) {
    // Asked afresh for every write: a Jet user may have come since the file was opened.
    if (!db.pager.readOnly())
        db.lockFile.refuseWhileJetUser();
    db.pager.begin();
    db.writing = this;
}

WriteSession::~WriteSession() {
    finish();
    if (!done_)
        db.pager.rollback();
}

void WriteSession::finish() {
    if (db.writing == this)
        db.writing = nullptr;
    read_.clear();
    spare_.clear();
}

std::vector<std::uint8_t> WriteSession::page(std::uint32_t n) {
    if (written_.count(n)) {
        auto p = db.pager.readPage(n);
        db.applyPageKey(n, p);
        return p;
    }
    if (auto it = read_.find(n); it != read_.end())
        return it->second;
    auto p = db.pager.readPage(n);
    db.applyPageKey(n, p);
    if (read_.size() >= MostRead) {
        // Their buffers are taken again: a scan of a whole table passes through here page by page.
        for (auto& [k, kept] : read_)
            spare_.push_back(std::move(kept));
        read_.clear();
    }
    std::vector<std::uint8_t> kept;
    if (!spare_.empty()) {
        kept = std::move(spare_.back());
        spare_.pop_back();
    }
    kept.assign(p.begin(), p.end());
    read_.emplace(n, std::move(kept));
    return p;
}

void WriteSession::put(std::uint32_t n, std::vector<std::uint8_t> data) {
    // A page left as the file holds it is not written: nothing to journal, nothing to write.
    if (auto it = read_.find(n); it != read_.end()) {
        if (it->second == data)
            return;
        spare_.push_back(std::move(it->second));
        read_.erase(it);
    }
    written_.insert(n);
    db.applyPageKey(n, data);
    if (n == db.pager.pageCount())
        db.pager.appendPage(data);
    else
        db.pager.writePage(n, data);
}

std::uint32_t WriteSession::allocatePage() {
    auto pg1 = page(GlobalMap.page);
    if (pg1[0] == page::Data && datapage::rowCount(fmt, pg1) > 0) {
        auto free = usage::members(*this, GlobalMap, 1, true);
        if (!free.empty()) {
            requireFreePage(*this, free[0]);
            usage::set(*this, GlobalMap, free[0], false, true);
            put(free[0], std::vector<std::uint8_t>(fmt.pageSize, 0));
            return free[0];
        }
    }
    std::uint32_t n = db.pager.pageCount();
    const bool mapped = pg1[0] == page::Data && datapage::rowCount(fmt, pg1) > 0;
    if (mapped)
        requireEndOfFile(*this, n);
    db.pager.appendPage(std::vector<std::uint8_t>(fmt.pageSize, 0));
    written_.insert(n);
    if (mapped)
        usage::set(*this, GlobalMap, n, false, true);
    return n;
}

void WriteSession::releasePage(std::uint32_t n) {
    usage::set(*this, GlobalMap, n, true, true);
}

void WriteSession::commit() {
    // Before and after: an order read while the pages go out is not kept, even where the
    // file's time stamps do not move.
    noteOwnCommit(db);
    struct Noted {
        const DatabaseImpl& db;
        ~Noted() { noteOwnCommit(db); }
    } noted{db};
    const bool held = soundTablesHold(db);
    db.pager.commit();
    done_ = true;
    finish();
    soundTablesCommitted(db, held);
}

bool WriteSession::tableDefinitionPage(std::uint32_t n) {
    if (!definitionPages_) {
        std::vector<std::uint32_t> pages;
        PageCache cache(db);
        for (const CatalogEntry& e : db.readCatalogEntries()) {
            if (e.type != catalog::TypeTable)
                continue;
            pages.push_back(e.tdefPage());
            try {
                const TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
                pages.insert(pages.end(), def.pages.begin(), def.pages.end());
            } catch (const Error& problem) {
                // Its first page is listed all the same; the damage is for its own writes.
                if (problem.number() != err::Damaged)
                    throw;
            }
        }
        std::sort(pages.begin(), pages.end());
        definitionPages_ = std::move(pages);
    }
    return std::binary_search(definitionPages_->begin(), definitionPages_->end(), n);
}

} // namespace jet
