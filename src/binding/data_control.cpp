// The data control: opening its record source, the navigation bar, bound boxes and the three
// events.
#include "binding/data_control.h"

#include "platform/error_text.h"
#include "platform/messages.h"
#include "storage/field_text.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace binding {

using storage::textOf;
using storage::valueFromText;
namespace {

QToolButton* navButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    // "|<" means nothing read aloud: "First record".
    b->setAccessibleName(QStringLiteral("%1 record").arg(QLatin1String(name)));
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return b;
}

} // namespace

// Engine failures come as jet::Error; anything else thrown while reading a file is taken as
// damage, so that no file can end the program.
jet::Error asJetError(const std::exception& e) {
    if (const auto* j = dynamic_cast<const jet::Error*>(&e))
        return *j;
    return jet::Error(jet::err::Damaged, e.what());
}

namespace {

// One message for the rows left out of the record set, each named by where it lies in the file.
jet::Error damagedRowsError(const std::vector<jet::DamagedRow>& damaged, const QString& source,
                            const QString& file) {
    std::string text =
        std::to_string(damaged.size()) + (damaged.size() == 1 ? " record of '" : " records of '") +
        source.toStdString() + "' in '" + file.toStdString() + "' cannot be read and " +
        (damaged.size() == 1 ? "is" : "are") + " not shown; the others are.";
    for (const jet::DamagedRow& d : damaged)
        text += " The row at page " + std::to_string(d.at.page) + ", slot " +
                std::to_string(d.at.row) + ": " + d.what;
    return jet::Error(jet::err::Damaged, text);
}

} // namespace

DataControl::DataControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    first_ = navButton(this, "First", QStringLiteral("|<"));
    previous_ = navButton(this, "Previous", QStringLiteral("<"));
    next_ = navButton(this, "Next", QStringLiteral(">"));
    last_ = navButton(this, "Last", QStringLiteral(">|"));
    // The bar takes no focus, so its moves have keys; a hidden bar (the board's) takes none.
    first_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    previous_->setShortcut(QKeySequence(Qt::Key_PageUp));
    next_->setShortcut(QKeySequence(Qt::Key_PageDown));
    last_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("Caption"));
    caption_->setFrameShape(QFrame::Panel);
    caption_->setFrameShadow(QFrame::Sunken);
    caption_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    bar->addWidget(first_);
    bar->addWidget(previous_);
    bar->addWidget(caption_, 1);
    bar->addWidget(next_);
    bar->addWidget(last_);
    connect(first_, &QToolButton::clicked, this, [this] { navigate(&DataControl::moveFirst); });
    connect(previous_, &QToolButton::clicked, this,
            [this] { navigate(&DataControl::movePrevious); });
    connect(next_, &QToolButton::clicked, this, [this] { navigate(&DataControl::moveNext); });
    connect(last_, &QToolButton::clicked, this, [this] { navigate(&DataControl::moveLast); });
}

DataControl::~DataControl() {
    release();
}

// Every move is this one step; nothing below calls back into the control in the middle of it.
template <typename Move> bool DataControl::step(std::int16_t actionCode, Move&& move) {
    if (!leaveCurrent(actionCode))
        return false;
    move();
    showCurrent();
    return true;
}

bool DataControl::moveFirst() {
    return step(action::MoveFirst, [this] { recordset_.moveFirst(); });
}

bool DataControl::movePrevious() {
    return step(action::MovePrevious, [this] { recordset_.movePrevious(); });
}

bool DataControl::moveNext() {
    return step(action::MoveNext, [this] { recordset_.moveNext(); });
}

bool DataControl::moveLast() {
    return step(action::MoveLast, [this] { recordset_.moveLast(); });
}

bool DataControl::moveTo(int position) {
    return step(action::Bookmark, [this, position] { recordset_.moveTo(position); });
}

bool DataControl::setBookmark(jet::Bookmark bm) {
    // A bookmark of no record is refused before anything is validated or stored.
    if (!recordset_.contains(bm))
        recordset_.setBookmark(bm);
    return step(action::Bookmark, [this, bm] { recordset_.setBookmark(bm); });
}

