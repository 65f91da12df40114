// RecordWindowCommands: the five record buttons and the data-control event handlers that the
// repair log and vehicle information windows share.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>

class QPushButton;
class QWidget;

namespace jet {
class Error;
}

namespace binding {
class DataControl;
} // namespace binding
namespace storage {
class RecordSet;
} // namespace storage

namespace windows {

// Attached to one window and its Data1; it owns neither and keeps nothing of its own between
// calls: every command and handler reads the data control afresh. It is a child of the window.
class RecordWindowCommands : public QObject {
    Q_OBJECT
public:
    // How the reposition handler reads the current position; it may throw (the step is skipped).
    using PositionReader = std::function<int(const storage::RecordSet&)>;

    // Puts cmdAdd .. cmdClose into `client` in one row from `rowStartTwips`, routes their clicks
    // to the commands and Data1's data-error, reposition and validate events to the handlers.
    RecordWindowCommands(QWidget* window, QWidget* client, binding::DataControl* data,
                         QPoint rowStartTwips, PositionReader readPosition = {});

    // cmdAdd, cmdDelete, cmdRefresh, cmdUpdate, cmdClose, left to right.
    QList<QPushButton*> buttons() const;

    void add();
    void deleteRecord();
    void refresh();
    void update();
    void close();

    void dataError(std::int16_t number, std::int16_t& response);
    void reposition();
    void validate(std::int16_t action, std::int16_t& save);

    // An engine failure met outside the data control's own work, shown as a data error.
    void showEngineError(const jet::Error& error);

    // Captions for a record set that has no current record to count.
    static QString newRecordCaption();
    static QString noRecordCaption();

private:
    template <typename F> void guarded(F&& command);

    QWidget* window_;
    QWidget* client_;
    binding::DataControl* data_;
    PositionReader readPosition_;
};

} // namespace windows
