// Stored queries: a plain select from one table opens as a record source in its own order;
// anything else is refused for its real reason.
#include "internal.h"

#include <algorithm>

namespace jet {

namespace {

// Splits "[T].[C]", "T.C", "[C]" or "C" into qualifier and name; false for anything else.
bool splitColumnRef(std::string_view e, std::string& qualifier, std::string& name) {
    // Each pass takes one part and the dot after it: "[Orders].[Id]" gives "Orders", then "Id".
    // "a.b.c" gives three parts and fails the count after the loop.
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < e.size()) {
        std::string part;
        if (e[i] == '[') {
            // Inside brackets everything up to the next "]" is the name, so "[a.b]" is one part
            // with a dot in it, not two.
            auto close = e.find(']', i);
            if (close == std::string_view::npos)
                return false;
            part = std::string(e.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            auto dot = e.find('.', i);
            std::size_t end = dot == std::string_view::npos ? e.size() : dot;
            part = std::string(e.substr(i, end - i));
            // An unbracketed part with an operator, quote, comma, parenthesis or space is an
            // expression, so "Price*2" is turned down, while "*" alone passes because it stands
            // for all columns.
            if (part.empty() ||
                (part != "*" && part.find_first_of("()+-*/&,'\" ") != std::string::npos))
                return false;
            i = end;
        }
        parts.push_back(part);
        if (i < e.size()) {
            // Only a dot may follow a part. "[A]+[B]" ends here, at the plus sign.
            if (e[i] != '.')
                return false;
            ++i;
        }
    }
    if (parts.empty() || parts.size() > 2)
        return false;
    qualifier = parts.size() == 2 ? parts[0] : std::string();
    name = parts.back();
    return true;
}

// A query kind by the catalogue's flags, as the refusal names it.
std::string queryKind(std::uint32_t kind) {
    // The caller has masked the flags with KindMask, so only multiples of 0x10 arrive: flags 0x21
    // come in as 0x20, a delete query.
    switch (kind) {
    case 0x10:
        return "a crosstab query";
    case 0x20:
        return "a delete query";
    case 0x30:
        return "an update query";
    case 0x40:
        return "an append query";
    case 0x50:
        return "a make-table query";
    case 0x60:
        return "a data-definition query";
    case 0x70:
    case 0x90:
        return "a pass-through query";
    case 0x80:
        return "a union query";
    default:
        return "not a select query";
    }
}

} // namespace

// A stored query opens only where it is a plain select from one table.
void DatabaseImpl::openQuery(TableImpl& t, const CatalogEntry& q) const {
    // Builds the error without throwing it, so that each place of refusal shows its own throw.
    auto refuse = [&](const std::string& why) -> Error {
        return Error(err::NoSuchObject, "Query " + quoted(q.name) + " of " + where() +
                                            " cannot be opened as a record source: " + why + ".");
    };
    // This one listing serves both to find MSysQueries here and, in bindQuery, to find the table
    // the query selects from.
    auto entries = catalogEntries();
    auto qs = std::find_if(entries.begin(), entries.end(), [](const CatalogEntry& e) {
        return e.name == "MSysQueries" && e.type == catalog::TypeTable;
    });
    if (qs == entries.end())
        throw refuse("the file has no query catalogue");
    PageCache cache(*this);
    const std::string qtable = "MSysQueries";
    TableDef def = readTableDef(cache, qs->tdefPage(), qtable);
    // Columns are found by name, not by a fixed position. A missing one means a damaged catalogue,
    // not a query of the wrong kind.
    auto find = [&](std::string_view name) {
        for (std::size_t i = 0; i < def.columns.size(); ++i)
            if (def.columns[i].column.name == name)
                return static_cast<int>(i);
        throw Error(err::Damaged, "Damaged query catalogue in " + where() + ": it has no column " +
                                      quoted(name) + ".");
    };
    // This sequence fixes what v[0] to v[5] mean in the scan below; change both together.
    std::vector<int> which = {find("Attribute"), find("Expression"), find("Flag"),
                              find("Name1"),     find("Name2"),      find("ObjectId")};
    std::vector<QueryPart> parts;
    // Null or a value of another type becomes empty text, which selectShape takes as "not given".
    auto text = [](const Value& v) {
        auto s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    };
    auto integer = [](const Value& v) {
        auto i = std::get_if<std::int64_t>(&v);
        return i ? *i : 0;
    };
    // The parts of all queries share this table, so every row is decoded and those with another
    // ObjectId are passed over. Returning true keeps the scan going.
    scanRows(cache, def, qtable, [&](Bookmark, std::span<const std::uint8_t> row) {
        auto v = decodeFields(cache, def, row, which, qtable);
        // QueryPart takes its flag before its texts, hence v[2] ahead of v[1].
        if (integer(v[5]) == q.id)
            parts.push_back({integer(v[0]), integer(v[2]), text(v[1]), text(v[3]), text(v[4])});
        return true;
    });

    bindQuery(t, q.name, q.flags, parts, entries);
}

namespace {

// A plain select as its rows of MSysQueries describe it, before its table is looked at.
struct SelectShape {
    // An empty source also means that no Source row has been met yet; selectShape relies on this
    // to notice a second table.
    std::string source, alias;
    bool star = false;
    std::vector<std::pair<std::string, std::string>> selected; // expression, alias
    std::vector<std::pair<std::string, bool>> orderBy;         // expression, descending
};

// Throws at the first part that a plain select cannot have, so where several apply, the order of
// the rows decides which reason is given. The caller passes in refuse so that the message names
// its query.
template <typename Refuse>
SelectShape selectShape(const std::vector<QueryPart>& parts, const Refuse& refuse) {
    SelectShape q;
    for (const auto& p : parts) {
        switch (p.attribute) {
        case query::TypeRow:
            // Action queries keep their kind here too; a select says 1, or nothing in Jet 3.
            if (p.flag > query::SelectType)
                throw refuse("it is not a select query (kind " + std::to_string(p.flag) + ")");
            break;
        case query::Flags:
            // The flag is a set of bits. 17 is "select *" (1) with TOP (16), and is refused here
            // for the 16.
            if (p.flag & 0x30)
                throw refuse("it selects only its top rows (TOP)");
            if (p.flag & 0x0A)
                throw refuse("it selects distinct rows only (DISTINCT)");
            // Only bits 1 and 4 may be left by now: 5 passes, 64 does not. An unknown option could
            // change which rows the query returns, so it is not ignored.
            if (p.flag & ~std::int64_t{query::SelectStar | 4})
                throw refuse("it carries options this program does not know");
            q.star = (p.flag & query::SelectStar) != 0;
            break;
        case query::Source:
            if (!p.expression.empty())
                throw refuse("it selects from a subquery");
            if (!q.source.empty())
                throw refuse("it selects from more than one table");
            // The name must not be empty, or the test above would let a second Source row through.
            if (p.name1.empty())
                throw refuse("it names no table");
            q.source = p.name1;
            q.alias = p.name2;
            break;
        case query::Column:
            q.selected.emplace_back(p.expression, p.name1);
            break;
        case query::OrderBy:
            // "D" in either letter case sorts descending; anything else, an empty text included,
            // sorts ascending.
            q.orderBy.emplace_back(p.expression, sameName(p.name1, "D"));
            break;
        case query::Type:
        case query::End:
            break;
        case query::Parameter:
            throw refuse("it asks for parameters");
        case query::RemoteDb:
            throw refuse("it reads from another database");
        case query::Join:
            throw refuse("it joins tables");
        case query::Where:
            throw refuse("it selects rows by a condition (WHERE)");
        case query::GroupBy:
        case query::Having:
            throw refuse("it groups rows (GROUP BY)");
        default:
            throw refuse("it holds a part of kind " + std::to_string(p.attribute) +
                         " that this program does not know");
        }
    }
    // Reached without a source when the query has no Source row at all.
    if (q.source.empty())
        throw refuse("it names no table");
    return q;
}

} // namespace

void DatabaseImpl::bindQuery(TableImpl& t, const std::string& queryName, std::uint32_t objectFlags,
                             const std::vector<QueryPart>& parts,
                             const std::vector<CatalogEntry>& entries) const {
    auto refuse = [&](const std::string& why) -> Error {
        return Error(err::NoSuchObject, "Query " + quoted(queryName) + " of " + where() +
                                            " cannot be opened as a record source: " + why + ".");
    };
    // The catalogue's kind is tested before the parts, so that a union or delete query is refused
    // as such and not for some part it happens to hold.
    if (std::uint32_t kind = objectFlags & query::KindMask; kind != 0)
        throw refuse("it is " + queryKind(kind));
    const SelectShape q = selectShape(parts, refuse);
    // Only tables are matched, so a query that selects from another query is refused as well.
    auto src = std::find_if(entries.begin(), entries.end(), [&](const CatalogEntry& e) {
        return e.type == catalog::TypeTable && sameName(e.name, q.source);
    });
    if (src == entries.end())
        throw refuse("its table " + quoted(q.source) + " does not exist");
    // The catalogue's spelling of the name is used from here on, not the query's.
    t.tableName = src->name;
    t.tdefPage = src->tdefPage();
    PageCache cache(*this);
    TableDef tdef = readTableDef(cache, t.tdefPage, t.tableName);

    // A column may be qualified by the table's name or by its alias. An empty qualifier passes
    // first, so it is never compared with an alias that was not given.
    auto knownQualifier = [&](const std::string& qualifier) {
        if (!qualifier.empty() && !sameName(qualifier, q.source) && !sameName(qualifier, q.alias))
            throw refuse("it names the unknown table " + quoted(qualifier));
    };
    auto columnOf = [&](const std::string& expr) {
        std::string qualifier, name;
        if (!splitColumnRef(expr, qualifier, name))
            throw refuse("it selects the expression " + quoted(expr));
        knownQualifier(qualifier);
        // The exact spelling is tried over all columns before letter case is ignored, so that of
        // "ID" and "id" the one written is taken.
        for (std::size_t k = 0; k < tdef.columns.size(); ++k)
            if (tdef.columns[k].column.name == name)
                return static_cast<int>(k);
        for (std::size_t k = 0; k < tdef.columns.size(); ++k)
            if (sameName(tdef.columns[k].column.name, name))
                return static_cast<int>(k);
        throw refuse("its column " + quoted(name) + " does not exist");
    };
    // Adds one entry to each of three parallel lists: index i in columns, sourceNumbers and source
    // is the same delivered column. TableImpl::resolve depends on this.
    auto add = [&](std::size_t k, const std::string& as) {
        Column c = tdef.columns[k].column;
        if (!as.empty())
            c.name = as;
        t.columns.push_back(c);
        t.sourceNumbers.push_back(tdef.columns[k].number);
        t.source.push_back(static_cast<int>(k));
    };
    // Remembers that all columns are in already, so that a "*" stored as a column adds them only
    // once. Columns named besides the star are still added: over a table of A and B, "*" and A
    // give A, B, A.
    bool star = q.star;
    if (star)
        for (std::size_t k = 0; k < tdef.columns.size(); ++k)
            add(k, {});
    for (const auto& [expr, as] : q.selected) {
        // Some writers store "*" (or "[Table].*") as a column rather than as the flag.
        std::string qualifier, name;
        if (splitColumnRef(expr, qualifier, name) && name == "*" && as.empty()) {
            knownQualifier(qualifier);
            for (std::size_t k = 0; !star && k < tdef.columns.size(); ++k)
                add(k, {});
            star = true;
            continue;
        }
        add(static_cast<std::size_t>(columnOf(expr)), as);
    }
    if (t.columns.empty())
        throw refuse("it selects no columns");
    // A sort column need not be among the selected ones, so it is looked up in the table's
    // definition. Its number is kept too, because orderColumns finds it by number in a definition
    // read later.
    for (const auto& [expr, desc] : q.orderBy) {
        int k = columnOf(expr);
        t.order.push_back({k, desc, tdef.columns[static_cast<std::size_t>(k)].number});
    }
}

} // namespace jet
