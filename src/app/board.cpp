// The board's binding to the Reminder record of "vmr.mdb" and its Update command.
#include "app/board.h"

#include "binding/data_control.h"
#include "platform/display_format.h"
#include "storage/field_text.h"
#include "storage/record_layouts.h"

#include <QLineEdit>

namespace app {
namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// "Short Date" of a field; a value that reads as no date shows as the control gives it.
QString shortDateOf(const binding::DataControl& data1, const QString& field) {
    const jet::Value value = data1.recordset().field(field);
    if (auto date = storage::dateOf(value))
        return platform::formatDate(*date, platform::DisplayFormat::ShortDate, QLocale());
    return storage::textOf(value);
}

} // namespace

void attachBoard(binding::DataControl& data1, const std::function<QLineEdit*(int)>& textBox) {
    data1.setConnectString(QStringLiteral("Access"));
    data1.setDatabaseName(qs(layout::ReminderFile));
    data1.setRecordSource(qs(layout::ReminderSource));
    data1.setExclusive(false);
    data1.setReadOnly(false);
    data1.setCaption(QStringLiteral("Data1"));
    data1.setVisible(false);
    for (const BoardBinding& b : kBoardBindings)
        data1.bind(textBox(b.box), qs(b.field));
    data1.setConflictAdvice(storage::boardAdvice());

    QLineEdit* text1 = textBox(1);
    QLineEdit* text2 = textBox(2);
    data1.onReposition([&data1, text1, text2] {
        // With no record (an empty Reminder table) the boxes stay as the control left them.
        if (!data1.recordset().hasCurrent())
            return;
        text1->setText(shortDateOf(data1, QStringLiteral("Oil")));
        text2->setText(shortDateOf(data1, QStringLiteral("Tune up")));
    });
    data1.onValidate([](std::int16_t, std::int16_t&) {});
}

void updateBoard(binding::DataControl& data1) {
    data1.guarded([&data1] {
        // The board is one record: on an empty Reminder table Update makes it, typed into or
        // not (typing alone already begins it).
        storage::RecordSet& rs = data1.recordset();
        if (data1.isOpen() && !rs.hasCurrent() && !rs.isAdding() && !data1.hasUserEdits())
            data1.addNew();
        // A store that failed has shown its error; going on would only raise it a second time.
        if (!data1.saveEdits())
            return;
        data1.setBookmark(rs.lastModified());
    });
}

} // namespace app
