// DataControl, each window's Data1: navigation bar, caption, record set, bound boxes, events.
#pragma once

#include "binding/waiting_files.h"
#include "storage/conflict_texts.h"
#include "storage/record_set.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;

namespace binding {

using storage::ConflictAdvice;
using storage::RecordSet;
namespace action = storage::action;

// A failure met under a window's handler as the one kind the windows report (damage where it is
// no engine error), so that none ends the program.
jet::Error asJetError(const std::exception& e);

// Opens one record source of a Jet file and moves values between its current record and the
// boxes bound to it. Events run on the UI thread, in this order:
//   validate (action, save flag) before the current record is left: where the save flag stays
//     non-zero and a box holds a user edit, the edits are stored first; where storing fails the
//     error is raised and the move (or AddNew, Refresh, closing the window) does not happen;
//   the move itself; every bound box is filled from the record reached;
//   reposition, so that a handler's text replaces the bound text.
// Errors of its own work (opening, moving, storing) raise the data-error event once each; the
// handler gets the number and a response of 1, and setting it to 0 means "shown already". With
// no handler, or a response left non-zero, the control shows the error itself ("Torvale" title).
// A journal that the engine set aside on opening the file is no error: it is shown once, as the
// engine tells it, and the file opens as it stands. A file that a Jet program has open opens
// read-only, with one message naming that program's computer; the next open or Refresh that
// finds it free opens it for changes again.
//
// A window that holds a DataControl unloads through QWidget::close(): the control watches its
// window's close (the Close command, the title bar, the window manager and the program's end all
// come as one) and stores edits first, a grid cell's typing, then the boxes (validate action
// Unload). Where they cannot be stored, the error is shown, saying what closing again does, and
// the close refused, so that nothing typed is silently lost; closing again with no edit since
// then closes without storing (a file that refuses every write must not keep the window open
// for ever).
//
// A store refused because another program changed or deleted the record since it was shown says
// what the window offers (the conflict advice); the boxes not typed into show the record as now
// stored, formatted as a move shows it. While that refusal stands, leaving the record (a move,
// AddNew) is refused the same way, so that nothing typed lands on a change the user never saw;
// the next Update with no edit since then is the user's knowing choice and goes over that change
// (over a deleted record, as a new record), while Refresh or closing then drop the typing.
class DataControl : public QWidget {
    Q_OBJECT
public:
    using DataErrorHandler = std::function<void(std::int16_t number, std::int16_t& response)>;
    using RepositionHandler = std::function<void()>;
    using ValidateHandler = std::function<void(std::int16_t action, std::int16_t& save)>;
    // Typing held outside the bound boxes (a grid cell's editor): with `store` it is stored, and
    // false says it could not be; without, it is dropped.
    using PendingTyping = std::function<bool(bool store)>;

    explicit DataControl(QWidget* parent = nullptr);
    ~DataControl() override;

