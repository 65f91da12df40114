// New files, tables and stored queries: the header, the system catalogue and table definitions.
#include "column_kinds.h"
#include "new_tabledef.h"
#include "writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace jet {

namespace {

constexpr std::uint16_t CodePage1252 = 1252;
// One kind byte, four bytes of first page and 64 bytes of bits make 69. Bit n sits in byte 5 + n /
// 8, so with first page 0 a single row can speak for pages 0 to 511.
constexpr std::size_t MapRowSize = 69; // kind, first page, 64 bytes of bits

constexpr std::int32_t TablesContainer = 0x0F000001;
constexpr std::int32_t DatabasesContainer = 0x0F000002;
constexpr std::int32_t RelationshipsContainer = 0x0F000003;
constexpr std::int32_t RootContainer = 0x0F000000;
constexpr std::int32_t DatabaseObject = 0x10000000;
constexpr std::uint32_t SystemObject = 0x80000000u;
// The lowest id createQuery can give. It lies above the container ids, so a file without queries
// starts here and the containers do not count in the search for the highest id in use.
constexpr std::int32_t FirstQueryId = 0x0F000100;

// Dates are days since 30 December 1899, with the time of day as the fraction. 25569 is the day
// number of 1 January 1970, so 43200 seconds after that midnight gives 25569.5.
double nowAsJetDays() {
    return static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
}

// Jet refuses these in object and column names; they would also break the query text.
void checkName(std::string_view name, const std::string& what) {
    // The length is counted in bytes of the string, so a letter that UTF-8 stores in two bytes
    // counts twice towards the 64.
    bool bad = name.empty() || name.size() > 64 || name.front() == ' ';
    // Read as unsigned, since a byte above 0x7F in a signed char would be negative and fall under
    // the test for control characters.
    for (unsigned char c : name)
        bad |= c < 0x20 || c == '.' || c == '!' || c == '`' || c == '[' || c == ']';
    if (bad)
        throw Error(err::InvalidName,
                    "'" + std::string(name) + "' is not a valid " + what + " name.");
}

// All zero bytes mean kind 0, first page 0 and no page marked, so a caller need only set bits to
// turn this into a map of real pages.
std::vector<std::uint8_t> emptyMap() {
    std::vector<std::uint8_t> m(MapRowSize, 0);
    return m;
}

// The order matters: newFileImage names the index columns by position, 0 for Id and 1 and 2 for
// ParentId and Name. A column put in before these would make the indexes cover the wrong fields.
const std::vector<NewColumn>& objectsColumns() {
    static const std::vector<NewColumn> c = {
        {"Id", ColumnType::Long},
        {"ParentId", ColumnType::Long},
        {"Name", ColumnType::Text, 255},
        {"Type", ColumnType::Integer},
        {"DateCreate", ColumnType::DateTime},
        {"DateUpdate", ColumnType::DateTime},
        {"Owner", ColumnType::Binary},
        {"Flags", ColumnType::Long},
        {"Database", ColumnType::Memo},
        {"Connect", ColumnType::Memo},
        {"ForeignName", ColumnType::Text, 255},
        {"RmtInfoShort", ColumnType::Binary},
        {"RmtInfoLong", ColumnType::OLE},
        {"Lv", ColumnType::OLE},
        {"LvProp", ColumnType::OLE},
        {"LvModule", ColumnType::OLE},
        {"LvExtra", ColumnType::OLE},
    };
    return c;
}

struct SystemTableLayout {
    const char* name;
    std::vector<NewColumn> columns;
};

// The position in this list fixes the page: entry i has its definition on page 2 + i, and that
// number is also its Id in the catalogue. MSysObjects has to stay first, because newFileImage
// gives the catalogue's indexes to entry 0 and later reads look for it at catalog::ObjectsPage.
const std::vector<SystemTableLayout>& systemTables() {
    static const std::vector<SystemTableLayout> t = {
        {"MSysObjects", objectsColumns()},
        {"MSysACEs",
         {{"ObjectId", ColumnType::Long},
          {"SID", ColumnType::Binary},
          {"ACM", ColumnType::Long},
          {"FInheritable", ColumnType::Boolean}}},
        {"MSysQueries",
         {{"ObjectId", ColumnType::Long},
          {"Attribute", ColumnType::Byte},
          {"Order", ColumnType::Binary},
          {"Name1", ColumnType::Text, 255},
          {"Name2", ColumnType::Text, 255},
          {"Expression", ColumnType::Memo},
          {"Flag", ColumnType::Integer},
          {"LvExtra", ColumnType::OLE}}},
        {"MSysRelationships",
         {{"szRelationship", ColumnType::Text, 255},
          {"grbit", ColumnType::Long},
          {"ccolumn", ColumnType::Long},
          {"icolumn", ColumnType::Long},
          {"szObject", ColumnType::Text, 255},
          {"szColumn", ColumnType::Text, 255},
          {"szReferencedObject", ColumnType::Text, 255},
          {"szReferencedColumn", ColumnType::Text, 255}}},
    };
    return t;
}

// The owner of every object: the built-in administrator's short security id.
const Bytes& ownerSid() {
    static const Bytes sid = {0xA6, 0x33};
    return sid;
}

// The header page: signature and version, then the masked block with the code page, sort
// order, creation date and the password field (empty, under its date-derived mask).
std::vector<std::uint8_t> headerPage(const FormatInfo& fmt, double created) {
    std::vector<std::uint8_t> pg(fmt.pageSize, 0);
    const std::uint8_t start[4] = {0x00, 0x01, 0x00, 0x00};
    std::memcpy(pg.data(), start, 4);
    // The 15 letters go in without their closing zero; DatabaseImpl::readHeader compares just
    // those 15 bytes.
    std::memcpy(&pg[4], "Standard Jet DB", 15);
    // Version 1 makes readHeader choose the Jet 4 layout; 0 would make it read the file as Jet 3.
    put32(pg, 0x14, 1);
    put16(pg, 0x3C, CodePage1252);
    put32(pg, 0x3E, 0); // no page encoding
    // The mask is the whole-day part of the creation date, its four bytes repeated lowest first.
    // Day 45292.5 gives 45292, or 0xB0EC, so the 40 bytes read EC B0 00 00 over and over. An empty
    // password is all zeros, and zeros under the mask are the mask itself.
    auto mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
    for (std::size_t i = 0; i < 40; ++i)
        pg[0x42 + i] = static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
    put16(pg, 0x6E, GeneralSortOrder);
    // This must be the same value that the mask above was made from, as a reader works the mask
    // out again from the date stored here.
    std::memcpy(&pg[0x72], &created, 8);
    // Fields that every Jet 4 file carries with the same values, their use not known to us: a
    // run of six numbers in the masked block, the engine's version, and past the masked block
    // a table of 256 entries that a new file starts with.
    const std::uint32_t run[6] = {0x100, 0x101, 2, 3, 4, 5};
    for (std::size_t i = 0; i < 6; ++i)
        put32(pg, 0x18 + 4 * i, run[i]);
    put32(pg, 0x98, 0x654);
    // Four bytes, so the closing zero of the text is written too.
    std::memcpy(&pg[0x9C], "4.0", 4);
    // 256 entries of two bytes from 0xE00 end at 0x1000, which is exactly the end of a 4096-byte
    // Jet 4 page.
    for (std::size_t i = 0; i < 256; ++i)
        put16(pg, 0xE00 + 2 * i, i == 0 ? 0x0101 : 0x0100);
    const std::uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    // This has to come after the last field is set, since a field written later inside the masked
    // block would stay plain and be garbled on reading. RC4 undoes itself, so readHeader gets the
    // values back with the same key and the same start.
    rc4(key, std::span(pg).subspan(0x18, fmt.headerMaskedLength));
    return pg;
}

} // namespace