bool DataControl::addNew() {
    recordset_.checkOpen();
    return step(action::AddNew, [this] { recordset_.addNew(); });
}

bool DataControl::deleteRecord() {
    recordset_.checkOpen();
    if (!recordset_.hasCurrent())
        recordset_.bookmark(); // throws 3021, before validate
    if (!leaveCurrent(action::Delete))
        return false;
    storeOrReshow([this] { recordset_.deleteRecord(); });
    // Typing in a record that is deleted goes with it; left marked, the next move would store
    // it as a record of its own.
    for (Binding& b : bindings_)
        b.userEdited = false;
    return true;
}

void DataControl::storeCell(int position, int column, const jet::Value& value) {
    if (position != recordset_.absolutePosition()) {
        recordset_.updateAt(position, column, value);
        return;
    }
    storeOrReshow([&] { recordset_.updateAt(position, column, value); });
}

template <typename Store> void DataControl::storeOrReshow(Store&& store) {
    try {
        store();
    } catch (const jet::Error& e) {
        if (e.number() == jet::err::ChangedElsewhere)
            reshowCurrent();
        throw;
    }
}

void DataControl::setCaption(const QString& caption) {
    caption_->setText(caption);
}

QString DataControl::caption() const {
    return caption_->text();
}

void DataControl::bind(QLineEdit* box, const QString& field, const QString& shownName) {
    bindings_.push_back(Binding{box, field, false, {}, {}, box->maxLength(), shownName});
    // Every change but the control's own fills is typing, however it came: keys, paste, an input
    // method, or an assistive tool that sets the text (which emits no textEdited).
    connect(box, &QLineEdit::textChanged, this, [this, box](const QString& text) {
        Binding* b = bindingOf(box);
        if (!b)
            return;
        if (filling_ > 0) {
            b->shownText = text;
            return;
        }
        // A stored text past the limit may be shortened, never lengthened again.
        if (const int fits = std::max(b->limit, int(text.size())); box->maxLength() > fits) {
            const int cursor = box->cursorPosition();
            box->setMaxLength(fits);
            box->setCursorPosition(cursor);
        }
        ++edits_;
        b->userEdited = true;
        b->editedText = text;
    });
}

void DataControl::showText(QLineEdit* box, const QString& text) {
    const Filling filling(filling_);
    if (const Binding* b = bindingOf(box))
        box->setMaxLength(std::max(b->limit, int(text.size())));
    box->setText(text);
    box->setCursorPosition(0);
}

QString DataControl::boundField(const QLineEdit* box) const {
    const Binding* b = bindingOf(box);
    return b ? b->field : QString();
}

bool DataControl::isUserEdited(const QLineEdit* box) const {
    const Binding* b = bindingOf(box);
    // A text set by a handler after the user typed replaces the typing as far as saving goes,
    // and typing taken back to the text shown is no edit: that text may be a rounded form.
    return b && b->box && b->userEdited && b->box->text() == b->editedText &&
           b->box->text() != b->shownText;
}

bool DataControl::hasUserEdits() const {
    for (const Binding& b : bindings_)
        if (isUserEdited(b.box))
            return true;
    return false;
}

std::vector<DataControl::TypedBox> DataControl::userTyping() const {
    std::vector<TypedBox> out;
    for (const Binding& b : bindings_)
        if (isUserEdited(b.box))
            out.push_back({nameOf(b).isEmpty() ? b.field : nameOf(b), b.box->text()});
    if (pendingText_)
        for (TypedBox& cell : pendingText_())
            out.push_back(std::move(cell));
    return out;
}

DataControl::Binding* DataControl::bindingOf(const QLineEdit* box) {
    for (Binding& b : bindings_)
        if (b.box == box)
            return &b;
    return nullptr;
}

const DataControl::Binding* DataControl::bindingOf(const QLineEdit* box) const {
    for (const Binding& b : bindings_)
        if (b.box == box)
            return &b;
    return nullptr;
}

