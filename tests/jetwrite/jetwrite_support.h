// Helpers for the writing tests: the shared folder, fixture copies, the two independent readers.
#pragma once

#include "common/reader_dates.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstring>
#include <optional>

#ifndef Q_MOC_RUN
#include "common/unsynced_files.h"
#include "jet/database.h"
#include "writer.h"
#endif
#include <set>

namespace jetwrite {

// A file's bytes as they are (empty where it cannot be read), to show a write changed nothing.
inline QByteArray bytesOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
inline QByteArray bytesOf(const std::string& path) {
    return bytesOf(QString::fromStdString(path));
}

inline QString sharedDir() {
    return qEnvironmentVariable("TORVALE_SHARED");
}
inline bool haveShared() {
    return !sharedDir().isEmpty() && QDir(sharedDir()).exists(QStringLiteral("fixtures/jet"));
}
inline QString toolPath() {
    return qEnvironmentVariable("TORVALE_BINARY_DIR") + QStringLiteral("/torvale-db");
}

using testsupport::armFaults;
using testsupport::createUnsynced;
using testsupport::openUnsynced;
using testsupport::testFiles;
using testsupport::unsynced;

// A writable copy of a fixture (path relative to fixtures/jet) in dir.
inline std::string copyFixture(const QString& relative, const QString& dir) {
    QString from = sharedDir() + QStringLiteral("/fixtures/jet/") + relative;
    QString to = dir + QStringLiteral("/") + QFileInfo(relative).fileName();
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return {};
    QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return to.toStdString();
}

struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

inline Run run(const QString& program, const QStringList& args, int timeoutMs = 120000) {
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(timeoutMs)) {
        r.err = "could not start " + program.toUtf8();
        return r;
    }
    p.waitForFinished(timeoutMs);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The rows of one table as a reader sees them, one JSON object each; nullopt where it failed.
inline std::optional<QList<QJsonObject>> oracle(const QString& reader, const std::string& file,
                                                const std::string& table) {
    Run r = run(sharedDir() + QStringLiteral("/tools/jet-oracle"),
                {reader, QString::fromStdString(file), QString::fromStdString(table)});
    if (r.exitCode != 0)
        return std::nullopt;
    QList<QJsonObject> rows;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            return std::nullopt;
        rows << doc.object();
    }
    return rows;
}

using testsupport::readerDays;

// Every user table reads clean with mdb-export; the failure text otherwise.
inline QString mdbtoolsReadsClean(const std::string& file) {
    Run tables =
        run(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), QString::fromStdString(file)});
    if (tables.exitCode != 0)
        return QStringLiteral("mdb-tables failed: ") + QString::fromUtf8(tables.err);
    for (const QByteArray& t : tables.out.split('\n')) {
        if (t.isEmpty())
            continue;
        Run e =
            run(QStringLiteral("mdb-export"), {QString::fromStdString(file), QString::fromUtf8(t)});
        if (e.exitCode != 0 || !e.err.isEmpty())
            return QStringLiteral("mdb-export %1 failed: %2")
                .arg(QString::fromUtf8(t), QString::fromUtf8(e.err));
    }
    return {};
}

// The row count that a Jet 4 table's definition holds: its page is the low three bytes of the
// table's id in MSysObjects (read with mdb-export), the count lies at offset 16. -1 on failure.
inline int storedRowCount(const std::string& file, const std::string& table) {
    Run r = run(QStringLiteral("mdb-export"),
                {QString::fromStdString(file), QStringLiteral("MSysObjects")});
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() < 4 || f[2] != '"' + QByteArray::fromStdString(table) + '"' || f[3] != "1")
            continue;
        const qint64 page = f[0].toLongLong() & 0xFFFFFF;
        QFile db(QString::fromStdString(file));
        if (!db.open(QIODevice::ReadOnly) || !db.seek(page * 4096 + 16))
            return -1;
        const QByteArray n = db.read(4);
        return n.size() == 4 ? static_cast<int>(static_cast<unsigned char>(n[0]) |
                                                (static_cast<unsigned char>(n[1]) << 8) |
                                                (static_cast<unsigned char>(n[2]) << 16) |
                                                (static_cast<unsigned char>(n[3]) << 24))
                             : -1;
    }
    return -1;
}