// A row built from field names, for the catalogue tables; indexes are the caller's concern.
RowPointer insertByName(WriteSession& s, const TableDef& def, const FieldValues& values) {
    // One slot for each column of the table, in the definition's order. A column that the caller
    // does not name keeps its default-made slot.
    std::vector<RawField> fields(def.columns.size());
    for (const auto& field : values) {
        const std::string& name = field.first;
        const Value& v = field.second;
        auto it = std::find_if(def.columns.begin(), def.columns.end(),
                               [&](const ColumnInfo& c) { return c.column.name == name; });
        if (it == def.columns.end())
            throw Error(err::Damaged,
                        "The catalogue of " + s.db.where() + " has no field '" + name + "'.");
        // The value is checked before it is encoded, and the row is placed only after the loop, so
        // a refused value leaves no partial row in the table.
        checkValue(s.db, def, *it, v, s.db.where());
        fields[static_cast<std::size_t>(it - def.columns.begin())] = encodeValue(s, def, *it, v);
    }
    RowPointer at = placeRow(s, def, buildRow(s.fmt, def, fields));
    // The new count is worked out from the definition passed in, not from the file. A caller that
    // adds several rows must read the definition again before each one: with a count of 5 read
    // once and used for two inserts, 6 would be written twice.
    writeTableCounts(s, def, def.rowCount + 1, def.autoNumber);
    return at;
}

