// The engine's public face: open or create an Access (Jet) file, its tables, rows and values.
#pragma once

#include "file_access.h"
#include "lease_times.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace jet {

// Error numbers as Jet users know them.
namespace err {
constexpr int NoCurrentRecord = 3021;
constexpr int DuplicateKey = 3022; // a unique index already holds the key
constexpr int FileNotFound = 3024;
constexpr int ReadOnly = 3027;
constexpr int FileInUse = 3045;
constexpr int NoSuchObject = 3078;
constexpr int FieldTooSmall = 3163;
constexpr int NoSuchField = 3265;
constexpr int UnrecognizedFormat = 3343;
constexpr int DataTypeMismatch = 3421;
constexpr int ChangedElsewhere = 3197;
constexpr int RecordDeleted = 3167; // the row a store was for is gone
constexpr int Damaged = 3049;
constexpr int NullKey = 3058; // a required index key left empty
constexpr int DiskIo = 3026;  // the disk or the file system failed, nothing else
constexpr int NameInUse = 3010;
constexpr int ResourceExceeded = 3035; // a limit of the file format or of this engine
constexpr int RecordTooLarge = 3047;
constexpr int InvalidName = 3125;
constexpr int TooManyFields = 3190;
constexpr int DuplicateField = 3191;
constexpr int FileExists = 3204;
constexpr int InvalidOperation = 3219; // a call the engine's state does not allow
// A Jet program on some computer has the file open, so it is not written.
constexpr int LockedByUser = 3260;
} // namespace err

class Error : public std::runtime_error {
public:
    Error(int number, const std::string& message) : std::runtime_error(message), number_(number) {}
    int number() const noexcept { return number_; }

private:
    int number_;
};

enum class Format { Jet3, Jet4 };

// Column kinds by their code in the file.
enum class ColumnType : std::uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    OLE = 0x0B,
    Memo = 0x0C,
    GUID = 0x0F,
    Numeric = 0x10,
};

// A kind's name as the schema shows it ("Long", "Text", ...); "Unknown" for a code no kind has.
const char* columnTypeName(ColumnType type);

// Money, exact: the amount times 10 000.
struct Currency {
    std::int64_t scaled = 0;
    auto operator<=>(const Currency&) const = default;
};