// What the map checks below gather: the pages in use, and the long value pages some column's
// map holds.
struct MapAudit {
    MapAudit(jet::DatabaseImpl& d, jet::PageCache& c)
        : db(d), cache(c), pages(d.pager.pageCount()) {}

    jet::DatabaseImpl& db;
    jet::PageCache& cache;
    std::uint32_t pages;
    std::set<std::uint32_t> inUse = {0, 1};
    std::set<std::uint32_t> valuePagesMapped;

    std::vector<std::uint8_t> pageAt(std::uint32_t n) const { return db.readPage(n); }
};

// A long value column's maps: its used map holds only live value pages, its free map only those.
inline QString longValueMapsFault(MapAudit& a, const jet::TableDef& def, const jet::ColumnInfo& c,
                                  const std::string& table) {
    using namespace jet;
    auto maps = longValueMaps(def, c);
    if (!maps)
        return {};
    a.inUse.insert({maps->used.page, maps->free.page});
    auto values = a.db.usageMapPages(a.cache, maps->used, table);
    auto room = a.db.usageMapPages(a.cache, maps->free, table);
    std::set<std::uint32_t> valueSet(values.begin(), values.end());
    for (std::uint32_t p : values) {
        auto pg = a.pageAt(p);
        if (pg[0] != page::Data || std::memcmp(&pg[4], "LVAL", 4) != 0 ||
            !datapage::anyLive(a.db.fmt, pg))
            return QStringLiteral("column %1: page %2 in its map holds none of its values")
                .arg(QString::fromStdString(c.column.name))
                .arg(p);
    }
    for (std::uint32_t p : room)
        if (!valueSet.count(p))
            return QStringLiteral("column %1: page %2 has room but is not its")
                .arg(QString::fromStdString(c.column.name))
                .arg(p);
    a.valuePagesMapped.insert(values.begin(), values.end());
    a.inUse.insert(values.begin(), values.end());
    return {};
}

// A table's maps: used pages exactly its data pages, free pages only those with room; then each
// of its long value columns' maps.
inline QString tableMapsFault(MapAudit& a, const jet::CatalogEntry& e) {
    using namespace jet;
    TableDef def = a.db.readTableDef(a.cache, e.tdefPage(), e.name);
    a.inUse.insert(def.pages.begin(), def.pages.end());
    a.inUse.insert({def.usedPages.page, def.freePages.page});
    auto used = a.db.usageMapPages(a.cache, def.usedPages, e.name);
    auto free = a.db.usageMapPages(a.cache, def.freePages, e.name);
    std::set<std::uint32_t> usedSet(used.begin(), used.end());
    for (std::uint32_t p = 3; p < a.pages; ++p) {
        auto pg = a.pageAt(p);
        bool mine = pg[0] == page::Data && get32(pg, 4) == def.firstPage;
        if (mine != (usedSet.count(p) > 0))
            return QStringLiteral("table %1: page %2 %3")
                .arg(QString::fromStdString(e.name))
                .arg(p)
                .arg(mine ? "holds its rows but is not in its map"
                          : "is in its map but holds no rows of it");
    }
    for (std::uint32_t p : free) {
        if (!usedSet.count(p))
            return QStringLiteral("table %1: page %2 has room but is not the table's")
                .arg(QString::fromStdString(e.name))
                .arg(p);
        if (datapage::freeSpace(a.db.fmt, a.pageAt(p)) < 16)
            return QStringLiteral("table %1: full page %2 is listed as having room")
                .arg(QString::fromStdString(e.name))
                .arg(p);
    }
    a.inUse.insert(used.begin(), used.end());
    for (const auto& c : def.columns)
        if (QString fault = longValueMapsFault(a, def, c, e.name); !fault.isEmpty())
            return fault;
    return {};
}

