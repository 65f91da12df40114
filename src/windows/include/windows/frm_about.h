// The About window: maker, product, price and where to send an order.
#pragma once

#include <QMainWindow>

class QAction;

class frmAbout : public QMainWindow {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

    QAction* closeAction() const { return closeAction_; }

private:
    QAction* closeAction_ = nullptr;
};
