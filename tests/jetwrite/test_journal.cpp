// A journal left by a crash is rolled back only into the file it was written for; any other
// journal is set aside, the file opens as it stands and one notice names both.
#include "jetwrite_support.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "journal.h"
#include "pager.h"
#include "sha256.h"
#endif

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

using Rows = std::vector<std::vector<Value>>;

// Makes torn database files and their journals by ending a forked writer between two page writes,
// then opens the files again and checks whether the journal was rolled back, set aside, left alone
// or refused. The helpers build the table, crash the writer and put a journal where it does not
// belong; the tests compare whole files byte for byte, so the moment a snapshot is taken matters:
// before the crash to prove a rollback, after it to prove that nothing was touched. A separate
// group checks the SHA-256 code in jet::journal against fixed digests and Qt's own.
void writeBytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

// The path comes from the Pager itself, so the tests put and look for journals just where the
// engine does.
QString journalOf(const QString& path) {
    return QString::fromStdString(jet::Pager::journalPath(path.toStdString()));
}

// Both ends count: 1 to 12 adds twelve rows. Labels repeat after 26 rows (serials 1 and 27 both
// give 'b'), so the serial tells rows apart.
void insertRows(const QString& path, int from, int to) {
    auto db = openUnsynced(path.toStdString());
    auto t = db->openTable("T");
    for (int i = from; i <= to; ++i)
        t.insert({{"serial", Value(std::int64_t{i})}, {"label", std::string(150, 'a' + i % 26)}});
}

QString makeFile(const QString& path, int rows) {
    {
        // The inner block closes this handle before insertRows opens the file anew.
        auto db = createUnsynced(path.toStdString());
        db->createTable("T", {{"serial", ColumnType::Long, 0}, {"label", ColumnType::Text, 255}});
    }
    insertRows(path, 1, rows);
    return path;
}

// Opens the file for writing, so a live journal of its own is rolled back by this very call;
// readOnlyOpenerRefusesTheFilesOwnJournal counts on that.
Rows rowsOf(const QString& path) {
    auto db = openUnsynced(path.toStdString());
    auto t = db->openTable("T");
    return allRows(t);
}

// A writer killed between its first and second page write: the file is torn and its journal
// is left beside it.
bool crashWriting(const QString& path) {
    // Kept to prove at the end that the first page write really changed the file.
    const QByteArray before = bytesOf(path);
    pid_t child = fork();
    if (child == 0) {
        try {
            auto db = openUnsynced(path.toStdString());
            // Counted from the insert: steps 1 to 5 make the journal; 6 is the first page write.
            armFaults([](int step) {
                // _exit runs no destructors, so the open database gets no chance to finish the
                // write or clear its journal. The page of step 6 is in the file by then and that
                // of step 7 is not.
                if (step == 7)
                    _exit(3);
            });
            db->openTable("T").insert(
                {{"serial", Value(std::int64_t{999})}, {"label", std::string(200, 'z')}});
        } catch (...) {
            // The exit codes tell the outcomes apart: 3 is the planned death, 4 an exception, and
            // 0 an insert that ended before step 7. Only 3 counts as a crash.
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code alone is not enough: without a journal and changed bytes the tests would go on
    // with a file that needs no rollback.
    return WIFEXITED(status) && WEXITSTATUS(status) == 3 && QFile::exists(journalOf(path)) &&
           bytesOf(path) != before;
}

// The pattern holds the name f.mdb, so a test that uses this must give its database that name; the
// journals of other.mdb are not found.
QStringList setAside(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("f.mdb-journal.not-applied-*")}, QDir::Files,
                               QDir::Name);
}

// Each value has its branch in leaveForeignJournal and its row, with the reason expected in the
// notice, in foreignJournalIsSetAside_data. A new value needs both.
enum class Case {
    BackupCopiedIn,
    SavedByOtherProgram,
    OtherFile,
    SameNameElsewhere,
    CutShort,
    Fuzzed,
    OlderKind
};

