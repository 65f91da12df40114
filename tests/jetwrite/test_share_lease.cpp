// The write right on a shared folder, with several computers in one process: waiting for a live
// writer, refusing after the bound, breaking only a dead one's marker, and once.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "common/simulated_computer.h"
#include "jet/database.h"
#include "share_lease.h"
#endif

using namespace std::chrono_literals;
using testsupport::SimulatedComputer;

namespace {

const jet::LeaseTimes times; // the figures the program runs with: the clocks here are simulated
const auto deadAfter = 2 * times.lease + times.margin;

QByteArray readAll(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeAll(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What a writer that crashed mid-save leaves: its marker, never renewed again.
QByteArray leaveDeadMarker(const std::string& db, const std::string& host = "PC1") {
    SimulatedComputer crashed(host, 77);
    QByteArray marker;
    {
        auto lease = jet::ShareLease::acquire(db, crashed, times, {});
        marker = readAll(db + "-writer");
    }
    writeAll(db + "-writer", marker);
    return marker;
}

// A marker seen to change without its writer's help: a renewal as another computer writes it.
void bumpRenewal(const std::string& marker) {
    QByteArray text = readAll(marker);
    auto at = text.indexOf("renewal: ") + 9;
    auto n = text.mid(at, 20).toULongLong() + 1;
    text.replace(at, 20, QByteArray::number(n).rightJustified(20, '0'));
    writeAll(marker, text);
}

} // namespace

class TestShareLease : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        db_ = (dir_.path() + "/torvale.mdb").toStdString();
        QDir folder(dir_.path());
        for (const QString& name :
             folder.entryList(QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!folder.remove(name))
                QVERIFY(QDir(folder.filePath(name)).removeRecursively());
        }
    }

    // The other computer waits while the holder renews, longer than a dead writer would be
    // given, and takes the right the moment it is released; nothing is rolled back.
    void waitsForARenewedHolderThenTakesOver_data() {
        QTest::addColumn<int>("existsErrno");
        QTest::newRow("create says EEXIST") << EEXIST;
        QTest::newRow("create says EPERM, as sshfs on a race") << EPERM;
    }
    void waitsForARenewedHolderThenTakesOver() {
        QFETCH(int, existsErrno);
        SimulatedComputer pc1("PC1", 11), pc2("PC2", 22);
        pc2.existsErrno = existsErrno;
        auto holder = jet::ShareLease::acquire(db_, pc1, times, {});
        const auto holdFor = 3 * deadAfter;
        std::uint64_t start = pc2.clockNs;
        int rollBacks = 0;
        bool renewedAll = true;
        pc2.onPause = [&](std::chrono::milliseconds d) {
            if (!holder)
                return;
            pc1.advance(d);
            if (pc2.elapsedSince(start) < holdFor) {
                renewedAll = renewedAll && holder->renew();
            } else {
                holder->release(true);
                holder.reset();
            }
        };
        auto taker = jet::ShareLease::acquire(db_, pc2, times, [&] { ++rollBacks; });
        QVERIFY(renewedAll);
        QCOMPARE(rollBacks, 0);
        QVERIFY(pc2.elapsedSince(start) >= holdFor);
        QVERIFY(pc2.elapsedSince(start) <= holdFor + 2 * times.poll);
        QVERIFY(taker->holds());
        auto state = jet::observe(db_, pc2);
        QVERIFY(state.writer);
        QCOMPARE(state.marker.host, std::string("PC2"));
        QCOMPARE(state.marker.pid, 22L);
        QCOMPARE(state.saves, std::uint64_t(1));
    }

