// One print's conversation with CUPS: the default queue and its paper, handing over the finished
// PDF and following the job until its outcome is known, all within one time limit.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QPageLayout>
#include <QString>

namespace printing {

// Qt hands its jobs to CUPS without looking at the answer, so a queue that refuses or drops a
// job would print nothing and say nothing; this asks CUPS itself. And Qt's own calls to CUPS
// wait a minute or more for a server that accepts and never answers, so every call here runs on
// a connection of its own that gives up at the print's deadline, painting the windows (but
// taking no input) while it waits. The CUPS client library is loaded when first needed, so that
// a machine without it still prints through Qt alone.
class CupsQueue {
public:
    // Whether the CUPS client library could be loaded.
    static bool available();

    // Every call of this print ends within `limitMs` from now.
    explicit CupsQueue(int limitMs);
    ~CupsQueue();
    CupsQueue(const CupsQueue&) = delete;
    CupsQueue& operator=(const CupsQueue&) = delete;

    struct Destination {
        QString name;
        QPageLayout page; // the queue's default paper and its printable area
    };
    // The user's default queue, as lpoptions, LPDEST and the server name it. Throws PrintError
    // where there is none or the server does not answer in time.
    Destination defaultDestination();

    // Prints the PDF file on `queue`. Throws PrintError where the job cannot be created or the
    // queue refuses it, where CUPS cancels or aborts it, or where the queue is stopped (the job
    // is then cancelled, so that no paper comes after the message). A job still on its way at
    // the deadline is taken as handed over.
    void print(const QString& queue, const QString& pdfFile, const QString& title);

private:
    void* connection(); // the http_t of this print, connected on first use
    static int stillWaiting(void* http, void* self);

    QDeadlineTimer deadline_;
    void* http_ = nullptr;
    QByteArray media_;    // the default destination's paper, by its IPP name
    bool gaveUp_ = false; // a call was cut off at the deadline
    bool busy_;           // the busy cursor is shown
};

} // namespace printing
