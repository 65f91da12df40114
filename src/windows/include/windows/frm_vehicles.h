// frmVehicles: the vehicle information window, one card per vehicle of "Vehicle Data.mdb".
#pragma once

#include <QMainWindow>

namespace binding {
class DataControl;
} // namespace binding

namespace windows {
class RecordWindowCommands;
} // namespace windows

class frmVehicles : public QMainWindow {
    Q_OBJECT
public:
    explicit frmVehicles(QWidget* parent = nullptr);
    ~frmVehicles() override;

    binding::DataControl* data() const { return data1_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dockData();

    QWidget* client_ = nullptr;
    binding::DataControl* data1_ = nullptr;
    windows::RecordWindowCommands* commands_ = nullptr;
};
