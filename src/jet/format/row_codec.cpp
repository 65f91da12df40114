// The row codec: a row's null mask, fixed area and variable-column table, taken apart and built
// by one set of rules for reading, updating and deleting alike.
#include "column_kinds.h"
#include "row_proof.h"
#include "row_view.h"
#include "writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace jet {

namespace {

// Where each variable column's bytes lie, and the end of the fixed area.
struct RowLayout {
    std::size_t columnCount = 0;
    std::size_t nullMaskAt = 0;
    std::size_t nullMaskSize = 0;
    std::size_t fixedStart = 0;
    // varCount + 1 entries: starts, then the last end; most rows fit the inline buffer. Left
    // uninitialised: layoutOf writes every entry it reads, and zeroing it cost a third of a scan.
    std::array<std::uint32_t, 64> inlineOffsets;
    std::vector<std::uint32_t> moreOffsets;
    std::uint32_t* varOffsets = inlineOffsets.data();
    std::size_t varCount = 0;
    RowLayout() = default;
    RowLayout(const RowLayout&) = delete; // varOffsets may point into this object
    RowLayout& operator=(const RowLayout&) = delete;
    void reserve(std::size_t count) {
        varCount = count;
        if (count + 1 > inlineOffsets.size()) {
            moreOffsets.resize(count + 1);
            varOffsets = moreOffsets.data();
        }
    }
};

// A row carries a variable-column table only where the definition gives it a variable column
// that the row covers: Jet writes none for tables without variable-length columns. Rows that
// carry one all the same (our earlier versions wrote an empty one) read alike, since the fixed
// area is found from the start and the null mask from the end.
// The lowest number of a variable-length column; a row carries the table where it covers it.
std::size_t firstVarNumber(const TableDef& def) {
    std::size_t first = SIZE_MAX;
    for (const auto& c : def.columns)
        if (!c.column.fixed && c.column.type != ColumnType::Boolean)
            first = std::min<std::size_t>(first, c.number);
    return first;
}

void layoutOf(const FormatInfo& fmt, std::size_t firstVar, const ByteReader& r, RowLayout& l) {
    const std::size_t n = r.size();
    l.fixedStart = fmt.rowColumnCountSize;
    l.columnCount = fmt.rowColumnCountSize == 2 ? r.u16(0) : r.u8(0);
    l.nullMaskSize = (l.columnCount + 7) / 8;
    if (l.nullMaskSize + l.fixedStart > n)
        r.fail("a row is shorter than its null mask");
    l.nullMaskAt = n - l.nullMaskSize;
    if (firstVar >= l.columnCount) {
        l.reserve(0);
        return;
    }
    if (fmt.format == Format::Jet4) {
        if (l.nullMaskAt < 2 + l.fixedStart)
            r.fail("a row is too short for its variable column count");
        std::size_t varCount = r.u16(l.nullMaskAt - 2);
        if (varCount * 2 + 4 + l.nullMaskSize > n)
            r.fail("a row's variable column table runs past its start");
        l.reserve(varCount);
        // Inside the row, as checked above: read without a check per offset.
        const std::span<const std::uint8_t> b = r.bytes();
        for (std::size_t i = 0; i <= varCount; ++i)
            l.varOffsets[i] = get16(b, l.nullMaskAt - 4 - 2 * i);
    } else {
        if (l.nullMaskAt < 1 + l.fixedStart)
            r.fail("a row is too short for its variable column count");
        std::size_t varCount = r.u8(l.nullMaskAt - 1);
        // Offsets are one byte; a jump table names the columns at which each further 256 begins.
        std::size_t jumps = (n - 1) / 256;
        if (l.nullMaskAt < 2 + jumps + varCount)
            r.fail("a row's variable column table runs past its start");
        std::size_t offsetsAt = l.nullMaskAt - 2 - jumps; // offset of variable column 0
        if ((offsetsAt - varCount) / 256 < jumps)
            --jumps; // the last jump entry is only a placeholder
        l.reserve(varCount);
        // Inside the row, as checked above: read without a check per offset.
        const std::uint8_t* b = r.bytes().data();
        std::size_t used = 0;
        for (std::size_t i = 0; i <= varCount; ++i) {
            while (used < jumps && b[l.nullMaskAt - 2 - used] == i)
                ++used;
            l.varOffsets[i] = static_cast<std::uint32_t>(b[offsetsAt - i] + used * 256);
        }
    }
}

// What a row holds for one column: whether it has a value (a boolean's value itself) and the
// value's bytes; 3049 where the row's offsets put them outside it.
struct Cell {
    bool present = false;
    std::span<const std::uint8_t> bytes;
};

// The cell of column c, which lies at p.
Cell cellAt(const RowLayout& l, const ByteReader& r, const CellPlace& p, const ColumnInfo& c) {
    bool bit = p.number < l.nullMaskSize * 8 &&
               (r.u8(l.nullMaskAt + p.number / 8) & (1u << (p.number % 8))) != 0;
    if (p.boolean)
        return {bit, {}};
    if (!bit || p.number >= l.columnCount)
        return {};
    if (p.fixed) {
        std::size_t at = l.fixedStart + p.fixedOffset;
        if (at + p.size > l.nullMaskAt)
            r.fail("column " + c.column.name + " lies outside its row");
        return {true, r.slice(at, p.size)};
    }
    if (p.varIndex >= l.varCount)
        return {};
    std::size_t s = l.varOffsets[p.varIndex];
    std::size_t e = l.varOffsets[p.varIndex + 1u];
    if (s < l.fixedStart || s > e || e > l.nullMaskAt)
        r.fail("column " + c.column.name + " has impossible offsets");
    return {true, r.slice(s, e - s)};
}

Cell cellOf(const RowLayout& l, const ByteReader& r, const ColumnInfo& c) {
    return cellAt(l, r, placeOf(c), c);
}

void layoutOf(const FormatInfo& fmt, const TableDef& def, const ByteReader& r, RowLayout& l) {
    layoutOf(fmt, firstVarNumber(def), r, l);
}

const ColumnInfo& columnAt(const TableDef& def, int idx, const ByteReader& r) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= def.columns.size())
        r.fail("a column is missing from the table's definition");
    return def.columns[static_cast<std::size_t>(idx)];
}

} // namespace

