// The one print job of the running program: the default printer unless a test has installed
// another.
#include "printing/print_job.h"

#include "printing/printer_job.h"

namespace printing {

namespace {
PrintJob* installed = nullptr;
}

PrintJob& printer() {
    if (installed)
        return *installed;
    static DefaultPrinterJob defaultPrinter;
    return defaultPrinter;
}

void setPrinter(PrintJob* job) {
    installed = job;
}

} // namespace printing
