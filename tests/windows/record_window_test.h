// The fixture of the record window tests: a data folder made once by `torvale-db init`, a copy
// of it for each test, the messages shown, and the windows opened on it.
#pragma once

#include "binding/data_control.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"
#include "data_folder.h"
#include "platform/open_windows.h"
#include "storage/record_layouts.h"
#include "window_driving.h"
#include "windows/frm_input.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace recordwindows {

using windowtests::str;

inline binding::DataControl* data(QWidget* w) {
    return w->findChild<binding::DataControl*>(QStringLiteral("Data1"));
}

inline QLineEdit* box(QWidget* w, const QString& name) {
    return w->findChild<QLineEdit*>(name);
}

inline QLineEdit* boundBox(QWidget* w, const QString& field) {
    for (QLineEdit* b : w->findChildren<QLineEdit*>())
        if (data(w)->boundField(b) == field)
            return b;
    return nullptr;
}

inline void click(QWidget* w, const char* button) {
    auto* b = w->findChild<QPushButton*>(QLatin1String(button));
    QVERIFY2(b, button);
    QTest::mouseClick(b, Qt::LeftButton);
}

// The window test classes' common part: a working folder of the test's own, the messages shown,
// and no window left after the test.
class WindowTest : public QObject {
protected:
    // A new folder with the files `torvale-db init` makes; from each test's init().
    void startInNewDataFolder() {
        dir_ = std::make_unique<testsupport::WorkingFolder>();
        QVERIFY(dir_->isValid());
        const QString why = windowtests::initDataFolder(dir_->path());
        if (!why.isEmpty()) {
            dir_.reset();
            QFAIL(qPrintable(QStringLiteral("the data folder could not be made: ") + why));
        }
        messages_ = new testsupport::RecordingMessages;
    }
    // From each test's cleanup().
    void endTest() {
        windowtests::deleteTopLevelWindows();
        delete messages_;
        messages_ = nullptr;
        dir_.reset();
    }

    std::unique_ptr<testsupport::WorkingFolder> dir_;
    testsupport::RecordingMessages* messages_ = nullptr;
};

// The record window test classes over one data folder made once; each calls these from its
// initTestCase, init and cleanup.
class RecordWindowTest : public WindowTest {
protected:
    // The empty files are made once; each test starts from a copy of them.
    void makeDataFolder() {
        QVERIFY(made_.isValid());
        madeWhy_ = windowtests::initDataFolder(made_.path());
    }
    void startTest() {
        if (!madeWhy_.isEmpty())
            QFAIL(qPrintable(QStringLiteral("the data folder could not be made: ") + madeWhy_));
        dir_ = std::make_unique<testsupport::WorkingFolder>();
        QVERIFY(dir_->isValid());
        for (std::string_view f : {layout::RepairFile, layout::VehicleFile, layout::ReminderFile})
            QVERIFY(QFile::copy(made_.filePath(str(f)), dir_->filePath(str(f))));
        messages_ = new testsupport::RecordingMessages;
    }
    void endTest() {
        WindowTest::endTest();
        QLocale::setDefault(QLocale::system());
    }

    template <class W> W* open() {
        W* w = platform::openWindow<W>();
        return QTest::qWaitForWindowExposed(w) ? w : nullptr;
    }
    // The tab under test: a data folder by `torvale-db init`, with the given visits.
    frmInput* openLog(const QList<jet::FieldValues>& visits) {
        windowtests::addRows(repairFile(), repairSource(), visits);
        return open<frmInput>();
    }
    // The open editor of the grid's cell at `at`, after typing `text` into it.
    QLineEdit* typeIntoCell(QTableView* grid, const QModelIndex& at, const QString& text) {
        grid->scrollTo(at);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at).center());
        QTest::keyClick(grid->viewport(), Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!editor || editor->parent() != grid->viewport())
            return nullptr;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        return editor;
    }
    QString repairFile() const { return str(layout::RepairFile); }
    QString repairSource() const { return str(layout::RepairSource); }
    QString vehicleFile() const { return str(layout::VehicleFile); }
    QString vehicleSource() const { return str(layout::VehicleSource); }

    QTemporaryDir made_;
    QString madeWhy_;
};

} // namespace recordwindows