namespace {

// A new cache at each call makes the definition come from the session's present pages, not from a
// copy read before its last insert. insertByName depends on this for a right row count.
TableDef catalogDef(WriteSession& s, std::uint32_t page, const char* name) {
    PageCache cache(s.db);
    return s.db.readTableDef(cache, page, name);
}

// Adds one row to MSysObjects and brings its indexes up to date, but does not commit; that is left
// to the caller, so that the object's pages and its catalogue row go in together.
void addObject(WriteSession& s, std::int32_t id, std::int32_t parent, const std::string& name,
               std::int16_t type, std::uint32_t flags, double when) {
    if (!catalogNameKey(name))
        throw Error(err::InvalidName, "'" + name +
                                          "' holds characters that the catalogue's index of " +
                                          s.db.where() +
                                          " cannot be kept for; use letters, digits, "
                                          "blanks and common signs.");
    // Both refusals come before the insert, so the catalogue never gets a row that its indexes
    // could not follow.
    if (!catalogIndexesKept(s))
        throw Error(err::ReadOnly, "The catalogue of " + s.db.where() +
                                       " carries indexes that this program cannot keep up to "
                                       "date; no object can be added to it.");
    TableDef objects = catalogDef(s, catalog::ObjectsPage, "MSysObjects");
    FieldValues row;
    row.emplace_back("Id", Value(std::int64_t{id}));
    row.emplace_back("ParentId", Value(std::int64_t{parent}));
    row.emplace_back("Name", Value(name));
    row.emplace_back("Type", Value(std::int64_t{type}));
    row.emplace_back("DateCreate", Value(DateTime{when}));
    row.emplace_back("DateUpdate", Value(DateTime{when}));
    row.emplace_back("Owner", Value(ownerSid()));
    // The flags pass through a signed 32-bit number because the column is a Long. 0x80000000
    // becomes -2147483648, which fits, while a direct cast would give 2147483648, which does not.
    // readCatalogEntries turns it back into the unsigned form.
    row.emplace_back("Flags", Value(static_cast<std::int64_t>(static_cast<std::int32_t>(flags))));
    insertByName(s, objects, row);
    // insertByName leaves indexes alone, so without this step the new row would be missing from
    // both of them.
    rebuildCatalogIndexes(s);
}

// Two empty usage maps for a new table, on a page of maps with room or a new one.
std::vector<RowPointer> newMaps(WriteSession& s, std::size_t count) {
    // The search begins on the page that holds the catalogue's own map of used pages. When that
    // has no room, a new page is taken at once; other pages of maps are not looked at.
    TableDef objects = catalogDef(s, catalog::ObjectsPage, "MSysObjects");
    std::uint32_t p = objects.usedPages.page;
    auto pg = s.page(p);
    std::vector<RowPointer> out;
    // The two bytes beyond the row are for its entry in the page's list of row offsets. The page
    // is captured by reference, so the test follows when the loop moves on to another page.
    auto fits = [&] {
        return pg[0] == page::Data && datapage::rowCount(s.fmt, pg) < s.fmt.maxRowsPerPage &&
               datapage::freeSpace(s.fmt, pg) >= MapRowSize + 2;
    };
    while (out.size() < count) {
        if (!fits()) {
            // The page being left is written only if a map was added to it; a full page that was
            // merely looked at stays untouched.
            if (!out.empty() && out.back().page == p)
                s.put(p, pg);
            p = s.allocatePage();
            pg = datapage::blank(s.fmt, 0, false);
        }
        // The result is used without a test because the page either has just passed fits or is
        // blank.
        out.push_back({p, static_cast<std::uint8_t>(*datapage::add(s.fmt, pg, emptyMap(), 0))});
    }
    // The last page is still only in memory when the loop ends, and this is what stores its maps.
    s.put(p, pg);
    return out;
}

} // namespace