    // Settings. The database file is opened relative to the current working directory and never
    // created; "Access" and an empty connect string both mean a Jet file.
    void setConnectString(const QString& connect) { connect_ = connect; }
    QString connectString() const { return connect_; }
    void setDatabaseName(const QString& name) { databaseName_ = name; }
    QString databaseName() const { return databaseName_; }
    void setRecordSource(const QString& source) { recordSource_ = source; }
    QString recordSource() const { return recordSource_; }
    void setExclusive(bool exclusive) { exclusive_ = exclusive; }
    bool exclusive() const { return exclusive_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool readOnly() const { return readOnly_; }
    void setCaption(const QString& caption);
    QString caption() const;
    // How long the file's opens, reads and saves wait for other programs and computers, and the
    // calls they go through (a stand-in for a shared folder in tests: it keeps the windows
    // painting while it waits, as WaitingFiles does); taken at the next open.
    void setWaits(const jet::LeaseTimes& lease, std::chrono::milliseconds lockWait) {
        lease_ = lease;
        lockWait_ = lockWait;
    }
    void setFileAccess(WaitingFiles& files) { files_ = &files; }
    // Told after a store that another program's change refused: what the user can do here.
    void setConflictAdvice(ConflictAdvice advice) { conflictAdvice_ = std::move(advice); }
    // Shown or not: QWidget::setVisible.

    // The navigation bar's buttons: objectNames "First", "Previous", "Next", "Last".
    QToolButton* firstButton() const { return first_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* lastButton() const { return last_; }

    void onDataError(DataErrorHandler handler) { dataError_ = std::move(handler); }
    void onReposition(RepositionHandler handler) { reposition_ = std::move(handler); }
    void onValidate(ValidateHandler handler) { validate_ = std::move(handler); }
    // Asked first whenever the window closes, however it is closed.
    void onPendingTyping(PendingTyping handler) { pendingTyping_ = std::move(handler); }

    // Binds a box to a field by its exact name. The box is filled each time a record becomes
    // current (and emptied when none is); binding is done before the first refresh(). The box's
    // maximum length at binding is its typing limit: a stored value longer than that is shown
    // whole, and the user may shorten it but never type it longer than the limit.
    // Messages about its typing name the box by its accessible name, as a screen reader does;
    // `shownName` is for a box that has none.
    void bind(QLineEdit* box, const QString& field, const QString& shownName = {});
    // Puts a text into a bound box as the control does (whole, whatever the typing limit), with
    // its beginning in view. Handlers that rewrite a box use this too.
    void showText(QLineEdit* box, const QString& text);
    QString boundField(const QLineEdit* box) const;
    // Whether a user (by keys, paste, input method or an assistive tool) has changed the box's
    // text since the control or its reposition handler last set it.
    bool isUserEdited(const QLineEdit* box) const;
    bool hasUserEdits() const;
    // The boxes holding a user's edits, each by the name messages give it, with its text.
    struct TypedBox {
        QString name;
        QString text;
    };
    std::vector<TypedBox> userTyping() const;
    // Typing held outside the bound boxes (a grid cell's), told the same way for userTyping().
    using PendingTypingText = std::function<std::vector<TypedBox>()>;
    void onPendingTypingText(PendingTypingText handler) { pendingText_ = std::move(handler); }

    // Moves of the current record, each one step: validate and store what the boxes hold (a
    // refusal or a failed store leaves the record current, false), the record set's move, then
    // the boxes filled and reposition. What the record set throws ends the move (3021 for a
    // bookmark not in the set, or with nothing open).
    bool moveFirst();
    bool movePrevious();
    bool moveNext();
    bool moveLast();
    bool moveTo(int position); // a Bookmark move, as a grid's selection makes
    bool setBookmark(jet::Bookmark bm);
    // A new record (no position) with empty boxes.
    bool addNew();
    // Removes the current record after validate (Delete, whose typing goes with the record); no
    // record is then current and the boxes keep their text until the next move.
    bool deleteRecord();
    // Stores one field of row `position` at once (a grid cell's edit); the boxes follow where
    // another program's change refused it on the current record. Throws as RecordSet::updateAt.
    void storeCell(int position, int column, const jet::Value& value);

    // The open record source's record set (empty and closed where opening failed). Its own
    // moves raise no events; a window moves through the control's.
    RecordSet& recordset() { return recordset_; }
    const RecordSet& recordset() const { return recordset_; }
    bool isOpen() const { return db_ != nullptr && recordset_.isOpen(); }
    // Open read-only because a Jet program has the file open: the bound boxes and the grid take
    // no typing then, since none of it could be stored, and Refresh tries for changes again.
    bool heldByJetUser() const { return heldByJetUser_; }

    // Stores edits as validate says, then opens the file and record source again and makes the
    // first record current (reposition). Opening is also how the control starts: the window calls
    // refresh() once its controls and handlers are in place. False where it did not open.
    bool refresh();

    // Writes the boxes into the current record (a new one after AddNew, or where no record is
    // current) and stores it: a box no user edited keeps the field's own value; an empty box is
    // null. A text its field cannot hold raises the data error; nothing is stored and the boxes
    // keep their text. True where the record was stored.
    bool saveEdits();

    // Raises the data-error event for a failure met on the control's behalf (a command's move or
    // store), so that it reaches the same handler or message as the control's own errors.
    void reportError(const jet::Error& error) { raiseDataError(error); }
    // Runs a handler's work; whatever it throws becomes one data error and ends that work only.
    template <typename F> void guarded(F&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            raiseDataError(asJetError(e));
        }
    }

    // The engine's own message of the last data error (naming file, table or field), and its
    // number.
    QString lastErrorMessage() const { return lastErrorMessage_; }
    int lastErrorNumber() const { return lastErrorNumber_; }

    // Closes the record set and the file; no events. The destructor does this too.
    void release();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Binding {
        QPointer<QLineEdit> box;
        QString field;
        bool userEdited = false;
        QString editedText;
        QString shownText; // the text the control or a handler last gave the box
        int limit = 0;     // the box's typing limit
        QString shownName;
    };

    // Held while the control or its reposition handler fills boxes: those changes are no typing.
    struct Filling {
        explicit Filling(int& depth) : depth_(depth) { ++depth_; }
        ~Filling() { --depth_; }
        Filling(const Filling&) = delete;
        Filling& operator=(const Filling&) = delete;
        int& depth_;
    };

    bool leaveCurrent(std::int16_t action);
    void showCurrent();
    template <typename Move> bool step(std::int16_t action, Move&& move);
    // A refusal by another program's change shows the current record as the file now holds it.
    template <typename Store> void storeOrReshow(Store&& store);
    std::unique_ptr<jet::Database> openDatabase(const std::string& path);
    void fillBoxes();
    bool store(RecordSet::Conflicts conflicts);
    void raiseDataError(const jet::Error& error);
    jet::Error storeError(const jet::Error& error) const;
    static QString nameOf(const Binding& b);
    void runReposition();
    void reshowCurrent();
    void keepTyping(Binding& b, const QString& text);
    void navigate(bool (DataControl::*move)());
    void watchWindow();
    Binding* bindingOf(const QLineEdit* box);
    const Binding* bindingOf(const QLineEdit* box) const;

    QString connect_;
    QString databaseName_;
    QString recordSource_;
    bool exclusive_ = false;
    bool readOnly_ = false;

    QToolButton* first_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* last_ = nullptr;
    QLabel* caption_ = nullptr;

    DataErrorHandler dataError_;
    RepositionHandler reposition_;
    ValidateHandler validate_;
    PendingTyping pendingTyping_;
    PendingTypingText pendingText_;

    std::vector<Binding> bindings_;
    WaitingFiles ownFiles_;
    WaitingFiles* files_ = &ownFiles_; // outlives db_, which makes its calls through it
    jet::LeaseTimes lease_{};
    std::chrono::milliseconds lockWait_ = jet::OpenOptions{}.lockWait;
    std::unique_ptr<jet::Database> db_;
    RecordSet recordset_;
    QPointer<QWidget> watched_;
    quint64 edits_ = 0;                   // counts user edits, to tell a repeated close
    std::optional<quint64> refusedClose_; // edits_ when a close was last refused
    std::optional<quint64> conflictAt_;   // edits_ when another program's change refused a store
    bool closing_ = false;
    int filling_ = 0; // above zero while the control fills boxes
    ConflictAdvice conflictAdvice_;
    bool heldByJetUser_ = false;
    QString lastErrorMessage_;
    int lastErrorNumber_ = 0;
};

} // namespace binding
