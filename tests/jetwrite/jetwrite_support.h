// Helpers for the writing tests: the shared folder, fixture copies, the two independent readers.
#pragma once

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
#include "jet/database.h"
#include "jet/file_access.h"
#include "jet/writer.h"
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

// What the tests write through: no syncs (they look at what the process wrote, not at what a
// power loss keeps), and a hook where a case arms one.
inline jet::HookedFileAccess& testFiles() {
    static jet::HookedFileAccess files = [] {
        jet::HookedFileAccess f;
        f.syncs = false;
        return f;
    }();
    return files;
}
inline jet::OpenOptions unsynced(jet::OpenOptions options = {}) {
    options.files = &testFiles();
    return options;
}
inline std::unique_ptr<jet::Database> openUnsynced(const std::string& path,
                                                   jet::OpenOptions options = {}) {
    return jet::Database::open(path, unsynced(options));
}
inline std::unique_ptr<jet::Database> createUnsynced(const std::string& path) {
    return jet::Database::create(path, jet::Format::Jet4, &testFiles());
}
// Steps count from 1 again; an empty hook disarms.
inline void armFaults(std::function<void(int)> hook) {
    testFiles().steps = 0;
    testFiles().beforeStep = std::move(hook);
}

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

inline long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// A reader's "YYYY-MM-DDTHH:MM:SS" as days since 1899-12-30 with the time added linearly.
inline std::optional<double> readerDays(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^(-?\\d{4,})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)$"));
    auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const long long d =
        daysFromCivil(m.captured(1).toLongLong(), m.captured(2).toUInt(), m.captured(3).toUInt()) -
        daysFromCivil(1899, 12, 30);
    const double secs =
        m.captured(4).toInt() * 3600 + m.captured(5).toInt() * 60 + m.captured(6).toInt();
    return static_cast<double>(d) + secs / 86400.0;
}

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

// Whether every usage map of a Jet 4 file tells the truth: each user table's used-pages map
// holds exactly its data pages and its free-space map only pages among them with room; each
// long value column's maps hold only value pages; the global map marks none of those pages,
// nor any definition or map page, as free; and the full check finds nothing. The first falsehood
// found, or an empty text.
inline QString mapsAreTrue(const std::string& path) {
    using namespace jet;
    DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    PageCache cache(db);
    const std::uint32_t pages = db.pager.pageCount();
    auto pageAt = [&](std::uint32_t n) { return db.readPage(n); };
    auto owner = [&](const std::vector<std::uint8_t>& pg) {
        return pg[4] | (pg[5] << 8) | (pg[6] << 16) | (static_cast<std::uint32_t>(pg[7]) << 24);
    };
    std::set<std::uint32_t> inUse = {0, 1};
    std::set<std::uint32_t> valuePagesMapped;
    for (const auto& e : db.catalogEntries()) {
        if (e.type != catalog::TypeTable)
            continue;
        TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
        inUse.insert(def.pages.begin(), def.pages.end());
        inUse.insert({def.usedPages.page, def.freePages.page});
        auto used = db.usageMapPages(cache, def.usedPages, e.name);
        auto free = db.usageMapPages(cache, def.freePages, e.name);
        std::set<std::uint32_t> usedSet(used.begin(), used.end());
        for (std::uint32_t p = 3; p < pages; ++p) {
            auto pg = pageAt(p);
            bool mine = pg[0] == page::Data && owner(pg) == def.firstPage;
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
            if (datapage::freeSpace(db.fmt, pageAt(p)) < 16)
                return QStringLiteral("table %1: full page %2 is listed as having room")
                    .arg(QString::fromStdString(e.name))
                    .arg(p);
        }
        inUse.insert(used.begin(), used.end());
        for (const auto& c : def.columns) {
            auto maps = longValueMaps(def, c);
            if (!maps)
                continue;
            inUse.insert({maps->used.page, maps->free.page});
            auto values = db.usageMapPages(cache, maps->used, e.name);
            auto room = db.usageMapPages(cache, maps->free, e.name);
            std::set<std::uint32_t> valueSet(values.begin(), values.end());
            for (std::uint32_t p : values) {
                auto pg = pageAt(p);
                if (pg[0] != page::Data || std::memcmp(&pg[4], "LVAL", 4) != 0 ||
                    !datapage::anyLive(db.fmt, pg))
                    return QStringLiteral("column %1: page %2 in its map holds none of its values")
                        .arg(QString::fromStdString(c.column.name))
                        .arg(p);
            }
            for (std::uint32_t p : room)
                if (!valueSet.count(p))
                    return QStringLiteral("column %1: page %2 has room but is not its")
                        .arg(QString::fromStdString(c.column.name))
                        .arg(p);
            valuePagesMapped.insert(values.begin(), values.end());
            inUse.insert(values.begin(), values.end());
        }
    }
    for (std::uint32_t p = 3; p < pages; ++p) {
        auto pg = pageAt(p);
        if (pg[0] == page::Data && std::memcmp(&pg[4], "LVAL", 4) == 0 &&
            datapage::anyLive(db.fmt, pg) && !valuePagesMapped.count(p))
            return QStringLiteral("long value page %1 is in no column's map").arg(p);
    }
    // The global map: set bits are free pages, inline or on bitmap pages.
    auto pg1 = pageAt(1);
    const std::size_t start = datapage::entry(db.fmt, pg1, 0) & rowflag::OffsetMask;
    auto u32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
               (static_cast<std::uint32_t>(b[at + 3]) << 24);
    };
    std::set<std::uint32_t> freePages;
    if (pg1[start] == 0) {
        const std::uint32_t first = u32(pg1, start + 1);
        for (std::size_t i = 0; i < (pg1.size() - start - 5) * 8; ++i)
            if ((pg1[start + 5 + i / 8] >> (i % 8)) & 1)
                freePages.insert(first + static_cast<std::uint32_t>(i));
    } else {
        const std::uint32_t per = (db.fmt.pageSize - 4) * 8;
        for (std::size_t k = 0; start + 1 + 4 * k + 4 <= pg1.size(); ++k) {
            const std::uint32_t ref = u32(pg1, start + 1 + 4 * k);
            if (ref == 0)
                continue;
            if (ref >= pages || pageAt(ref)[0] != page::UsageBitmap)
                return QStringLiteral("the global map refers to page %1, no bitmap").arg(ref);
            inUse.insert(ref);
            auto bp = pageAt(ref);
            for (std::uint32_t i = 0; i < per; ++i)
                if ((bp[4 + i / 8] >> (i % 8)) & 1)
                    freePages.insert(static_cast<std::uint32_t>(k) * per + i);
        }
    }
    for (std::uint32_t p : freePages)
        if (p < pages && inUse.count(p))
            return QStringLiteral("page %1 is in use but marked free").arg(p);
    // What the maps do not show, the full check of the file may: every row, long value and
    // catalogue index entry.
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

inline std::vector<std::vector<jet::Value>> allRows(jet::Table& t) {
    std::vector<std::vector<jet::Value>> out;
    t.scan([&](const jet::Bookmark&, const std::vector<jet::Value>& row) {
        out.push_back(row);
        return true;
    });
    return out;
}

} // namespace jetwrite
