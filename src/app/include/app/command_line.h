// What torvale's command line asks for, and the word it says when started away from its data.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

struct CommandLine {
    enum Action { Run, Help, Version, Wrong };
    Action action = Run;
    QString wrong; // the first argument that is none of ours, for Wrong
};

// Reads the arguments after the program's name. The toolkit's own options (-platform NAME,
// -style=NAME, ...) are passed over, so that a wrong command line is known before the toolkit
// starts, with or without a display; --help and --version stand alone.
CommandLine readCommandLine(const QStringList& args);

// The usage text of --help and of a wrong command line.
QString usageText();

// Where the current folder lacks a data file while the user's data folder ($XDG_DATA_HOME/torvale,
// by default ~/.local/share/torvale) holds all three: the line that says how to start there.
// Empty otherwise.
QString dataFolderHint(const QString& currentFolder);

} // namespace app
