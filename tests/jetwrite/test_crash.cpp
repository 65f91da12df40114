// Whole operations interrupted at every write: by a failing disk (the file stays as before) and
// by a killed process (before or after, once reopened); and two processes writing one file.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "pager.h"
#endif

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

void writeBytes(const std::string& path, const QByteArray& b) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(b);
}

using Rows = std::vector<std::vector<Value>>;

Rows rowsOf(const std::string& path) {
    auto db = openUnsynced(path);
    auto t = db->openTable("T");
    return allRows(t);
}

std::string wideText(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "ж";
    return s;
}

// The file before the operation: a table of rows that fill their pages.
std::string makeBase(const QTemporaryDir& dir) {
    std::string path = dir.filePath("base.mdb").toStdString();
    auto db = createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0},
                          {"label", ColumnType::Text, 255},
                          {"note", ColumnType::Memo, 0}});
    auto t = db->openTable("T");
    for (int i = 1; i <= 12; ++i)
        t.insert({{"serial", Value(std::int64_t{i})},
                  {"label", wideText(120)},
                  {"note", std::string(200, 'n')}});
    return path;
}

// The operations under test; each works on the first row of the base. The close that
// follows removes the idle journal, and is tested apart: the hook is disarmed before it.
void operation(const std::string& path, int which) {
    auto db = openUnsynced(path);
    struct Disarm {
        ~Disarm() { testFiles().beforeStep = {}; }
    } disarm;
    auto t = db->openTable("T");
    auto first = t.bookmarks().front();
    switch (which) {
    case 0: // a row that needs a new data page
        t.insert({{"serial", Value(std::int64_t{100})}, {"label", wideText(255)}});
        break;
    case 1: // a row that grows past its page and moves
        t.update(first, {{"label", wideText(255)}, {"note", std::string(3000, 'u')}});
        break;
    case 2: // a long value that takes a chain of pages, replacing one on a single page
        t.update(first, {{"note", wideText(40000)}});
        break;
    default: { // a batch of rows filling new pages, with long values, in one operation
        std::vector<jet::FieldValues> rows;
        for (int i = 0; i < 30; ++i)
            rows.push_back({{"serial", Value(std::int64_t{200 + i})},
                            {"label", wideText(100 + i)},
                            {"note", std::string(i % 3 == 0 ? 5000 : 100, 'b')}});
        t.insertAll(rows);
        break;
    }
    }
}

int stepsOf(const std::string& base, int which, const QTemporaryDir& dir) {
    std::string path = dir.filePath("count.mdb").toStdString();
    writeBytes(path, bytesOf(base));
    int steps = 0;
    armFaults([&](int step) { steps = std::max(steps, step); });
    operation(path, which);
    return steps;
}

} // namespace

