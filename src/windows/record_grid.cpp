// The repair log's grid: view settings, the record selector, and the selection kept in step with
// the data control.
#include "record_grid.h"

#include "binding/data_control.h"
#include "binding/grid_model.h"
#include "platform/twips.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <optional>
#include <utility>

namespace windows {
namespace {

// A cell whose text the file refused opens again holding that text, so that nothing typed is
// lost: the same rule as for a box whose edits cannot be stored.
class KeepRefusedTyping : public QStyledItemDelegate {
public:
    explicit KeepRefusedTyping(QTableView* view) : QStyledItemDelegate(view), view_(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        editor_ = QStyledItemDelegate::createEditor(parent, option, index);
        return editor_;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (editor == editor_)
            editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line && refusedAt_.isValid() && refusedAt_ == index) {
            line->setText(refusedText_);
            reopened_ = line;
            reopenedAt_ = refusedAt_;
            reopenedText_ = refusedText_;
            refusedAt_ = QPersistentModelIndex();
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        const QString typed = line->text();
        if (model->setData(index, typed, Qt::EditRole))
            return;
        if (const auto* grid = qobject_cast<const binding::GridModel*>(model);
            grid && grid->refusedElsewhere())
            return;
        waitToReopen(index, typed);
    }

    // A closing window's turn: the open cell's typing is stored or dropped. Typing refused
    // before and waiting to open again is unstored typing too.
    bool settle(bool store) {
        if (QWidget* editor = editor_) {
            if (store)
                emit commitData(editor);
            emit closeEditor(editor, store ? NoHint : RevertModelCache);
        }
        if (!refusedAt_.isValid())
            return true;
        if (store)
            return false;
        refusedAt_ = QPersistentModelIndex();
        return true;
    }

    // The cell whose typing waits unstored, and that typing: an open editor's, or one refused.
    std::optional<std::pair<QModelIndex, QString>> unstored() const {
        if (auto* line = qobject_cast<QLineEdit*>(editor_.data()); line && view_)
            return std::pair{view_->currentIndex(), line->text()};
        if (refusedAt_.isValid())
            return std::pair{QModelIndex(refusedAt_), refusedText_};
        return std::nullopt;
    }

private:
    // The view closes the refused cell's editor after this; the new one opens after that.
    void waitToReopen(const QModelIndex& index, const QString& typed) const {
        refusedAt_ = index;
        refusedText_ = typed;
        QMetaObject::invokeMethod(
            const_cast<KeepRefusedTyping*>(this),
            [this] {
                if (!view_ || !refusedAt_.isValid())
                    return;
                // Back to the refused cell, closing an editor that Tab or a click opened meanwhile.
                const QModelIndex at = refusedAt_;
                view_->setCurrentIndex(at);
                view_->edit(at);
            },
            Qt::QueuedConnection);
    }

protected:
    // Tab and Shift+Tab leave the grid from an open cell too, storing it as leaving it would.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
            if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                emit commitData(editor);
                emit closeEditor(editor, NoHint);
                if (view_) {
                    QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers());
                    QCoreApplication::sendEvent(view_, &again);
                }
                return true;
            }
        }
        // Typing refused and left as it was is not offered to the file again only because the
        // focus moved (to the Close button, say); it waits in its cell for the next close.
        auto* line = qobject_cast<QLineEdit*>(object);
        if (line && event->type() == QEvent::FocusOut && line == reopened_ &&
            line->text() == reopenedText_ && reopenedAt_.isValid() &&
            !line->isAncestorOf(QApplication::focusWidget()) &&
            QApplication::focusWidget() != line) {
            waitToReopen(reopenedAt_, reopenedText_);
            emit closeEditor(line, NoHint);
            return false;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    QPointer<QTableView> view_;
    mutable QPointer<QLineEdit> reopened_; // an editor opened again with refused typing
    mutable QPersistentModelIndex reopenedAt_;
    mutable QString reopenedText_;
    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex refusedAt_;
    mutable QString refusedText_;
};

// The record selectors show the current record's mark or nothing, so the first and last two
// sections and the current one size the header as well as measuring them all would, without
// the default's walk over a hundred at each end.
class SelectorHeader : public QHeaderView {
public:
    explicit SelectorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
        // As the view's own vertical header is set up.
        setSectionsClickable(true);
        setHighlightSections(true);
    }
    QSize sizeHint() const override {
        QSize hint(0, 0);
        const int n = count();
        const int current = selectionModel() ? selectionModel()->currentIndex().row() : -1;
        for (int section : {0, 1, n - 2, n - 1, current})
            if (section >= 0 && section < n && !isSectionHidden(section))
                hint = hint.expandedTo(sectionSizeFromContents(section));
        return hint;
    }
};

} // namespace

