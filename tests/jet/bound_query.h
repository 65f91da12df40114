// A stored query bound straight from the rows that MSysQueries would hold for it.
#pragma once

#ifndef Q_MOC_RUN
#include "internal.h"
#include "jet/database.h"
#endif

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace {

// A query named "Q" over the given file, bound from its MSysQueries rows as they would be stored.
// objectFlags are its catalogue flags, which hold its kind (0 a select).
jet::Table bindQuery(const QString& path, const std::vector<jet::QueryPart>& parts,
                     std::uint32_t objectFlags = 0) {
    auto db =
        std::make_shared<jet::DatabaseImpl>(path.toStdString(), jet::OpenOptions{false, true});
    auto t = std::make_unique<jet::TableImpl>();
    t->db = db;
    t->name = "Q";
    t->isQuery = true;
    db->bindQuery(*t, "Q", objectFlags, parts, db->catalogEntries());
    return jet::TableImpl::makeTable(std::move(t));
}

jet::QueryPart part(std::uint8_t attribute, std::int64_t flag, std::string expression = {},
                    std::string name1 = {}, std::string name2 = {}) {
    return {attribute, flag, std::move(expression), std::move(name1), std::move(name2)};
}

} // namespace
