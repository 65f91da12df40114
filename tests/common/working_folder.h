// A temporary folder made the working directory for one test; the old one comes back after.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// The program opens its data files by bare name, so a test that makes files runs inside its own
// folder; the folder goes, and the previous directory is current again, when this goes.
class WorkingFolder {
public:
    WorkingFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~WorkingFolder() { QDir::setCurrent(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace testsupport
