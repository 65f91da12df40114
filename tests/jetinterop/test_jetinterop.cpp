// Every value the engine reads from the real Jet-written fixtures, held against two independent
// readers (mdbtools and mdb-reader, through the shared jet-oracle script).
//
// Which reader is trusted for what:
// - integers, booleans, doubles, text, memo, binary and OLE: both.
// - currency: mdb-reader exactly (it prints the four decimals as text); mdbtools as a number.
// - single: mdb-reader exactly (the float widened to a double); mdbtools prints eight digits,
//   so it is compared as a float.
// - date-time: both are compared on the stored number of days, which mdb-reader's linear
//   reading gives back exactly, so its wrong time of day for negative dates does not matter;
//   mdbtools only from 1899-12-30 to 2700, outside of which it prints nonsense.
// - GUID: mdb-reader; mdbtools prints the text without its fourth dash, compared without dashes.
// - Jet 3 text bytes that the code page leaves undefined: both readers lose them (U+FFFD,
//   '?'), so those characters are not compared; the rest of the text is.
// - order: both readers deliver relocated rows at their new place, so the files with
//   relocated rows (overflowTest*) are compared as sets, and their order is tested against the
//   rows' own numbering.
// moc cannot parse the C++20 library headers behind the engine's interface.
#include "oracle_compare.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>

using namespace oracle;

class JetInterop : public QObject {
    Q_OBJECT

    QString fixtures_;
    QString oracle_;
    QStringList files_;
    QHash<QString, Rows> tools_, reader_;
    QHash<QString, QStringList> toolsTables_;

    // Runs every reader over every fixture up front, a few at a time.
    void runOracles() {
        struct Job {
            QString file;
            QString mode;
        };
        QList<Job> jobs;
        for (const QString& f : files_)
            for (const char* m : {"tables", "mdbtools", "mdbreader"})
                jobs << Job{f, QString::fromLatin1(m)};
        // The first mdb-reader run installs it; let it finish before the others start.
        if (!jobs.isEmpty()) {
            QProcess p;
            p.start(oracle_, {"mdbreader", files_.first()});
            p.waitForFinished(600000);
        }
        QList<QPair<Job, QProcess*>> running;
        auto collect = [&](const Job& job, QProcess* p) {
            const QByteArray out = p->readAllStandardOutput();
            Rows rows;
            if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                rows.failure =
                    QStringLiteral("jet-oracle %1 %2 failed: %3")
                        .arg(job.mode, job.file, QString::fromLocal8Bit(p->readAllStandardError()));
            if (job.mode == "tables") {
                toolsTables_[job.file] =
                    rows.failure.isEmpty() ? QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)
                                           : QStringList{rows.failure};
                return;
            }
            if (rows.failure.isEmpty())
                rows = parseOracle(out);
            (job.mode == "mdbtools" ? tools_ : reader_)[job.file] = rows;
        };
        while (!jobs.isEmpty() || !running.isEmpty()) {
            while (!jobs.isEmpty() && running.size() < 4) {
                Job job = jobs.takeFirst();
                auto* p = new QProcess(this);
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("TZ", "UTC");
                p->setProcessEnvironment(env);
                p->start(oracle_, {job.mode, job.file});
                running << qMakePair(job, p);
            }
            auto [job, p] = running.takeFirst();
            p->waitForFinished(600000);
            collect(job, p);
            delete p;
        }
    }

