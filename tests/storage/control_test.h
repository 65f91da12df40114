// The common part of the data control's test classes: a working folder for the test's file, the
// tests' locale, and a message no test asked for failing the test instead of blocking.
#pragma once

#include "binding/data_control.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"

#include <QFile>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QtTest>
#include <memory>

namespace controltests {

// Collects the number of each data error the control raises, answering 0 so that it shows none.
inline void collectErrors(binding::DataControl& data, QList<int>& errors) {
    data.onDataError([&errors](std::int16_t number, std::int16_t& response) {
        errors << number;
        response = 0;
    });
}

// A file's bytes (empty where it cannot be read), to show that nothing was written.
inline QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ControlTest : public QObject {
protected:
    explicit ControlTest(QString fileName) : fileName_(std::move(fileName)) {}

    QString path() const { return dir_->filePath(fileName_); }

    // From each test's init() and cleanup().
    void startTest() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        dir_ = std::make_unique<testsupport::WorkingFolder>();
    }
    void endTest() {
        const QStringList unexpected = unexpected_.prompts();
        unexpected_.shown.clear();
        dir_.reset();
        QLocale::setDefault(QLocale::system());
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
    }

    std::unique_ptr<testsupport::WorkingFolder> dir_;
    testsupport::RecordingMessages unexpected_;

private:
    QString fileName_;
};

} // namespace controltests
