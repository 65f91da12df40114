// The real message service: a modal QMessageBox with the prompt as plain text and one OK button.
#include "platform/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace platform {
namespace {

class BoxMessageService final : public MessageService {
public:
    void show(const QString& prompt, const QString& title) override {
        QMessageBox box(QMessageBox::NoIcon, title.isEmpty() ? kAppTitle : title,
                        promptForDisplay(prompt), QMessageBox::Ok, QApplication::activeWindow());
        // Prompts carry user and file text: never let it be read as markup.
        box.setTextFormat(Qt::PlainText);
        // Some platform themes draw a picture on the button; the box is meant to show none.
        if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            ok->setIcon(QIcon());
        box.exec();
    }
};

BoxMessageService boxService;
MessageService* current = &boxService;

} // namespace

QString promptForDisplay(const QString& prompt) {
    QString text = prompt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

MessageService& messages() {
    return *current;
}

void setMessageService(MessageService* service) {
    current = service ? service : &boxService;
}

} // namespace platform