class CrashTest : public QObject {
    Q_OBJECT
private slots:
    void operations_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("insert allocating a page") << 0;
        QTest::newRow("update relocating a row") << 1;
        QTest::newRow("long value page chain") << 2;
        QTest::newRow("batch of rows") << 3;
    }

    void operations() {
        QFETCH(int, which);
        QTemporaryDir dir;
        const std::string base = makeBase(dir);
        const QByteArray baseBytes = bytesOf(base);
        const Rows before = rowsOf(base);
        const int steps = stepsOf(base, which, dir);
        QVERIFY(steps > 5);
        std::string done = dir.filePath("after.mdb").toStdString();
        writeBytes(done, baseBytes);
        operation(done, which);
        const Rows after = rowsOf(done);
        QVERIFY(after != before);

        const std::string path = dir.filePath("victim.mdb").toStdString();
        for (int n = 1; n <= steps; ++n) {
            const QByteArray label = QByteArray::number(n);
            // A disk that fails at write n: the operation reports it and the file is untouched.
            writeBytes(path, baseBytes);
            armFaults([n](int step) {
                if (step == n)
                    throw jet::Error(jet::err::DiskIo, "no space left on device");
            });
            bool threw = false;
            try {
                operation(path, which);
            } catch (const jet::Error& e) {
                threw = e.number() == jet::err::DiskIo;
            }
            QVERIFY2(threw, label);
            QVERIFY2(bytesOf(path) == baseBytes, label);
            QVERIFY2(!QFile::exists(QString::fromStdString(jet::Pager::journalPath(path))), label);

            // A process killed at write n: reopening finds the file before or after, whole.
            writeBytes(path, baseBytes);
            pid_t child = fork();
            if (child == 0) {
                armFaults([n](int step) {
                    if (step == n)
                        _exit(3);
                });
                try {
                    operation(path, which);
                } catch (...) {
                    _exit(4);
                }
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 3, label);
            const Rows now = rowsOf(path); // rolls the hot journal back
            QVERIFY2(now == before || now == after, label);
            QVERIFY2(mapsAreTrue(path).isEmpty(), label + ": " + mapsAreTrue(path).toUtf8());
            QVERIFY2(!QFile::exists(QString::fromStdString(jet::Pager::journalPath(path))), label);
            if (haveShared() && (n == 1 || n == steps || n % 4 == 0)) {
                QCOMPARE(mdbtoolsReadsClean(path), QString());
                Run check = run(toolPath(), {"check", QString::fromStdString(path)});
                QVERIFY2(check.exitCode == 0, check.out + check.err);
            }
        }
    }

    // A reader that keeps the file open sees another process's committed rows on its next read,
    // and an exclusive opener is refused while it has the file open.
    void otherProcessesRowsAreSeen() {
        QTemporaryDir dir;
        std::string path = dir.filePath("seen.mdb").toStdString();
        auto db = createUnsynced(path);
        db->createTable("T", {{"serial", ColumnType::Long, 0}});
        auto t = db->openTable("T");
        t.insert({{"serial", Value(std::int64_t{1})}});
        pid_t child = fork();
        if (child == 0) {
            try {
                try {
                    openUnsynced(path, {.exclusive = true, .readOnly = false});
                    _exit(2);
                } catch (const jet::Error& e) {
                    if (e.number() != jet::err::FileInUse)
                        _exit(3);
                }
                auto other = openUnsynced(path);
                other->openTable("T").insert({{"serial", Value(std::int64_t{2})}});
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(allRows(t).size(), std::size_t{2});
        t.insert({{"serial", Value(std::int64_t{3})}}); // its own write builds on the other's
        QCOMPARE(rowsOf(path).size(), std::size_t{3});
    }

    // Two processes insert 1 000 rows each into one file at the same time.
    void twoWriters() {
        QTemporaryDir dir;
        std::string path = dir.filePath("shared.mdb").toStdString();
        {
            auto db = createUnsynced(path);
            db->createTable("T", {{"serial", ColumnType::Long, 0},
                                  {"label", ColumnType::Text, 255},
                                  {"note", ColumnType::Memo, 0}});
        }
        std::vector<pid_t> children;
        for (int w = 0; w < 2; ++w) {
            pid_t child = fork();
            if (child == 0) {
                try {
                    auto db = openUnsynced(path);
                    auto t = db->openTable("T");
                    for (int i = 1; i <= 1000; ++i)
                        t.insert({{"serial", Value(std::int64_t{w * 1000 + i})},
                                  {"label", std::string(40 + i % 50, 'a' + w)},
                                  {"note", std::string(i % 10 == 0 ? 5000 : 10, 'm')}});
                } catch (...) {
                    _exit(1);
                }
                _exit(0);
            }
            children.push_back(child);
        }
        for (pid_t c : children) {
            int status = 0;
            waitpid(c, &status, 0);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        Rows rows = rowsOf(path);
        QCOMPARE(rows.size(), std::size_t{2000});
        QCOMPARE(mapsAreTrue(path), QString());
        std::vector<std::int64_t> serials;
        for (const auto& r : rows)
            serials.push_back(std::get<std::int64_t>(r[0]));
        std::sort(serials.begin(), serials.end());
        for (std::size_t i = 0; i < serials.size(); ++i)
            QCOMPARE(serials[i], static_cast<std::int64_t>(i + 1));
        if (haveShared()) {
            QCOMPARE(mdbtoolsReadsClean(path), QString());
            auto theirs = oracle("mdbreader", path, "T");
            QVERIFY(theirs);
            QCOMPARE(theirs->size(), 2000);
            QCOMPARE(storedRowCount(path, "T"), 2000);
            Run check = run(toolPath(), {"check", QString::fromStdString(path)});
            QVERIFY2(check.exitCode == 0, check.out + check.err);
        }
    }
};

QTEST_GUILESS_MAIN(CrashTest)
#include "test_crash.moc"
