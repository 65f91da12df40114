// The sub-commands of torvale-db; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace tool {

// torvale-db init [DIR]: makes the three empty data files where they are missing.
int initCommand(const std::vector<std::string>& args);

} // namespace tool
