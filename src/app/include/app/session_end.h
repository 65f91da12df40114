// The end of a session from outside (SIGTERM, SIGHUP, SIGINT, the session manager) taken as Exit,
// and the file that keeps typing no one could be asked about.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

namespace app {

// Installs the signal handlers (a socketpair read by a QSocketNotifier, so that the handler does
// nothing but write()) and the session manager's hooks, and names, in one message once the main
// window is up, any kept typing beside the data files. Call once, after the main window opens.
void watchSessionEnd();

// Closes every window as Exit and Close do, then ends the event loop. With `canAsk` the windows
// ask as Close asks, and the first refusal keeps the program running (false is returned); without,
// no message is shown (each goes to stderr), typing that cannot be stored is written to a file
// beside the data files (see unsavedTypingFile) and dropped, and the files are closed.
bool endSession(bool canAsk, const QString& why);

// The file typing is kept in when Torvale is ended at `when`: "unsaved typing DATE TIME.txt" in
// `folder`, never one that exists.
QString unsavedTypingFile(const QDir& folder, const QDateTime& when);

// The kept-typing files in `folder`, oldest first.
QStringList unsavedTypingFiles(const QDir& folder);

// One message naming the kept-typing files of `folder`, where there are any.
void tellUnsavedTyping(const QDir& folder);

} // namespace app