std::vector<Value> DatabaseImpl::decodeRow(PageCache& cache, const TableDef& def,
                                           std::span<const std::uint8_t> row,
                                           std::string_view table) const {
    std::vector<int> all(def.columns.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    return decodeFields(cache, def, row, all, table);
}

std::vector<Value> DatabaseImpl::decodeFields(PageCache& cache, const TableDef& def,
                                              std::span<const std::uint8_t> row,
                                              const std::vector<int>& which,
                                              std::string_view table) const {
    RowBuffer buffer;
    decodeFields(cache, def, row, which, table, buffer);
    return std::move(buffer.values);
}

namespace {

bool plannedFor(const RowBuffer& b, const TableDef& def, const std::vector<int>& which) {
    if (b.planned != &def || b.plan.fields.size() != which.size())
        return false;
    for (std::size_t i = 0; i < which.size(); ++i)
        if (b.plan.fields[i].column != which[i])
            return false;
    return true;
}

} // namespace

void DatabaseImpl::decodeFields(PageCache& cache, const TableDef& def,
                                std::span<const std::uint8_t> row, const std::vector<int>& which,
                                std::string_view table, RowBuffer& out) const {
    // A scan reads the same columns row after row: their places are worked out once.
    if (!plannedFor(out, def, which)) {
        out.plan = planRow(def, which);
        out.planned = &def;
    }
    ByteReader r(row, *this, table);
    RowLayout l;
    layoutOf(fmt, out.plan.firstVarNumber, r, l);
    out.values.resize(which.size());
    const DecodeContext x{*this, cache, table, out.scratch};
    for (std::size_t i = 0; i < which.size(); ++i) {
        const FieldPlan& p = out.plan.fields[i];
        const ColumnInfo& c = p.info ? *p.info : columnAt(def, p.column, r);
        Cell cell = cellAt(l, r, p.place, c);
        Value& v = out.values[i];
        if (c.column.type == ColumnType::Boolean)
            v = cell.present;
        else if (!cell.present)
            v = std::monostate{};
        else
            decodeValueInto(x, c, cell.bytes, v);
    }
}

RowCheck rowCheckOf(const TableDef& def, std::vector<int> columns) {
    RowCheck out;
    for (int idx : columns) {
        if (idx < 0 || static_cast<std::size_t>(idx) >= def.columns.size())
            continue; // left to the full reading, which names the missing column
        const ColumnInfo& c = def.columns[static_cast<std::size_t>(idx)];
        RowCheck::Entry e;
        e.number = c.number;
        e.varIndex = c.varIndex;
        e.boolean = c.column.type == ColumnType::Boolean;
        e.fixed = c.column.fixed;
        e.shortest = fixedLength(c.column.type);
        if (e.fixed) {
            e.end = c.fixedOffset + fixedSize(c);
            e.tooShort = fixedSize(c) < e.shortest;
        }
        if (!e.boolean && e.fixed)
            out.fixedEnd = std::max(out.fixedEnd, e.end);
        if (!e.boolean && !e.fixed)
            out.varEnd = std::max<std::size_t>(out.varEnd, e.varIndex + 1u);
        out.byEntry = out.byEntry || e.tooShort || (!e.fixed && !e.boolean && e.shortest != 0);
        out.entries.push_back(e);
    }
    if (out.entries.size() != columns.size()) {
        out.entries.clear();
        out.byEntry = true;
    }
    out.columns = std::move(columns);
    return out;
}

namespace {

// True where every value the row could hold lies inside it: the fixed area reaches past the
// last fixed value, and the variable columns' offsets rise from the fixed area's start to no
// further than the null mask. Most rows are proven so without looking at a single column.
bool wholeRowReads(const RowLayout& l, const RowCheck& check) {
    if (check.byEntry || l.fixedStart + check.fixedEnd > l.nullMaskAt)
        return false;
    const std::size_t vars = std::min(l.varCount, check.varEnd);
    if (vars == 0)
        return true;
    if (l.varOffsets[0] < l.fixedStart || l.varOffsets[vars] > l.nullMaskAt)
        return false;
    for (std::size_t i = 0; i < vars; ++i)
        if (l.varOffsets[i] > l.varOffsets[i + 1])
            return false;
    return true;
}

// True where every checked column of the row surely reads: its bytes lie inside the row and are
// enough for its kind. False leaves the verdict, and the words of any failure, to the reading.
bool surelyReadable(const RowLayout& l, std::span<const std::uint8_t> row, const RowCheck& check) {
    for (const RowCheck::Entry& e : check.entries) {
        if (e.boolean || e.number >= l.columnCount || e.number >= l.nullMaskSize * 8 ||
            (row[l.nullMaskAt + e.number / 8] & (1u << (e.number % 8))) == 0)
            continue;
        if (e.fixed) {
            if (e.tooShort || l.fixedStart + e.end > l.nullMaskAt)
                return false;
            continue;
        }
        if (e.varIndex >= l.varCount)
            continue;
        const std::size_t start = l.varOffsets[e.varIndex];
        const std::size_t end = l.varOffsets[e.varIndex + 1u];
        if (start < l.fixedStart || start > end || end > l.nullMaskAt || end - start < e.shortest)
            return false;
    }
    return check.entries.size() == check.columns.size();
}

} // namespace

void DatabaseImpl::checkAndDecode(PageCache& cache, const TableDef& def,
                                  std::span<const std::uint8_t> row, const RowCheck& check,
                                  const std::vector<int>& which, std::string_view table,
                                  std::vector<Value>& out) const {
    ByteReader r(row, *this, table);
    RowLayout l;
    layoutOf(fmt, def, r, l);
    if (!wholeRowReads(l, check) && !surelyReadable(l, row, check))
        for (int idx : check.columns) {
            const ColumnInfo& c = columnAt(def, idx, r);
            Cell cell = cellOf(l, r, c);
            // Any bytes read as text or binary; a kind of a set length fails only where it has
            // fewer, and reading it then says so in its own words.
            if (cell.present && cell.bytes.size() < fixedLength(c.column.type))
                decodeValue(*this, cache, c, cell.bytes, table);
        }
    for (int idx : which) {
        const ColumnInfo& c = columnAt(def, idx, r);
        Cell cell = cellOf(l, r, c);
        if (c.column.type == ColumnType::Boolean)
            out.emplace_back(cell.present);
        else if (!cell.present)
            out.emplace_back(std::monostate{});
        else
            out.push_back(decodeValue(*this, cache, c, cell.bytes, table));
    }
}

namespace {
constexpr std::size_t inlineValueAt = 12; // after the reference, as long values store it
} // namespace

RowProof rowProofOf(const TableDef& def, const std::vector<int>& kept) {
    RowProof out;
    std::vector<int> all(def.columns.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    out.plan = planRow(def, all);
    out.columns.resize(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ColumnKind& kind = columnKind(def.columns[i].column.type);
        out.columns[i].shortest = kind.fixedLength;
        out.columns[i].longValue = kind.has(kindflag::LongValue);
    }
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (kept[k] >= 0 && static_cast<std::size_t>(kept[k]) < out.columns.size())
            out.columns[static_cast<std::size_t>(kept[k])].slot = static_cast<int>(k);
    out.values.resize(kept.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ColumnInfo& c = def.columns[i];
        const RowProof::Column& proof = out.columns[i];
        if (c.column.type == ColumnType::Boolean) {
            if (proof.slot >= 0)
                out.watched.push_back(i);
            continue;
        }
        if (c.column.fixed)
            out.fixedEnd = std::max(out.fixedEnd, c.fixedOffset + fixedSize(c));
        else
            out.varEnd = std::max<std::size_t>(out.varEnd, c.varIndex + 1u);
        const std::size_t size = c.column.fixed ? fixedSize(c) : 0;
        if (proof.slot >= 0 || proof.longValue || size < proof.shortest)
            out.watched.push_back(i);
    }
    return out;
}

void proveRow(const DatabaseImpl& db, PageCache& cache, std::span<const std::uint8_t> row,
              std::string_view table, RowProof& out) {
    ByteReader r(row, db, table);
    RowLayout l;
    layoutOf(db.fmt, out.plan.firstVarNumber, r, l);
    const DecodeContext x{db, cache, table, out.scratch};
    // Where the fixed area holds every fixed value and the variable columns' offsets rise inside
    // the row, no other column can fail: only the watched ones are read.
    bool whole = l.fixedStart + out.fixedEnd <= l.nullMaskAt;
    if (const std::size_t vars = std::min(l.varCount, out.varEnd); whole && vars > 0) {
        whole = l.varOffsets[0] >= l.fixedStart && l.varOffsets[vars] <= l.nullMaskAt;
        for (std::size_t i = 0; whole && i < vars; ++i)
            whole = l.varOffsets[i] <= l.varOffsets[i + 1];
    }
    const std::size_t n = whole ? out.watched.size() : out.plan.fields.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = whole ? out.watched[k] : k;
        const FieldPlan& p = out.plan.fields[i];
        const ColumnInfo& c = *p.info;
        const Cell cell = cellAt(l, r, p.place, c);
        const RowProof::Column& proof = out.columns[i];
        if (proof.slot >= 0) {
            Value& v = out.values[static_cast<std::size_t>(proof.slot)];
            if (c.column.type == ColumnType::Boolean)
                v = cell.present;
            else if (!cell.present)
                v = std::monostate{};
            else
                decodeValueInto(x, c, cell.bytes, v);
            continue;
        }
        if (!cell.present || c.column.type == ColumnType::Boolean)
            continue;
        // Only a long value or bytes too few for the kind can fail: those are read as the
        // decoder reads them, the rest (texts among them) are sound as they stand.
        if (proof.longValue) {
            if (cell.bytes.empty())
                continue;
            ByteReader lr(cell.bytes, db, table);
            const LongValueRef ref{lr.u24(0), lr.u8(3), RowPointer::fromRaw(lr.u32(4))};
            // A value kept in the row after its 12-byte reference needs only to fit in it.
            if (ref.flags & lvflag::Inline)
                lr.slice(inlineValueAt, ref.length);
            else
                db.readLongValue(cache, ref, cell.bytes, table, out.scratch);
        } else if (cell.bytes.size() < proof.shortest) {
            decodeValueInto(x, c, cell.bytes, out.failed);
        }
    }
}

CellPlace placeOf(const ColumnInfo& c) {
    CellPlace p;
    p.number = c.number;
    p.boolean = c.column.type == ColumnType::Boolean;
    p.fixed = c.column.fixed;
    p.fixedOffset = c.fixedOffset;
    p.varIndex = c.varIndex;
    p.size = fixedSize(c);
    return p;
}

RowPlan planRow(const TableDef& def, const std::vector<int>& which) {
    using How = FieldPlan::How;
    RowPlan plan;
    plan.firstVarNumber = firstVarNumber(def);
    for (int idx : which) {
        How how = How::Other;
        const ColumnInfo* info = nullptr;
        if (idx >= 0 && static_cast<std::size_t>(idx) < def.columns.size()) {
            info = &def.columns[static_cast<std::size_t>(idx)];
            switch (info->column.type) {
            case ColumnType::Boolean:
                how = How::Boolean;
                break;
            case ColumnType::Byte:
                how = How::Byte;
                break;
            case ColumnType::Integer:
                how = How::Integer;
                break;
            case ColumnType::Long:
                how = How::Long;
                break;
            case ColumnType::Currency:
                how = How::Currency;
                break;
            case ColumnType::Single:
                how = How::Single;
                break;
            case ColumnType::Double:
                how = How::Double;
                break;
            case ColumnType::DateTime:
                how = How::Date;
                break;
            case ColumnType::Text:
                how = How::Text;
                break;
            case ColumnType::Memo:
                how = How::Memo;
                break;
            default:
                break;
            }
        }
        plan.fields.push_back({idx, info, how, info ? placeOf(*info) : CellPlace{}});
    }
    return plan;
}

namespace {

// A number kind's view straight from its bytes; false where they are too short, which the
// kind's own decoding then reports.
bool viewNumber(FieldPlan::How how, std::span<const std::uint8_t> d, FieldView& v) {
    using How = FieldPlan::How;
    using Kind = FieldView::Kind;
    static constexpr std::size_t sizes[] = {0, 1, 2, 4, 8, 4, 8, 8};
    if (d.size() < sizes[static_cast<std::size_t>(how)])
        return false;
    switch (how) {
    case How::Byte:
        v.kind = Kind::Integer, v.integer = d[0];
        break;
    case How::Integer:
        v.kind = Kind::Integer, v.integer = fromBits<std::int16_t>(d);
        break;
    case How::Long:
        v.kind = Kind::Integer, v.integer = fromBits<std::int32_t>(d);
        break;
    case How::Currency:
        v.kind = Kind::Currency, v.integer = fromBits<std::int64_t>(d);
        break;
    case How::Single:
        v.kind = Kind::Real, v.real = fromBits<float>(d);
        break;
    case How::Double:
        v.kind = Kind::Real, v.real = fromBits<double>(d);
        break;
    case How::Date:
        v.kind = Kind::Date, v.real = fromBits<double>(d);
        break;
    default:
        return false;
    }
    return true;
}

// No byte above 0x7F (nor, where zeroBreaks, a zero byte) among n bytes at s, tested eight at
// a time with no call per value: most text is plain ASCII.
bool plainAscii(const std::uint8_t* s, std::size_t n, bool zeroBreaks) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t zeroes = zeroBreaks ? ~0ULL : 0;
    std::uint64_t bad = 0;
    if (n >= 8) {
        auto word = [&](std::size_t at) {
            std::uint64_t w;
            std::memcpy(&w, s + at, sizeof w);
            bad |= w | ((w - ones) & ~w & zeroes);
        };
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            word(i);
        if (i < n)
            word(n - 8); // the last eight again, overlapping: still inside the value
    } else {
        for (std::size_t i = 0; i < n; ++i)
            bad |= s[i] == 0 && zeroBreaks ? 0x80 : s[i];
    }
    return (bad & highs) == 0;
}

// How a scan's text is read where it lies: Jet 4 text stored compressed (a zero byte there
// would switch to two bytes a character), Jet 3 text in the code page whose ASCII is ASCII.
enum class PlainText : std::uint8_t { Compressed, CodePage, None };

PlainText plainTextOf(const DatabaseImpl& db) {
    if (db.fmt.format == Format::Jet4)
        return PlainText::Compressed;
    return db.codePage == 1252 || db.codePage == 0 ? PlainText::CodePage : PlainText::None;
}

// The text as it lies where it is plain ASCII; anything else is left to textView, which gives
// the same text for these.
std::string_view textOf(const DatabaseImpl& db, PlainText plain,
                        std::span<const std::uint8_t> bytes, std::string& buffer) {
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    if (plain == PlainText::Compressed && bytes.size() >= 2 && bytes[0] == 0xFF &&
        bytes[1] == 0xFE && plainAscii(bytes.data() + 2, bytes.size() - 2, true))
        return {chars + 2, bytes.size() - 2};
    if (plain == PlainText::CodePage && plainAscii(bytes.data(), bytes.size(), false))
        return {chars, bytes.size()};
    return db.textView(bytes, buffer);
}

// The long value reference that comes before a memo's bytes stored in its row.
constexpr std::size_t memoRefSize = 12;

// A memo stored in its row, viewed where it lies; false for any other, which its kind's own
// reading then follows to its pages (and names where its reference is damaged).
bool viewInlineMemo(const DatabaseImpl& db, PlainText plain, std::span<const std::uint8_t> d,
                    std::string& buffer, FieldView& v) {
    if (d.size() < memoRefSize || (d[3] & lvflag::Inline) == 0)
        return false;
    const std::size_t length = d[0] | (d[1] << 8) | (d[2] << 16);
    if (length > d.size() - memoRefSize)
        return false;
    v.kind = FieldView::Kind::Text;
    v.text = textOf(db, plain, d.subspan(memoRefSize, length), buffer);
    return true;
}

} // namespace

