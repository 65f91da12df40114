// torvale-db init: makes the three empty data files of a data folder.
#include <cstdio>

#include "commands.h"

namespace tool {

int initCommand(const std::vector<std::string>&) {
    std::fputs("torvale-db: init cannot write files yet\n", stderr);
    return 1;
}

} // namespace tool
