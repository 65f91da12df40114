// The print job on the system's default printer, drawn through QPrinter and QPainter.
#pragma once

#include "printing/print_job.h"

#include <QFont>
#include <QPointF>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <optional>
#include <vector>

class QPagedPaintDevice;

namespace printing {
class CupsQueue;
}

namespace printing {

// Positions and the page size are in twips (1440 to the inch), measured from the top left corner
// of the printable area. The page is composed from the first output on and handed to the printer
// at endDoc, so a document that a failed command left open can be discarded without a trace.
// Nothing goes off the paper: a line too long for the page goes on at the left edge of the
// next, and a line below the bottom starts a new page.
class DefaultPrinterJob : public PrintJob {
public:
    DefaultPrinterJob();
    ~DefaultPrinterJob() override;

    double scaleWidth() override;
    double scaleHeight() override;
    void setCurrentX(double x) override { x_ = x; }
    void setCurrentY(double y) override { y_ = y; }
    void printLine(const QStringList& items) override;
    void endDoc() override;
    void discardOpenDocument() override;

    // The font of every printed line: fixed pitch, so that the lists' columns line up.
    static QFont printerFont();

    // Where a tab item moves to from `x`: the margin itself for text left of it, then every
    // 8 character widths from 5 past the margin (all in twips).
    static double nextTabStop(double x, double margin, double charWidth);

    // How long one print may take with the print system, from asking for the default printer
    // to knowing the job's outcome.
    static constexpr int kPrintLimitMs = 10000;

protected:
    // The page that a document goes to: the system's default printer; throws PrintError where
    // there is none. Where CUPS can be asked, the page is a PDF file that endDoc hands to the
    // default queue itself, so that a refused or dropped job is known and no call waits long.
    virtual std::unique_ptr<QPagedPaintDevice> openPrinter();

private:
    struct Run {
        int page;
        QPointF at; // top left, twips
        QString text;
    };

    QPagedPaintDevice& pagePrinter();
    double toTwips(double devicePixels);
    void drawRun(QString& run);
    void newLine();

    std::unique_ptr<QPagedPaintDevice> printer_;
    std::unique_ptr<CupsQueue> cups_; // where the PDF file goes, where CUPS can be asked
    QString queue_;
    std::unique_ptr<QTemporaryFile> pdf_;
    double x_ = 0;
    double y_ = 0;
    int page_ = 0;
    std::optional<std::vector<Run>> document_;
};

} // namespace printing
