// Text that an assistive tool sets through a box's accessible interface is typing like any other:
// Update stores it, and a close warns where it cannot be stored.
#include "app/form1.h"
#include "binding/data_control.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"
#include "data_folder.h"
#include "platform/open_windows.h"
#include "storage/field_text.h"
#include "storage/record_layouts.h"
#include "window_driving.h"
#include "windows/frm_input.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

using testsupport::RecordingMessages;
using windowtests::boxOf;
using windowtests::str;

namespace {

// What an on-screen keyboard or dictation does over AT-SPI: SetTextContents replaces the whole
// text, InsertText puts text at a place; neither is a key press.
void setThroughAccessibility(QLineEdit* box, const QString& how, const QString& text) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
    // A failed check in here returns from this helper alone, not from the test that called it.
    // That is why both tests ask QTest::currentTestFailed() straight after the call.
    QVERIFY(face);
    QAccessibleEditableTextInterface* editable = face->editableTextInterface();
    QVERIFY(editable);
    if (how == QLatin1String("replace")) {
        // The end offset is exclusive, so 0 to the current length covers the whole text, whatever
        // the box held before.
        editable->replaceText(0, int(box->text().size()), text);
    } else {
        // Here the change comes in two steps: the box is emptied first, so inserting at 0 leaves
        // just the new text. The window therefore sees an empty box in between, which the single
        // replacement does not produce.
        editable->deleteText(0, int(box->text().size()));
        editable->insertText(0, text);
    }
    // Makes sure the box took the text unchanged, so a later failure is about storing it and not
    // about setting it.
    QCOMPARE(box->text(), text);
}

// Where a window's typing ends up: the database file and the record source inside it.
struct Target {
    QString file;
    QString source;
};

Target targetOf(const QString& window) {
    // Only "board" goes to the reminder record. "log" and "grid" are two ways into the same repair
    // records, so they share the second result.
    if (window == QLatin1String("board"))
        return {str(layout::ReminderFile), str(layout::ReminderSource)};
    return {str(layout::RepairFile), str(layout::RepairSource)};
}

// Reads the first record's field back from the file instead of from the window. Missing rows or
// fields come back as words, so the failed comparison in the test shows what was wrong.
QString storedText(const QString& window, const QString& field) {
    const Target t = targetOf(window);
    const auto rows = windowtests::readRows(t.file, t.source);
    if (rows.isEmpty())
        return QStringLiteral("no record");
    // The rows carry values by position only, so the table is opened once more to turn the field
    // name into a column index.
    auto db = jet::Database::open(t.file.toStdString(), {false, true});
    const int i = db->openTable(t.source.toStdString()).columnIndex(field.toStdString());
    // A negative index means the name is unknown; it has to be tested before the cast to an
    // unsigned index.
    return i < 0 ? QStringLiteral("no field") : storage::textOf(rows.first().at(std::size_t(i)));
}

} // namespace

class TestAssistiveTyping : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::WorkingFolder> dir_;

    // The box to set: a bound box of the window, or the grid's cell editor opened on the first
    // visit's `field`.
    QLineEdit* open(const QString& window, const QString& field, QPointer<QWidget>& w) {
        if (window == QLatin1String("board")) {
            // The caller's QPointer is filled in, so it turns null by itself once the window is
            // deleted.
            w = new Form1;
            w->show();
        } else {
            w = platform::openWindow<frmInput>();
        }
        // A null result, here and below, fails the caller's QVERIFY(box) before anything is typed.
        if (!QTest::qWaitForWindowExposed(w))
            return nullptr;
        if (window != QLatin1String("grid"))
            return boxOf(w, field);
        auto* input = qobject_cast<frmInput*>(w.data());
        QTableView* grid = input->grid();
        // For the grid, `field` is a column heading and not a box name. The column is looked up by
        // its heading, so the test does not depend on the column order.
        int column = -1;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->model()->headerData(c, Qt::Horizontal).toString() == field)
                column = c;
        if (column < 0)
            return nullptr;
        // Row 0 is the visit that init() added.
        const QModelIndex cell = grid->model()->index(0, column);
        grid->setCurrentIndex(cell);
        // The view creates the cell's line edit as a descendant of its viewport, which is where
        // the next line finds it. If no editor opened, the search returns null.
        grid->edit(cell);
        return grid->viewport()->findChild<QLineEdit*>();
    }

