// GridModel: the rows of a data control's record set as a table model, one column per field.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <functional>

namespace jet {
class Error;
}

namespace binding {

class DataControl;

// Reads lazily: a cell's value is fetched from the record set only when a view asks for it, so
// that a grid over a long log costs what its visible rows cost. An edited cell is stored at once
// into that field of that row, as a save of edits would; a failure is raised as a data error.
// Rows are neither added nor removed through the model.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString field;
        Qt::Alignment alignment = Qt::AlignLeft;
    };

    // How a failure of the engine is shown: as the window's data error.
    using ErrorReporter = std::function<void(const jet::Error&)>;

    GridModel(DataControl* data, QList<Column> columns, ErrorReporter reportError,
              QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // What a screen reader calls row N's header, "%1" standing for N: "Visit %1".
    void setRowName(const QString& pattern) { rowName_ = pattern; }

    // The field index of each column in the open record source (-1 for a field it lacks).
    int fieldIndexOf(int column) const;
    // Whether the last edit refused was refused because another program changed or deleted its
    // row: that typing was made against a record no longer there and goes, the row showing as
    // stored, where other refused typing is offered again.
    bool refusedElsewhere() const { return refusedElsewhere_; }

signals:
    // A cell's value was stored: the boxes bound to that field may show it.
    void fieldStored(int row, const QString& field);

private:
    void markCurrent();

    DataControl* data_;
    QList<Column> columns_;
    ErrorReporter reportError_;
    int marked_ = -1; // the row whose selector shows the mark
    QString rowName_ = QStringLiteral("Record %1");
    bool refusedElsewhere_ = false;
};

} // namespace binding
