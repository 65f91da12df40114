// The printer job's tab stops, line layout and document life, printed to PDF files instead of a
// queue.
#include "common/recording_messages.h"
#include "print_test_support.h"
#include "printing/documents.h"
#include "printing/printer_job.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace printing;
using printtest::kPrintProblem;
using testsupport::RecordingMessages;

namespace {

// The printer job drawing into a PDF file on a Letter page instead of the default printer.
class FilePrinterJob : public DefaultPrinterJob {
public:
    explicit FilePrinterJob(QString path, QPageSize::PageSizeId page = QPageSize::Letter)
        : path_(std::move(path)), page_(page) {}
    int opened = 0;

protected:
    std::unique_ptr<QPagedPaintDevice> openPrinter() override {
        ++opened;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path_);
        printer->setPageLayout(QPageLayout(QPageSize(page_), QPageLayout::Portrait,
                                           QMarginsF(36, 36, 36, 36), QPageLayout::Point));
        return printer;
    }

private:
    QString path_;
    QPageSize::PageSizeId page_;
};

struct Word {
    QString text;
    double x;
    double y;
    double right;
};

// The words of a PDF page with their top left corners in points, or an empty list without
// pdftotext.
QList<Word> wordsOf(const QString& pdf) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {"-bbox", pdf, "-"});
    if (!process.waitForFinished(30000))
        return {};
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)"[^>]*>([^<]*)</word>)re"));
    QList<Word> words;
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.append({m.captured(4), m.captured(1).toDouble(), m.captured(2).toDouble(),
                      m.captured(3).toDouble()});
    }
    return words;
}

