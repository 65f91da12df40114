// Opening a file: its header, page decoding, the catalogue, and Database's reading members.
#include "internal.h"
#include "writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace jet {

namespace {

constexpr std::uint8_t headerMagic[4] = {0x00, 0x01, 0x00, 0x00};
constexpr char jetSignature[] = "Standard Jet DB";
constexpr char aceSignature[] = "Standard ACE DB";
constexpr std::uint8_t headerKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr std::size_t versionOffset = 0x14;
// The bytes before this offset are stored plain, so signature and version can be read before the
// format is known. The code page and the page key lie after it and make sense only once the block
// is unmasked.
constexpr std::size_t maskedStart = 0x18;
constexpr std::size_t codePageOffset = 0x3C;
constexpr std::size_t dbKeyOffset = 0x3E;

} // namespace

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.append(1, '\'').append(s).append(1, '\'');
    return out;
}

// Compares byte by byte, so letters that UTF-8 stores in several bytes are not folded as letters.
// The sizes are compared first so that the second text is not read past its end, and the casts
// keep negative values away from tolower, which does not allow them.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The page is handed out as a shared pointer, so it stays valid for the caller even after the
// cache has dropped it.
std::shared_ptr<const std::vector<std::uint8_t>> PageCache::get(std::uint32_t n) {
    if (auto it = pages_.find(n); it != pages_.end())
        return it->second;
    // A full cache is emptied as a whole; no record is kept of which page was used last.
    if (pages_.size() >= limit_)
        drop();
    std::shared_ptr<std::vector<std::uint8_t>> p;
    // Within the page count this operation saw, the page is read without asking the file's
    // size again; within a write the pager holds pages of its own that a plain read would miss.
    if (!db_.pager.inOperation() && db_.pager.pageSize() != 0 && n < pageCount()) {
        p = blankPage();
        db_.pager.readInto(std::uint64_t{n} * p->size(), *p);
        db_.applyPageKey(n, *p);
    } else {
        // This way serves pages inside a write and pages beyond the known end, where readPage is
        // left to answer or to fail. An entry is stored only after the read, so a failed read
        // leaves none behind.
        p = std::make_shared<std::vector<std::uint8_t>>(db_.readPage(n));
    }
    pages_.emplace(n, p);
    return p;
}

// The buffer has the right size but is not cleared: a reused one still holds the bytes of an
// earlier page. The caller has to fill all of it.
std::shared_ptr<std::vector<std::uint8_t>> PageCache::blankPage() {
    std::shared_ptr<std::vector<std::uint8_t>> p;
    if (spare_.empty()) {
        p = std::make_shared<std::vector<std::uint8_t>>();
    } else {
        p = std::move(spare_.back());
        spare_.pop_back();
    }
    p->resize(db_.pager.pageSize());
    return p;
}

void PageCache::drop() {
    // A page no caller holds any more takes the next page read: a long scan then reuses the
    // same few buffers instead of asking the allocator for a page's worth at every page.
    for (auto& [n, p] : pages_)
        if (p.use_count() == 1 && spare_.size() < limit_)
            spare_.push_back(std::move(p));
    pages_.clear();
}

void PageCache::readAhead(std::span<const std::uint32_t> pages) {
    // Within a write the pager holds pages of its own that a plain read would miss.
    if (pages.empty() || pages_.count(pages[0]) || db_.pager.inOperation())
        return;
    const std::uint32_t first = pages[0];
    std::size_t count = 1;
    // Only a run of neighbouring pages can be fetched in one read. From 10, 11, 12, 20 the count
    // is 3, and it stops at half the cache's limit.
    while (count < pages.size() && count < limit_ / 2 && pages[count] == first + count)
        ++count;
    if (first >= pageCount())
        return; // left for get, which names the page beyond the end
    // Cuts the run at the end of the file: four pages from 98 in a file of 100 become two. A
    // single page gains nothing here and is left to get.
    count = std::min<std::size_t>(count, pageCount() - first);
    if (count < 2)
        return;
    const std::size_t size = db_.pager.pageSize();
    if (size == 0)
        return;
    // Makes room before the buffers are asked for, so that blankPage can take the ones just given
    // up.
    if (pages_.size() + count > limit_)
        drop();
    // Straight into the pages' own buffers, in one read.
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> run(count);
    std::vector<std::span<std::uint8_t>> parts(count);
    for (std::size_t i = 0; i < count; ++i) {
        run[i] = blankPage();
        parts[i] = *run[i];
    }
    db_.pager.readInto(std::uint64_t{first} * size, parts);
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint32_t>(first + i);
        db_.applyPageKey(n, *run[i]);
        // emplace does not replace an entry, so a later page of the run that was already cached
        // keeps its old buffer and the new copy is let go.
        pages_.emplace(n, std::move(run[i]));
    }
}

