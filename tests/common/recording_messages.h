// A message service for tests: records every prompt and title and returns at once.
#pragma once

#include "platform/messages.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace testsupport {

struct ShownMessage {
    QString prompt;
    QString title;
};

// Installs itself for its lifetime, then restores the service it replaced (recorders nest).
class RecordingMessages final : public platform::MessageService {
public:
    RecordingMessages();
    ~RecordingMessages() override;
    RecordingMessages(const RecordingMessages&) = delete;
    RecordingMessages& operator=(const RecordingMessages&) = delete;

    void show(const QString& prompt, const QString& title) override;

    QList<ShownMessage> shown;
    // Runs while the message "is on screen", before show() returns (e.g. to type into a box).
    std::function<void(const ShownMessage&)> onShow;

    QStringList prompts() const;
    QStringList titles() const;

private:
    platform::MessageService* previous_;
};

} // namespace testsupport