namespace {

// The pages of a new, empty file: header, global map, the system tables' definitions, their
// usage maps and the catalogue's two empty index leaves; the catalogue's rows come after.
std::vector<std::uint8_t> newFileImage(const FormatInfo& fmt, double created) {
    const auto& tables = systemTables();
    const std::uint32_t firstTdef = 2;
    // Page numbers are settled here, before any page is built, because maps and definitions point
    // at one another. With four system tables the definitions take pages 2 to 5, the maps page 6,
    // the two index leaves pages 7 and 8, and the file has 9 pages.
    const auto mapPage = static_cast<std::uint32_t>(firstTdef + tables.size());
    // MSysObjects' two indexes, each on one leaf page after the page of maps.
    const std::uint32_t parentNameRoot = mapPage + 1, idRoot = mapPage + 2;
    const std::uint32_t pages = idRoot + 1;

    // Pages are appended in the order of their numbers, so each insert below must add exactly the
    // pages planned above.
    std::vector<std::uint8_t> file = headerPage(fmt, created);
    // Page 1: the global map (set bits: free pages, all pages past the end) and a second,
    // empty map that Jet keeps beside it.
    auto global = datapage::blank(fmt, 1, false);
    std::vector<std::uint8_t> freeBits(MapRowSize, 0xFF);
    freeBits[0] = 0;
    put32(freeBits, 1, 0);
    // Clears the bits of the pages that the file already has. With 9 pages, byte 5 becomes 0x00
    // and byte 6 becomes 0xFE, so page 9 is the first one free to be given out.
    for (std::uint32_t p = 0; p < pages; ++p)
        freeBits[5 + p / 8] &= static_cast<std::uint8_t>(~(1u << (p % 8)));
    datapage::add(fmt, global, freeBits, 0);
    datapage::add(fmt, global, emptyMap(), 0);
    file.insert(file.end(), global.begin(), global.end());

    // One page takes the maps of the whole catalogue: 8 for the four tables, 2 for the indexes and
    // 18 for the nine Memo and OLE columns. These 28 rows need 71 bytes each with their offsets,
    // 1988 in all. Further system tables or long columns use up what is left, and the results of
    // add are not tested.
    auto maps = datapage::blank(fmt, 0, false);
    std::vector<std::pair<RowPointer, RowPointer>> tableMaps;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        RowPointer used{mapPage,
                        static_cast<std::uint8_t>(*datapage::add(fmt, maps, emptyMap(), 0))};
        RowPointer free{mapPage,
                        static_cast<std::uint8_t>(*datapage::add(fmt, maps, emptyMap(), 0))};
        tableMaps.emplace_back(used, free);
    }
    // A map with just the index's root page marked. Root 7 sets the top bit of byte 5, and root 8
    // sets the lowest bit of byte 6.
    auto indexMap = [&](std::uint32_t root) {
        std::vector<std::uint8_t> m = emptyMap();
        m[5 + root / 8] |= static_cast<std::uint8_t>(1u << (root % 8));
        return RowPointer{mapPage, static_cast<std::uint8_t>(*datapage::add(fmt, maps, m, 0))};
    };
    // The numbers in braces are positions in objectsColumns. The entries are evaluated from left
    // to right, so ParentIdName's map is added to the page before Id's.
    const std::vector<NewIndex> catalogIndexes = {
        {"ParentIdName", {1, 2}, parentNameRoot, indexMap(parentNameRoot), false},
        {"Id", {0}, idRoot, indexMap(idRoot), true},
    };
    for (std::size_t i = 0; i < tables.size(); ++i) {
        std::vector<LongColumnMaps> longMaps;
        const auto& cols = tables[i].columns;
        // Long values are kept on pages of their own, so each Memo or OLE column needs its own
        // pair of used and free maps, tied to the column by its position.
        for (std::size_t c = 0; c < cols.size(); ++c)
            if (cols[c].type == ColumnType::Memo || cols[c].type == ColumnType::OLE) {
                RowPointer used{
                    mapPage, static_cast<std::uint8_t>(*datapage::add(fmt, maps, emptyMap(), 0))};
                RowPointer free{
                    mapPage, static_cast<std::uint8_t>(*datapage::add(fmt, maps, emptyMap(), 0))};
                longMaps.push_back({static_cast<std::uint16_t>(c), used, free});
            }
        // Each definition must come out as a single page. A longer one would push the maps and
        // leaves away from the numbers already written into the pointers.
        auto def = tableDefinition(fmt, cols, SystemTable, tableMaps[i].first, tableMaps[i].second,
                                   i == 0 ? catalogIndexes : std::vector<NewIndex>{}, longMaps);
        file.insert(file.end(), def.begin(), def.end());
    }
    // The page of maps is appended only now because the loop above was still adding rows to it;
    // the copy put into the file has to be the finished one.
    file.insert(file.end(), maps.begin(), maps.end());
    for (int root = 0; root < 2; ++root) { // ParentIdName's, then Id's
        std::vector<std::uint8_t> leaf(fmt.pageSize, 0);
        leaf[0] = page::IndexLeaf;
        leaf[1] = 0x01;
        put16(leaf, 2, static_cast<std::uint16_t>(fmt.pageSize - 0x1E0));
        // Both leaves belong to MSysObjects, so they carry the page of its definition.
        put32(leaf, 4, catalog::ObjectsPage);
        file.insert(file.end(), leaf.begin(), leaf.end());
    }

