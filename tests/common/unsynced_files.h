// The file calls that engine tests write through: no syncs (they look at what the process wrote,
// not at what a power loss keeps), and a hook where a case arms one to fail or stop a call.
#pragma once

#include "jet/database.h"
#include "jet/file_access.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace testsupport {

inline jet::HookedFileAccess& testFiles() {
    static jet::HookedFileAccess files = [] {
        jet::HookedFileAccess f;
        f.syncs = false;
        return f;
    }();
    return files;
}
inline jet::OpenOptions unsynced(jet::OpenOptions options = {}) {
    options.files = &testFiles();
    return options;
}
inline std::unique_ptr<jet::Database> openUnsynced(const std::string& path,
                                                   jet::OpenOptions options = {}) {
    return jet::Database::open(path, unsynced(options));
}
inline std::unique_ptr<jet::Database> createUnsynced(const std::string& path,
                                                     jet::Format format = jet::Format::Jet4) {
    return jet::Database::create(path, format, &testFiles());
}
// Steps count from 1 again; an empty hook disarms.
inline void armFaults(std::function<void(int)> hook) {
    testFiles().steps = 0;
    testFiles().beforeStep = std::move(hook);
}

} // namespace testsupport