// Leaves beside the file at `path` (in `dir`) a journal that is not its own, as `what` says;
// `other` is a second folder.
void leaveForeignJournal(Case what, QTemporaryDir& dir, QTemporaryDir& other, const QString& path) {
    const QString journal = journalOf(path);
    switch (what) {
    case Case::BackupCopiedIn: {
        // Taken at twelve rows; rows 13 to 20 are added before the crash. The journal therefore
        // belongs to a file of twenty rows, and its pages put into this backup would mix two
        // states.
        const QByteArray backup = bytesOf(path);
        insertRows(path, 13, 20);
        QVERIFY(crashWriting(path));
        writeBytes(path, backup);
        break;
    }
    case Case::SavedByOtherProgram: {
        // Another Jet writer knows nothing of our journal: here the engine with it out of
        // sight. It adds a table: the half-written one it would refuse to add rows to.
        QVERIFY(crashWriting(path));
        const QString hidden = dir.filePath(QStringLiteral("hidden"));
        // The journal must be away while the file is open, or the opener would roll it back and
        // undo the crash.
        QVERIFY(QFile::rename(journal, hidden));
        openUnsynced(path.toStdString())->createTable("Other", {{"n", ColumnType::Long, 0}});
        QVERIFY(QFile::rename(hidden, journal));
        break;
    }
    case Case::OtherFile: {
        // Only the journal's file name is changed to match f.mdb. What it records inside still
        // says other.mdb, which the notice must quote.
        const QString o = makeFile(dir.filePath("other.mdb"), 12);
        QVERIFY(crashWriting(o));
        QVERIFY(QFile::rename(journalOf(o), journal));
        break;
    }
    case Case::SameNameElsewhere: {
        // The file name agrees here, so it cannot tell the two apart; the contents can, with 30
        // rows against 12.
        const QString o = makeFile(other.filePath("f.mdb"), 30);
        QVERIFY(crashWriting(o));
        QVERIFY(QFile::copy(journalOf(o), journal));
        break;
    }
    case Case::CutShort:
    case Case::Fuzzed: {
        QVERIFY(crashWriting(path));
        QByteArray j = bytesOf(journal);
        // Cutting loses the second half. The other branch flips one bit of the middle byte (0x41
        // would become 0x51) and leaves the length alone, so only a check of the contents can
        // notice it.
        if (what == Case::CutShort)
            j.truncate(j.size() / 2);
        else
            j[j.size() / 2] = static_cast<char>(j[j.size() / 2] ^ 0x10);
        writeBytes(journal, j);
        break;
    }
    case Case::OlderKind:
        QVERIFY(crashWriting(path));
        // Only the first eight bytes, which mark the kind, are replaced; the rest is a true
        // journal of this very file. The mark alone must keep it from being applied.
        writeBytes(journal, "TVJRNL01" + bytesOf(journal).mid(8));
        break;
    }
}

} // namespace

// Lets Case be a column of the test data. The macro specialises a Qt template, so it stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class JournalTest : public QObject {
    Q_OBJECT
