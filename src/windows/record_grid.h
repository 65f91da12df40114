// RecordGrid: DBGrid1, a table view over the data control's record set that keeps its selected
// row and the control's current record in step.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTableView>
#include <functional>

class QWidget;

namespace jet {
class Error;
}

namespace binding {
class DataControl;
class GridModel;
} // namespace binding

namespace windows {

class RecordGrid : public QObject {
    Q_OBJECT
public:
    struct Column {
        QString field;
        bool alignRight = false;
        int widthTwips = 0;
    };
    using ErrorReporter = std::function<void(const jet::Error&)>;

    // The view is made a child of `client` at its place; selecting a row moves `data` there, and
    // every move of `data` selects its row. Engine failures go to `reportError`.
    RecordGrid(QWidget* client, binding::DataControl* data, const QList<Column>& columns,
               ErrorReporter reportError);
    ~RecordGrid() override;

    QTableView* view() const { return view_; }
    // What a screen reader calls each row's selector, "%1" standing for its number.
    void setRowName(const QString& pattern);

signals:
    // A cell of the current record was stored: its boxes may show the new value.
    void currentFieldStored(const QString& field);

private:
    void showCurrent(int position);
    void rowChosen(int row);

    binding::DataControl* data_;
    binding::GridModel* model_ = nullptr;
    QPointer<QTableView> view_;
    ErrorReporter reportError_;
    int modelChanging_ = 0;
    int column_ = 0; // the column the view was in when no record was current
};

} // namespace windows