bool DataControl::refresh() {
    // Right after another program's change refused the typing, Refresh is the way to see that
    // change: the typing goes, as the message said.
    if (isOpen() && conflictAt_ != edits_ && !leaveCurrent(action::Close))
        return false;
    const bool wasOpen = isOpen();
    release();
    watchWindow();

    // A window that showed a record must not go on showing it from a file no longer open: its
    // grid is empty by now, and the boxes and caption follow.
    auto failed = [&](const jet::Error& error) {
        raiseDataError(error);
        if (wasOpen)
            showCurrent();
        return false;
    };
    const QString path = databaseName_;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return failed(jet::Error(jet::err::FileNotFound,
                                 "Could not find file '" +
                                     QDir::current().absoluteFilePath(path).toStdString() + "'."));
    try {
        heldByJetUser_ = false;
        db_ = openDatabase(path.toStdString());
        // A journal set aside while opening is told once, whether or not the source opens.
        for (const jet::Notice& notice : db_->takeNotices())
            platform::showMessage(QString::fromStdString(notice.message), platform::kAppTitle);
        recordset_.open(*db_, recordSource_);
    } catch (const std::exception& e) {
        release();
        return failed(asJetError(e));
    }
    for (Binding& b : bindings_)
        if (b.box)
            b.box->setReadOnly(heldByJetUser_);
    if (const auto& damaged = recordset_.damagedRows(); !damaged.empty())
        raiseDataError(damagedRowsError(damaged, recordSource_, path));
    for (const Binding& b : bindings_)
        if (recordset_.fieldIndex(b.field) < 0)
            raiseDataError(
                jet::Error(jet::err::NoSuchField, "Item not found in this collection: no field '" +
                                                      b.field.toStdString() + "' in '" +
                                                      recordSource_.toStdString() + "'."));
    showCurrent();
    return true;
}

// A file whose catalogue or system tables are damaged is refused for writing; what can still be
// read of it is shown, read-only, with the damage named once.
std::unique_ptr<jet::Database> DataControl::openDatabase(const std::string& path) {
    auto options = [this](bool readOnly) {
        return jet::OpenOptions{.exclusive = exclusive_,
                                .readOnly = readOnly,
                                .files = files_,
                                .lease = lease_,
                                .lockWait = lockWait_};
    };
    try {
        return jet::Database::open(path, options(readOnly_));
    } catch (const jet::Error& e) {
        if (readOnly_)
            throw;
        if (e.number() == jet::err::LockedByUser) {
            // Reading beside a Jet user is safe; writing is not, until it has closed the file.
            auto db = jet::Database::open(path, options(true));
            heldByJetUser_ = true;
            platform::showMessage(QString::fromStdString(e.what()) +
                                      QStringLiteral(" It is shown read-only; the next Refresh "
                                                     "or opening of the window after that "
                                                     "program has closed it makes it writable "
                                                     "again."),
                                  platform::kAppTitle);
            return db;
        }
        if (e.number() != jet::err::Damaged)
            throw;
        auto db = jet::Database::open(path, options(true));
        raiseDataError(jet::Error(jet::err::Damaged,
                                  std::string(e.what()) +
                                      " It is open read-only: its records are shown as far as "
                                      "they can be read, and nothing can be stored into it."));
        return db;
    }
}

void DataControl::release() {
    recordset_.close();
    db_.reset();
}

bool DataControl::saveEdits() {
    if (!isOpen()) {
        raiseDataError(
            jet::Error(jet::err::NoCurrentRecord,
                       "No current record: '" + databaseName_.toStdString() + "' is not open."));
        return false;
    }
    // Update pressed again, with nothing typed since another program's change refused the
    // store, is the user's knowing choice to store over that change.
    return store(conflictAt_ == edits_ ? RecordSet::Conflicts::StoreOver
                                       : RecordSet::Conflicts::Refuse);
}

