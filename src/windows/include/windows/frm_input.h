// frmInput: the repair log window, one repair-shop visit at a time from "torvale.mdb", with its
// grid.
#pragma once

#include "printing/documents.h"

#include <QMainWindow>

class QLineEdit;
class QTableView;

namespace binding {
class DataControl;
} // namespace binding

namespace windows {
class RecordWindowCommands;
} // namespace windows

namespace windows {
class RecordGrid;
}

class frmInput : public QMainWindow {
    Q_OBJECT
public:
    explicit frmInput(QWidget* parent = nullptr);
    ~frmInput() override;

    binding::DataControl* data() const { return data1_; }
    QTableView* grid() const;
    // The text a box shows, by its name ("txtFields(0)", "Text17"); throws for a name it lacks.
    printing::BoxText boxText() const;

private:
    QLineEdit* box(const QString& name) const;
    void attachData(QLineEdit* const (&textBoxes)[33]);
    void buildGrid();
    void reposition();
    void printCurrent();
    void showStoredField(const QString& field);

    QWidget* client_ = nullptr;
    binding::DataControl* data1_ = nullptr;
    windows::RecordWindowCommands* commands_ = nullptr;
    windows::RecordGrid* grid_ = nullptr;
};