// The global map: set bits are free pages, inline or on bitmap pages; none may be in use.
inline QString globalMapFault(MapAudit& a) {
    using namespace jet;
    auto pg1 = a.pageAt(1);
    const std::size_t start = datapage::entry(a.db.fmt, pg1, 0) & rowflag::OffsetMask;
    std::set<std::uint32_t> freePages;
    if (pg1[start] == 0) {
        const std::uint32_t first = get32(pg1, start + 1);
        for (std::size_t i = 0; i < (pg1.size() - start - 5) * 8; ++i)
            if ((pg1[start + 5 + i / 8] >> (i % 8)) & 1)
                freePages.insert(first + static_cast<std::uint32_t>(i));
    } else {
        const std::uint32_t per = (a.db.fmt.pageSize - 4) * 8;
        for (std::size_t k = 0; start + 1 + 4 * k + 4 <= pg1.size(); ++k) {
            const std::uint32_t ref = get32(pg1, start + 1 + 4 * k);
            // A stretch wholly past the file's end covers no page: its slot is never read.
            if (ref == 0 || k * per >= a.pages)
                continue;
            if (ref >= a.pages || a.pageAt(ref)[0] != page::UsageBitmap)
                return QStringLiteral("the global map refers to page %1, no bitmap").arg(ref);
            a.inUse.insert(ref);
            auto bp = a.pageAt(ref);
            for (std::uint32_t i = 0; i < per; ++i)
                if ((bp[4 + i / 8] >> (i % 8)) & 1)
                    freePages.insert(static_cast<std::uint32_t>(k) * per + i);
        }
    }
    for (std::uint32_t p : freePages)
        if (p < a.pages && a.inUse.count(p))
            return QStringLiteral("page %1 is in use but marked free").arg(p);
    return {};
}

// The first index of the table that does not check true, with what is wrong; empty when all do.
inline QString indexesTrue(jet::Table& t) {
    for (const jet::IndexCheck& c : t.checkIndexes())
        if (c.result != jet::IndexCheck::Result::Sound)
            return QString::fromStdString(c.name + ": " + c.detail);
    return {};
}

// What the maps do not show, the full check of the file may: every row, long value and
// catalogue index entry.
inline QString checkFault(const std::string& path) {
    using namespace jet;
    const CheckReport report =
        Database::open(path, {.exclusive = false, .readOnly = true})->check();
    for (const auto& t : report.tables)
        if (!t.problems.empty())
            return QStringLiteral("check: table %1: %2")
                .arg(QString::fromStdString(t.name), QString::fromStdString(t.problems.front()));
    if (!report.fileProblems.empty())
        return QStringLiteral("check: ") + QString::fromStdString(report.fileProblems.front());
    return {};
}

// Whether every usage map of a Jet 4 file tells the truth: each user table's used-pages map
// holds exactly its data pages and its free-space map only pages among them with room; each
// long value column's maps hold only value pages; the global map marks none of those pages,
// nor any definition or map page, as free; and the full check finds nothing. The first falsehood
// found, or an empty text.
// Where other writers keep long values in no column's map (MayBeUnmapped), a live long value
// page is held only against the global map.
enum class LongValues { InColumnMaps, MayBeUnmapped };
inline QString mapsAreTrue(const std::string& path, LongValues values = LongValues::InColumnMaps) {
    using namespace jet;
    DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    PageCache cache(db);
    MapAudit a(db, cache);
    for (const auto& e : db.catalogEntries())
        if (e.type == catalog::TypeTable)
            if (QString fault = tableMapsFault(a, e); !fault.isEmpty())
                return fault;
    for (std::uint32_t p = 3; p < a.pages; ++p) {
        auto pg = a.pageAt(p);
        if (pg[0] != page::Data || std::memcmp(&pg[4], "LVAL", 4) != 0 ||
            !datapage::anyLive(db.fmt, pg))
            continue;
        if (values == LongValues::MayBeUnmapped)
            a.inUse.insert(p);
        else if (!a.valuePagesMapped.count(p))
            return QStringLiteral("long value page %1 is in no column's map").arg(p);
    }
    if (QString fault = globalMapFault(a); !fault.isEmpty())
        return fault;
    return checkFault(path);
}

inline std::vector<std::vector<jet::Value>> allRows(jet::Table& t) {
    std::vector<std::vector<jet::Value>> out;
    t.scan([&](const jet::Bookmark&, const std::vector<jet::Value>& row) {
        out.push_back(row);
        return true;
    });
    return out;
}

} // namespace jetwrite