// Zero stands for not asked yet. The count is then kept as long as the cache lives, so growth of
// the file goes unnoticed here, and get sends later pages through readPage.
std::uint32_t PageCache::pageCount() {
    if (pageCount_ == 0)
        pageCount_ = db_.pager.pageCount();
    return pageCount_;
}

namespace {

// The order of the tests decides: an unpublished file gets no lock file whatever else is set, and
// readOnly wins over exclusive.
LockFile::Use lockFileUse(const OpenOptions& o) {
    if (o.unpublished)
        return LockFile::Use::None;
    if (o.readOnly)
        return LockFile::Use::Read;
    return o.exclusive ? LockFile::Use::WriteExclusive : LockFile::Use::Write;
}

} // namespace

DatabaseImpl::DatabaseImpl(const std::string& p, OpenOptions o)
    : path(p), options(o), lockFile(p, o.files ? *o.files : FileAccess::standard(), lockFileUse(o)),
      pager(p, o) {
    try {
        readHeader();
    } catch (const Error& e) {
        // A journal set aside at open is told even where the file then fails to open.
        std::string message = e.what();
        for (const Notice& n : pager.takeNotices())
            message += " " + n.message;
        // The error keeps its number, so callers can still tell the cases apart; only the text
        // grows.
        throw Error(e.number(), message);
    }
}

void DatabaseImpl::readHeader() {
    std::vector<std::uint8_t> start;
    try {
        // The page size depends on the version, so at first just the 24 plain bytes before the
        // masked block are read.
        start = pager.readBytes(0, maskedStart);
    } catch (const Error&) {
        throw Error(err::UnrecognizedFormat,
                    "File " + quoted(path) + " is not an Access database: it is too short.");
    }
    if (!std::equal(std::begin(headerMagic), std::end(headerMagic), start.begin()))
        throw Error(err::UnrecognizedFormat,
                    "File " + quoted(path) + " is not an Access database (unrecognised format).");
    auto signature = std::string(reinterpret_cast<const char*>(start.data() + 4), 15);
    std::uint32_t version = static_cast<std::uint32_t>(start[versionOffset]) |
                            (static_cast<std::uint32_t>(start[versionOffset + 1]) << 8) |
                            (static_cast<std::uint32_t>(start[versionOffset + 2]) << 16) |
                            (static_cast<std::uint32_t>(start[versionOffset + 3]) << 24);
    // The Jet signature with version 2 or higher is answered as ACE too, so that the user hears of
    // a newer format and not of an unknown file.
    if (signature == aceSignature || (signature == jetSignature && version >= 2))
        throw Error(err::UnrecognizedFormat,
                    "File " + quoted(path) +
                        " is in the ACE format (.accdb, Access 2007 or later), which is not "
                        "supported; only Jet 3 and Jet 4 files (.mdb) can be opened.");
    if (signature != jetSignature || version > 1)
        throw Error(err::UnrecognizedFormat,
                    "File " + quoted(path) + " is not an Access database (unrecognised format).");
    fmt = version == 0 ? jet3Format() : jet4Format();
    // Must be set before anything is read by page number. Only now can the whole header page be
    // read and its masked block opened.
    pager.setPageSize(fmt.pageSize);
    try {
        header = pager.readBytes(0, fmt.pageSize);
    } catch (const Error&) {
        throw Error(err::Damaged,
                    "File " + quoted(path) + " is damaged: its header page is truncated.");
    }
    rc4(headerKey, std::span(header).subspan(maskedStart, fmt.headerMaskedLength));
    ByteReader r(header, nullptr);
    codePage = r.u16(codePageOffset);
    dbKey = r.u32(dbKeyOffset);
    // Page 0 is the header and the definition of MSysObjects is on page 2, so a file of fewer than
    // three pages cannot hold a catalogue.
    if (pager.pageCount() < 3)
        throw Error(err::Damaged, "File " + quoted(path) + " is damaged: it has no catalogue.");
}

std::string DatabaseImpl::where() const {
    return "file " + quoted(path);
}

std::string DatabaseImpl::where(std::string_view table) const {
    return "table " + quoted(table) + " of file " + quoted(path);
}