bool DataControl::store(RecordSet::Conflicts conflicts) {
    const QLocale locale;
    const auto& columns = recordset_.columns();
    jet::FieldValues values;
    try {
        for (const Binding& b : bindings_) {
            if (!b.box || !isUserEdited(b.box))
                continue;
            const int column = recordset_.fieldIndex(b.field);
            if (column < 0)
                continue;
            values.emplace_back(b.field.toStdString(),
                                valueFromText(b.box->text(), columns[std::size_t(column)], locale));
        }
        if (!recordset_.hasCurrent() && !recordset_.isAdding()) {
            // Nothing typed and no record: storing would only make an empty one.
            if (values.empty())
                throw jet::Error(jet::err::NoCurrentRecord, "No current record.");
            // Typing into an empty record set begins a record; the boxes keep what was typed.
            recordset_.addNew();
        }
        recordset_.clearEdits();
        for (const auto& [name, value] : values)
            recordset_.setField(QString::fromStdString(name), value);
        recordset_.update(conflicts);
    } catch (const std::exception& e) {
        recordset_.clearEdits();
        const jet::Error error = asJetError(e);
        if (error.number() == jet::err::ChangedElsewhere ||
            error.number() == jet::err::RecordDeleted)
            conflictAt_ = edits_;
        if (error.number() == jet::err::ChangedElsewhere)
            reshowCurrent();
        raiseDataError(storeError(error));
        return false;
    }
    for (Binding& b : bindings_)
        b.userEdited = false;
    conflictAt_.reset();
    return true;
}

// The current record as the file now holds it, shown as a move shows it (the reposition handler
// formats it), with the user's typing put back over it.
void DataControl::reshowCurrent() {
    if (!recordset_.hasCurrent() || recordset_.isAdding())
        return;
    struct Typed {
        QLineEdit* box;
        QString text;
        int cursor;
    };
    std::vector<Typed> typed;
    for (const Binding& b : bindings_)
        if (b.box && isUserEdited(b.box))
            typed.push_back({b.box, b.box->text(), b.box->cursorPosition()});
    const std::optional<quint64> conflict = conflictAt_;
    fillBoxes();
    conflictAt_ = conflict;
    runReposition();
    for (const Typed& t : typed)
        if (Binding* b = bindingOf(t.box)) {
            keepTyping(*b, t.text);
            t.box->setCursorPosition(t.cursor);
        }
}

// Puts typing back into its box as typing, not as a text the control showed; putting it back is
// no new typing, so that Update again still stores over the change just told of.
void DataControl::keepTyping(Binding& b, const QString& text) {
    const QString shown = b.shownText;
    {
        const Filling filling(filling_);
        b.box->setText(text);
    }
    b.shownText = shown;
    b.userEdited = true;
    b.editedText = text;
}

// A box goes by one name in messages and on the screen reader: its accessible name, without the
// colon its label's caption ends in.
QString DataControl::nameOf(const Binding& b) {
    QString name = b.box ? b.box->accessibleName().trimmed() : QString();
    if (name.isEmpty())
        return b.shownName;
    while (name.endsWith(QLatin1Char(':')))
        name = name.chopped(1).trimmed();
    return name;
}

// The engine names a field as stored; the user knows the box as the window shows it. The message
// also says what comes next: the conflict advice, and on closing what closing again does.
jet::Error DataControl::storeError(const jet::Error& error) const {
    QString text = QString::fromUtf8(error.what());
    for (const Binding& b : bindings_) {
        const QString name = nameOf(b);
        if (name.isEmpty())
            continue;
        const QString named = QStringLiteral("field '%1'").arg(b.field);
        if (!text.contains(named))
            continue;
        text.replace(QStringLiteral(" for ") + named, QString());
        text.replace(named, QStringLiteral("field"));
        text = QStringLiteral("The box \"%1\" cannot be stored: %2").arg(name, text);
        break;
    }
    const QString& advice = error.number() == jet::err::ChangedElsewhere ? conflictAdvice_.changed
                            : error.number() == jet::err::RecordDeleted  ? conflictAdvice_.deleted
                                                                         : QString();
    if (!advice.isEmpty())
        text += QLatin1Char(' ') + advice;
    if (closing_)
        text += QStringLiteral(" Nothing typed was stored. Closing the window again closes it "
                               "without storing any of the typing.");
    return jet::Error(error.number(), text.toStdString());
}