// Days since 1899-12-30 as the file stores them; the fraction is the time of day.
struct DateTime {
    double days = 0;
    auto operator<=>(const DateTime&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// null, boolean, integer (byte, integer, long), currency, double (single, double), date-time,
// text (UTF-8; also GUID as "{...}" and numeric as its exact decimal text), bytes (binary, OLE).
using Value = std::variant<std::monostate, bool, std::int64_t, Currency, double, DateTime,
                           std::string, Bytes>;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

// A field as Table::scanFields lends it: the plain kinds read straight from the row's bytes,
// without a Value; the others as the Value they read as (text kinds lending its text, and only
// bytes, of binary and OLE fields, as Other).
struct FieldView {
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Currency, Real, Date, Text, Other };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;     // Integer; Currency: the amount in ten-thousandths
    double real = 0;              // Real; Date: days since 1899-12-30
    std::string_view text;        // Text, as UTF-8
    const Value* other = nullptr; // Other: the field's Bytes
};
// The view of a value, lending its text or the value itself.
FieldView viewOf(const Value& v);

struct Column {
    std::string name;
    ColumnType type = ColumnType::Text;
    int size = 0; // bytes for fixed kinds; the most characters for text
    bool fixed = false;
    bool autoNumber = false;
};

// What a new column is to be: for text, size is the most characters (1 to 255).
struct ColumnDef {
    std::string name;
    ColumnType type = ColumnType::Text;
    int size = 0;
};

// A row's original page and slot; it stays valid when an update relocates the row.
struct Bookmark {
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    auto operator<=>(const Bookmark&) const = default;
};

class FileAccess;

struct OpenOptions {
    bool exclusive = false;
    bool readOnly = false;
    FileAccess* files = nullptr; // the calls that change the file; the real ones where null
    // The write right on a folder shared with other computers: its lease and how long an opener
    // waits for another computer's save.
    LeaseTimes lease{};
    // How long a read or a save waits for this computer's other readers and writers of the file
    // before it gives up, naming what holds the file.
    std::chrono::milliseconds lockWait{60000};
    // A file its maker has under a temporary name until it is given its own: no other program
    // knows it, so it takes no write right, keeps no count of saves and joins no lock file,
    // none of which could follow it to its name. Nor does it keep a journal: its pages go
    // straight in and are synced when it is published, and a write that fails after some of them
    // went in leaves it refusing further use, to be discarded.
    bool unpublished = false;
    // Bytes of changed pages a write holds before it spills them into the file (journaled first,
    // so that the write stays all or nothing); at least one page.
    std::size_t writeCache = std::size_t{4} << 20;
};

// A row that cannot be read: where it lies and what the reader found wrong with it.
struct DamagedRow {
    Bookmark at;
    std::string what;
};

// What the engine did on its own that the user must hear of: a journal found beside the file that
// was not its own, and so was set aside instead of being rolled back into it.
struct Notice {
    std::string message;  // names the file and the journal's old and new names
    std::string setAside; // where the journal is now
};

// Field name and value, for insert and update; fields not named keep their value (or are null).
using FieldValues = std::vector<std::pair<std::string, Value>>;

// What a check of one index of a table found.
struct IndexCheck {
    enum class Result { Sound, False, NotChecked };
    std::string name; // the names the index goes by, joined by ", "
    Result result = Result::Sound;
    std::string detail; // the first difference found, or why the index could not be checked
};

// Told how many of the pages a check reads are read, of how many.
using CheckProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What a full read of a file found: each table read with its live rows, and every problem on a
// line of its own, naming the page and row where known.
struct CheckReport {
    struct TableResult {
        std::string name;
        bool system = false;
        std::uint64_t rows = 0;
        std::vector<std::string> problems;
        std::vector<IndexCheck> indexes; // a user table's, where its rows read without a problem
    };
    std::vector<std::string> fileProblems; // of the file as a whole: its length, its page maps
    std::vector<TableResult> tables;       // the catalogue first, then in catalogue order
    bool sound() const;
};

class DatabaseImpl;
class TableImpl;

// What a compare-and-store found: the row as expected (and so stored), holding other values, or
// no longer there.
enum class StoreResult { Stored, Changed, Gone };

// A table, or a stored query that selects from one table, open for reading and writing.
class Table {
public:
    ~Table();
    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;

    const std::string& name() const;
    const std::string& sourceName() const; // the table its rows come from (a table's own name)
    const std::vector<Column>& columns() const;
    int columnIndex(std::string_view name) const; // -1 where there is none; exact match
    bool readOnly() const;

    // Every live row in delivery order: stored order for a table, the query's order for a query.
    std::vector<Bookmark> bookmarks();
    // The live rows that read whole, every field, in delivery order; each row that does not is
    // left out and named in `damaged`. Damage beyond a row's own bytes still throws.
    std::vector<Bookmark> readableBookmarks(std::vector<DamagedRow>& damaged);
    // Calls f for each live row in delivery order until f returns false. The row f is given
    // lives until f returns: its storage is reused for the next row, so a caller that keeps a
    // row keeps a copy.
    // With `damaged`, a row that does not read whole is named there and passed by instead of
    // ending the scan.
    void scan(const std::function<bool(const Bookmark&, const std::vector<Value>&)>& f,
              std::vector<DamagedRow>* damaged = nullptr);
    // As scan, each field lent as a view that lives until f returns: export's way of reading,
    // which builds no Value for a plain field.
    void scanFields(const std::function<bool(const Bookmark&, std::span<const FieldView>)>& f,
                    std::vector<DamagedRow>* damaged = nullptr);
    std::vector<Value> read(Bookmark bm); // 3021 where the row is gone
    Value readField(Bookmark bm, int column);

