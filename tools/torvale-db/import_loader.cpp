// Loads the module of the user's readers from beside the program, and reads through it.
#include "import_loader.h"

#include <dlfcn.h>
#include <type_traits>
#include <unistd.h>
#include <variant>

namespace tool {
namespace {

// The kinds cross the seam as the numbers of jet::Value's alternatives.
static_assert(std::variant_size_v<jet::Value> == 8 &&
              std::is_same_v<std::variant_alternative_t<3, jet::Value>, jet::Currency> &&
              std::is_same_v<std::variant_alternative_t<5, jet::Value>, jet::DateTime> &&
              std::is_same_v<std::variant_alternative_t<7, jet::Value>, jet::Bytes>);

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

// Copies what the module hands over; nothing may be thrown back into the module.
struct Sink {
    std::string text;
    bool failed = false;
    static void put(void* self, const char* data, std::size_t size) noexcept {
        auto* sink = static_cast<Sink*>(self);
        try {
            sink->text.assign(data, size);
        } catch (...) {
            sink->failed = true;
        }
    }
};

} // namespace

ModuleReaders::ModuleReaders() {
    const std::string folder = programFolder();
    if (!folder.empty())
        folders_ = {folder + "/../lib/torvale/modules", folder + "/lib/torvale/modules"};
}

void ModuleReaders::load() {
    if (missing_)
        throw *missing_;
    std::string tried;
    void* module = nullptr;
    for (const std::string& folder : folders_) {
        const std::string path = folder + "/" + kImportModule;
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            break;
        tried += std::string(tried.empty() ? "  " : "\n  ") + ::dlerror();
    }
    if (!module) {
        missing_.emplace(std::string("its module ") + kImportModule +
                             ", which reads values in the user's forms, was not found beside "
                             "the program",
                         tried);
        throw *missing_;
    }
    // The module stays loaded until the process ends: Qt's statics must not be torn down early.
    entry_ = reinterpret_cast<TorvaleDbReadValue>(::dlsym(module, kReadEntry));
    if (!entry_) {
        const char* why = ::dlerror();
        missing_.emplace(std::string("its module ") + kImportModule + " is of another build",
                         std::string("  ") + (why ? why : ""));
        throw *missing_;
    }
}

jet::Value ModuleReaders::read(const std::string& text, const jet::Column& column) {
    if (!entry_)
        load();
    Sink sink;
    TorvaleDbValue out{0, 0, 0, &sink, &Sink::put};
    const TorvaleDbColumn c{column.name.c_str(), static_cast<int>(column.type), column.size};
    const int error = entry_(text.data(), text.size(), &c, &out);
    if (sink.failed)
        throw std::bad_alloc();
    if (error > 0)
        throw jet::Error(error, sink.text);
    if (error != 0)
        throw std::runtime_error(sink.text.empty() ? "the user's readers failed" : sink.text);
    switch (out.kind) {
    case 0:
        return std::monostate{};
    case 1:
        return out.integer != 0;
    case 2:
        return out.integer;
    case 3:
        return jet::Currency{out.integer};
    case 4:
        return out.real;
    case 5:
        return jet::DateTime{out.real};
    case 6:
        return std::move(sink.text);
    case 7:
        return jet::Bytes(sink.text.begin(), sink.text.end());
    default:
        throw std::runtime_error("the user's readers gave a value of no known kind");
    }
}

} // namespace tool