bool DataControl::leaveCurrent(std::int16_t actionCode) {
    // No record and nothing typed: there is nothing to validate or store.
    if (!recordset_.hasCurrent() && !recordset_.isAdding() && !hasUserEdits())
        return true;
    std::int16_t save = hasUserEdits() && actionCode != action::Delete ? -1 : 0;
    if (validate_) {
        try {
            validate_(actionCode, save);
        } catch (const std::exception& e) {
            raiseDataError(asJetError(e));
        }
    }
    // Edits of a record being deleted go with it.
    if (save == 0 || actionCode == action::Delete)
        return true;
    return store(RecordSet::Conflicts::Refuse);
}

void DataControl::showCurrent() {
    fillBoxes();
    runReposition();
}

void DataControl::runReposition() {
    if (reposition_) {
        // What the handler puts into the boxes is the record as shown, not typing.
        const Filling filling(filling_);
        try {
            reposition_();
        } catch (const std::exception& e) {
            raiseDataError(asJetError(e));
        }
    }
}

void DataControl::fillBoxes() {
    conflictAt_.reset();
    const QLocale locale;
    const bool blank = !recordset_.hasCurrent();
    bool reported = false;
    for (Binding& b : bindings_) {
        if (!b.box)
            continue;
        QString text;
        if (!blank && recordset_.fieldIndex(b.field) >= 0) {
            try {
                text = textOf(recordset_.field(b.field), locale);
            } catch (const std::exception& e) {
                // One damaged row gives one message, not one per box.
                if (!reported)
                    raiseDataError(asJetError(e));
                reported = true;
            }
        }
        showText(b.box, text);
        b.userEdited = false;
        b.editedText.clear();
    }
}

void DataControl::navigate(bool (DataControl::*move)()) {
    try {
        (this->*move)();
    } catch (const std::exception& e) {
        raiseDataError(asJetError(e));
    }
}

void DataControl::raiseDataError(const jet::Error& error) {
    lastErrorNumber_ = error.number();
    lastErrorMessage_ = QString::fromStdString(error.what());
    platform::noteErrorMessage(lastErrorNumber_, lastErrorMessage_);
    std::int16_t response = 1;
    if (dataError_)
        dataError_(static_cast<std::int16_t>(lastErrorNumber_), response);
    // The engine's own message names the file, table or field; the table text is a fallback.
    if (response != 0)
        platform::showMessage(lastErrorMessage_.isEmpty() ? platform::errorText(lastErrorNumber_)
                                                          : lastErrorMessage_,
                              platform::kAppTitle);
    // A handler that did not ask for the text must not leave it for a later, unrelated error.
    platform::noteErrorMessage(lastErrorNumber_, QString());
}

void DataControl::watchWindow() {
    QWidget* w = window();
    if (w == watched_)
        return;
    if (watched_)
        watched_->removeEventFilter(this);
    watched_ = w;
    if (w != this)
        w->installEventFilter(this);
}

bool DataControl::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange && watched_)
        watchWindow();
    return QWidget::event(e);
}

bool DataControl::eventFilter(QObject* watched, QEvent* e) {
    if (watched == watched_ && e->type() == QEvent::Close) {
        // A second close with nothing typed since the refusal is the user's informed choice, as
        // is a close right after another program's change refused the typing.
        closing_ = true;
        const bool refused =
            isOpen() && refusedClose_ != edits_ && conflictAt_ != edits_ &&
            ((pendingTyping_ && !pendingTyping_(true)) || !leaveCurrent(action::Unload));
        closing_ = false;
        if (refused) {
            refusedClose_ = edits_;
            e->ignore();
            return true;
        }
        // What is left unstored goes with the window, not into the file as it is torn down.
        if (pendingTyping_)
            pendingTyping_(false);
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace binding
