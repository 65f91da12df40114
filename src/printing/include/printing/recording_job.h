// A print job for tests: records every call with its arguments and can be told to fail at any call.
#pragma once

#include "printing/print_job.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace printing {

struct PrintCall {
    enum class Op { ScaleWidth, ScaleHeight, CurrentX, CurrentY, PrintLine, EndDoc };
    Op op;
    double value = 0; // the result of ScaleWidth/ScaleHeight, the argument of CurrentX/CurrentY
    QStringList items;
};

class RecordingJob : public PrintJob {
public:
    explicit RecordingJob(double width = 70, double height = 200)
        : width_(width), height_(height) {}

    // The call with this index (counting every call from 0, across documents) throws PrintError
    // instead of taking effect; -1 fails none.
    void failAt(int call) { failAt_ = call; }
    void setPageWidth(double width) { width_ = width; }

    // The calls that took effect, in order; a failed call is not among them.
    const std::vector<PrintCall>& calls() const { return calls_; }
    int discards() const { return discards_; }
    void clear();

    // One call a line, e.g. `CurrentX 10` or `PrintLine "RO#:" <TAB> <TAB> "1234"`; tab, null and
    // line-end items are shown as <TAB>, <NUL> and <CRLF>.
    QStringList transcript() const;

    double scaleWidth() override;
    double scaleHeight() override;
    void setCurrentX(double x) override;
    void setCurrentY(double y) override;
    void printLine(const QStringList& items) override;
    void endDoc() override;
    void discardOpenDocument() override { ++discards_; }

private:
    void take(PrintCall call);

    double width_;
    double height_;
    int failAt_ = -1;
    int attempted_ = 0;
    int discards_ = 0;
    std::vector<PrintCall> calls_;
};

// The transcript line of one call.
QString describe(const PrintCall& call);

} // namespace printing