RecordGrid::RecordGrid(QWidget* client, binding::DataControl* data, const QList<Column>& columns,
                       ErrorReporter reportError)
    : QObject(client), data_(data), reportError_(std::move(reportError)) {
    QList<binding::GridModel::Column> modelColumns;
    for (const Column& c : columns)
        modelColumns.append({c.field, c.alignRight ? Qt::AlignRight : Qt::AlignLeft});
    model_ = new binding::GridModel(
        data, modelColumns, [this](const jet::Error& e) { reportError_(e); }, this);

    view_ = new QTableView(client);
    view_->setAccessibleName(QStringLiteral("Records"));
    view_->setFrameShape(QFrame::Box);
    view_->setFrameShadow(QFrame::Plain);
    view_->setLineWidth(1);
    view_->setVerticalHeader(new SelectorHeader(view_));
    // While rows come and go the view moves its own current row; that is no choice of the user's.
    // Connected before the view's own, so that the guard is up before the view reacts.
    auto hold = [this] { ++modelChanging_; };
    auto release = [this] { --modelChanging_; };
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, hold);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, release);
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, hold);
    connect(model_, &QAbstractItemModel::rowsInserted, this, release);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, hold);
    connect(model_, &QAbstractItemModel::modelReset, this, release);
    view_->setModel(model_);
    auto* delegate = new KeepRefusedTyping(view_);
    view_->setItemDelegate(delegate);
    // Tab and Shift+Tab give the focus to the window's other controls; arrows move between cells.
    view_->setTabKeyNavigation(false);
    data_->onPendingTyping([delegate = QPointer<KeepRefusedTyping>(delegate)](bool store) {
        return !delegate || delegate->settle(store);
    });
    data_->onPendingTypingText([this, delegate = QPointer<KeepRefusedTyping>(delegate)] {
        std::vector<binding::DataControl::TypedBox> out;
        if (const auto cell = delegate ? delegate->unstored() : std::nullopt; cell) {
            const QModelIndex& at = cell->first;
            // Named as a screen reader names the cell's row and column.
            out.push_back(
                {model_->headerData(at.row(), Qt::Vertical, Qt::AccessibleTextRole).toString() +
                     QStringLiteral(", ") +
                     model_->headerData(at.column(), Qt::Horizontal, Qt::DisplayRole).toString(),
                 cell->second});
        }
        return out;
    });
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setWordWrap(false);

    QHeaderView* header = view_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setTextElideMode(Qt::ElideRight);
    header->setFixedHeight(header->fontMetrics().height() + 6);
    for (int c = 0; c < columns.size(); ++c)
        view_->setColumnWidth(c, platform::twipsToPixels(columns[c].widthTwips));

    QHeaderView* selectors = view_->verticalHeader();
    selectors->setVisible(true);
    selectors->setSectionResizeMode(QHeaderView::Interactive);
    selectors->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    selectors->setMinimumWidth(
        selectors->fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) + 8);

    connect(&data_->recordset(), &storage::RecordSet::currentChanged, this,
            &RecordGrid::showCurrent);
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { rowChosen(current.row()); });
    connect(model_, &binding::GridModel::fieldStored, this, [this](int row, const QString& field) {
        if (row == data_->recordset().absolutePosition())
            emit currentFieldStored(field);
    });
}

// The view goes with the grid, so that it never asks a model whose data control is gone.
RecordGrid::~RecordGrid() {
    data_->onPendingTyping({});
    data_->onPendingTypingText({});
    delete view_.data();
}

void RecordGrid::setRowName(const QString& pattern) {
    model_->setRowName(pattern);
}

void RecordGrid::showCurrent(int position) {
    if (position < 0 || position >= model_->rowCount()) {
        // With no record current (adding, just deleted) the view must hold no current row
        // either; else a click on the row it kept would not be seen as a choice.
        if (view_->currentIndex().isValid())
            column_ = view_->currentIndex().column();
        view_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        return;
    }
    const int column = view_->currentIndex().isValid() ? view_->currentIndex().column() : column_;
    const QModelIndex target = model_->index(position, std::max(column, 0));
    QItemSelectionModel* selection = view_->selectionModel();
    const auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    if (view_->currentIndex() != target)
        selection->setCurrentIndex(target, flags);
    else if (!selection->isRowSelected(position, {}) || selection->selectedRows().size() != 1)
        selection->select(target, flags);
}

void RecordGrid::rowChosen(int row) {
    storage::RecordSet& rs = data_->recordset();
    if (modelChanging_ > 0 || row < 0 || row == rs.absolutePosition())
        return;
    bool moved = false;
    try {
        moved = data_->moveTo(row);
    } catch (const std::exception& e) {
        reportError_(binding::asJetError(e));
    }
    // A move refused (edits that could not be stored) puts the selection back, and again once
    // the view has finished with the click, which highlights the row clicked after this.
    if (!moved) {
        showCurrent(rs.absolutePosition());
        QMetaObject::invokeMethod(
            this, [this] { showCurrent(data_->recordset().absolutePosition()); },
            Qt::QueuedConnection);
    }
}

} // namespace windows