void viewFields(const DatabaseImpl& db, PageCache& cache, const TableDef& def, const RowPlan& plan,
                std::span<const std::uint8_t> row, std::string_view table, ViewBuffer& out) {
    using How = FieldPlan::How;
    ByteReader r(row, db, table);
    RowLayout l;
    layoutOf(db.fmt, plan.firstVarNumber, r, l);
    const std::size_t n = plan.fields.size();
    if (out.views.size() != n) {
        out.views.resize(n);
        out.texts.resize(n);
        out.others.resize(n);
    }
    const DecodeContext x{db, cache, table, out.scratch};
    const PlainText plain = plainTextOf(db);
    for (std::size_t i = 0; i < n; ++i) {
        const FieldPlan& p = plan.fields[i];
        const ColumnInfo& c = p.info ? *p.info : columnAt(def, p.column, r);
        const Cell cell = cellAt(l, r, p.place, c);
        FieldView& v = out.views[i];
        v.kind = FieldView::Kind::Null;
        if (p.how == How::Boolean) {
            v.kind = FieldView::Kind::Boolean;
            v.boolean = cell.present;
        } else if (!cell.present) {
        } else if (p.how == How::Text) {
            v.kind = FieldView::Kind::Text;
            v.text = textOf(db, plain, cell.bytes, out.texts[i]);
        } else if (p.how == How::Memo && viewInlineMemo(db, plain, cell.bytes, out.texts[i], v)) {
        } else if (p.how == How::Other || p.how == How::Memo || !viewNumber(p.how, cell.bytes, v)) {
            decodeValueInto(x, c, cell.bytes, out.others[i]);
            v = viewOf(out.others[i]);
        }
    }
}

