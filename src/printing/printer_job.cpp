// The default printer: pages composed in memory and printed through QPrinter at the end of a
// document.
#include "printing/printer_job.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>

namespace printing {

namespace {

constexpr double kTwipsPerInch = 1440;
constexpr double kFirstStop = 5; // character widths past the margin
constexpr double kStopEvery = 8;
constexpr double kMarginDivisor = 7;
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

std::unique_ptr<QPrinter> DefaultPrinterJob::openPrinter() {
    // QPrinter without a printer quietly turns into a PDF writer, so ask for the default first.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        throw PrintError("there is no default printer");
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setDocName(QStringLiteral("Torvale"));
    return printer;
}

QPrinter& DefaultPrinterJob::pagePrinter() {
    if (!printer_) {
        std::unique_ptr<QPrinter> printer = openPrinter();
        if (!printer || !printer->isValid() || printer->width() <= 0 || printer->height() <= 0)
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
    QPrinter& printer = pagePrinter();
    return printer.height() * kTwipsPerInch / printer.logicalDpiY();
}

void DefaultPrinterJob::drawRun(QString& run) {
    if (run.isEmpty())
        return;
    const QFontMetricsF metrics(printerFont(), &pagePrinter());
    document_->push_back({QPointF(x_, y_), run});
    x_ += toTwips(metrics.horizontalAdvance(run));
    run.clear();
}

void DefaultPrinterJob::newLine() {
    const QFontMetricsF metrics(printerFont(), &pagePrinter());
    x_ = 0;
    y_ += toTwips(metrics.lineSpacing());
}

void DefaultPrinterJob::printLine(const QStringList& items) {
    QPrinter& printer = pagePrinter();
    if (!document_)
        document_.emplace();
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
        printer_.reset();
        return;
    }
    const std::vector<Run> runs = std::move(*document_);
    document_.reset();
    std::unique_ptr<QPrinter> printer = std::move(printer_);
    if (!printer)
        throw PrintError("the printer went away");

    QPainter painter;
    if (!painter.begin(printer.get()))
        throw PrintError("the printer refused to start");
    painter.setFont(printerFont());
    const QFontMetricsF metrics(painter.font(), printer.get());
    const double toPixels = printer->logicalDpiX() / kTwipsPerInch;
    const double toPixelsY = printer->logicalDpiY() / kTwipsPerInch;
    for (const Run& run : runs)
        painter.drawText(QPointF(run.at.x() * toPixels, run.at.y() * toPixelsY + metrics.ascent()),
                         run.text);
    if (!painter.end() || printer->printerState() == QPrinter::Error)
        throw PrintError("the printer did not take the document");
}

void DefaultPrinterJob::discardOpenDocument() {
    document_.reset();
    printer_.reset();
}

} // namespace printing