    return file;
}

// The catalogue's rows of a new file: the containers, MSysDb and the system tables.
void addSystemObjects(WriteSession& s, double created) {
    const auto& tables = systemTables();
    const std::uint32_t firstTdef = 2;
    // The three containers hang from RootContainer, which serves only as a parent id here and gets
    // no row of its own.
    addObject(s, TablesContainer, RootContainer, "Tables", 3, SystemObject, created);
    addObject(s, DatabasesContainer, RootContainer, "Databases", 3, SystemObject, created);
    addObject(s, RelationshipsContainer, RootContainer, "Relationships", 3, SystemObject, created);
    addObject(s, DatabaseObject, DatabasesContainer, "MSysDb", 2, SystemObject, created);
    // The ids have to repeat the page numbers laid out in newFileImage: MSysObjects gets 2,
    // MSysACEs 3, MSysQueries 4 and MSysRelationships 5.
    for (std::size_t i = 0; i < tables.size(); ++i)
        addObject(s, static_cast<std::int32_t>(firstTdef + i), TablesContainer, tables[i].name,
                  catalog::TypeTable, SystemObject, created);
}

} // namespace

std::unique_ptr<Database> Database::create(const std::string& path, Format format,
                                           FileAccess* files) {
    return create(path, format, OpenOptions{.files = files});
}

std::unique_ptr<Database> Database::create(const std::string& path, Format format,
                                           const OpenOptions& options) {
    FileAccess* files = options.files;
    if (format != Format::Jet4)
        throw Error(err::UnrecognizedFormat,
                    "New files are made in the Jet 4 format only; '" + path + "' was not made.");
    FileAccess& access = files ? *files : FileAccess::standard();
    FileStatus there{};
    if (access.stat(path, there) == 0) // a link, even a dangling one, is there too
        throw Error(err::FileExists, "Database '" + path + "' already exists.");
    // Taken once, so that the header's date, the password mask made from it and the dates of the
    // catalogue rows agree.
    const double created = nowAsJetDays();
    const std::vector<std::uint8_t> file = newFileImage(jet4Format(), created);

    // The file is made under a temporary name and given its own only when its catalogue is
    // whole, so that a failure never leaves a half-made file under the name asked for. A name
    // in the way (another writer's, a link) is left alone and another random one tried.
    std::string temp;
    // Attempts 0 to 3 make four tries in all. Only a name already in use leads to another try;
    // other errors leave at once.
    for (int attempt = 0;; ++attempt) {
        temp = Pager::temporaryName(path, "-new-", access);
        try {
            Pager::createFile(temp, file, access);
            break;
        } catch (const Error& e) {
            if (e.number() != err::FileExists)
                throw;
            if (attempt == 3)
                throw Error(err::DiskIo, "Disk or network error: cannot create '" + temp +
                                             "': another file is in the way.");
        }
    }
    try {
        {
            // The inner block ends before publish, so the session and then the database are
            // destroyed first and the file is no longer held open here when it gets its final
            // name. The unpublished option also makes lockFileUse choose no lock file for the
            // temporary name.
            auto impl =
                std::make_shared<DatabaseImpl>(temp, OpenOptions{.exclusive = true,
                                                                 .readOnly = false,
                                                                 .files = files,
                                                                 .lease = options.lease,
                                                                 .lockWait = options.lockWait,
                                                                 .unpublished = true});
            WriteSession s(*impl);
            addSystemObjects(s, created);
            s.commit();
        }
        Pager::publish(temp, path, access);
    } catch (...) {
        // A failure to remove the temporary file is swallowed, so that the rethrow below still
        // reports the error that stopped the work.
        try {
            access.remove(temp);
        } catch (...) {
        }
        throw;
    }
    // The new file is opened shared and writable whatever the caller set for these two options.
    // This happens after the try block, so an error from open leaves the published file where it
    // is.
    OpenOptions then = options;
    then.exclusive = false;
    then.readOnly = false;
    return open(path, then);
}

