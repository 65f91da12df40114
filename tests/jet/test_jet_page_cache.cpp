// The pages one operation reads: read ahead in runs or one at a time, each holds the file's
// bytes, and a page a reader still holds keeps them while the cache reuses its other buffers.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "common/unsynced_files.h"
#include "internal.h"
#include "jet/database.h"
#include "pager.h"
#endif

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <numeric>

using namespace jet;

namespace {

// A table over some dozens of pages, each page's rows unlike any other page's.
QString manyPages(const QTemporaryDir& dir) {
    const QString path = dir.filePath("pages.mdb");
    auto db = testsupport::createUnsynced(path.toStdString());
    db->createTable("T", {{"id", ColumnType::Long, 0}, {"t", ColumnType::Text, 255}});
    Table t = db->openTable("T");
    for (std::int64_t n = 0; n < 600; ++n)
        t.insert({{"id", n}, {"t", std::string(200, char('a' + n % 26))}});
    return path;
}

std::vector<std::uint8_t> onDisk(const QByteArray& file, std::uint32_t page, std::size_t size) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(file.constData()) + page * size;
    return {at, at + size};
}

} // namespace

class TestJetPageCache : public QObject {
    Q_OBJECT

private slots:
    // Hundreds of single-row writes: their syncs are not what is tested here.
    void pagesHoldTheFilesBytes_data();
    void pagesHoldTheFilesBytes();
};

void TestJetPageCache::pagesHoldTheFilesBytes_data() {
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<int>("limit");
    QTest::newRow("one at a time, few kept") << false << 4;
    QTest::newRow("read ahead, few kept") << true << 8;
    QTest::newRow("read ahead, all kept") << true << 4096;
}

void TestJetPageCache::pagesHoldTheFilesBytes() {
    QFETCH(bool, ahead);
    QFETCH(int, limit);
    QTemporaryDir dir;
    const QString path = manyPages(dir);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    DatabaseImpl db(path.toStdString(), {false, true});
    const std::size_t size = db.fmt.pageSize;
    const auto count = static_cast<std::uint32_t>(std::size_t(file.size()) / size);
    QVERIFY(count > 40);
    std::vector<std::uint32_t> pages(count - 1);
    std::iota(pages.begin(), pages.end(), 1u);

    PageCache cache(db, std::size_t(limit));
    // Held across the whole read, as a scan holds the page whose rows it is handing out.
    const auto held = cache.get(1);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (ahead)
            cache.readAhead(std::span(pages).subspan(i));
        const auto page = cache.get(pages[i]);
        QVERIFY2(*page == onDisk(file, pages[i], size), qPrintable(QString::number(pages[i])));
    }
    QVERIFY(*held == onDisk(file, 1, size));
    QVERIFY_THROWS_EXCEPTION(Error, cache.get(count));
}

QTEST_GUILESS_MAIN(TestJetPageCache)
#include "test_jet_page_cache.moc"
