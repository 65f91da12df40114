// Every user table of every Jet-written file takes a delete, an insert and an update, with each
// of its indexes kept true, or refuses the write with a clear reason and changes nothing.
#include "jetwrite_support.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using namespace jetwrite;
using jet::Value;

namespace {

// Every Jet file of the fixtures, the other writer's file of every character's key among them.
QStringList fixtureFiles() {
    QStringList out;
    for (const char* folder : {"/fixtures/jet", "/fixtures/jet-keys"}) {
        QDirIterator it(sharedDir() + QLatin1String(folder), {"*.mdb", "*.MDB"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(sharedDir() + QStringLiteral("/fixtures/jet")).relativeFilePath(it.next());
    }
    out.sort();
    return out;
}

QString falseIndex(jet::Table& t) {
    for (const jet::IndexCheck& c : t.checkIndexes())
        if (c.result == jet::IndexCheck::Result::False)
            return QString::fromStdString(c.name + ": " + c.detail);
    return {};
}

jet::FieldValues fieldsOf(const jet::Table& t, const std::vector<Value>& row) {
    jet::FieldValues out;
    for (std::size_t i = 0; i < t.columns().size(); ++i)
        out.emplace_back(t.columns()[i].name, row[i]);
    return out;
}

// A refusal users can act on: it names the field, the index or the kind it stops at.
bool clearRefusal(const jet::Error& e) {
    const std::string what = e.what();
    const bool names = what.find('\'') != std::string::npos;
    return names && (e.number() == jet::err::ReadOnly || e.number() == jet::err::DuplicateKey ||
                     e.number() == jet::err::NullKey);
}

enum class Outcome { Kept, Refused, Empty };

// The first row updated to itself, deleted, then stored again as it was: the table as before,
// each step one write. A refusal must come before anything changes: at the step that first
// needs the key, with the file as that step found it.
Outcome rewriteFirstRow(jet::Table& t, const std::string& path, QString& why) {
    const auto rows = t.bookmarks();
    if (rows.empty())
        return Outcome::Empty;
    const std::vector<Value> first = t.read(rows.front());
    QByteArray before = bytesOf(path);
    try {
        t.update(rows.front(), fieldsOf(t, first));
        before = bytesOf(path);
        t.remove(rows.front());
        before = bytesOf(path);
        const jet::Bookmark again = t.insert(fieldsOf(t, first));
        if (t.read(again) != first)
            why = QStringLiteral("the row reads back otherwise");
        return Outcome::Kept;
    } catch (const jet::Error& e) {
        why = QString::fromStdString(e.what());
        if (!clearRefusal(e))
            why.prepend(QStringLiteral("unclear refusal %1: ").arg(e.number()));
        else if (bytesOf(path) != before)
            why.prepend(QStringLiteral("a refusal that changed the file: "));
        return Outcome::Refused;
    }
}

} // namespace

class EveryTableTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!haveShared())
            QSKIP("TORVALE_SHARED holds no Jet fixtures: the Jet-written files are needed here");
    }

    void everyTableTakesWritesOrSaysWhy_data() {
        QTest::addColumn<QString>("fixture");
        for (const QString& f : fixtureFiles())
            QTest::newRow(qPrintable(f)) << f;
    }

    void everyTableTakesWritesOrSaysWhy() {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        const std::string path = copyFixture(fixture, dir.path());
        std::unique_ptr<jet::Database> db;
        try {
            db = openUnsynced(path);
        } catch (const jet::Error& e) {
            QSKIP(qPrintable(QStringLiteral("not writable as a whole: ") + e.what()));
        }
        int kept = 0;
        for (const std::string& name : db->tableNames()) {
            jet::Table t = db->openTable(name);
            if (t.readOnly())
                continue;
            QString why;
            const Outcome o = rewriteFirstRow(t, path, why);
            const QString table = QString::fromStdString(name);
            QVERIFY2(!why.startsWith(QStringLiteral("unclear")) &&
                         !why.startsWith(QStringLiteral("a refusal that")) &&
                         !why.startsWith(QStringLiteral("the row")),
                     qPrintable(table + ": " + why));
            if (o == Outcome::Refused)
                qInfo("%s: refused: %s", qPrintable(table), qPrintable(why));
            kept += o == Outcome::Kept;
            const QString wrong = falseIndex(t);
            QVERIFY2(wrong.isEmpty(), qPrintable(table + ": " + wrong));
        }
        const jet::CheckReport report = db->check();
        for (const auto& t : report.tables)
            if (!t.problems.empty())
                QFAIL(qPrintable(QString::fromStdString(t.name + ": " + t.problems.front())));
        qInfo("%d tables rewritten", kept);
    }
};

QTEST_GUILESS_MAIN(EveryTableTest)
#include "test_every_table.moc"
