// Modal message boxes with a prompt, one OK button and a title; tests install a recorder.
#pragma once

#include <QString>

namespace platform {

class MessageService {
public:
    virtual ~MessageService() = default;
    // Shows the prompt and waits for OK. A carriage return in the prompt breaks the line.
    virtual void show(const QString& prompt, const QString& title) = 0;
};

inline const QString kAppTitle = QStringLiteral("Torvale");

// The service in force: QMessageBox unless a test has installed another.
MessageService& messages();
// The prompt as a box shows it: each carriage return (or CR LF) becomes one line break.
QString promptForDisplay(const QString& prompt);

// Installs a service (nullptr restores the real one); the caller keeps ownership.
void setMessageService(MessageService* service);

inline void showMessage(const QString& prompt, const QString& title = kAppTitle) {
    messages().show(prompt, title);
}

} // namespace platform
