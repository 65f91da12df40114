// The sub-commands of torvale-db; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace tool {

// Exit codes: 0 done, 1 the file could not be read (or is damaged), 2 the command was wrong.
constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// Prints the usage text to stderr and returns exitUsage.
int usage();
// Prints the usage and a word on the tool to stdout, as --help asks, and returns exitOk.
int help();

// torvale-db tables FILE: the user tables, one a line, in catalogue order.
int tablesCommand(const std::vector<std::string>& args);
// torvale-db schema FILE [TABLE]: tables and stored queries with their columns.
int schemaCommand(const std::vector<std::string>& args);
// torvale-db export FILE TABLE [--csv|--json]: every row, as CSV (the default) or JSON lines.
int exportCommand(const std::vector<std::string>& args);
class UserReaders;

// torvale-db import FILE TABLE --csv|--json [INPUT] [--dry-run]: rows from CSV or JSON lines
// (a file, or standard input), all stored in one write or none. Values not in export's forms
// are read by `readers`; by default by the module beside the program, loaded for the first.
int importCommand(const std::vector<std::string>& args, UserReaders& readers);
int importCommand(const std::vector<std::string>& args);
// torvale-db check FILE: reads everything the file holds and names each problem found.
int checkCommand(const std::vector<std::string>& args);

// torvale-db compact FILE [OUT], recover FILE OUT, backup FILE DEST: keeping the files healthy.
int compactCommand(const std::vector<std::string>& args);
int recoverCommand(const std::vector<std::string>& args);
int backupCommand(const std::vector<std::string>& args);

// torvale-db init [DIR]: makes the three empty data files where they are missing.
int initCommand(const std::vector<std::string>& args);

} // namespace tool
