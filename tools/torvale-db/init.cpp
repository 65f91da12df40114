// torvale-db init: makes the three empty data files of a data folder.
#include "commands.h"
#include "jet/database.h"
#include "storage/record_layouts.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace tool {

namespace {

template <std::size_t N>
std::vector<jet::ColumnDef> columnsOf(const std::array<layout::FieldSpec, N>& fields) {
    std::vector<jet::ColumnDef> out;
    for (const auto& f : fields) {
        switch (f.kind) {
        case layout::FieldKind::Date:
            out.push_back({std::string(f.name), jet::ColumnType::DateTime, 0});
            break;
        case layout::FieldKind::Amount:
            out.push_back({std::string(f.name), jet::ColumnType::Currency, 0});
            break;
        case layout::FieldKind::Text:
            // Text with no typing limit (tasks, parts) needs a memo: a text column ends at 255.
            if (f.typingLimit > 0)
                out.push_back({std::string(f.name), jet::ColumnType::Text, f.typingLimit});
            else
                out.push_back({std::string(f.name), jet::ColumnType::Memo, 0});
            break;
        }
    }
    return out;
}

void makeReminder(jet::Database& db) {
    db.createTable(layout::ReminderSource, columnsOf(layout::ReminderRecord));
    db.openTable(layout::ReminderSource).insert({}); // the board's one record, every date empty
}

void makeRepair(jet::Database& db) {
    db.createTable(layout::RepairTable, columnsOf(layout::RepairRecord));
    std::vector<std::string> all;
    for (const auto& f : layout::RepairRecord)
        all.emplace_back(f.name);
    db.createQuery(layout::RepairSource, layout::RepairTable, all, layout::RepairRecord[0].name);
}

void makeVehicles(jet::Database& db) {
    db.createTable(layout::VehicleSource, columnsOf(layout::VehicleRecord));
}

// Builds the file under a temporary name and gives it its name only when it is complete, so
// that an interrupted init leaves no half-made file that a later init would keep.
bool make(const std::filesystem::path& dir, std::string_view name,
          const std::function<void(jet::Database&)>& fill) {
    const std::filesystem::path target = dir / std::string(name);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(target, ec);
    if (std::filesystem::exists(status)) {
        // A folder without hard links or a rename that refuses a name leaves this behind when
        // an init is cut off just before the finished file is named.
        if (std::filesystem::is_regular_file(status) &&
            std::filesystem::file_size(target, ec) == 0 && !ec) {
            std::fprintf(stderr,
                         "torvale-db: %s is an empty file, left by an init that was cut off; "
                         "remove it and run init again\n",
                         target.c_str());
            return false;
        }
        std::printf("kept %s (already there)\n", target.c_str());
        return true;
    }
    std::string temp;
    try {
        // Made with exclusive create: a name in the way is never ours and is never removed.
        for (int attempt = 0;; ++attempt) {
            temp = jet::Database::temporaryName(target.string(), "-init-");
            try {
                // Under its temporary name the file is ours alone: nothing of the sharing
                // protocol is left under that name once it is published.
                auto db = jet::Database::create(temp, jet::Format::Jet4,
                                                jet::OpenOptions{.unpublished = true});
                try {
                    fill(*db);
                } catch (...) {
                    db.reset();
                    std::filesystem::remove(temp, ec);
                    throw;
                }
                break;
            } catch (const jet::Error& e) {
                if (e.number() != jet::err::FileExists)
                    throw;
                if (attempt == 3)
                    throw jet::Error(jet::err::DiskIo,
                                     "cannot create '" + temp + "': another file is in the way");
            }
        }
        try {
            jet::Database::publish(temp, target.string());
        } catch (...) {
            std::filesystem::remove(temp, ec);
            throw;
        }
    } catch (const jet::Error& e) {
        if (e.number() == jet::err::FileExists) {
            std::printf("kept %s (already there)\n", target.c_str());
            return true;
        }
        std::fprintf(stderr, "torvale-db: %s was not made: %s\n", target.c_str(), e.what());
        return false;
    }
    std::printf("made %s\n", target.c_str());
    return true;
}

} // namespace

int initCommand(const std::vector<std::string>& args) {
    if (args.size() > 1)
        return usage();
    std::filesystem::path dir = args.empty() ? "." : args[0];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "torvale-db: %s is not a folder that can be used\n", dir.c_str());
        return exitFailed;
    }
    bool ok = make(dir, layout::ReminderFile, makeReminder);
    ok = make(dir, layout::RepairFile, makeRepair) && ok;
    ok = make(dir, layout::VehicleFile, makeVehicles) && ok;
    return ok ? exitOk : exitFailed;
}

} // namespace tool
