// The default printer: pages composed in memory and printed through QPrinter at the end of a
// document.
#include "printing/printer_job.h"

#include "printing/cups_queue.h"

#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>
#include <utility>

namespace printing {

namespace {

constexpr double kTwipsPerInch = 1440;
constexpr double kFirstStop = 5; // character widths past the margin
constexpr double kStopEvery = 8;
constexpr double kMarginDivisor = 7;
constexpr int kPdfDpi = 1200; // as QPrinter's high resolution
// Below this part of a character width two positions are the same, against rounding.
constexpr double kSamePlace = 0.01;

} // namespace

DefaultPrinterJob::DefaultPrinterJob() = default;

// A document still open when the program ends is dropped, as a failed command's is.
DefaultPrinterJob::~DefaultPrinterJob() = default;

QFont DefaultPrinterJob::printerFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(10);
    return font;
}

double DefaultPrinterJob::nextTabStop(double x, double margin, double charWidth) {
    if (x < margin - kSamePlace * charWidth)
        return margin;
    const double column = (x - margin) / charWidth;
    double stop = kFirstStop;
    if (column + kSamePlace >= stop)
        stop += kStopEvery * std::floor((column + kSamePlace - kFirstStop) / kStopEvery + 1);
    return margin + stop * charWidth;
}

std::unique_ptr<QPagedPaintDevice> DefaultPrinterJob::openPrinter() {
    if (CupsQueue::available()) {
        // Qt's printer would ask CUPS itself, with no time limit, so the page is a PDF writer
        // on the queue's own paper.
        auto cups = std::make_unique<CupsQueue>(kPrintLimitMs);
        const CupsQueue::Destination dest = cups->defaultDestination();
        auto pdf = std::make_unique<QTemporaryFile>(
            QDir::temp().filePath(QStringLiteral("torvale-print-XXXXXX.pdf")));
        if (!pdf->open())
            throw PrintError("no room for the document");
        pdf->close();
        auto writer = std::make_unique<QPdfWriter>(pdf->fileName());
        writer->setResolution(kPdfDpi);
        writer->setTitle(QStringLiteral("Torvale"));
        if (!writer->setPageLayout(dest.page))
            throw PrintError("the default printer has no page");
        cups_ = std::move(cups);
        queue_ = dest.name;
        pdf_ = std::move(pdf);
        return writer;
    }
    // QPrinter without a printer quietly turns into a PDF writer, so ask for the default first.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        throw PrintError("there is no default printer");
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setDocName(QStringLiteral("Torvale"));
    return printer;
}

QPagedPaintDevice& DefaultPrinterJob::pagePrinter() {
    if (!printer_) {
        std::unique_ptr<QPagedPaintDevice> printer = openPrinter();
        const auto* qprinter = dynamic_cast<const QPrinter*>(printer.get());
        if (!printer || (qprinter && !qprinter->isValid()) || printer->width() <= 0 ||
            printer->height() <= 0)
            throw PrintError("the default printer has no page");
        printer_ = std::move(printer);
    }
    return *printer_;
}

double DefaultPrinterJob::toTwips(double devicePixels) {
    return devicePixels * kTwipsPerInch / pagePrinter().logicalDpiX();
}

double DefaultPrinterJob::scaleWidth() {
    return toTwips(pagePrinter().width());
}

double DefaultPrinterJob::scaleHeight() {
    QPagedPaintDevice& printer = pagePrinter();
    return printer.height() * kTwipsPerInch / printer.logicalDpiY();
}

