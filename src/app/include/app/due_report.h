// The days-until-due report: one message per vehicle, telling the days left until each service.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <functional>

namespace app {

// The text of box TextN (1..18) as it stands on the screen.
using BoxText = std::function<QString(int box)>;

// Vehicle `vehicle`'s (1..3) message: six lines in box order and the closing sentence, joined by
// two carriage returns each. An empty box or one that is no date keeps its label and says so.
QString dueMessage(int vehicle, const BoxText& box, const QDate& today,
                   const QLocale& locale = QLocale::system());

// Shows the three messages in turn, titled "Vehicle #1" to "#3"; each vehicle's boxes are read
// only after the previous message has been dismissed.
void showDueReport(const BoxText& box);

} // namespace app
