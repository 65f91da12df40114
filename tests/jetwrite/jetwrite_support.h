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
#include <optional>

#ifndef Q_MOC_RUN
#include "storage/jet/database.h"
#endif

namespace jetwrite {

inline QString sharedDir() {
    return qEnvironmentVariable("TORVALE_SHARED");
}
inline bool haveShared() {
    return !sharedDir().isEmpty() && QDir(sharedDir()).exists(QStringLiteral("fixtures/jet"));
}
inline QString toolPath() {
    return qEnvironmentVariable("TORVALE_BINARY_DIR") + QStringLiteral("/torvale-db");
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

inline std::vector<std::vector<jet::Value>> allRows(jet::Table& t) {
    std::vector<std::vector<jet::Value>> out;
    t.scan([&](const jet::Bookmark&, const std::vector<jet::Value>& row) {
        out.push_back(row);
        return true;
    });
    return out;
}

} // namespace jetwrite
