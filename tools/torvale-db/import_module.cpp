// The import command as a module that torvale-db loads only for an import, so that its other
// commands start without loading Qt.
#include "import_module.h"

#include "commands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int torvale_db_import(int argc,
                                                                        const char* const* argv) {
    const std::vector<std::string> args(argv, argv + argc);
    try {
        return tool::importCommand(args);
    } catch (const std::exception& e) {
        // Nothing thrown may cross into the program, which was built apart from this module.
        std::fprintf(stderr, "torvale-db: %s\n", e.what());
        return tool::exitFailed;
    }
}