void Database::createTable(std::string_view name, const std::vector<ColumnDef>& columns) {
    DatabaseImpl& db = *impl_;
    checkName(name, "table");
    if (columns.empty() || columns.size() > 255)
        throw Error(err::TooManyFields,
                    "A table needs 1 to 255 columns; '" + std::string(name) + "' was not made.");
    std::vector<NewColumn> cols;
    for (const auto& c : columns) {
        checkName(c.name, "field");
        // Each name is compared with those already accepted, in UTF-16.
        for (const auto& other : cols)
            if (utf8ToUtf16(other.name) == utf8ToUtf16(c.name))
                throw Error(err::DuplicateField, "Field '" + c.name + "' appears twice in table '" +
                                                     std::string(name) + "'.");
        if (!columnKind(c.type).has(kindflag::NewTables))
            throw Error(err::DataTypeMismatch, "Field '" + c.name +
                                                   "' has a kind that new "
                                                   "tables cannot take.");
        if (c.type == ColumnType::Text && (c.size < 1 || c.size > 255))
            throw Error(err::FieldTooSmall,
                        "Text field '" + c.name + "' must take 1 to 255 characters.");
        // The size counts for Text alone; for other kinds the caller's value is dropped and 0 is
        // stored.
        cols.push_back({c.name, c.type, c.type == ColumnType::Text ? c.size : 0});
    }
    if (db.fmt.format != Format::Jet4)
        throw Error(err::ReadOnly,
                    "Tables can be added to Jet 4 files only; " + db.where() + " is a Jet 3 file.");
    WriteSession s(db);
    if (db.findObject(name))
        throw Error(err::NameInUse,
                    "Table '" + std::string(name) + "' already exists in " + db.where() + ".");
    std::size_t longColumns = 0;
    for (const auto& c : cols)
        longColumns += c.type == ColumnType::Memo || c.type == ColumnType::OLE;
    // Maps 0 and 1 belong to the table, then two follow for each long column. Columns Long, Memo
    // and OLE need six: 2 and 3 go to column 1, and 4 and 5 to column 2.
    auto maps = newMaps(s, 2 + 2 * longColumns);
    std::vector<LongColumnMaps> longMaps;
    for (std::size_t i = 0, m = 2; i < cols.size(); ++i)
        if (cols[i].type == ColumnType::Memo || cols[i].type == ColumnType::OLE) {
            longMaps.push_back({static_cast<std::uint16_t>(i), maps[m], maps[m + 1]});
            m += 2;
        }
    // The page number of the definition becomes the table's Id in the catalogue, so it must be
    // known before the catalogue row is made.
    std::uint32_t tdef = s.allocatePage();
    s.put(tdef, tableDefinition(s.fmt, cols, UserTable, maps[0], maps[1], {}, longMaps));
    addObject(s, static_cast<std::int32_t>(tdef), TablesContainer, std::string(name),
              catalog::TypeTable, 0, nowAsJetDays());
    // The maps, the definition and the catalogue row all belong to this one session and are
    // committed together.
    s.commit();
}

