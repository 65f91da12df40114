// A page whose write a power loss tore (some of its 512-byte sectors new, the rest old) is rolled
// back with the rest of its operation; a page with a sector that is neither still tells a file
// the journal was not written for, and the file is left as it is.
#ifndef Q_MOC_RUN
#include "jet/file_access.h"
#include "journal.h"
#include "pager.h"
#endif

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

using jet::Pager;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t PageSize = 4096;
constexpr std::size_t Sector = 512;
constexpr std::size_t Sectors = PageSize / Sector;

Bytes load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void save(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A page whose every sector differs from that of any other page made with another seed.
Bytes patterned(int seed) {
    Bytes p(PageSize);
    for (std::size_t k = 0; k < PageSize; ++k)
        p[k] = static_cast<std::uint8_t>(seed * 37 + k * 7 + k / 251);
    return p;
}

Bytes filePages(std::initializer_list<int> seeds) {
    Bytes out;
    for (int s : seeds) {
        const Bytes p = patterned(s);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The operation: pages 0 and 2 of three overwritten, two pages appended.
const Bytes Before = filePages({1, 2, 3});
const Bytes After = filePages({11, 2, 13, 14, 15});

// The journal the pager writes for the operation, as it stands while the pages are written.
Bytes journalOfOperation(const std::string& path) {
    save(path, Before);
    jet::HookedFileAccess files;
    files.syncs = false;
    Bytes live;
    files.beforeStep = [&](int) {
        Bytes j = load(Pager::journalPath(path));
        if (j.size() > 12 && std::memcmp(&j[8], "LIVE", 4) == 0)
            live = std::move(j);
    };
    {
        Pager p(path, {.files = &files});
        p.setPageSize(PageSize);
        p.begin();
        p.writePage(0, patterned(11));
        p.writePage(2, patterned(13));
        p.appendPage(patterned(14));
        p.appendPage(patterned(15));
        p.commit();
    }
    files.beforeStep = {};
    std::filesystem::remove(Pager::journalPath(path));
    return live;
}

// The same operation's journal in the single-part layout of version 3.
Bytes asVersion3() {
    const Bytes p0 = patterned(1), p2 = patterned(3), n0 = patterned(11), n2 = patterned(13),
                n3 = patterned(14), n4 = patterned(15);
    return jet::journal::encode("f.mdb", PageSize, 3, 5,
                                {{0, p0, n0}, {2, p2, n2}, {3, {}, n3}, {4, {}, n4}});
}

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void appendDigest(Bytes& out, const Bytes& b, std::size_t from, std::size_t length) {
    const auto d = jet::journal::sha256(std::span(b).subspan(from, length));
    out.insert(out.end(), d.begin(), d.end());
}

// The same journal as writers of version 2 laid it out: one digest of each page's whole new
// content, sealed by the digest of all but the state.
Bytes asVersion2(const Bytes& j) {
    const std::uint32_t pagesBefore = u32(j, 16), pagesAfter = u32(j, 20), held = u32(j, 24);
    const std::size_t nameEnd = 30 + (j[28] | j[29] << 8), proof = Sectors * 16;
    Bytes out(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(nameEnd));
    out[7] = '2';
    std::size_t at = nameEnd;
    for (std::uint32_t i = 0; i < held; ++i, at += 4 + proof + PageSize) {
        out.insert(out.end(), j.begin() + static_cast<std::ptrdiff_t>(at),
                   j.begin() + static_cast<std::ptrdiff_t>(at + 4));
        appendDigest(out, After, u32(j, at) * PageSize, PageSize);
        const auto old = j.begin() + static_cast<std::ptrdiff_t>(at + 4 + proof);
        out.insert(out.end(), old, old + PageSize);
    }
    for (std::uint32_t n = pagesBefore; n < pagesAfter; ++n)
        appendDigest(out, After, n * PageSize, PageSize);
    Bytes covered(out.begin(), out.begin() + 8);
    covered.insert(covered.end(), out.begin() + 12, out.end());
    appendDigest(out, covered, 0, covered.size());
    return out;
}

// Sector s of page p of `to` taken from `from`.
void takeSector(Bytes& to, const Bytes& from, std::size_t p, std::size_t s) {
    const std::size_t at = p * PageSize + s * Sector;
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), Sector,
                to.begin() + static_cast<std::ptrdiff_t>(at));
}

// The file a crash left: page 2 with the sectors that `sectorNew` picks from its new content,
// page 0 new or old, and `appended` pages appended whole.
Bytes crashState(bool page0New, const std::function<bool(std::size_t)>& sectorNew,
                 std::size_t appended) {
    Bytes f(After.begin(), After.begin() + static_cast<std::ptrdiff_t>((3 + appended) * PageSize));
    for (std::size_t s = 0; s < Sectors; ++s) {
        if (!page0New)
            takeSector(f, Before, 0, s);
        if (!sectorNew(s))
            takeSector(f, Before, 2, s);
    }
    return f;
}

enum class Expect { RolledBack, SetAside, Dropped };

} // namespace

Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(Bytes)