private slots:

    void digestIsSha256_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray("e3b0c44298fc1c149afbf4c8996fb924"
                                             "27ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray("ba7816bf8f01cfea414140de5dae2223"
                                           "b00361a396177a9cb410ff61f20015ad");
        // SHA-256 adds at least one byte of padding and eight of length. 56 + 9 is 65, one more
        // than a block of 64, so a second block is needed; 55 bytes would still fit in one.
        QTest::newRow("56 bytes, padding in a block of its own")
            << QByteArray(56, 'x')
            << QByteArray("04c26261370ee7541549d16dee320c72"
                          "3e3fd14671e66a099afe0a377c16888e");
        // 4096 bytes fill 64 blocks exactly, so the padding again takes a block of its own. The
        // expected digest comes from Qt.
        QTest::newRow("a page")
            << QByteArray(4096, 'y')
            << QCryptographicHash::hash(QByteArray(4096, 'y'), QCryptographicHash::Sha256).toHex();
    }

    void digestIsSha256() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        auto d = jet::journal::sha256({reinterpret_cast<const std::uint8_t*>(input.constData()),
                                       static_cast<std::size_t>(input.size())});
        // toHex writes lower-case letters, so the digests in the data rows must be lower case as
        // well.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(d.data()), 32).toHex(), digest);
    }

    // The processor's SHA instructions and the portable rounds give the digest of every length,
    // also when the bytes come in two pieces split anywhere.
    void digestBothWays_data() {
        QTest::addColumn<bool>("portable");
        QTest::newRow("as the processor allows") << false;
        QTest::newRow("portable rounds") << true;
    }

    void digestBothWays() {
        QFETCH(bool, portable);
        jet::journal::usePortableSha256(portable);
        // Resets the switch on every way out, also when a failing QCOMPARE returns early.
        // Otherwise the portable rounds would stay on for the tests that follow.
        struct Back {
            ~Back() { jet::journal::usePortableSha256(false); }
        } back;
        QByteArray bytes;
        // The product wraps at 32 bits and bits 13 to 20 of it are kept, so the bytes start 0,
        // 187, 119. They are the same in every run, so a length that fails will fail again.
        for (int i = 0; i < 40000; ++i)
            bytes.append(static_cast<char>((i * 2654435761u) >> 13));
        auto span = [&](qsizetype from, qsizetype n) {
            return std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + from,
                             static_cast<std::size_t>(n));
        };
        auto hex = [](const jet::journal::Digest& d) {
            return QByteArray(reinterpret_cast<const char*>(d.data()), 32).toHex();
        };
        std::vector<qsizetype> lengths;
        // 0 to 200 takes in every remainder of the 64-byte block at least three times, with the
        // turns at 55 and 56 and at 63, 64 and 65.
        for (qsizetype n = 0; n <= 200; ++n)
            lengths.push_back(n);
        for (qsizetype n : {4093, 4096, 4099, 40000})
            lengths.push_back(n);
        for (qsizetype n : lengths) {
            const QByteArray want =
                QCryptographicHash::hash(bytes.left(n), QCryptographicHash::Sha256).toHex();
            QCOMPARE(hex(jet::journal::sha256(span(0, n))), want);
            // For 200 bytes the cuts fall at 0, 66 and 199: an empty first piece, a split two
            // bytes into the second block, and a single last byte. For no bytes n - 1 is -1, which
            // is skipped below.
            for (qsizetype cut : {qsizetype{0}, n / 3, n - 1}) {
                if (cut < 0)
                    continue;
                jet::journal::Sha256 h;
                h.add(span(0, cut));
                h.add(span(cut, n - cut));
                QCOMPARE(hex(h.finish()), want);
            }
        }
    }

    // A writer that really died: its journal rolls back, where the file lies now too.
    void journalOfTheFileIsRolledBack_data() {
        QTest::addColumn<bool>("moved");
        QTest::newRow("in its folder") << false;
        QTest::newRow("folder copied elsewhere with its journal") << true;
    }

    void journalOfTheFileIsRolledBack() {
        QFETCH(bool, moved);
        QTemporaryDir dir, elsewhere;
        QString path = makeFile(dir.filePath("f.mdb"), 12);
        const QByteArray before = bytesOf(path);
        QVERIFY(crashWriting(path));
        // File and journal move together and keep their names. An opener that tied the journal to
        // its old folder would refuse a rollback that is due.
        if (moved) {
            const QString to = elsewhere.filePath("f.mdb");
            QVERIFY(QFile::copy(path, to));
            QVERIFY(QFile::copy(journalOf(path), journalOf(to)));
            path = to;
        }
        {
            // Opening is what rolls back; the block closes the file before its bytes are compared.
            // A rollback of the file's own journal gives no notice.
            auto db = openUnsynced(path.toStdString());
            QVERIFY(db->takeNotices().empty());
        }
        QVERIFY(bytesOf(path) == before);
        QVERIFY(!QFile::exists(journalOf(path)));
        QVERIFY(setAside(QFileInfo(path).path()).isEmpty());
    }

    void foreignJournalIsSetAside_data() {
        QTest::addColumn<Case>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("backup copied over the file after a crash")
            << Case::BackupCopiedIn << "replaced or changed since";
        QTest::newRow("file saved by another program since the crash")
            << Case::SavedByOtherProgram << "replaced or changed since";
        QTest::newRow("journal of another file")
            << Case::OtherFile << "written for another file, 'other.mdb'";
        QTest::newRow("journal of a file of the same name in another folder")
            << Case::SameNameElsewhere << "replaced or changed since";
        QTest::newRow("journal cut short") << Case::CutShort << "cut short or damaged";
        QTest::newRow("journal with a byte changed") << Case::Fuzzed << "cut short or damaged";
        QTest::newRow("journal of the earlier kind, which names no file")
            << Case::OlderKind << "earlier version";
    }

    void foreignJournalIsSetAside() {
        QFETCH(Case, what);
        QFETCH(QString, reason);
        QTemporaryDir dir, other;
        const QString path = makeFile(dir.filePath("f.mdb"), 12);
        const QString journal = journalOf(path);
        leaveForeignJournal(what, dir, other, path);
        // A QVERIFY that fails in leaveForeignJournal returns from that helper only. Without this
        // check the test would go on with a half-made case.
        if (QTest::currentTestFailed())
            return;
        // Taken after the journal is in place and before the opening under test. In some cases the
        // file is torn at this point, and it must stay exactly so.
        const QByteArray asTheUserLeftIt = bytesOf(path);
        const QByteArray journalBytes = bytesOf(journal);

        std::vector<jet::Notice> notices;
        {
            auto db = openUnsynced(path.toStdString());
            notices = db->takeNotices();
            QVERIFY(db->takeNotices().empty()); // told once
        }
        QVERIFY(bytesOf(path) == asTheUserLeftIt);
        QVERIFY(!QFile::exists(journal));
        const QStringList aside = setAside(dir.path());
        QCOMPARE(aside.size(), 1);
        // The name ends in a time stamp to the second, with nothing after the Z when a single
        // journal is set aside.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^f\\.mdb-journal\\.not-applied-\\d{8}T\\d{6}Z$"))
                .match(aside[0])
                .hasMatch(),
            qPrintable(aside[0]));
        QVERIFY(bytesOf(dir.filePath(aside[0])) == journalBytes);

        QCOMPARE(notices.size(), std::size_t{1});
        const QString message = QString::fromStdString(notices[0].message);
        QCOMPARE(QString::fromStdString(notices[0].setAside), dir.filePath(aside[0]));
        // The quotes are part of what is looked for. The journal's path begins with the file's
        // path, so without the closing quote the file would seem named wherever the journal is.
        for (const QString& named :
             {"'" + path + "'", "'" + journal + "'", "'" + dir.filePath(aside[0]) + "'", reason})
            QVERIFY2(message.contains(named), qPrintable(message));

        // Opened again, the file is as it was and nothing more is said.
        auto db = openUnsynced(path.toStdString());
        QVERIFY(db->takeNotices().empty());
        QVERIFY(bytesOf(path) == asTheUserLeftIt);
    }

    // A file that then cannot be opened for writing: its error is the one message, and tells
    // the journal too.
    void refusedOpenTellsTheJournalSetAside_data() {
        QTest::addColumn<bool>("jet");
        QTest::addColumn<int>("number");
        QTest::newRow("file cut to half its pages") << true << jet::err::Damaged;
        QTest::newRow("no database file") << false << jet::err::UnrecognizedFormat;
    }

    void refusedOpenTellsTheJournalSetAside() {
        QFETCH(bool, jet);
        QFETCH(int, number);
        QTemporaryDir dir;
        const QString path = dir.filePath("f.mdb");
        if (jet) {
            makeFile(path, 40);
            const QByteArray whole = bytesOf(path);
            // The division runs from left to right on whole numbers: 21 pages would give 10, or
            // 40960 bytes. The cut falls on a page boundary, so whole pages are missing and none
            // is left in part.
            writeBytes(path, whole.left(whole.size() / 4096 / 2 * 4096));
        } else {
            writeBytes(path, QByteArray(8192, 'x'));
        }
        // The mark of the earlier kind makes this journal one to set aside whichever file lies
        // beside it, so both rows can use it.
        writeBytes(journalOf(path), "TVJRNL01 of an earlier kind");
        const QByteArray before = bytesOf(path);
        try {
            openUnsynced(path.toStdString());
            QFAIL("the file opened for writing");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), number);
            const QString message = QString::fromUtf8(e.what());
            // A failed open leaves no database to ask for notices, so the exception's text has to
            // carry the one about the journal.
            QVERIFY2(message.contains("'" + journalOf(path) +
                                      "' of an interrupted write was not "
                                      "applied to '" +
                                      path + "'"),
                     qPrintable(message));
        }
        QVERIFY(bytesOf(path) == before);
        // The journal stays set aside although the opening failed.
        QCOMPARE(setAside(dir.path()).size(), 1);
    }

    // Every journal set aside keeps its own name, also within one second; an opener that may
    // read the file only sets them aside too, and the tool says so on stderr.
    void setAsideNeverReplacesAnEarlierOne() {
        QTemporaryDir dir;
        const QString path = makeFile(dir.filePath("f.mdb"), 3);
        const QString o = makeFile(dir.filePath("other.mdb"), 12);
        QVERIFY(crashWriting(o));
        const QByteArray foreign = bytesOf(journalOf(o));
        // Only the file is made read-only. Its folder can still be written, which is what renaming
        // a journal there takes.
        QFile::setPermissions(path, QFile::ReadOwner);
        const QByteArray before = bytesOf(path);
        writeBytes(journalOf(path), foreign);
        {
            auto db = openUnsynced(path.toStdString(), {.exclusive = false, .readOnly = true});
            QCOMPARE(db->takeNotices().size(), std::size_t{1});
        }
        // The added bytes make each of the three journals different, so the set below can tell
        // whether one has taken another's place.
        writeBytes(journalOf(path), foreign + "second");
        {
            auto db = openUnsynced(path.toStdString(), {.exclusive = false, .readOnly = true});
            // One notice, not two: an opener reports the journal it set aside itself, not those
            // already there.
            QCOMPARE(db->takeNotices().size(), std::size_t{1});
        }
        writeBytes(journalOf(path), foreign + "third");
        Run tables = run(toolPath(), {"tables", path});
        QCOMPARE(tables.exitCode, 0);
        QCOMPARE(tables.out, QByteArray("T\n"));
        // The notice is a single line on stderr, so the table list on stdout stays free of it.
        QVERIFY2(tables.err.startsWith("torvale-db: The journal '") &&
                     tables.err.contains("not applied") && tables.err.count('\n') == 1,
                 tables.err);

        const QStringList aside = setAside(dir.path());
        QCOMPARE(aside.size(), 3);
        // A set folds equal contents together, so matching the three expected ones shows that each
        // journal is there once and unaltered.
        QSet<QByteArray> kept;
        for (const QString& a : aside)
            kept << bytesOf(dir.filePath(a));
        QCOMPARE(kept, (QSet<QByteArray>{foreign, foreign + "second", foreign + "third"}));
        QVERIFY(bytesOf(path) == before);
    }

    // An opener that may not write the file cannot roll back the file's own journal: it says so.
    void readOnlyOpenerRefusesTheFilesOwnJournal() {
        QTemporaryDir dir;
        const QString path = makeFile(dir.filePath("f.mdb"), 12);
        QVERIFY(crashWriting(path));
        QFile::setPermissions(path, QFile::ReadOwner);
        if (::access(path.toLocal8Bit().constData(), W_OK) == 0)
            QSKIP("this user may write any file; a read-only file cannot be made here");
        const QByteArray torn = bytesOf(path);
        try {
            openUnsynced(path.toStdString(), {.exclusive = false, .readOnly = true});
            QFAIL("a torn file opened without its journal rolled back");
        } catch (const jet::Error& e) {
            // The torn file is refused as damaged; its rows are not served as they stand.
            QCOMPARE(e.number(), jet::err::Damaged);
        }
        QVERIFY(bytesOf(path) == torn);
        // The journal must keep its name here, as it is the only way back to the state before the
        // crash; the writable opening below needs it.
        QVERIFY(QFile::exists(journalOf(path)));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // rowsOf now rolls the journal back: the twelve rows are there and the row of the killed
        // insert, serial 999, is not.
        QCOMPARE(rowsOf(path).size(), std::size_t{12});
        QVERIFY(setAside(dir.path()).isEmpty());
    }

    // A journal marked finished in place has nothing to roll back: it stays, and nothing is said.
    void finishedJournalIsLeftAlone() {
        QTemporaryDir dir;
        const QString path = makeFile(dir.filePath("f.mdb"), 12);
        QVERIFY(crashWriting(path));
        QByteArray j = bytesOf(journalOf(path));
        // The state stands in the four bytes after the eight-byte mark. Checking it first makes
        // sure the next line changes that field; DONE is as long as LIVE, so nothing shifts.
        QCOMPARE(j.mid(8, 4), QByteArray("LIVE"));
        j.replace(8, 4, "DONE");
        writeBytes(journalOf(path), j);
        // The file still holds the killed writer's page, so finding these bytes again after the
        // opening proves that no rollback took place.
        const QByteArray now = bytesOf(path);
        {
            auto db = openUnsynced(path.toStdString());
            QVERIFY(db->takeNotices().empty());
        }
        QVERIFY(bytesOf(path) == now);
        QVERIFY(bytesOf(journalOf(path)) == j);
        QVERIFY(setAside(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(JournalTest)
#include "test_journal.moc"
