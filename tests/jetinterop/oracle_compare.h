// What the independent readers print (jet-oracle's JSON lines) and how their values are held
// against the engine's, with what each reader is trusted for.
#pragma once

#ifndef Q_MOC_RUN
#include "jet/database.h"
#endif

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace oracle {

enum class Reader { Mdbtools, Mdbreader };

const char* readerName(Reader r);

// One reader's tables of one file, in the order it listed them.
struct Rows {
    QStringList tableOrder;
    QHash<QString, QList<QJsonObject>> tables;
    QString failure; // empty when the reader ran clean
};

Rows parseOracle(const QByteArray& out);

QString show(const jet::Value& v);
QString show(const QJsonValue& v);

enum class Verdict { Same, Differs, NotTrusted };

Verdict compareText(const QString& ours, const QString& theirs, Reader r, jet::Format format);

// Whether theirs (absent where the reader left a null out) matches our value.
Verdict compareValue(const jet::Column& c, const jet::Value& ours, const QJsonValue& theirs,
                     Reader r, jet::Format format);

// One table as the engine reads it, in its stored order.
struct OurTable {
    std::vector<jet::Column> columns;
    std::vector<std::vector<jet::Value>> rows;
    std::vector<jet::Bookmark> bookmarks;
};

OurTable readOurs(jet::Database& db, const std::string& name);

// The files whose relocated rows the readers deliver at their new place.
bool relocatesRows(const QString& file);

// Adds to `faults` each disagreement of a reader's rows with ours; `anyOrder` compares them as
// sets. Values the reader is known wrong for are counted in `untrusted`.
void compareTable(const QString& name, const OurTable& t, const QList<QJsonObject>& rows, Reader r,
                  jet::Format format, bool anyOrder, QStringList& faults, int& untrusted);

} // namespace oracle
