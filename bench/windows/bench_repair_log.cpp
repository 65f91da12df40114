// Times the repair log window over a log of 10 000 visits: from loading to the first visit shown
// with the grid's visible rows painted, the first time in the process and again with the file
// unchanged, and each move to the next visit.
//
//   QT_QPA_PLATFORM=offscreen bench_repair_log [visits] [folder]
//
// With a folder, the log made there is kept and a later run opens it as it is, so that several
// builds can be timed on one file; the log is made only where the folder holds none.
#include "binding/data_control.h"
#include "data_folder.h"
#include "jet/file_access.h"
#include "platform/messages.h"
#include "storage/record_layouts.h"
#include "windows/frm_input.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Any message would stall a timing run: count them instead.
class CountingMessages : public platform::MessageService {
public:
    void show(const QString& prompt, const QString&) override {
        ++count;
        std::fprintf(stderr, "message: %s\n", qPrintable(prompt));
    }
    int count = 0;
};

struct Figures {
    double median = 0, worst = 0;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

double elapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int visits = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    const bool made = QFileInfo::exists(QDir(folder).filePath(
        QString::fromUtf8(layout::RepairFile.data(), qsizetype(layout::RepairFile.size()))));
    if (!made) {
        QDir().mkpath(folder);
        const QString why = windowtests::initDataFolder(folder);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_repair_log: %s\n", qPrintable(why));
            return 1;
        }
    }
    QDir::setCurrent(folder);
    if (!made) {
        // The log is made, not timed: its writes need not wait for the disk.
        jet::HookedFileAccess unsynced;
        unsynced.syncs = false;
        QElapsedTimer fill;
        fill.start();
        QList<jet::FieldValues> rows;
        for (int n = 0; n < visits; ++n)
            rows << windowtests::fullVisit(n);
        windowtests::addRows(QString::fromUtf8(layout::RepairFile.data()),
                             QString::fromUtf8(layout::RepairSource.data()), rows, &unsynced);
        std::printf("made a log of %d visits in %.0f ms\n", visits, elapsedMs(fill));
    }

    // As a user's log is found: not written in the last few seconds, which an order read of a
    // file just written is not kept for.
    QThread::msleep(3000);

    CountingMessages messages;
    platform::setMessageService(&messages);

    std::vector<double> opens, moves;
    int shown = 0;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer t;
        t.start();
        auto* w = new frmInput;
        w->show();
        // Usable: the first visit shown and the grid's visible rows painted.
        w->grid()->viewport()->repaint();
        QApplication::processEvents();
        opens.push_back(elapsedMs(t));
        shown = w->data()->recordset().recordCount();

        QToolButton* next = w->data()->nextButton();
        for (int i = 0; i < 50; ++i) {
            t.restart();
            next->click();
            w->grid()->viewport()->repaint();
            QApplication::processEvents();
            moves.push_back(elapsedMs(t));
        }
        if (w->data()->caption() != QStringLiteral("Record: 51"))
            std::fprintf(stderr, "unexpected caption %s\n", qPrintable(w->data()->caption()));
        delete w;
        QApplication::processEvents();
    }

    const double first = opens.front();
    opens.erase(opens.begin());
    const Figures open = summarise(opens), move = summarise(moves);
    std::printf("first open with %d visits: %.1f ms\n", shown, first);
    std::printf("opened again: median %.1f ms, worst %.1f ms (%zu opens)\n", open.median,
                open.worst, opens.size());
    std::printf("next visit: median %.2f ms, worst %.2f ms (%zu moves)\n", move.median, move.worst,
                moves.size());
    platform::setMessageService(nullptr);
    return messages.count == 0 ? 0 : 1;
}
