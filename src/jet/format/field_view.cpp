// Rows lent as field views, for readers that write each field straight out.
#include "row_view.h"

#include <algorithm>

namespace jet {

namespace {

using Kind = FieldView::Kind;

FieldView view(Kind kind) {
    FieldView f;
    f.kind = kind;
    return f;
}

struct ViewOf {
    const Value& v;
    FieldView operator()(std::monostate) const { return {}; }
    FieldView operator()(bool b) const {
        FieldView f = view(Kind::Boolean);
        f.boolean = b;
        return f;
    }
    FieldView operator()(std::int64_t i) const { return whole(Kind::Integer, i); }
    FieldView operator()(Currency c) const { return whole(Kind::Currency, c.scaled); }
    FieldView operator()(double d) const { return real(Kind::Real, d); }
    FieldView operator()(DateTime t) const { return real(Kind::Date, t.days); }
    FieldView operator()(const std::string& s) const {
        FieldView f = view(Kind::Text);
        f.text = s;
        return f;
    }
    FieldView operator()(const Bytes&) const {
        FieldView f = view(Kind::Other);
        f.other = &v;
        return f;
    }
    static FieldView whole(Kind kind, std::int64_t i) {
        FieldView f = view(kind);
        f.integer = i;
        return f;
    }
    static FieldView real(Kind kind, double d) {
        FieldView f = view(kind);
        f.real = d;
        return f;
    }
};

} // namespace

FieldView viewOf(const Value& v) {
    return std::visit(ViewOf{v}, v);
}

void Table::scanFields(const std::function<bool(const Bookmark&, std::span<const FieldView>)>& f,
                       std::vector<DamagedRow>* damaged) {
    if (!impl_->order.empty()) {
        // A query's order is known only once its keys are read: its rows come as values.
        std::vector<FieldView> views;
        scan(
            [&](const Bookmark& bm, const std::vector<Value>& row) {
                views.resize(row.size());
                std::transform(row.begin(), row.end(), views.begin(), viewOf);
                return f(bm, views);
            },
            damaged);
        return;
    }
    bool handedOut = false;
    const std::size_t had = damaged ? damaged->size() : 0;
    impl_->db->pager.reading([&] { scanFieldsOnce(f, damaged, had, handedOut); }, &handedOut);
}

void Table::scanFieldsOnce(
    const std::function<bool(const Bookmark&, std::span<const FieldView>)>& f,
    std::vector<DamagedRow>* damaged, std::size_t had, bool& handedOut) {
    if (damaged)
        damaged->resize(had);
    PageCache cache(*impl_->db);
    const TableDef def = impl_->currentDef(cache);
    const RowPlan plan = planRow(def, impl_->resolve(def));
    ViewBuffer buffer; // one for the whole scan, as scan keeps its values
    impl_->db->scanRows(
        cache, def, impl_->tableName, [&](Bookmark bm, std::span<const std::uint8_t> row) {
            try {
                viewFields(*impl_->db, cache, def, plan, row, impl_->tableName, buffer);
            } catch (const Error& e) {
                // A row that does not read whole is named and passed by, as scan does.
                if (!damaged || e.number() != err::Damaged)
                    throw;
                damaged->push_back({bm, e.what()});
                return true;
            }
            handedOut = true;
            return f(bm, buffer.views);
        });
}

} // namespace jet
