// torvale-db: list, describe, export, import, check and create Torvale's Access (Jet) files.
#include "commands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return tool::usage();
    const std::string command = argv[1];
    // Asked for, the usage goes to standard output and is no error; --version likewise. Either
    // with more after it is a wrong command line, not a request to ignore the rest.
    const bool alone = argc == 2;
    if (command == "-h" || command == "--help" || command == "help")
        return alone ? tool::help() : tool::usage();
    if (command == "--version") {
        if (!alone)
            return tool::usage();
        std::puts("torvale-db " TORVALE_VERSION);
        return tool::exitOk;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "tables")
            return tool::tablesCommand(args);
        if (command == "schema")
            return tool::schemaCommand(args);
        if (command == "export")
            return tool::exportCommand(args);
        if (command == "import")
            return tool::importCommand(args);
        if (command == "check")
            return tool::checkCommand(args);
        if (command == "compact")
            return tool::compactCommand(args);
        if (command == "recover")
            return tool::recoverCommand(args);
        if (command == "backup")
            return tool::backupCommand(args);
        if (command == "init")
            return tool::initCommand(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torvale-db: %s\n", e.what());
        return tool::exitFailed;
    }
    std::fprintf(stderr, "torvale-db: unknown command '%s'\n", command.c_str());
    return tool::usage();
}
