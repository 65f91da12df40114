// Loads the import module from beside the program and runs the import through it.
#include "commands.h"
#include "import_module.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tool {
namespace {

// The folder of the running program; the module is looked for relative to it and nowhere else,
// so that no setting or working folder can choose what code an import runs.
std::string programFolder() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

} // namespace

int importThroughModule(const std::vector<std::string>& args) {
    const std::string folder = programFolder();
    std::string tried;
    void* module = nullptr;
    for (const char* relative : {"/../lib/torvale/modules/", "/lib/torvale/modules/"}) {
        const std::string path = folder + relative + kImportModule;
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            break;
        tried += std::string("\n  ") + ::dlerror();
    }
    if (!module) {
        std::fprintf(stderr,
                     "torvale-db: import cannot run: its module %s was not found beside "
                     "the program:%s\n",
                     kImportModule, tried.c_str());
        return exitFailed;
    }
    const auto entry = reinterpret_cast<ImportEntry>(::dlsym(module, kImportEntry));
    if (!entry) {
        std::fprintf(stderr, "torvale-db: import cannot run: %s\n", ::dlerror());
        return exitFailed;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // The module stays loaded until the process ends: Qt's statics must not be torn down early.
    return entry(static_cast<int>(argv.size()), argv.data());
}

} // namespace tool