const Word* find(const QList<Word>& words, const QString& text) {
    for (const Word& w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

// The printer font's metrics in points, measured large so that hinting cannot round them.
QFontMetricsF metricsAt1000() {
    QFont font = DefaultPrinterJob::printerFont();
    font.setPixelSize(1000);
    return QFontMetricsF(font);
}
double lineHeightPoints() {
    return metricsAt1000().lineSpacing() * DefaultPrinterJob::printerFont().pointSizeF() / 1000;
}
double charWidthPoints() {
    return metricsAt1000().horizontalAdvance(QLatin1Char(' ')) *
           DefaultPrinterJob::printerFont().pointSizeF() / 1000;
}

bool havePdfToText() {
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

// Where a line's value starts: the label at `start`, then `tabs` tab stops.
double valueAt(const QString& label, int tabs, double start, double margin) {
    const QFontMetricsF metrics(DefaultPrinterJob::printerFont());
    const double charWidth = metrics.horizontalAdvance(QLatin1Char(' '));
    double x = start + metrics.horizontalAdvance(label);
    for (int i = 0; i < tabs; ++i)
        x = DefaultPrinterJob::nextTabStop(x, margin, charWidth);
    return x;
}

} // namespace

class TestPrinterJob : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // No CUPS server answers here, so the system has no default printer for this process.
        qputenv("CUPS_SERVER", dir_.filePath(QStringLiteral("no-server.sock")).toLocal8Bit());
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
    }

    void nextTabStop_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("expected");
        // Margin 1000, a character 100 wide: stops at the margin, then 5, 13, 21, ... characters
        // in.
        QTest::newRow("left edge") << 0.0 << 1000.0;
        QTest::newRow("just left of the margin") << 990.0 << 1000.0;
        QTest::newRow("at the margin") << 1000.0 << 1500.0;
        QTest::newRow("a hair short of the margin") << 999.9999 << 1500.0;
        QTest::newRow("4 characters in") << 1400.0 << 1500.0;
        QTest::newRow("at the first stop") << 1500.0 << 2300.0;
        QTest::newRow("a hair short of the first stop") << 1499.9999 << 2300.0;
        QTest::newRow("12 characters in") << 2200.0 << 2300.0;
        QTest::newRow("13 characters in") << 2300.0 << 3100.0;
        QTest::newRow("21 characters in") << 3100.0 << 3900.0;
        QTest::newRow("far right") << 10050.0 << 10300.0;
    }
    void nextTabStop() {
        QFETCH(double, x);
        QFETCH(double, expected);
        QCOMPARE(DefaultPrinterJob::nextTabStop(x, 1000, 100), expected);
    }

    // With the printer font, the print-out's values, tasks and amounts each form one column.
    void printOutColumnsLineUp() {
        const double margin = 1440;
        const QList<QPair<QString, int>> header{
            {"Date:", 3},         {"RO#:", 4},          {"Garage name:", 3},
            {"Contact name:", 2}, {"Address:", 3},      {"", 4},
            {"Phone/Fax:", 3},    {"Vehicle name:", 2}, {"Year/make/model:", 2},
            {"Mileage:", 3}};
        const double valueColumn = valueAt(header[0].first, header[0].second, margin, margin);
        for (const auto& [label, tabs] : header)
            QVERIFY2(qAbs(valueAt(label, tabs, margin, margin) - valueColumn) < 0.01,
                     qPrintable(label));
        const double amountColumn = valueAt(QString(), 7, 0, margin);
        for (const auto& [label, tabs] : QList<QPair<QString, int>>{{"Environmental Charge:", 3},
                                                                    {"Parts:", 5},
                                                                    {"Labor:", 5},
                                                                    {"Tax:", 6},
                                                                    {"Total:", 5}})
            QVERIFY2(qAbs(valueAt(label, tabs, margin, margin) - amountColumn) < 0.01,
                     qPrintable(label));
        // Tasks sit between the labels and the amounts, clear of both.
        const double taskColumn = valueAt(QString(), 2, margin, margin);
        QVERIFY(taskColumn >
                margin +
                    QFontMetricsF(DefaultPrinterJob::printerFont()).horizontalAdvance("Parts:"));
        QVERIFY(taskColumn < valueColumn && valueColumn < amountColumn);
    }

    // The lists line their "=" up with spaces alone, which needs a fixed-pitch font.
    void checkListColumnsLineUp() {
        const QFontMetricsF metrics(DefaultPrinterJob::printerFont());
        const double at = metrics.horizontalAdvance("Left front tire pressure          ");
        for (const char* item :
             {"Front window washer fluid level   ", "Coolant level                     ",
              "Brake fluid level                 "})
            QVERIFY2(qAbs(metrics.horizontalAdvance(QString::fromLatin1(item)) - at) < 0.01, item);
    }

    void documentGoesOutAtEndDoc() {
        const QString path = dir_.filePath(QStringLiteral("list.pdf"));
        FilePrinterJob job(path);
        printCheckList(job, CheckList::TiresAndFluid);
        QVERIFY(QFileInfo(path).size() > 0);
        QCOMPARE(job.opened, 1);

        // The next output opens a new document; nothing reaches the file before its EndDoc.
        QFile::remove(path);
        job.setCurrentX(job.scaleWidth() / 7);
        job.printLine({"second"});
        QVERIFY(!QFileInfo::exists(path));
        job.endDoc();
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(job.opened, 2);
    }

    void pagePositions() {
        if (!havePdfToText())
            QSKIP("pdftotext is not installed (scripts/deps.sh test installs it)");
        const QString path = dir_.filePath(QStringLiteral("positions.pdf"));
        FilePrinterJob job(path);
        const double width = job.scaleWidth();
        const double height = job.scaleHeight();
        printCheckList(job, CheckList::OilChange);
        const QList<Word> words = wordsOf(path);
        const Word* title = find(words, "TORVALE");
        const Word* rule = find(words, QString(47, QLatin1Char('*')));
        const Word* first = find(words, "Replace");
        QVERIFY(title && rule && first);
        // The page's printable area starts 36 points in; a point is 20 twips.
        QVERIFY2(qAbs(title->x - (36 + width / 7 / 20)) < 0.5,
                 qPrintable(QString::number(title->x)));
        QVERIFY2(qAbs(rule->x - title->x) < 0.01 && qAbs(first->x - title->x) < 0.01,
                 "not at the margin");
        const double line = lineHeightPoints();
        QVERIFY2(qAbs(title->y - (36 + height / 10 / 20)) < line,
                 qPrintable(QString::number(title->y)));
        // One line-end item leaves one empty line, two leave two.
        QVERIFY2(qAbs(rule->y - title->y - 2 * line) < 0.5,
                 qPrintable(QString::number(rule->y - title->y)));
        QVERIFY2(qAbs(first->y - rule->y - 3 * line) < 0.5,
                 qPrintable(QString::number(first->y - rule->y)));
    }

    void nullItemIsASpaceAndLinesStartAtTheEdge() {
        if (!havePdfToText())
            QSKIP("pdftotext is not installed (scripts/deps.sh test installs it)");
        const QString path = dir_.filePath(QStringLiteral("items.pdf"));
        FilePrinterJob job(path);
        job.setCurrentX(job.scaleWidth() / 7);
        job.setCurrentY(0);
        job.printLine({"Ann", kNull, "Lee"});
        job.printLine({"edge"});
        job.setCurrentX(job.scaleWidth() / 7);
        job.printLine({"IL", kNull, "62701", kLineEnd, "after"});
        job.endDoc();
        const QList<Word> words = wordsOf(path);
        for (const char* w : {"Ann", "Lee", "edge", "IL", "62701", "after"})
            QVERIFY2(find(words, w), w);
        // "Ann", then the null item one space wide, then "Lee".
        const double gap = find(words, "Lee")->x - find(words, "Ann")->x;
        QVERIFY2(qAbs(gap - 4 * charWidthPoints()) < 0.1, qPrintable(QString::number(gap)));
        // A line that does not set the margin starts at the left edge, as does text after a line
        // end.
        QVERIFY(qAbs(find(words, "edge")->x - 36) < 0.5);
        QVERIFY(qAbs(find(words, "after")->x - 36) < 0.5);
        QVERIFY(find(words, "after")->y > find(words, "IL")->y);
    }

    // A task longer than the page is wide goes on at the left edge of the next lines.
    void longLineGoesOnBelow() {
        if (!havePdfToText())
            QSKIP("pdftotext is not installed (scripts/deps.sh test installs it)");
        const QString path = dir_.filePath(QStringLiteral("long.pdf"));
        FilePrinterJob job(path);
        QStringList task;
        for (int i = 1; i <= 40; ++i)
            task << QStringLiteral("word%1").arg(i, 2, 10, QLatin1Char('0'));
        job.setCurrentX(job.scaleWidth() / 7);
        job.setCurrentY(0);
        job.printLine({kTab, kTab, task.join(' ')});
        job.setCurrentX(job.scaleWidth() / 7);
        job.printLine({"after"});
        job.endDoc();
        const QList<Word> words = wordsOf(path);
        const double rightEdge = 36 + job.scaleWidth() / 20;
        double lowest = 0;
        for (const QString& w : task) {
            const Word* word = find(words, w);
            QVERIFY2(word, qPrintable(w));
            QVERIFY2(word->right <= rightEdge + 0.5, qPrintable(w));
            lowest = qMax(lowest, word->y);
        }
        QVERIFY(find(words, "word01")->x > 36 + job.scaleWidth() / 7 / 20);
        QVERIFY(lowest > find(words, "word01")->y);
        QVERIFY(std::any_of(words.begin(), words.end(),
                            [](const Word& w) { return w.text.startsWith("word") && w.x < 36.5; }));
        QVERIFY(find(words, "after")->y > lowest);
    }

    // On a page too short for the print-out its last lines go on a second page.
    void pastTheBottomStartsANewPage() {
        if (!havePdfToText())
            QSKIP("pdftotext is not installed (scripts/deps.sh test installs it)");
        const QString path = dir_.filePath(QStringLiteral("a6.pdf"));
        FilePrinterJob job(path, QPageSize::A6);
        const auto visit = printtest::filledVisit();
        printRepairRecord(job, [&visit](const QString& box) { return visit.value(box); });
        QProcess process;
        process.start(QStringLiteral("pdftotext"), {path, "-"});
        QVERIFY(process.waitForFinished(30000));
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(text.count(QLatin1Char('\f')) >= 2, qPrintable(text));
        // Lines too wide for the small page go on below, so a value may span two lines.
        const QString flowing = text.simplified();
        for (const QString& value : visit)
            QVERIFY2(flowing.contains(value), qPrintable(value));
        QVERIFY(text.contains("Total:"));
    }

    // A huge box text, as a memo field allows, flows over many pages and neither hangs nor drops.
    void hugeTextFlowsOverPages() {
        const QString path = dir_.filePath(QStringLiteral("huge.pdf"));
        FilePrinterJob job(path);
        QString huge;
        for (int i = 0; i < 10000; ++i)
            huge += QStringLiteral("part%1 ").arg(i, 5, 10, QLatin1Char('0'));
        huge += QString(20000, QLatin1Char('x')); // and one word wider than many lines
        job.setCurrentX(job.scaleWidth() / 7);
        job.printLine({kTab, kTab, huge});
        job.printLine({"end"});
        job.endDoc();
        QVERIFY(QFileInfo(path).size() > 0);
        if (!havePdfToText())
            return;
        QProcess process;
        process.start(QStringLiteral("pdftotext"), {path, "-"});
        QVERIFY(process.waitForFinished(60000));
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY(text.count(QLatin1Char('\f')) > 10);
        for (const char* w : {"part00000", "part05000", "part09999", "end"})
            QVERIFY2(text.contains(QLatin1String(w)), w);
        QString xs = text;
        xs.remove(QRegularExpression(QStringLiteral("[^x]")));
        QCOMPARE(xs.size(), 20000);
    }

    void discardedDocumentNeverPrints() {
        const QString path = dir_.filePath(QStringLiteral("discarded.pdf"));
        FilePrinterJob job(path);
        job.setCurrentX(job.scaleWidth() / 7);
        job.printLine({"half a visit"});
        job.discardOpenDocument();
        QVERIFY(!QFileInfo::exists(path));
        printCheckList(job, CheckList::Transmission);
        QVERIFY(QFileInfo::exists(path));
        if (havePdfToText()) {
            const QList<Word> words = wordsOf(path);
            QVERIFY(find(words, "Transmission"));
            QVERIFY(!find(words, "half"));
        }
    }

    void printerThatWillNotStart() {
        FilePrinterJob job(dir_.filePath(QStringLiteral("no-such-folder/out.pdf")));
        job.setCurrentX(job.scaleWidth() / 7);
        job.printLine({"text"});
        QVERIFY_THROWS_EXCEPTION(PrintError, job.endDoc());
        // The failure leaves nothing behind: the next document starts afresh.
        QCOMPARE(job.opened, 1);
        QVERIFY_THROWS_EXCEPTION(PrintError, printCheckList(job, CheckList::TuneUp));
        QCOMPARE(job.opened, 2);
    }

    void noDefaultPrinter() {
        DefaultPrinterJob job;
        QVERIFY_THROWS_EXCEPTION(PrintError, job.scaleWidth());
        QVERIFY_THROWS_EXCEPTION(PrintError, job.printLine({"text"}));
        RecordingMessages messages;
        checkListCommand(CheckList::BrakeCheck);
        repairRecordCommand([](const QString&) { return QString(); });
        QCOMPARE(messages.shown.size(), 2);
        QCOMPARE(messages.shown[0].prompt, kPrintProblem);
        QCOMPARE(messages.shown[1].prompt, kPrintProblem);
    }
};

QTEST_MAIN(TestPrinterJob)
#include "test_printer_job.moc"
