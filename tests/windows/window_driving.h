// Driving a record window or the board as a person would: a box by its field, typing, a click.
#pragma once

#include "binding/data_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTest>
#include <string_view>

namespace windowtests {

inline QString str(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The box of a window's Data1 that is bound to `field`; null where none is.
inline QLineEdit* boxOf(QWidget* w, const QString& field) {
    auto* data = w->findChild<binding::DataControl*>(QStringLiteral("Data1"));
    for (QLineEdit* box : w->findChildren<QLineEdit*>())
        if (data && data->boundField(box) == field)
            return box;
    return nullptr;
}

// Replaces a box's text by typing, as a person would.
inline void retype(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// Deletes every top-level window a test left, so that the next test starts with none.
inline void deleteTopLevelWindows() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}

} // namespace windowtests
