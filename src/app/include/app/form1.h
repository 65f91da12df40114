// The main window: today's date, the due-date board, the report and the doors to the other windows.
#pragma once

#include <QMainWindow>
#include <array>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace binding {
class DataControl;
}

class Form1 : public QMainWindow {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);

    // Text1..Text18, by number.
    QLineEdit* textBox(int n) const { return boxes_.at(n - 1); }
    // Command1..Command11, by number.
    QPushButton* commandButton(int n) const { return buttons_.at(n - 1); }
    // The board's data control "Data1", never shown.
    QWidget* dataControlPlace() const;
    binding::DataControl* data() const { return data1_; }
    QMenu* printMenu() const { return printMenu_; }
    QAction* aboutAction() const { return aboutAction_; }

private:
    void buildBoard(QWidget* client);
    void buildControls(QWidget* client);
    void setTabOrder();
    void connectHandlers();

    std::array<QLineEdit*, 18> boxes_{};
    std::array<QPushButton*, 11> buttons_{};
    binding::DataControl* data1_ = nullptr;
    QMenu* printMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
};
