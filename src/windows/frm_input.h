// frmInput: the repair log window, one repair-shop visit at a time from "torvale.mdb", with its
// grid.
#pragma once

#include "printing/documents.h"

#include <QMainWindow>

class QLineEdit;
class QTableView;

namespace storage {
class DataControl;
class GridModel;
class RecordWindowCommands;
} // namespace storage

class frmInput : public QMainWindow {
    Q_OBJECT
public:
    explicit frmInput(QWidget* parent = nullptr);
    ~frmInput() override;

    storage::DataControl* data() const { return data1_; }
    QTableView* grid() const { return grid_; }
    // The text a box shows, by its name ("txtFields(0)", "Text17"); throws for a name it lacks.
    printing::BoxText boxText() const;

private:
    QLineEdit* box(const QString& name) const;
    void buildGrid();
    void reposition();
    void printCurrent();
    void showCurrentInGrid(int position);
    void gridRowChosen(int row);
    void showStoredField(int row, const QString& field);

    QWidget* client_ = nullptr;
    storage::DataControl* data1_ = nullptr;
    storage::RecordWindowCommands* commands_ = nullptr;
    storage::GridModel* gridModel_ = nullptr;
    QTableView* grid_ = nullptr;
    int modelChanging_ = 0;
};
