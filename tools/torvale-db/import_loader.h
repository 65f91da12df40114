// The user's readers as torvale-db finds them: its module, loaded on the first text that needs it.
#pragma once

#include "import_module.h"
#include "import_values.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// The module could not be loaded, or is of another build: the reason in a line, then what the
// loader said of each place it looked.
struct ModuleMissing : std::runtime_error {
    ModuleMissing(const std::string& why, std::string loader)
        : std::runtime_error(why), reason(why), detail(std::move(loader)) {}
    std::string reason, detail;
};

class ModuleReaders final : public UserReaders {
public:
    // The module is looked for in each folder in turn; by default those beside the program.
    ModuleReaders();
    explicit ModuleReaders(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    // Throws ModuleMissing where the module cannot be loaded, and jet::Error where it refuses
    // the text.
    jet::Value read(const std::string& text, const jet::Column& column) override;
    // Whether the module has been loaded (by a text that needed it).
    bool loaded() const { return entry_ != nullptr; }

private:
    void load();

    std::vector<std::string> folders_;
    TorvaleDbReadValue entry_ = nullptr;
    std::optional<ModuleMissing> missing_; // why it could not be loaded, once that is known
};

} // namespace tool