private slots:
    void initTestCase() {
        const QString shared = qEnvironmentVariable("TORVALE_SHARED");
        if (shared.isEmpty() || !QFileInfo::exists(shared + "/fixtures/jet"))
            QSKIP("TORVALE_SHARED does not name the shared folder with fixtures/jet");
        fixtures_ = shared + "/fixtures/jet";
        oracle_ = shared + "/tools/jet-oracle";
        QVERIFY2(QFileInfo(oracle_).isExecutable(), qPrintable(oracle_ + " is not executable"));
        for (const char* dir : {"jet3", "jet4", "other-writer"})
            for (const QFileInfo& fi :
                 QDir(fixtures_ + "/" + dir).entryInfoList({"*.mdb"}, QDir::Files, QDir::Name))
                files_ << fi.absoluteFilePath();
        QVERIFY2(!files_.isEmpty(), "no fixtures in jet3/ and jet4/");
        // Every character's key, kept apart from fixtures/jet for the tests that write.
        const QString keys = shared + "/fixtures/jet-keys/text-keys.mdb";
        if (QFileInfo::exists(keys))
            files_ << keys;
        runOracles();
    }

    void everyValueMatchesBothReaders_data() {
        QTest::addColumn<QString>("file");
        for (const QString& f : files_)
            QTest::newRow(qPrintable(QFileInfo(f).dir().dirName() + "/" + QFileInfo(f).fileName()))
                << f;
    }

    void everyValueMatchesBothReaders() {
        QFETCH(QString, file);
        std::unique_ptr<jet::Database> db;
        try {
            db = jet::Database::open(file.toStdString(), jet::OpenOptions{false, true});
        } catch (const jet::Error& e) {
            QFAIL(qPrintable(QStringLiteral("open: %1 (%2)").arg(e.what()).arg(e.number())));
        }
        QStringList ours;
        for (const auto& n : db->tableNames())
            ours << QString::fromStdString(n);
        // The same tables; the order is not compared, as the readers list them in the
        // catalogue's stored order and the engine need not.
        QStringList listed = toolsTables_.value(file);
        QStringList sortedOurs = ours;
        listed.sort();
        sortedOurs.sort();
        QCOMPARE(sortedOurs, listed);

        QStringList faults;
        int untrusted = 0;
        for (Reader r : {Reader::Mdbtools, Reader::Mdbreader}) {
            const Rows& theirs = (r == Reader::Mdbtools ? tools_ : reader_).value(file);
            QVERIFY2(theirs.failure.isEmpty(), qPrintable(theirs.failure));
            QStringList theirTables = theirs.tableOrder;
            theirTables.sort();
            QCOMPARE(theirTables, listed);
        }
        for (const QString& name : ours) {
            OurTable t;
            try {
                t = readOurs(*db, name.toStdString());
            } catch (const jet::Error& e) {
                faults << QStringLiteral("%1: reading failed: %2").arg(name, e.what());
                continue;
            }
            for (Reader r : {Reader::Mdbtools, Reader::Mdbreader}) {
                const QList<QJsonObject> rows =
                    (r == Reader::Mdbtools ? tools_ : reader_).value(file).tables.value(name);
                compareTable(name, t, rows, r, db->format(), relocatesRows(file), faults,
                             untrusted);
            }
        }
        if (untrusted)
            qInfo("%d values not compared with a reader that is known wrong for them", untrusted);
        if (!faults.isEmpty()) {
            const QString head = faults.mid(0, 40).join('\n');
            QFAIL(qPrintable(QStringLiteral("%1 disagreements in %2:\n%3%4")
                                 .arg(faults.size())
                                 .arg(file, head, faults.size() > 40 ? "\n..." : "")));
        }
    }

    // torvale-db export --json prints each row as the mdb-reader oracle does, except where
    // that reader is wrong (negative dates with a time, code page gaps) or writes a GUID its own
    // way.
    void exportLinesMatchTheOracle_data() { everyValueMatchesBothReaders_data(); }
    void exportLinesMatchTheOracle() {
        QFETCH(QString, file);
        const QString tool =
            qEnvironmentVariable("TORVALE_BINARY_DIR", TORVALE_BINARY_DIR) + "/torvale-db";
        QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool + " was not built"));
        const Rows& theirs = reader_.value(file);
        QVERIFY2(theirs.failure.isEmpty(), qPrintable(theirs.failure));
        std::unique_ptr<jet::Database> db;
        try {
            db = jet::Database::open(file.toStdString(), jet::OpenOptions{false, true});
        } catch (const jet::Error& e) {
            QFAIL(e.what());
        }
        QStringList faults;
        for (const QString& name : theirs.tableOrder) {
            QProcess p;
            p.start(tool, {"export", file, name, "--json"});
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitCode(), 0);
            const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
            const QList<QJsonObject>& rows = theirs.tables.value(name);
            QCOMPARE(lines.size() - 1, rows.size());
            if (relocatesRows(file)) {
                // The oracle's order is not the stored order here: compare the sets of rows.
                QStringList a, b;
                for (qsizetype i = 0; i < rows.size(); ++i) {
                    a << QString::fromUtf8(QJsonDocument(QJsonDocument::fromJson(lines[i]).object())
                                               .toJson(QJsonDocument::Compact));
                    b << QString::fromUtf8(QJsonDocument(rows[i]).toJson(QJsonDocument::Compact));
                }
                a.sort();
                b.sort();
                QCOMPARE(a, b);
                continue;
            }
            OurTable t = readOurs(*db, name.toStdString());
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const QJsonObject mine = QJsonDocument::fromJson(lines[i]).object();
                for (std::size_t c = 0; c < t.columns.size(); ++c) {
                    const QString col = QString::fromStdString(t.columns[c].name);
                    QJsonValue a = mine.value(col), b = rows[i].value(col);
                    if (a == b)
                        continue;
                    const jet::Value& v = t.rows[std::size_t(i)][c];
                    if (a.isString() && b.isString() &&
                        compareText(a.toString(), b.toString(), Reader::Mdbreader, db->format()) ==
                            Verdict::NotTrusted)
                        continue;
                    if (t.columns[c].type == jet::ColumnType::GUID &&
                        a.toString().toLower() == "{" + b.toString() + "}")
                        continue;
                    if (const auto* d = std::get_if<jet::DateTime>(&v);
                        d && d->days < 0 && d->days != std::floor(d->days))
                        continue;
                    faults << QStringLiteral("%1 row %2 column %3: torvale-db %4, mdbreader %5")
                                  .arg(name)
                                  .arg(i)
                                  .arg(col, show(a), show(b));
                }
                if (lines[i].isEmpty() || mine.size() > rows[i].size())
                    faults << QStringLiteral("%1 row %2: torvale-db printed %3")
                                  .arg(name)
                                  .arg(i)
                                  .arg(QString::fromUtf8(lines[i].left(300)));
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join('\n')));
    }

    void relocatedRowsComeInStoredOrder_data() {
        QTest::addColumn<QString>("file");
        for (const QString& f : files_)
            if (relocatesRows(f))
                QTest::newRow(qPrintable(QFileInfo(f).fileName())) << f;
    }

    // The rows carry their place in the values ("row3col9"); a relocated row must still come
    // at its original place, once, and read the same by its bookmark.
    void relocatedRowsComeInStoredOrder() {
        QFETCH(QString, file);
        try {
            auto db = jet::Database::open(file.toStdString(), jet::OpenOptions{false, true});
            jet::Table table = db->openTable("Table1");
            std::vector<jet::Bookmark> marks;
            QList<int> numbers;
            table.scan([&](const jet::Bookmark& bm, const std::vector<jet::Value>& row) {
                marks.push_back(bm);
                static const QRegularExpression re(QStringLiteral("^row(\\d+)col"));
                int n = -1;
                for (const auto& v : row)
                    if (const auto* s = std::get_if<std::string>(&v))
                        if (auto m = re.match(QString::fromStdString(*s)); m.hasMatch())
                            n = m.captured(1).toInt();
                numbers << n;
                return true;
            });
            QList<int> expected;
            for (int i = 1; i <= numbers.size(); ++i)
                expected << i;
            QCOMPARE(numbers, expected);
            QCOMPARE(numbers.size(), reader_.value(file).tables.value("Table1").size());
            QVERIFY(std::is_sorted(marks.begin(), marks.end()));
            QVERIFY(std::adjacent_find(marks.begin(), marks.end()) == marks.end());
            QVERIFY(table.bookmarks() == marks);
            for (std::size_t i = 0; i < marks.size(); ++i) {
                std::vector<jet::Value> again = table.read(marks[i]);
                bool found = false;
                for (const auto& v : again)
                    if (const auto* s = std::get_if<std::string>(&v))
                        found = found || QString::fromStdString(*s).startsWith(
                                             QStringLiteral("row%1col").arg(numbers[int(i)]));
                QVERIFY2(found, qPrintable(QStringLiteral("bookmark %1/%2 reads another row")
                                               .arg(marks[i].page)
                                               .arg(marks[i].row)));
            }
        } catch (const jet::Error& e) {
            QFAIL(e.what());
        }
    }
};

QTEST_GUILESS_MAIN(JetInterop)
#include "test_jetinterop.moc"
