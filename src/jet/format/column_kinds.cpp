// Each column kind's value: read from its stored bytes, checked before a write, and encoded; one
// entry per kind in the table at the end.
#include "column_kinds.h"

#include "writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace jet {

namespace {

// Copies the value's bytes in the host's own order, replacing whatever b held. The type T decides
// how many bytes are stored, so callers cast first: an int16_t gives two bytes, a double eight.
template <typename T> void bitsOf(T v, std::vector<std::uint8_t>& b) {
    b.resize(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
}

// The column entry's second flags byte (Jet 4): text may be stored compressed.
constexpr std::size_t ColumnExtraFlagsOffset = 16;
constexpr std::uint8_t CompressedText = 0x01;

[[noreturn]] void mismatch(const std::string& field, const std::string& table) {
    throw Error(err::DataTypeMismatch,
                "Data type conversion error: the value does not suit field '" + field + "' of " +
                    table + ".");
}

// The 17 bytes of a numeric: sign byte, then the magnitude as four words, most significant first.
std::vector<std::uint8_t> numericBytes(const std::string& text, int scale, const ColumnInfo& c,
                                       const std::string& table) {
    // Collects the digits without the point, scaled to the column. At scale 4, "-1.5" gives the
    // digits "15" with one decimal, then three zeros, so 15000 is stored; at scale 2, "12.345"
    // gives 1234.
    std::string digits;
    bool negative = false, point = false;
    int decimals = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        // A sign counts at the first position alone. Anywhere else it falls through to the
        // mismatch below, as does a second point.
        if (i == 0 && (ch == '-' || ch == '+'))
            negative = ch == '-';
        else if (ch == '.' && !point)
            point = true;
        else if (ch >= '0' && ch <= '9') {
            // This cuts and does not round: 1.999 at scale 2 becomes 1.99. The character has
            // already passed as a digit, so "1.23x" is still refused at its last character.
            if (point && decimals >= scale)
                continue; // digits beyond the column's scale are dropped
            digits += ch;
            decimals += point;
        } else
            mismatch(c.column.name, table);
    }
    // Text that leaves no digits, such as an empty text or a lone sign, is refused here instead of
    // being stored as zero.
    if (digits.empty())
        mismatch(c.column.name, table);
    // The loop stops counting decimals at the scale, so for a scale of zero or more this count
    // cannot go below zero.
    digits.append(static_cast<std::size_t>(scale - decimals), '0');
    std::uint32_t w[4] = {0, 0, 0, 0}; // w[0] most significant
    // Each digit multiplies the 128-bit number by ten and adds itself, working from the least
    // significant word w[3] up to w[0]. A product is at most (2^32 - 1) * 10 + 9, so it fits in 64
    // bits; its low half stays in the word and its high half is carried to the next.
    for (char ch : digits) {
        std::uint64_t carry = static_cast<std::uint64_t>(ch - '0');
        for (int k = 3; k >= 0; --k) {
            std::uint64_t cur = std::uint64_t{w[k]} * 10 + carry;
            w[k] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        // A carry out of w[0] means that the magnitude needs more than 128 bits. It is refused, as
        // the words would otherwise hold the number wrapped round.
        if (carry)
            mismatch(c.column.name, table);
    }
    std::vector<std::uint8_t> b;
    // The magnitude has no sign of its own. A "-0" keeps the 0x80 here, and numericText leaves the
    // minus out when it reads a zero back.
    b.push_back(negative ? 0x80 : 0x00);
    for (auto word : w)
        append32(b, word);
    return b;
}

// Turns 32 hex digits into 16 bytes, with the first three groups byte-reversed:
// {00112233-4455-6677-8899-AABBCCDDEEFF} is stored as 33 22 11 00, 55 44, 77 66, then 88 99 AA and
// so on unchanged. guidText undoes the same order, so the two must change together. Braces and
// hyphens are skipped wherever they stand; the digits alone are counted.
std::vector<std::uint8_t> guidBytes(const std::string& text, const ColumnInfo& c,
                                    const std::string& table) {
    std::string hex;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
        else if (ch != '{' && ch != '}' && ch != '-')
            mismatch(c.column.name, table);
    if (hex.size() != 32)
        mismatch(c.column.name, table);
    std::vector<std::uint8_t> raw(16);
    for (std::size_t i = 0; i < 16; ++i)
        raw[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // The reversals read from raw and write to b, so no byte is overwritten before it has been
    // copied.
    std::vector<std::uint8_t> b = raw;
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(3 - i)];
    b[4] = raw[5];
    b[5] = raw[4];
    b[6] = raw[7];
    b[7] = raw[6];
    return b;
}

// The digits are upper case, so a GUID written in lower case reads back in upper case.
std::string hex2(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

} // namespace

// Needs at least 16 bytes and does not check for them; decodeGuid does so before the call. The
// index lists put the reversed first three groups back into reading order.
std::string guidText(std::span<const std::uint8_t> b) {
    std::string s = "{";
    for (int i : {3, 2, 1, 0})
        s += hex2(b[static_cast<std::size_t>(i)]);
    s += '-';
    for (int i : {5, 4})
        s += hex2(b[static_cast<std::size_t>(i)]);
    s += '-';
    for (int i : {7, 6})
        s += hex2(b[static_cast<std::size_t>(i)]);
    s += '-';
    for (int i = 8; i < 10; ++i)
        s += hex2(b[static_cast<std::size_t>(i)]);
    s += '-';
    for (int i = 10; i < 16; ++i)
        s += hex2(b[static_cast<std::size_t>(i)]);
    return s + "}";
}

// A sign byte, then a 128-bit magnitude as four little-endian words, most significant first.
std::string numericText(std::span<const std::uint8_t> b, int scale) {
    // Reads the words at offsets 1, 5, 9 and 13, after the sign byte, so the caller must supply 17
    // bytes, as decodeNumeric makes sure.
    std::uint32_t w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = get32(b, 1 + 4 * static_cast<std::size_t>(k));
    std::string digits;
    // Long division by ten: each pass divides all four words and leaves the lowest remaining digit
    // in rem, which goes to the front of the text. A magnitude of zero skips the loop and leaves
    // digits empty, which the padding below fills.
    while (w[0] || w[1] || w[2] || w[3]) {
        std::uint64_t rem = 0;
        for (auto& word : w) {
            // The remainder is below 10, so cur is below 10 * 2^32 and the quotient fits back into
            // its 32-bit word.
            std::uint64_t cur = (rem << 32) | word;
            word = static_cast<std::uint32_t>(cur / 10);
            rem = cur % 10;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + rem));
    }
    // Bounds the zeros added below, whatever scale the column entry gives.
    if (scale > 38)
        scale = 38;
    // Pads until at least one digit stands before the point. The digit "5" at scale 2 gets two
    // zeros, "005", and becomes "0.05"; an empty text at scale 0 becomes "0".
    if (digits.size() <= static_cast<std::size_t>(scale))
        digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
    if (scale > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    // Looks at the finished text, so "0.00" counts as zero and gets no minus even where the sign
    // bit is set.
    bool zero = digits.find_first_not_of("0.") == std::string::npos;
    if ((b[0] & 0x80) && !zero)
        digits.insert(digits.begin(), '-');
    return digits;
}

namespace {

// ---- reading ----

// The storage a value already holds, emptied, so that the next value of the kind reuses it.
std::string& textIn(Value& out) {
    if (auto* s = std::get_if<std::string>(&out)) {
        s->clear();
        return *s;
    }
    return out.emplace<std::string>();
}

// The byte counterpart of textIn. decodeOle relies on the result being empty, since it may add
// nothing to it.
Bytes& bytesIn(Value& out) {
    if (auto* b = std::get_if<Bytes>(&out)) {
        b->clear();
        return *b;
    }
    return out.emplace<Bytes>();
}

// Called before a decoder reads at fixed offsets. A field longer than its kind is accepted, and
// the bytes past the size are not looked at.
void need(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
          std::size_t size) {
    if (d.size() < size)
        ByteReader(d, x.db, x.table).fail("column " + c.column.name + " is shorter than its kind");
}

// A Boolean has no bytes of its own: its value is whether the field is present at all, which
// encodeBoolean sets. A field without bytes therefore reads as false, not as null.
void decodeBoolean(const DecodeContext&, const ColumnInfo&, std::span<const std::uint8_t> d,
                   Value& out) {
    out = !d.empty();
}

// A number kind: its stored form, and the variant alternative it is held in.
template <typename Stored, typename Held>
void decodeNumber(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
                  Value& out) {
    need(x, c, d, sizeof(Stored));
    const Stored v = fromBits<Stored>(d);
    // Currency and DateTime wrap the stored number unchanged. The other kinds widen: whole numbers
    // to 64 bits and Single to double, so a stored Single of 0.1 reads as about 0.100000001.
    if constexpr (std::is_same_v<Held, Currency> || std::is_same_v<Held, DateTime>)
        out = Held{v};
    else
        out = static_cast<Held>(v);
}

void decodeGuid(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
                Value& out) {
    need(x, c, d, 16);
    out = guidText(d);
}

void decodeNumeric(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
                   Value& out) {
    // The scale comes from the column and is not in the 17 bytes: a magnitude of 1234 reads as
    // "12.34" at scale 2. Changing a column's scale would change what its stored rows mean.
    need(x, c, d, 17);
    out = numericText(d, c.scale);
}

void decodeTextField(const DecodeContext& x, const ColumnInfo&, std::span<const std::uint8_t> d,
                     Value& out) {
    x.db.decodeText(d, textIn(out));
}

// A memo's or OLE value's bytes from its pages into to; false where the row holds none.
bool readLong(const DecodeContext& x, std::span<const std::uint8_t> d, Bytes& to) {
    if (d.empty())
        return false;
    // The field begins with an eight-byte reference: a 24-bit number at 0, one byte at 3 and a
    // 32-bit row pointer at 4. The whole field is handed on with it.
    ByteReader r(d, x.db, x.table);
    LongValueRef ref{r.u24(0), r.u8(3), RowPointer::fromRaw(r.u32(4))};
    x.db.readLongValue(x.cache, ref, d, x.table, to);
    return true;
}

void decodeMemo(const DecodeContext& x, const ColumnInfo&, std::span<const std::uint8_t> d,
                Value& out) {
    // The text is emptied before the read, so a field without bytes gives an empty text and not
    // the previous row's. The raw bytes go through the context's scratch buffer, because they must
    // still be decoded into text.
    std::string& text = textIn(out);
    if (readLong(x, d, x.scratch))
        x.db.decodeText(x.scratch, text);
}

void decodeOle(const DecodeContext& x, const ColumnInfo&, std::span<const std::uint8_t> d,
               Value& out) {
    // The bytes need no decoding, so they are read straight into the value. Where readLong finds
    // none, the value stays an empty byte string.
    readLong(x, d, bytesIn(out));
}

void decodeRaw(const DecodeContext&, const ColumnInfo&, std::span<const std::uint8_t> d,
               Value& out) {
    bytesIn(out).assign(d.begin(), d.end());
}

// ---- checking ----

[[noreturn]] void refuse(const ColumnInfo& c, const std::string& table) {
    mismatch(c.column.name, table);
}

// The limit is put straight after the table name, so it must begin with a space or be empty, as
// checkBinary passes it.
[[noreturn]] void tooSmall(const ColumnInfo& c, const std::string& table,
                           const std::string& limit) {
    throw Error(err::FieldTooSmall, "The field is too small to accept the amount of data you "
                                    "attempted to add: field '" +
                                        c.column.name + "' of " + table + limit + ".");
}

// A whole number within [Lo, Hi], given as an integer or as a double without a fraction.
template <std::int64_t Lo, std::int64_t Hi>
void checkWhole(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (const auto* d = std::get_if<double>(&v)) {
        // Written as a negated "in range" so that NaN, for which each comparison is false, is
        // refused too. For an Integer, 12.0 passes, while 12.5 and 40000.0 do not. The bounds used
        // in the table fit in 32 bits, so they convert to double exactly.
        if (!(*d >= static_cast<double>(Lo) && *d <= static_cast<double>(Hi) &&
              *d == std::trunc(*d)))
            refuse(c, t);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        if (*i < Lo || *i > Hi)
            refuse(c, t);
    } else {
        // Nothing is converted from other types: a text "12" or a bool is refused for a whole
        // number column.
        refuse(c, t);
    }
}

void checkBoolean(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (!std::holds_alternative<bool>(v) && !std::holds_alternative<std::int64_t>(v))
        refuse(c, t);
}

void checkCurrency(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        // encodeCurrency multiplies a whole number by 10000, and this bound keeps the product
        // within 64 bits. The largest accepted, 922337203685477, becomes 9223372036854770000.
        if (*i > INT64_MAX / 10000 || *i < INT64_MIN / 10000)
            refuse(c, t);
    } else if (!std::holds_alternative<Currency>(v)) {
        refuse(c, t);
    }
}

void checkSingle(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    // Each 64-bit integer lies within the range of a float, so none is refused, though large ones
    // are rounded: 16777217 is stored as 16777216.
    if (std::holds_alternative<std::int64_t>(v))
        return;
    const auto* d = std::get_if<double>(&v);
    // The size limit applies to finite numbers, which must fit the cast to float in encodeFloat.
    // Infinities and NaN pass.
    if (!d || (std::isfinite(*d) && std::abs(*d) > 3.4028234e38))
        refuse(c, t);
}

void checkDouble(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (!std::holds_alternative<std::int64_t>(v) && !std::holds_alternative<double>(v))
        refuse(c, t);
}

void checkDate(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    // The type test comes first, so std::get is not reached for another type, where it would throw
    // std::bad_variant_access.
    if (!std::holds_alternative<DateTime>(v) || !std::isfinite(std::get<DateTime>(v).days))
        refuse(c, t);
}

// Text the file can hold: in Jet 3 every character must be in the code page.
const std::string& storableText(const DatabaseImpl& db, const ColumnInfo& c, const Value& v,
                                const std::string& t) {
    if (!std::holds_alternative<std::string>(v))
        refuse(c, t);
    const auto& s = std::get<std::string>(v);
    // encodeText reports a character outside the code page through this flag. Its result is
    // dropped here; the encoders make it again when the value is written.
    bool bad = false;
    if (db.fmt.format == Format::Jet3)
        encodeText(db, s, false, &bad);
    if (bad)
        refuse(c, t);
    // Jet 4 text that begins with the byte order mark would begin with the compressed form's
    // marker, and read back as another text.
    if (db.fmt.format == Format::Jet4 && s.starts_with("\xEF\xBB\xBF"))
        throw Error(err::DataTypeMismatch,
                    "Field '" + c.column.name + "' of " + t +
                        " cannot hold a text that begins with U+FEFF (the byte order mark), "
                        "which the file would read back as another text.");
    // The reference points into the caller's value, so it lasts no longer than that value stays
    // unchanged.
    return s;
}

void checkText(const DatabaseImpl& db, const ColumnInfo& c, const Value& v, const std::string& t) {
    const std::string& s = storableText(db, c, v, t);
    // ASCII counts a character a byte; only other text is decoded to be counted.
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // The limit counts UTF-16 units, not bytes or visible characters: "é" takes two bytes in UTF-8
    // but counts as one, and a character beyond U+FFFF counts as two.
    const std::size_t length = ascii ? s.size() : utf8ToUtf16(s).size();
    if (length > static_cast<std::size_t>(c.column.size))
        tooSmall(c, t, " takes at most " + std::to_string(c.column.size) + " characters");
}

void checkMemo(const DatabaseImpl& db, const ColumnInfo& c, const Value& v, const std::string& t) {
    storableText(db, c, v, t);
}

void checkBinary(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (!std::holds_alternative<Bytes>(v))
        refuse(c, t);
    // The limit is in bytes and comes from the column entry's length, where checkText uses the
    // column's size in characters.
    if (std::get<Bytes>(v).size() > c.length)
        tooSmall(c, t, "");
}

void checkOle(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (!std::holds_alternative<Bytes>(v))
        refuse(c, t);
}

void checkGuid(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    if (!std::holds_alternative<std::string>(v))
        refuse(c, t);
    // Called for its refusal alone; the bytes are made again in encodeGuid, so both accept the
    // same texts.
    guidBytes(std::get<std::string>(v), c, t);
}

void checkNumeric(const DatabaseImpl&, const ColumnInfo& c, const Value& v, const std::string& t) {
    // Text goes through the same conversion that encodeNumeric uses. A double is refused; a whole
    // number is accepted and turned into text when it is encoded.
    if (const auto* s = std::get_if<std::string>(&v))
        numericBytes(*s, c.scale, c, t);
    else if (!std::holds_alternative<std::int64_t>(v))
        refuse(c, t);
}

// Refuses each value that reaches it. checkValue lets null past before this, so a row can still
// leave such a column null.
void checkNone(const DatabaseImpl&, const ColumnInfo& c, const Value&, const std::string& t) {
    refuse(c, t);
}

// ---- encoding ----

std::int64_t asInt(const Value& v) {
    // Relies on checkWhole having run: the double then has no fraction and is in range, so the
    // cast loses nothing.
    if (std::holds_alternative<double>(v))
        return static_cast<std::int64_t>(std::get<double>(v));
    if (std::holds_alternative<bool>(v))
        return std::get<bool>(v) ? -1 : 0;
    return std::get<std::int64_t>(v);
}

double asDouble(const Value& v) {
    return std::holds_alternative<double>(v) ? std::get<double>(v)
                                             : static_cast<double>(std::get<std::int64_t>(v));
}

// Jet 4 text goes compressed where the column entry allows it.
bool compressible(const WriteSession& s, const TableDef& def, const ColumnInfo& c) {
    // The offset is compared with the table definition's size before the byte is read. A column
    // entry that ends too early counts as not allowing compression.
    return s.fmt.format == Format::Jet4 &&
           c.entryOffset + ColumnExtraFlagsOffset < def.bytes.size() &&
           (def.bytes[c.entryOffset + ColumnExtraFlagsOffset] & CompressedText);
}

// The value goes into the present flag, and the bytes are left alone. encodeValue sets the flag to
// true before it calls the encoder, so a false value has to clear it here.
void encodeBoolean(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v, RawField& f) {
    f.present = std::holds_alternative<bool>(v) ? std::get<bool>(v) : asInt(v) != 0;
}

void encodeByte(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v, RawField& f) {
    f.bytes = {static_cast<std::uint8_t>(asInt(v))};
}

// A whole number kind stored as Stored.
template <typename Stored>
void encodeWhole(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v, RawField& f) {
    // The narrowing cast keeps the value because checkWhole, with the bounds of the same table
    // entry, has already limited it.
    bitsOf(static_cast<Stored>(asInt(v)), f.bytes);
}

void encodeCurrency(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v,
                    RawField& f) {
    const auto* money = std::get_if<Currency>(&v);
    // Currency is held as ten-thousandths: a whole 12 is stored as 120000, while a Currency value
    // is already scaled and goes in as it is.
    bitsOf(money ? money->scaled : asInt(v) * 10000, f.bytes);
}

template <typename Stored>
void encodeFloat(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v, RawField& f) {
    bitsOf(static_cast<Stored>(asDouble(v)), f.bytes);
}

void encodeDate(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v, RawField& f) {
    bitsOf(std::get<DateTime>(v).days, f.bytes);
}

void encodeTextField(WriteSession& s, const TableDef& def, const ColumnInfo& c, const Value& v,
                     RawField& f) {
    f.bytes = encodeText(s.db, std::get<std::string>(v), compressible(s, def, c));
}

void encodeMemo(WriteSession& s, const TableDef& def, const ColumnInfo& c, const Value& v,
                RawField& f) {
    // Even an empty value gets its reference: a present memo of no bytes trips readers.
    f.bytes = writeLongValue(s, encodeText(s.db, std::get<std::string>(v), compressible(s, def, c)),
                             longValueMaps(def, c));
}

void encodeOle(WriteSession& s, const TableDef& def, const ColumnInfo& c, const Value& v,
               RawField& f) {
    // The row gets what writeLongValue returns, not the value's own bytes; decodeOle follows that
    // reference back.
    f.bytes = writeLongValue(s, std::get<Bytes>(v), longValueMaps(def, c));
}

void encodeBinary(WriteSession&, const TableDef&, const ColumnInfo&, const Value& v, RawField& f) {
    f.bytes = std::get<Bytes>(v);
}

void encodeGuid(WriteSession& s, const TableDef&, const ColumnInfo& c, const Value& v,
                RawField& f) {
    // Encoders are not given the table's name, so a refusal at this point names s.db.where()
    // instead.
    f.bytes = guidBytes(std::get<std::string>(v), c, s.db.where());
}

void encodeNumeric(WriteSession& s, const TableDef&, const ColumnInfo& c, const Value& v,
                   RawField& f) {
    const auto* text = std::get_if<std::string>(&v);
    // A whole number goes through its decimal text so that numericBytes applies the scale: 7 at
    // scale 2 becomes "7", then 700, and reads back as "7.00".
    f.bytes = numericBytes(text ? *text : std::to_string(asInt(v)), c.scale, c, s.db.where());
}

// Gives unknownKind something to call, so that encodeValue need not test for a missing function.
// checkNone has refused the value before that.
void encodeNone(WriteSession&, const TableDef&, const ColumnInfo&, const Value&, RawField&) {}

// ---- the kinds ----

using T = ColumnType;

// A kind that leaves out NewTables, as Numeric does, can still be read and written but is not
// offered for tables made here.
constexpr unsigned Fixed = kindflag::FixedInNewRow | kindflag::NewTables;
constexpr unsigned Variable = kindflag::NewTables;

// Entries are found by type, so their order is free, but each type may appear once: a later
// duplicate would replace the earlier in the index. The fixed length must match what the entry's
// decoder needs and its encoder produces, as with 2 for Integer and int16_t. A length of 0 means
// that the kind itself sets no size.
constexpr ColumnKind kinds[] = {
    // type, name, fixed length, flags, decode, check, encode
    {T::Boolean, "Boolean", 0, Fixed, decodeBoolean, checkBoolean, encodeBoolean},
    {T::Byte, "Byte", 1, Fixed, decodeNumber<std::uint8_t, std::int64_t>, checkWhole<0, 255>,
     encodeByte},
    {T::Integer, "Integer", 2, Fixed, decodeNumber<std::int16_t, std::int64_t>,
     checkWhole<-32768, 32767>, encodeWhole<std::int16_t>},
    {T::Long, "Long", 4, Fixed, decodeNumber<std::int32_t, std::int64_t>,
     checkWhole<INT32_MIN, INT32_MAX>, encodeWhole<std::int32_t>},
    {T::Currency, "Currency", 8, Fixed, decodeNumber<std::int64_t, Currency>, checkCurrency,
     encodeCurrency},
    {T::Single, "Single", 4, Fixed, decodeNumber<float, double>, checkSingle, encodeFloat<float>},
    {T::Double, "Double", 8, Fixed, decodeNumber<double, double>, checkDouble, encodeFloat<double>},
    {T::DateTime, "DateTime", 8, Fixed, decodeNumber<double, DateTime>, checkDate, encodeDate},
    {T::Binary, "Binary", 0, Variable, decodeRaw, checkBinary, encodeBinary},
    {T::Text, "Text", 0, Variable | kindflag::Text, decodeTextField, checkText, encodeTextField},
    {T::OLE, "OLE", 0, Variable | kindflag::LongValue, decodeOle, checkOle, encodeOle},
    {T::Memo, "Memo", 0, Variable | kindflag::LongValue | kindflag::Text, decodeMemo, checkMemo,
     encodeMemo},
    {T::GUID, "GUID", 16, Fixed, decodeGuid, checkGuid, encodeGuid},
    // Read and written in files that have it; tables made here do not take it.
    {T::Numeric, "Numeric", 17, kindflag::FixedInNewRow, decodeNumeric, checkNumeric,
     encodeNumeric},
};

// A code no entry names: its bytes are read as they stand, and nothing is written to it.
constexpr ColumnKind unknownKind = {
    T{0}, "Unknown", 0, kindflag::FixedInNewRow, decodeRaw, checkNone, encodeNone,
};

constexpr std::array<std::uint8_t, 256> kindIndex() {
    std::array<std::uint8_t, 256> index{};
    // The marker for "no entry" cannot be 0, which is the index of the first kind. The table must
    // therefore stay below 256 entries.
    index.fill(0xFF);
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        index[static_cast<std::uint8_t>(kinds[i].type)] = static_cast<std::uint8_t>(i);
    return index;
}

constexpr std::array<std::uint8_t, 256> byCode = kindIndex();

} // namespace

// Gives an entry for any code, falling back to unknownKind, so callers need no test. The cast
// keeps the index within the 256 places, and the reference is to a constant that lasts as long as
// the program.
const ColumnKind& columnKind(ColumnType t) {
    const std::uint8_t i = byCode[static_cast<std::uint8_t>(t)];
    return i == 0xFF ? unknownKind : kinds[i];
}

void decodeValueInto(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
                     Value& out) {
    // No decoder gives null: missing bytes become false, an empty text or empty bytes, or go to
    // need(). The caller must therefore settle whether the field is null before it calls this.
    // What out already holds may be reused as storage.
    columnKind(c.column.type).decode(x, c, d, out);
}

Value decodeValue(const DatabaseImpl& db, PageCache& cache, const ColumnInfo& c,
                  std::span<const std::uint8_t> d, std::string_view table) {
    // The context refers to this buffer, so it must outlive the call. Reading many values through
    // decodeValueInto with one context and one Value saves making both each time.
    Bytes scratch;
    Value out;
    decodeValueInto(DecodeContext{db, cache, table, scratch}, c, d, out);
    return out;
}

void checkValue(const DatabaseImpl& db, const TableDef&, const ColumnInfo& c, const Value& v,
                const std::string& table) {
    // Null passes for every kind, so a rule that a field must be filled has to be enforced
    // elsewhere.
    if (!isNull(v))
        columnKind(c.column.type).check(db, c, v, table);
}

RawField encodeValue(WriteSession& s, const TableDef& def, const ColumnInfo& c, const Value& v) {
    RawField f;
    if (isNull(v))
        return f;
    // Set before the encoder runs, because encodeBoolean may clear it again. The encoders do not
    // repeat the type checks, so checkValue must have accepted the value first; otherwise their
    // std::get calls can throw.
    f.present = true;
    columnKind(c.column.type).encode(s, def, c, v, f);
    return f;
}

std::size_t fixedLength(ColumnType t) {
    return columnKind(t).fixedLength;
}

std::size_t fixedSize(const ColumnInfo& c) {
    const std::size_t n = fixedLength(c.column.type);
    // A length of 0 is the true size for Boolean, which stores no bytes. For other kinds it means
    // that the column entry decides: a Long takes 4 whatever its entry says, while a Binary with
    // length 50 takes 50.
    return n > 0 || c.column.type == ColumnType::Boolean ? n : c.length;
}

const char* columnTypeName(ColumnType t) {
    // Points to a string literal, so the caller does not free it; a code without an entry gives
    // "Unknown".
    return columnKind(t).name;
}

} // namespace jet