    // The holder releases while the other computer is reading its marker, on a client that
    // answers fstat by path: the marker is gone, and the other takes the right.
    void aMarkerReleasedWhileBeingReadIsGone() {
        SimulatedComputer pc1("PC1", 11), pc2("PC2", 22);
        pc2.fstatByPath = true;
        auto holder = jet::ShareLease::acquire(db_, pc1, times, {});
        pc2.beforeCall = [&](const std::string& call, const std::string&) {
            if (call == "read" && holder) {
                holder->release(true);
                holder.reset();
            }
        };
        auto taker = jet::ShareLease::acquire(db_, pc2, times, {});
        QVERIFY(!holder);
        QVERIFY(taker->holds());
        QCOMPARE(jet::observe(db_, pc1).marker.host, std::string("PC2"));
    }

    // A live writer that never finishes: opener and reader both give up after the bound, with
    // a message that names the computer; the holder keeps its right.
    void refusesAfterTheBoundNamingTheComputer() {
        SimulatedComputer pc1("PC1", 11), pc2("PC2", 22);
        auto holder = jet::ShareLease::acquire(db_, pc1, times, {});
        pc2.onPause = [&](std::chrono::milliseconds d) {
            pc1.advance(d);
            QVERIFY(holder->renew());
        };
        for (bool reader : {false, true}) {
            std::uint64_t start = pc2.clockNs;
            try {
                if (reader)
                    jet::waitForNoWriter(db_, pc2, times, {});
                else
                    jet::ShareLease::acquire(db_, pc2, times, [] { QFAIL("rolled back"); });
                QFAIL("no refusal");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::FileInUse);
                QVERIFY2(std::string(e.what()).find("is being saved on computer 'PC1'") !=
                             std::string::npos,
                         e.what());
            }
            QVERIFY(pc2.elapsedSince(start) >= times.waitBound);
            QVERIFY(pc2.elapsedSince(start) <= times.waitBound + 2 * times.poll);
        }
        QVERIFY(holder->holds());
        QCOMPARE(jet::observe(db_, pc2).marker.host, std::string("PC1"));
    }

    // Only a marker that stays unchanged for 2*lease+margin on the observer's clock is broken;
    // one that changes just in time never is, however long it lasts.
    void breaksOnlyAnUnrenewedMarker_data() {
        QTest::addColumn<bool>("empty");       // made and never written: a crash in between
        QTest::addColumn<int>("renewEveryMs"); // 0: never (a crashed writer)
        QTest::addColumn<bool>("broken");
        QTest::newRow("crashed writer") << false << 0 << true;
        QTest::newRow("crashed before writing its marker") << true << 0 << true;
        QTest::newRow("renewed just inside the dead bound")
            << false << int((deadAfter - 2 * times.poll).count()) << false;
        QTest::newRow("renewed at the lease") << false << int(times.lease.count()) << false;
    }
    void breaksOnlyAnUnrenewedMarker() {
        QFETCH(bool, empty);
        QFETCH(int, renewEveryMs);
        QFETCH(bool, broken);
        QByteArray dead = leaveDeadMarker(db_);
        if (empty) {
            dead.clear();
            writeAll(db_ + "-writer", dead);
        }
        SimulatedComputer pc2("PC2", 22);
        jet::LeaseTimes opener = times;
        opener.waitBound = 4 * deadAfter; // long enough for a wrong break to show
        std::uint64_t start = pc2.clockNs, last = start;
        pc2.onPause = [&](std::chrono::milliseconds) {
            if (renewEveryMs && pc2.clockNs - last >= std::uint64_t(renewEveryMs) * 1'000'000) {
                bumpRenewal(db_ + "-writer");
                last = pc2.clockNs;
            }
        };
        int rollBacks = 0;
        std::unique_ptr<jet::ShareLease> lease;
        try {
            lease = jet::ShareLease::acquire(db_, pc2, opener, [&] {
                ++rollBacks;
                // Rolled back while the dead marker is still there and under the break marker.
                QCOMPARE(readAll(db_ + "-writer"), dead);
                QVERIFY(exists(db_ + "-writer-break"));
            });
        } catch (const jet::Error& e) {
            QVERIFY2(!broken, e.what());
            QVERIFY(std::string(e.what()).find("computer 'PC1'") != std::string::npos);
        }
        QCOMPARE(rollBacks, broken ? 1 : 0);
        QCOMPARE(bool(lease), broken);
        if (broken) {
            QVERIFY(pc2.elapsedSince(start) >= deadAfter);
            QVERIFY(pc2.elapsedSince(start) <= deadAfter + 2 * times.poll);
            QVERIFY(!exists(db_ + "-writer-break"));
            QCOMPARE(jet::observe(db_, pc2).marker.host, std::string("PC2"));
        } else {
            QVERIFY(pc2.elapsedSince(start) >= opener.waitBound);
        }
    }

    // A dead marker that cannot be taken away (here every rename fails, as for a file another
    // client keeps open on SMB) ends the wait at the bound instead of blocking for ever.
    void anUnbreakableMarkerEndsTheWait() {
        leaveDeadMarker(db_);
        writeAll(db_ + "-writer-break", leaveDeadMarker(db_ + "b", "PC9"));
        SimulatedComputer pc2("PC2", 22);
        pc2.beforeCall = [](const std::string& call, const std::string&) {
            if (call == "rename")
                throw jet::Error(jet::err::DiskIo, "Device or resource busy");
        };
        std::uint64_t start = pc2.clockNs;
        int rollBacks = 0;
        try {
            jet::ShareLease::acquire(db_, pc2, times, [&] { ++rollBacks; });
            QFAIL("taken past a marker that could not be cleared");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::FileInUse);
            QVERIFY2(std::string(e.what()).find("on computer 'PC1' did not finish") !=
                         std::string::npos,
                     e.what());
        }
        QCOMPARE(rollBacks, 0);
        QVERIFY(pc2.elapsedSince(start) >= times.waitBound);
        QVERIFY(pc2.elapsedSince(start) <= times.waitBound + 2 * times.poll);
    }

    // A roll-back that fails breaks nothing: the dead marker stays for the next try.
    void aFailedRollBackBreaksNothing() {
        QByteArray dead = leaveDeadMarker(db_);
        SimulatedComputer pc2("PC2", 22);
        QVERIFY_THROWS_EXCEPTION(jet::Error, jet::ShareLease::acquire(db_, pc2, times, [] {
                                     throw jet::Error(jet::err::DiskIo, "journal unreadable");
                                 }));
        QCOMPARE(readAll(db_ + "-writer"), dead);
        QVERIFY(!exists(db_ + "-writer-break"));
        int rollBacks = 0;
        auto lease = jet::ShareLease::acquire(db_, pc2, times, [&] { ++rollBacks; });
        QCOMPARE(rollBacks, 1);
    }

    // Two computers find the same dead marker and break it at once, in every interleaving a
    // seed picks: exactly one rolls back, and the two never hold the right together.
    void twoBreakersRollBackOnce_data() {
        QTest::addColumn<bool>("deadBreaker");
        QTest::newRow("dead writer") << false;
        QTest::newRow("dead writer and a breaker that died") << true;
    }
    void twoBreakersRollBackOnce() {
        QFETCH(bool, deadBreaker);
        for (unsigned seed = 1; seed <= 90; ++seed) {
            init();
            QByteArray dead = leaveDeadMarker(db_);
            if (deadBreaker) {
                SimulatedComputer pc9("PC9", 99);
                auto other = jet::ShareLease::acquire(db_ + "x", pc9, times, {});
                writeAll(db_ + "-writer-break", readAll(db_ + "x-writer"));
            }
            testsupport::Turns turns(seed, std::array{0.0, 0.8, 0.95}[seed % 3]);
            SimulatedComputer pc2("PC2", 22), pc3("PC3", 33);
            pc2.turns = pc3.turns = &turns;
            pc3.slot = 1;
            int rollBacks = 0, holding = 0, together = 0, saved = 0;
            auto body = [&](SimulatedComputer& pc) {
                return [&] {
                    auto lease = jet::ShareLease::acquire(db_, pc, times, [&] { ++rollBacks; });
                    together += holding++ > 0;
                    for (int page = 0; page < 20; ++page) {
                        pc.advance(times.lease / 5);
                        if (!lease->renew())
                            throw std::runtime_error("lease lapsed while saving");
                    }
                    --holding;
                    lease->release(true);
                    ++saved;
                };
            };
            turns.run({body(pc2), body(pc3)});
            pc2.turns = pc3.turns = nullptr;
            QCOMPARE(rollBacks, 1);
            QCOMPARE(together, 0);
            QCOMPARE(saved, 2);
            QCOMPARE(jet::observe(db_, pc2).saves, std::uint64_t(2));
            QVERIFY(!exists(db_ + "-writer"));
            QVERIFY(!exists(db_ + "-writer-break"));
            QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::System),
                     QStringList({"torvale.mdb-saves"}));
        }
    }

    // A breaker that died left its marker: the one who takes it away checks that it took that
    // one, and gives back a fresh marker another breaker made in between.
    void aDeadBreakersMarkerIsTakenOnlyAsJudged() {
        leaveDeadMarker(db_);
        const std::string breakName = db_ + "-writer-break";
        QByteArray deadBreaker = leaveDeadMarker(db_ + "b", "PC9");
        QByteArray fresh = leaveDeadMarker(db_ + "c", "PC4");
        writeAll(breakName, deadBreaker);
        SimulatedComputer pc2("PC2", 22);
        bool replaced = false;
        std::optional<QByteArray> afterClaim;
        int renames = 0;
        pc2.beforeCall = [&](const std::string& call, const std::string& path) {
            if ((call == "rename" || call == "remove") && path == breakName && !replaced) {
                // PC4 cleared the dead one and made its own just before our rename.
                ::unlink(breakName.c_str());
                writeAll(breakName, fresh);
                replaced = true;
            } else if (call == "pause" && replaced && !afterClaim) {
                afterClaim = readAll(breakName);
            }
            renames += call == "rename";
        };
        int rollBacks = 0;
        std::uint64_t start = pc2.clockNs;
        auto lease = jet::ShareLease::acquire(db_, pc2, times, [&] { ++rollBacks; });
        QVERIFY(replaced);
        QCOMPARE(afterClaim.value_or("nothing"), fresh);
        // PC4's marker was then judged on its own: never renewed, it too was taken away.
        QVERIFY(pc2.elapsedSince(start) >= 3 * deadAfter);
        QCOMPARE(renames, 2);
        QCOMPARE(rollBacks, 1);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::System),
                 QStringList({"torvale.mdb-writer", "torvale.mdbb-writer", "torvale.mdbc-writer"}));
    }

    // A holder whose own clock has moved past its lease (a stall, a slow network call) writes
    // nothing more; within the lease renew is cheap until half of it has passed.
    void aStalledHolderStops_data() {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("holds");
        QTest::addColumn<bool>("written");
        const int lease = int(times.lease.count());
        QTest::newRow("before half the lease") << lease / 2 - 1 << true << false;
        QTest::newRow("at half the lease") << lease / 2 << true << true;
        QTest::newRow("just inside the lease") << lease - 1 << true << true;
        QTest::newRow("at the lease") << lease << false << false;
        QTest::newRow("long stalled") << 10 * lease << false << false;
    }
    void aStalledHolderStops() {
        QFETCH(int, afterMs);
        QFETCH(bool, holds);
        QFETCH(bool, written);
        SimulatedComputer pc1("PC1", 11);
        auto lease = jet::ShareLease::acquire(db_, pc1, times, {});
        QByteArray before = readAll(db_ + "-writer");
        pc1.advance(std::chrono::milliseconds(afterMs));
        QCOMPARE(lease->holds(), holds);
        QCOMPARE(lease->renew(), holds);
        QCOMPARE(readAll(db_ + "-writer") != before, written);
        QCOMPARE(lease->holds(), holds);
        // Once lapsed it stays lapsed, even where the marker is untouched; a save that ended
        // as the lease ran out is still counted while nobody took the marker.
        if (!holds) {
            QVERIFY(!lease->renew());
            lease->release(true);
            QCOMPARE(jet::observe(db_, pc1).saves, std::uint64_t(1));
        }
    }

    // A marker taken away while its holder was stalled is not renewed over.
    void aHolderWhoseMarkerWasTakenStops() {
        SimulatedComputer pc1("PC1", 11), pc2("PC2", 22);
        auto lease = jet::ShareLease::acquire(db_, pc1, times, {});
        ::unlink((db_ + "-writer").c_str());
        auto other = jet::ShareLease::acquire(db_, pc2, times, {});
        QByteArray theirs = readAll(db_ + "-writer");
        pc1.advance(times.lease / 2);
        QVERIFY(!lease->renew());
        QVERIFY(!lease->holds());
        lease->release(true);
        QCOMPARE(readAll(db_ + "-writer"), theirs);
        QCOMPARE(jet::observe(db_, pc2).saves, std::uint64_t(0));
    }

    // A client that drops O_EXCL opens the holder's marker as if it had made it: it must see
    // that, write nothing into it and refuse at once, naming the holder.
    void aClientDroppingExclusiveLosesVisibly() {
        SimulatedComputer pc1("PC1", 11), pc2("PC2", 22);
        pc2.dropsExclusive = true;
        auto holder = jet::ShareLease::acquire(db_, pc1, times, {});
        QByteArray marker = readAll(db_ + "-writer");
        std::uint64_t start = pc2.clockNs;
        try {
            jet::ShareLease::acquire(db_, pc2, times, {});
            QFAIL("both hold the right");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::FileInUse);
            QVERIFY2(std::string(e.what()).find("computer 'PC1'") != std::string::npos, e.what());
        }
        QCOMPARE(pc2.elapsedSince(start), 0ms);
        QCOMPARE(readAll(db_ + "-writer"), marker);
        pc1.advance(times.lease / 2);
        QVERIFY(holder->renew());
    }

    // What a reader compares: the count moves with each saved release and with nothing else,
    // and any writer present, or renewed in between, makes the states differ.
    void observeAndTheSavesCount() {
        SimulatedComputer pc1("PC1", 11), pc2("PC2", 22);
        auto before = jet::observe(db_, pc2);
        QVERIFY(!before.writer);
        QCOMPARE(before.saves, std::uint64_t(0));
        auto lease = jet::ShareLease::acquire(db_, pc1, times, {});
        auto during = jet::observe(db_, pc2);
        QVERIFY(during.writer);
        QCOMPARE(during.marker.host, std::string("PC1"));
        QCOMPARE(during.marker.boot, std::string("boot-of-PC1"));
        QCOMPARE(during.marker.pid, 11L);
        QCOMPARE(during.marker.id, lease->marker().id);
        QVERIFY(!(during == before));
        QVERIFY(during == jet::observe(db_, pc2));
        pc1.advance(times.lease / 2);
        QVERIFY(lease->renew());
        QVERIFY(!(during == jet::observe(db_, pc2)));
        lease->release(true);
        auto after = jet::observe(db_, pc2);
        QVERIFY(!after.writer);
        QCOMPARE(after.saves, std::uint64_t(1));
        QVERIFY(!(after == before));

        jet::ShareLease::acquire(db_, pc1, times, {})->release(false);
        { auto dropped = jet::ShareLease::acquire(db_, pc1, times, {}); }
        QVERIFY(jet::observe(db_, pc2) == after);
        for (int i = 0; i < 3; ++i)
            jet::ShareLease::acquire(db_, pc2, times, {})->release(true);
        QCOMPARE(jet::observe(db_, pc1).saves, std::uint64_t(4));
        QCOMPARE(jet::waitForNoWriter(db_, pc1, times, {}).saves, std::uint64_t(4));
    }

    // A reader that cannot write finds a dead writer's marker: it says a repair needs an open
    // for writing, and leaves the marker as it was.
    void aReaderReportsADeadWriter() {
        QByteArray dead = leaveDeadMarker(db_, "PC7");
        SimulatedComputer pc2("PC2", 22);
        std::uint64_t start = pc2.clockNs;
        try {
            jet::waitForNoWriter(db_, pc2, times, {});
            QFAIL("a dead writer's marker read past");
        } catch (const jet::Error& e) {
            std::string text = e.what();
            QVERIFY2(text.find("computer 'PC7'") != std::string::npos, e.what());
            QVERIFY2(text.find("Open the file for writing to repair it") != std::string::npos,
                     e.what());
        }
        QVERIFY(pc2.elapsedSince(start) >= deadAfter);
        QCOMPARE(readAll(db_ + "-writer"), dead);
        int rollBacks = 0;
        auto state = jet::waitForNoWriter(db_, pc2, times, [&] { ++rollBacks; });
        QCOMPARE(rollBacks, 1);
        QVERIFY(!state.writer);
        QVERIFY(!exists(db_ + "-writer"));
    }

    // Whatever is in the way at one of the three names is never written through, whatever
    // it points at, and the message says which name and what to do.
    void nothingInTheWayIsWrittenThrough_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("kind");
        for (const char* suffix : {"-writer", "-writer-break", "-saves"}) {
            for (const char* kind :
                 {"link", "dangling link", "hard link", "folder", "foreign file"})
                QTest::newRow((std::string(suffix) + " " + kind).c_str()) << suffix << kind;
        }
    }
    void nothingInTheWayIsWrittenThrough() {
        QFETCH(QString, suffix);
        QFETCH(QString, kind);
        const std::string name = db_ + suffix.toStdString();
        if (suffix == "-writer-break")
            leaveDeadMarker(db_);
        QTemporaryDir outside;
        const std::string target = (outside.path() + "/precious").toStdString();
        const QByteArray precious = "the user's own data\n";
        if (kind != "dangling link")
            writeAll(target, precious);
        if (kind == "link" || kind == "dangling link")
            QCOMPARE(::symlink(target.c_str(), name.c_str()), 0);
        else if (kind == "hard link")
            QCOMPARE(::link(target.c_str(), name.c_str()), 0);
        else if (kind == "folder")
            QCOMPARE(::mkdir(name.c_str(), 0755), 0);
        else
            writeAll(name, "notes about the car\n");
        const QByteArray foreign = readAll(name);

        SimulatedComputer pc2("PC2", 22);
        std::uint64_t start = pc2.clockNs;
        int rollBacks = 0;
        try {
            auto lease = jet::ShareLease::acquire(db_, pc2, times, [&] { ++rollBacks; });
            lease->release(true);
            QFAIL("written past what is in the way");
        } catch (const jet::Error& e) {
            std::string text = e.what();
            QVERIFY2(text.find("'" + name + "' is in the way") != std::string::npos, e.what());
            QVERIFY2(text.find("move it out of the data folder") != std::string::npos, e.what());
        }
        QCOMPARE(rollBacks, 0);
        if (suffix == "-writer")
            QCOMPARE(pc2.elapsedSince(start), 0ms);
        // A save that could not be counted leaves its marker, for readers to notice.
        if (suffix == "-saves")
            QVERIFY(exists(db_ + "-writer"));
        if (kind == "dangling link")
            QVERIFY(!exists(target));
        else
            QCOMPARE(readAll(target), precious);
        if (kind == "folder") {
            struct stat st {};
            QVERIFY(::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            ::rmdir(name.c_str());
        } else {
            QCOMPARE(readAll(name), foreign);
        }
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::System).size(),
                 kind == "dangling link" ? 0 : 1);
    }

private:
    QTemporaryDir dir_;
    std::string db_;
};

QTEST_GUILESS_MAIN(TestShareLease)
#include "test_share_lease.moc"