void DatabaseImpl::applyPageKey(std::uint32_t n, std::span<std::uint8_t> data) const {
    if (dbKey == 0 || n == 0)
        return;
    // Each page has its own RC4 key, made from the file's key and the page number, lowest byte
    // first. Key 0x12345678 and page 2 give 0x1234567A, so the bytes are 7A 56 34 12. The header
    // page has its own fixed key and is passed over above.
    std::uint32_t k = dbKey ^ n;
    std::uint8_t key[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                           static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
    rc4(key, data);
}

std::vector<std::uint8_t> DatabaseImpl::readPage(std::uint32_t n) const {
    // While a session is writing, its version of the page is the current one, and it is returned
    // without applying a key here.
    if (writing)
        return writing->page(n);
    auto p = pager.readPage(n);
    applyPageKey(n, p);
    return p;
}

std::vector<CatalogEntry> DatabaseImpl::catalogEntries() const {
    // Under the shared lock no other process's commit lands between two of these page reads.
    return pager.reading([&] { return readCatalogEntries(); });
}

std::vector<CatalogEntry> DatabaseImpl::readCatalogEntries() const {
    PageCache cache(*this);
    const std::string table = "MSysObjects";
    TableDef def = readTableDef(cache, catalog::ObjectsPage, table);
    auto find = [&](std::string_view name) {
        for (std::size_t i = 0; i < def.columns.size(); ++i)
            if (def.columns[i].column.name == name)
                return static_cast<int>(i);
        throw Error(err::Damaged,
                    "Damaged catalogue in " + where() + ": it has no column " + quoted(name) + ".");
    };
    // This order fixes the meaning of v[0] to v[4] in the scan below; the two must be changed
    // together.
    std::vector<int> which = {find("Id"), find("ParentId"), find("Name"), find("Type"),
                              find("Flags")};
    std::vector<CatalogEntry> out;
    // A value that is not a whole number, such as a null, counts as 0 and does not stop the
    // reading of the catalogue.
    auto asInt = [](const Value& v) -> std::int64_t {
        if (auto p = std::get_if<std::int64_t>(&v))
            return *p;
        return 0;
    };
    scanRows(cache, def, table, [&](Bookmark, std::span<const std::uint8_t> row) {
        auto v = decodeFields(cache, def, row, which, table);
        CatalogEntry e;
        e.id = static_cast<std::int32_t>(asInt(v[0]));
        e.parentId = static_cast<std::int32_t>(asInt(v[1]));
        if (auto s = std::get_if<std::string>(&v[2]))
            e.name = *s;
        e.type = static_cast<std::int32_t>(asInt(v[3]));
        e.flags = static_cast<std::uint32_t>(asInt(v[4]));
        out.push_back(std::move(e));
        return true;
    });
    return out;
}

// Reads the whole catalogue at each call, so rows added since the last look are seen. The name
// must match exactly, case included, and other kinds of object are passed over even if their name
// fits.
std::optional<CatalogEntry> DatabaseImpl::findObject(std::string_view name) const {
    auto entries = catalogEntries();
    for (const auto& e : entries)
        if (e.name == name && (e.isUserTable() || e.isQuery()))
            return e;
    return std::nullopt;
}

Database::Database(std::shared_ptr<DatabaseImpl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path, OpenOptions options) {
    auto impl = std::make_shared<DatabaseImpl>(path, options);
    // A write into a file whose catalogue cannot be read whole would spread the damage.
    if (!impl->pager.readOnly()) {
        // The check is made only for files open for writing, so a damaged file can still be read
        // through a read-only open.
        CheckReport report = impl->check(false);
        if (!report.sound()) {
            std::vector<std::string> found = report.fileProblems;
            for (const auto& t : report.tables)
                for (const auto& p : t.problems)
                    found.push_back("table " + quoted(t.name) + ": " + p);
            std::string message = "File " + quoted(path) +
                                  " is damaged and is not opened for writing (it can still be "
                                  "opened read-only): " +
                                  found.front();
            // The first problem is told in full and the rest as a number: two found gives "1 more
            // problem", three gives "2 more problems".
            if (found.size() > 1)
                message += " (and " + std::to_string(found.size() - 1) +
                           (found.size() == 2 ? " more problem)" : " more problems)");
            // A journal set aside on the way is told in the same message.
            for (const Notice& n : impl->pager.takeNotices())
                message += " " + n.message;
            throw Error(err::Damaged, message);
        }
    }
    return std::unique_ptr<Database>(new Database(std::move(impl)));
}

const std::string& Database::path() const {
    return impl_->path;
}
std::vector<Notice> Database::takeNotices() {
    return impl_->pager.takeNotices();
}
Format Database::format() const {
    return impl_->fmt.format;
}

std::vector<std::string> Database::tableNames() const {
    std::vector<std::string> out;
    for (const auto& e : impl_->catalogEntries())
        if (e.isUserTable())
            out.push_back(e.name);
    return out;
}

std::vector<std::string> Database::queryNames() const {
    std::vector<std::string> out;
    for (const auto& e : impl_->catalogEntries())
        if (e.isQuery())
            out.push_back(e.name);
    return out;
}

std::string Database::temporaryName(const std::string& path, std::string_view tag) {
    return Pager::temporaryName(path, tag);
}

void Database::publish(const std::string& from, const std::string& to) {
    Pager::publish(from, to);
}

} // namespace jet