    Bookmark insert(const FieldValues& values);
    // Adds rows in one write operation, all or none: nothing is stored where any row, or
    // `next`, throws. insertFrom calls `next` for each row in turn (the row comes empty) until it
    // returns false, so that a caller need not hold every row at once.
    std::vector<Bookmark> insertAll(const std::vector<FieldValues>& rows);
    std::vector<Bookmark> insertFrom(const std::function<bool(FieldValues&)>& next);
    // The same keeping no bookmarks, so that a batch of any size stays in flat memory: the count
    // of rows stored.
    std::size_t insertEach(const std::function<bool(FieldValues&)>& next);
    void update(Bookmark bm, const FieldValues& values);
    void remove(Bookmark bm);
    // Compare and store: the row at bm is updated (or removed) only where it still holds
    // `expected`, the values of columns() as read before, all in one write operation, so that
    // no other program's change made since that read is overwritten unseen. Changed and Gone
    // store nothing; on Changed, `found` gets the row as it now stands.
    StoreResult updateIf(Bookmark bm, const std::vector<Value>& expected, const FieldValues& values,
                         std::vector<Value>* found = nullptr);
    StoreResult removeIf(Bookmark bm, const std::vector<Value>& expected,
                         std::vector<Value>* found = nullptr);

    // Each index of the source table compared with its rows: one entry per row, pointing at
    // it, in key order, each key the one Jet makes for it, the pages' links intact.
    std::vector<IndexCheck> checkIndexes();

private:
    friend class DatabaseImpl;
    friend class TableImpl;
    // One pass of scan and scanFields: the damaged rows from `had` on, handedOut set at the
    // first row given to f.
    void scanOnce(const std::function<bool(const Bookmark&, const std::vector<Value>&)>& f,
                  std::vector<DamagedRow>* damaged, std::size_t had, bool& handedOut);
    void scanFieldsOnce(const std::function<bool(const Bookmark&, std::span<const FieldView>)>& f,
                        std::vector<DamagedRow>* damaged, std::size_t had, bool& handedOut);
    explicit Table(std::unique_ptr<TableImpl> impl);
    std::unique_ptr<TableImpl> impl_;
};

class Database {
public:
    // A write open refuses (3049) a file whose length, catalogue or system tables are damaged;
    // a read-only open of it still works, so that what is readable can be seen.
    static std::unique_ptr<Database> open(const std::string& path, OpenOptions options = {});
    // A new empty file with Jet's own system catalogue; 3024-type errors where it cannot be made.
    static std::unique_ptr<Database> create(const std::string& path, Format format = Format::Jet4,
                                            FileAccess* files = nullptr);
    // The same, opened as `options` say (their files are those the file is made with).
    static std::unique_ptr<Database> create(const std::string& path, Format format,
                                            const OpenOptions& options);
    // A name beside path that no other writer uses, for a file made whole before it gets its
    // real name with publish(), which never replaces a file there (3204).
    static std::string temporaryName(const std::string& path, std::string_view tag);
    static void publish(const std::string& from, const std::string& to);
    ~Database();

    const std::string& path() const;
    Format format() const;
    std::vector<std::string> tableNames() const; // user tables, in catalogue order
    std::vector<std::string> queryNames() const;
    Table openTable(std::string_view name); // a table or a single-table select query; 3078
    // The notices met since the last call: at open, and at a later read that found a journal
    // another process left.
    std::vector<Notice> takeNotices();

    // Reads everything the file holds: its length, every table's definition, usage maps, rows
    // and long values, and the catalogue's indexes against its rows.
    // `progress`, where given, is told now and then how many of the pages to read are read.
    CheckReport check(const CheckProgress& progress = {}) const;

    void createTable(std::string_view name, const std::vector<ColumnDef>& columns);
    // SELECT columns (all where empty) FROM table ORDER BY orderBy (none where empty).
    void createQuery(std::string_view name, std::string_view table,
                     const std::vector<std::string>& columns, std::string_view orderBy);

private:
    explicit Database(std::shared_ptr<DatabaseImpl> impl);
    std::shared_ptr<DatabaseImpl> impl_;
};

} // namespace jet