void DefaultPrinterJob::drawRun(QString& run) {
    const QFontMetricsF metrics(printerFont(), &pagePrinter());
    const double width = scaleWidth();
    const double lineHeight = toTwips(metrics.lineSpacing());
    // Text is never lost off the paper: words that pass the right edge go on at the left edge of
    // the next line, and a line below the bottom of the page starts the next page.
    while (!run.isEmpty()) {
        // Measured character by character, so that even a huge text costs one pass.
        qsizetype fit = 0;
        for (double used = x_; fit < run.size(); ++fit) {
            used += toTwips(metrics.horizontalAdvance(run.at(fit)));
            if (used > width)
                break;
        }
        if (fit > 0 && fit < run.size() && run.at(fit - 1).isHighSurrogate())
            --fit;
        if (fit < run.size()) {
            const qsizetype blank = fit > 0 ? run.lastIndexOf(QLatin1Char(' '), fit - 1) : -1;
            if (blank >= 0) {
                fit = blank + 1;
            } else if (x_ > 0) {
                newLine(); // the word goes whole to the next line
                continue;
            } else {
                fit = qMax<qsizetype>(fit, 1); // a word wider than the page is cut
            }
        }
        if (y_ > 0 && y_ + lineHeight > scaleHeight()) {
            ++page_;
            y_ = 0;
        }
        const QString piece = run.left(fit);
        document_->push_back({page_, QPointF(x_, y_), piece});
        x_ += toTwips(metrics.horizontalAdvance(piece));
        run.remove(0, fit);
        if (!run.isEmpty())
            newLine();
    }
}

void DefaultPrinterJob::newLine() {
    const QFontMetricsF metrics(printerFont(), &pagePrinter());
    x_ = 0;
    y_ += toTwips(metrics.lineSpacing());
}

void DefaultPrinterJob::printLine(const QStringList& items) {
    QPagedPaintDevice& printer = pagePrinter();
    if (!document_) {
        document_.emplace();
        page_ = 0;
    }
    const QFontMetricsF metrics(printerFont(), &printer);
    const double charWidth = toTwips(metrics.horizontalAdvance(QLatin1Char(' ')));
    QString run;
    for (const QString& item : items) {
        for (qsizetype i = 0; i < item.size(); ++i) {
            const QChar c = item.at(i);
            if (c == u'\r' || c == u'\n') {
                drawRun(run);
                newLine();
                if (c == u'\r' && i + 1 < item.size() && item.at(i + 1) == u'\n')
                    ++i;
            } else if (c == u'\t') {
                drawRun(run);
                x_ = nextTabStop(x_, scaleWidth() / kMarginDivisor, charWidth);
            } else if (c == QChar(u'\0')) {
                // Drawn as a space, so that "first last" and "state zip" stay apart.
                drawRun(run);
                x_ += charWidth;
            } else {
                run += c;
            }
        }
        drawRun(run);
    }
    newLine();
}

void DefaultPrinterJob::endDoc() {
    if (!document_) {
        discardOpenDocument();
        return;
    }
    const std::vector<Run> runs = std::move(*document_);
    document_.reset();
    std::unique_ptr<QPagedPaintDevice> printer = std::move(printer_);
    const std::unique_ptr<CupsQueue> cups = std::move(cups_);
    const QString queue = std::exchange(queue_, QString());
    const std::unique_ptr<QTemporaryFile> pdf = std::move(pdf_);
    if (!printer)
        throw PrintError("the printer went away");

    QPainter painter;
    if (!painter.begin(printer.get()))
        throw PrintError("the printer refused to start");
    painter.setFont(printerFont());
    const QFontMetricsF metrics(painter.font(), printer.get());
    const double toPixels = printer->logicalDpiX() / kTwipsPerInch;
    const double toPixelsY = printer->logicalDpiY() / kTwipsPerInch;
    int page = 0;
    for (const Run& run : runs) {
        for (; page < run.page; ++page) {
            if (!printer->newPage())
                throw PrintError("the printer refused a new page");
        }
        painter.drawText(QPointF(run.at.x() * toPixels, run.at.y() * toPixelsY + metrics.ascent()),
                         run.text);
    }
    const auto* qprinter = dynamic_cast<const QPrinter*>(printer.get());
    if (!painter.end() || (qprinter && qprinter->printerState() == QPrinter::Error))
        throw PrintError("the printer did not take the document");
    if (cups && pdf)
        cups->print(queue, pdf->fileName(), QStringLiteral("Torvale"));
}

void DefaultPrinterJob::discardOpenDocument() {
    document_.reset();
    printer_.reset();
    cups_.reset();
    queue_.clear();
    pdf_.reset();
}

} // namespace printing