void Database::createQuery(std::string_view name, std::string_view table,
                           const std::vector<std::string>& columns, std::string_view orderBy) {
    DatabaseImpl& db = *impl_;
    checkName(name, "query");
    checkName(table, "table");
    for (const auto& c : columns)
        checkName(c, "field");
    // An empty orderBy means that the query has no sort order, so it must not reach checkName,
    // which refuses empty names.
    if (!orderBy.empty())
        checkName(orderBy, "field");
    WriteSession s(db);
    if (db.findObject(name))
        throw Error(err::NameInUse,
                    "Object '" + std::string(name) + "' already exists in " + db.where() + ".");
    auto source = db.findObject(table);
    if (!source || source->type != catalog::TypeTable)
        throw Error(err::NoSuchObject,
                    "There is no table '" + std::string(table) + "' in " + db.where() + ".");
    PageCache cache(db);
    TableDef tdef = db.readTableDef(cache, source->tdefPage(), source->name);
    auto has = [&](std::string_view c) {
        return std::any_of(tdef.columns.begin(), tdef.columns.end(),
                           [&](const ColumnInfo& k) { return k.column.name == c; });
    };
    for (const auto& c : columns)
        if (!has(c))
            throw Error(err::NoSuchField,
                        "There is no field '" + c + "' in table '" + source->name + "'.");
    // The sort field is looked for in the table, not in the chosen columns, so a query may sort by
    // a field that it does not show.
    if (!orderBy.empty() && !has(orderBy))
        throw Error(err::NoSuchField, "There is no field '" + std::string(orderBy) +
                                          "' in table '" + source->name + "'.");

    // Ends one above the highest query id, in whatever order the entries come: with 0x0F000100 and
    // 0x0F000102 in use the result is 0x0F000103, and the gap is not filled. The upper bound keeps
    // the id of MSysDb, 0x10000000, out of the count.
    std::int32_t id = FirstQueryId;
    for (const auto& e : db.catalogEntries())
        if (e.id >= id && e.id < DatabaseObject)
            id = e.id + 1;
    addObject(s, id, TablesContainer, std::string(name), catalog::TypeQuery, 0, nowAsJetDays());

    auto queries = db.findObject("MSysQueries");
    auto entries = db.catalogEntries();
    // The whole list is searched because findObject answers only with user tables and queries. The
    // list must stay alive as long as part is used, since qs points into it.
    auto qs = std::find_if(entries.begin(), entries.end(), [](const CatalogEntry& e) {
        return e.name == "MSysQueries" && e.type == catalog::TypeTable;
    });
    if (qs == entries.end())
        throw Error(err::Damaged, db.where() + " has no query catalogue.");
    (void)queries;
    // For table Orders and field Total this gives [Orders].[Total]. No escaping is needed, because
    // checkName has refused square brackets in both names.
    auto ref = [&](std::string_view c) {
        return "[" + source->name + "].[" + std::string(c) + "]";
    };
    // Writes one row of the query's description. The definition is read again at each call so that
    // the row count goes up by one each time, and empty texts are left out of the row altogether.
    auto part = [&](std::uint8_t attribute, std::int16_t flag, const std::string& expression,
                    const std::string& name1) {
        TableDef qdef = catalogDef(s, qs->tdefPage(), "MSysQueries");
        FieldValues v = {{"ObjectId", Value(std::int64_t{id})},
                         {"Attribute", Value(std::int64_t{attribute})},
                         {"Flag", Value(std::int64_t{flag})}};
        if (!expression.empty())
            v.push_back({"Expression", Value(expression)});
        if (!name1.empty())
            v.push_back({"Name1", Value(name1)});
        insertByName(s, qdef, v);
    };
    // The rows run from the type to the end mark. Two columns and a sort field make six: type,
    // source, two columns, order and end. Without columns, a flags row stands for all fields in
    // their place.
    part(query::Type, query::SelectType, "", "");
    if (columns.empty())
        part(query::Flags, query::SelectStar, "", "");
    part(query::Source, 0, "", source->name);
    for (const auto& c : columns)
        part(query::Column, 0, ref(c), "");
    if (!orderBy.empty())
        part(query::OrderBy, 0, ref(orderBy), "");
    part(query::End, 0, "", "");
    s.commit();
}

} // namespace jet
