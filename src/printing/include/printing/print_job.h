// The default printer as the print commands see it: page size, position, lines of items, end.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace printing {

// The items that are not plain text.
inline const QString kTab = QStringLiteral("\t");
inline const QString kNull = QString(QChar(u'\0'));
inline const QString kLineEnd = QStringLiteral("\r\n");

// Any failure of a printer operation.
class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PrintJob {
public:
    virtual ~PrintJob() = default;
    virtual double scaleWidth() = 0;
    virtual double scaleHeight() = 0;
    virtual void setCurrentX(double x) = 0;
    virtual void setCurrentY(double y) = 0;
    // Prints the items one after another; a line-end item ends the line there; the line ends after
    // the last item.
    virtual void printLine(const QStringList& items) = 0;
    virtual void endDoc() = 0;
    // Throws away what a failed command left in the open document, so that the next command starts
    // a document of its own; the print commands call it before their first step.
    virtual void discardOpenDocument() {}
};

// The one default printer of the running program (a test may install another job).
PrintJob& printer();
void setPrinter(PrintJob* job); // nullptr restores the real printer; the caller keeps ownership

} // namespace printing