private slots:
    void init() {
        // Fixes month-before-day dates and the decimal point before any window is built, so the
        // expected texts hold on a machine with another locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        dir_ = std::make_unique<testsupport::WorkingFolder>();
        const QString why = windowtests::initDataFolder(dir_->path());
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // One full visit gives the log and the grid a record to change, and storedText() a first
        // row to read.
        windowtests::addRows(str(layout::RepairFile), str(layout::RepairSource),
                             {windowtests::fullVisit(1)});
    }
    void cleanup() {
        // The windows go before the folder that holds the files they work on.
        windowtests::deleteTopLevelWindows();
        dir_.reset();
        QLocale::setDefault(QLocale::system());
    }

    void updateStoresIt_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        // `stored` is what the field reads as afterwards. It can differ from `text`, because a
        // date or amount is kept as a value and not as the characters typed.
        QTest::addColumn<QString>("stored");
        QTest::newRow("board date, replaced") << "board"
                                              << "Emission3"
                                              << "replace"
                                              << "3/5/2031"
                                              << "3/5/2031";
        // An ISO date is accepted as typing and read back in the locale's form: 2030-11-30 becomes
        // 11/30/2030.
        QTest::newRow("board date, inserted") << "board"
                                              << "Tune up"
                                              << "insert"
                                              << "2030-11-30"
                                              << "11/30/2030";
        QTest::newRow("repair log text") << "log"
                                         << "Shop"
                                         << "replace"
                                         << "Harbor Garage"
                                         << "Harbor Garage";
        // The amount comes back without its trailing zero: 12.50 is read as 12.5.
        QTest::newRow("repair log amount") << "log"
                                           << "$T2"
                                           << "insert"
                                           << "12.50"
                                           << "12.5";
        QTest::newRow("grid cell") << "grid"
                                   << "Shop city"
                                   << "replace"
                                   << "Springfield"
                                   << "Springfield";
    }
    void updateStoresIt() {
        QFETCH(QString, window);
        QFETCH(QString, field);
        QFETCH(QString, how);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        // Set up before the window opens, so a message shown during opening counts as well.
        RecordingMessages messages;
        QPointer<QWidget> w;
        QLineEdit* box = open(window, field, w);
        QVERIFY(box);
        setThroughAccessibility(box, how, text);
        if (QTest::currentTestFailed())
            return;
        // The update button has a different object name in each window; the grid sits in the log's
        // window and uses that one's.
        const QString update =
            window == QLatin1String("board") ? QStringLiteral("Command1") : "cmdUpdate";
        auto* button = w->findChild<QPushButton*>(update);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(messages.shown.isEmpty(), qPrintable(messages.prompts().join('\n')));
        // The window is still open here, so this shows that Update itself wrote the value and not
        // the close that follows.
        QCOMPARE(storedText(window, field), stored);
        // Stored, it is no longer typing: the window closes without a word.
        QVERIFY(w->close());
        QVERIFY(messages.shown.isEmpty());
    }

    void closingWarnsWhereItCannotBeStored_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // Each text is neither a date nor an amount, matching the kind of field it is put in.
        QTest::newRow("board date") << "board"
                                    << "Oil2"
                                    << "when it rains";
        QTest::newRow("repair log amount") << "log"
                                           << "$P4"
                                           << "lots";
        QTest::newRow("grid cell") << "grid"
                                   << "Date of service"
                                   << "someday";
    }
    void closingWarnsWhereItCannotBeStored() {
        QFETCH(QString, window);
        QFETCH(QString, field);
        QFETCH(QString, text);
        const Target t = targetOf(window);
        // Taken before the window opens, so the comparison at the end covers whatever opening,
        // typing and the refused close might write.
        const auto before = windowtests::readRows(t.file, t.source);
        RecordingMessages messages;
        QPointer<QWidget> w;
        QLineEdit* box = open(window, field, w);
        QVERIFY(box);
        setThroughAccessibility(box, QStringLiteral("replace"), text);
        if (QTest::currentTestFailed())
            return;
        // QWidget::close() returns false when the window refuses the close event, which is how the
        // warning keeps it open.
        QVERIFY(!w->close());
        // Exactly one message, which also makes the access to shown[0] below valid.
        QCOMPARE(messages.shown.size(), 1);
        QVERIFY2(messages.shown[0].prompt.contains(text), qPrintable(messages.shown[0].prompt));
        QVERIFY(w->isVisible());
        // Compares whole rows, so a change to another field of the record would fail too.
        QVERIFY(windowtests::readRows(t.file, t.source) == before);
    }
};

QTEST_MAIN(TestAssistiveTyping)
#include "test_assistive_typing.moc"
