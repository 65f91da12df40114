// The grid's table model over the data control's record set: lazy cells, headers, cell edits.
#include "binding/grid_model.h"

#include "binding/data_control.h"
#include "storage/field_text.h"

namespace binding {

using storage::textOf;
using storage::valueFromText;

GridModel::GridModel(DataControl* data, QList<Column> columns, ErrorReporter reportError,
                     QObject* parent)
    : QAbstractTableModel(parent), data_(data), columns_(std::move(columns)),
      reportError_(std::move(reportError)) {
    RecordSet* rs = &data_->recordset();
    // The record set tells after the fact; the model has no copy of its own to keep in step.
    connect(rs, &RecordSet::rowsReset, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(rs, &RecordSet::rowInserted, this, [this](int position) {
        beginInsertRows({}, position, position);
        endInsertRows();
    });
    connect(rs, &RecordSet::rowRemoved, this, [this](int position) {
        beginRemoveRows({}, position, position);
        endRemoveRows();
    });
    connect(rs, &RecordSet::rowChanged, this, [this](int position) {
        if (position >= 0 && position < rowCount())
            emit dataChanged(index(position, 0), index(position, columnCount() - 1));
    });
    connect(rs, &RecordSet::rowFoundChanged, this, [this](int position) {
        if (position >= 0 && position < rowCount())
            emit dataChanged(index(position, 0), index(position, columnCount() - 1));
    });
    connect(rs, &RecordSet::currentChanged, this, &GridModel::markCurrent);
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : data_->recordset().recordCount();
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

int GridModel::fieldIndexOf(int column) const {
    if (column < 0 || column >= columns_.size())
        return -1;
    return data_->recordset().fieldIndex(columns_[column].field);
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columns_[index.column()].alignment | Qt::AlignVCenter);
    if (role == Qt::AccessibleTextRole) {
        // An empty cell read aloud as nothing tells no one where they are: its column says.
        const QString shown = data(index, Qt::DisplayRole).toString();
        return shown.isEmpty() ? columns_[index.column()].field : shown;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const int field = fieldIndexOf(index.column());
    if (field < 0)
        return QString();
    try {
        return textOf(data_->recordset().valueAt(index.row(), field));
    } catch (const std::exception&) {
        // Painting goes on; a row that cannot be read shows empty rather than a message per cell.
        return QString();
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columns_.size())
            return {};
        if (role == Qt::DisplayRole)
            return columns_[section].field;
        return {};
    }
    // The record selector: a mark at the current record's row, read aloud as the visit's number.
    if (role == Qt::AccessibleTextRole)
        return rowName_.arg(section + 1);
    if (role == Qt::DisplayRole)
        return section == data_->recordset().absolutePosition() ? QStringLiteral("\u25B6")
                                                                : QString();
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (data_->heldByJetUser())
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    RecordSet& rs = data_->recordset();
    const int field = fieldIndexOf(index.column());
    refusedElsewhere_ = false;
    try {
        if (field < 0)
            throw jet::Error(jet::err::NoSuchField,
                             "Item not found in this collection: " +
                                 columns_[index.column()].field.toStdString());
        const jet::Value stored = valueFromText(value.toString(), rs.columns()[field]);
        data_->storeCell(index.row(), field, stored);
    } catch (const std::exception& e) {
        const jet::Error error = asJetError(e);
        refusedElsewhere_ = error.number() == jet::err::ChangedElsewhere ||
                            error.number() == jet::err::RecordDeleted;
        if (reportError_)
            reportError_(error);
        return false;
    }
    emit dataChanged(index, index);
    emit fieldStored(index.row(), columns_[index.column()].field);
    return true;
}

// The selector moves: the old row's mark goes as the new one's comes. Only those two rows are
// told of: telling of every row took as long as the log is long, at each move.
void GridModel::markCurrent() {
    const int rows = rowCount();
    const int now = data_->recordset().absolutePosition();
    for (int row : {marked_, now})
        if (row >= 0 && row < rows)
            emit headerDataChanged(Qt::Vertical, row, row);
    marked_ = now;
}

} // namespace binding