class TornPageTest : public QObject {
    Q_OBJECT
private slots:
    void crashStatesAreSettled_data() {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<Expect>("now");      // with a journal of this version
        QTest::addColumn<Expect>("version2"); // with one of version 2
        using E = Expect;
        auto none = [](std::size_t) { return false; };
        auto all = [](std::size_t) { return true; };
        QTest::addRow("first sector new") << crashState(
                                                 true, [](std::size_t s) { return s == 0; }, 0)
                                          << E::RolledBack << E::SetAside;
        QTest::addRow("all but the last sector new")
            << crashState(
                   false, [](std::size_t s) { return s + 1 < Sectors; }, 0)
            << E::RolledBack << E::SetAside;
        QTest::addRow("alternate sectors new")
            << crashState(
                   true, [](std::size_t s) { return s % 2 == 0; }, 0)
            << E::RolledBack << E::SetAside;
        Bytes neither = crashState(
            true, [](std::size_t s) { return s < 3; }, 0);
        neither[2 * PageSize + 5 * Sector + 9] ^= 0x40;
        QTest::addRow("one sector neither old nor new") << neither << E::SetAside << E::SetAside;
        QTest::addRow("a page torn, the appended ones whole")
            << crashState(
                   true, [](std::size_t s) { return s != 4; }, 2)
            << E::RolledBack << E::SetAside;
        // Appended past the old end: sectors that never reached the disk read as zeros.
        Bytes halfAppended = crashState(true, all, 2);
        std::fill(halfAppended.end() - PageSize / 2, halfAppended.end(), 0);
        QTest::addRow("appended page half written") << halfAppended << E::RolledBack << E::SetAside;
        Bytes appendedNeither = halfAppended;
        appendedNeither.back() = 0x01;
        QTest::addRow("appended page with a sector neither")
            << appendedNeither << E::SetAside << E::SetAside;
        QTest::addRow("one page written, the next not begun")
            << crashState(true, none, 0) << E::RolledBack << E::RolledBack;
        QTest::addRow("every page new") << After << E::Dropped << E::Dropped;
        // A backup of another day copied over the file: none of the operation's pages.
        QTest::addRow("backup copied over") << filePages({1, 22, 23}) << E::SetAside << E::SetAside;
    }

    void crashStatesAreSettled() {
        QFETCH(Bytes, file);
        QFETCH(Expect, now);
        QFETCH(Expect, version2);
        // This version's journal in parts, and those of versions 3 and 2.
        for (int version : {4, 3, 2}) {
            QTemporaryDir dir;
            const std::string path = dir.filePath("f.mdb").toStdString();
            const std::string jpath = Pager::journalPath(path);
            const Bytes live = journalOfOperation(path);
            QVERIFY(live.size() > 8 && std::memcmp(live.data(), "TVJRNL04", 8) == 0);
            const Bytes journal = version == 4   ? live
                                  : version == 3 ? asVersion3()
                                                 : asVersion2(asVersion3());
            save(path, file);
            save(jpath, journal);
            std::size_t notices = 0;
            {
                Pager p(path, {});
                notices = p.takeNotices().size();
            }
            QVERIFY(!std::filesystem::exists(jpath));
            std::vector<std::string> aside;
            for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
                if (e.path().filename().string().rfind("f.mdb-journal.not-applied-", 0) == 0)
                    aside.push_back(e.path().string());
            const Expect expect = version == 2 ? version2 : now;
            const Bytes want = expect == Expect::RolledBack ? Before
                               : expect == Expect::Dropped  ? After
                                                            : file;
            QVERIFY2(load(path) == want, qPrintable(QStringLiteral("version %1").arg(version)));
            QCOMPARE(notices, std::size_t{expect == Expect::SetAside});
            QCOMPARE(aside.size(), std::size_t{expect == Expect::SetAside});
            if (!aside.empty())
                QVERIFY(load(aside[0]) == journal);
        }
    }
};

QTEST_GUILESS_MAIN(TornPageTest)
#include "test_torn_page.moc"