std::vector<RawField> DatabaseImpl::splitRow(const TableDef& def, std::span<const std::uint8_t> row,
                                             std::string_view table) const {
    ByteReader r(row, *this, table);
    RowLayout l;
    layoutOf(fmt, def, r, l);
    std::vector<RawField> out(def.columns.size());
    for (std::size_t k = 0; k < def.columns.size(); ++k) {
        Cell cell = cellOf(l, r, def.columns[k]);
        out[k].present = cell.present;
        out[k].bytes.assign(cell.bytes.begin(), cell.bytes.end());
    }
    return out;
}

std::vector<std::uint8_t> buildRow(const FormatInfo& fmt, const TableDef& def,
                                   const std::vector<RawField>& fields) {
    const std::size_t cs = fmt.rowColumnCountSize;
    std::size_t cols = 0, fixedEnd = 0, varCount = 0;
    for (const auto& c : def.columns) {
        cols = std::max<std::size_t>(cols, c.number + 1u);
        if (c.column.type == ColumnType::Boolean)
            continue;
        if (c.column.fixed)
            fixedEnd = std::max(fixedEnd, c.fixedOffset + fixedSize(c));
        else
            varCount = std::max<std::size_t>(varCount, c.varIndex + 1u);
    }
    std::size_t nb = (cols + 7) / 8;
    std::vector<std::uint8_t> row(cs + fixedEnd, 0);
    row[0] = static_cast<std::uint8_t>(cols);
    if (cs == 2)
        row[1] = static_cast<std::uint8_t>(cols >> 8);
    std::vector<std::uint8_t> mask(nb, 0);
    std::vector<const RawField*> byVar(varCount, nullptr);
    for (std::size_t k = 0; k < def.columns.size(); ++k) {
        const ColumnInfo& c = def.columns[k];
        const RawField& f = fields[k];
        if (f.present)
            mask[c.number / 8] |= static_cast<std::uint8_t>(1u << (c.number % 8));
        if (c.column.type == ColumnType::Boolean || !f.present)
            continue;
        if (c.column.fixed) {
            std::size_t size = std::min(f.bytes.size(), fixedSize(c));
            std::copy_n(f.bytes.begin(), size, row.begin() + static_cast<long>(cs + c.fixedOffset));
        } else {
            byVar[c.varIndex] = &f;
        }
    }
    std::vector<std::uint32_t> offs;
    for (std::size_t i = 0; i < varCount; ++i) {
        offs.push_back(static_cast<std::uint32_t>(row.size()));
        if (byVar[i])
            row.insert(row.end(), byVar[i]->bytes.begin(), byVar[i]->bytes.end());
    }
    const std::size_t eod = row.size();
    offs.push_back(static_cast<std::uint32_t>(eod));
    if (varCount == 0) {
        // A table without variable-length columns: Jet writes no variable-column table at all.
    } else if (fmt.format == Format::Jet4) {
        for (std::size_t i = offs.size(); i-- > 0;) {
            row.push_back(static_cast<std::uint8_t>(offs[i]));
            row.push_back(static_cast<std::uint8_t>(offs[i] >> 8));
        }
        row.push_back(static_cast<std::uint8_t>(varCount));
        row.push_back(static_cast<std::uint8_t>(varCount >> 8));
    } else {
        // One-byte offsets; each jump entry names the first column at or past another 256 bytes.
        std::size_t jumps = 0;
        for (;;) {
            std::size_t len = eod + offs.size() + jumps + 1 + nb;
            std::size_t want = (len - 1) / 256;
            if (want == jumps)
                break;
            jumps = want;
        }
        for (std::size_t i = offs.size(); i-- > 0;)
            row.push_back(static_cast<std::uint8_t>(offs[i] & 0xFF));
        for (std::size_t j = jumps; j-- > 0;) {
            std::uint8_t at = 0xFF;
            for (std::size_t i = 0; i < offs.size(); ++i)
                if (offs[i] >= 256 * (j + 1)) {
                    at = static_cast<std::uint8_t>(i);
                    break;
                }
            row.push_back(at);
        }
        row.push_back(static_cast<std::uint8_t>(varCount));
    }
    row.insert(row.end(), mask.begin(), mask.end());
    return row;
}

} // namespace jet
