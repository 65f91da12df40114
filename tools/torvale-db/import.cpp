// torvale-db import: rows from CSV or JSON lines into a table or record source, in one write.
#include "commands.h"
#include "import_input.h"
#include "import_loader.h"
#include "import_values.h"
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace tool {

namespace {

// A value of the input that its field refuses, or that no reader could be loaded for; `detail`
// follows the message on lines of its own.
struct FieldError {
    std::size_t line;
    std::string field, text, what, detail;
};

// Thrown once a dry run has checked every row, so that the operation stores nothing.
struct DryRunDone {};

// Turns the input's records into rows for the table, one at a time, as the write asks.
class RowSource {
public:
    RowSource(const jet::Table& table, RecordReader& reader, UserReaders& readers, bool dryRun)
        : table_(table), reader_(reader), readers_(readers), dryRun_(dryRun) {}

    bool next(jet::FieldValues& row) {
        if (!reader_.next(record_)) {
            line_ = 0;
            progress_.show((dryRun_ ? "checked " : "writing ") + std::to_string(rows_) + " rows",
                           true);
            if (dryRun_)
                throw DryRunDone{};
            return false;
        }
        line_ = record_.line;
        for (std::size_t i = 0; i < record_.fields.size(); ++i) {
            auto& [name, field] = record_.fields[i];
            const int k = columnOf(i, name);
            jet::Value v;
            try {
                v = importValue(field, table_.columns()[static_cast<std::size_t>(k)], readers_);
            } catch (const jet::Error& e) {
                throw FieldError{line_, name, field.text, e.what(), {}};
            } catch (const ModuleMissing& e) {
                throw FieldError{line_, name, field.text, "import cannot run: " + e.reason,
                                 e.detail};
            }
            if (!jet::isNull(v))
                row.emplace_back(name, std::move(v));
        }
        progress_.rows("importing", ++rows_, reader_.fraction());
        return true;
    }

    std::size_t rows() const { return rows_; }
    // The line of the row being written; 0 once the input has ended.
    std::size_t line() const { return line_; }
    void clearProgress() { progress_.clear(); }

private:
    // The column of the record's i-th field; the last record's names are tried first, since a
    // CSV names the same fields in every record.
    int columnOf(std::size_t i, const std::string& name) {
        if (i < names_.size() && names_[i] == name)
            return columns_[i];
        const int k = table_.columnIndex(name);
        if (k < 0)
            throw FieldError{reader_.namesLine(record_),
                             name,
                             {},
                             "there is no field of that name in " + table_.name(),
                             {}};
        names_.resize(std::max(names_.size(), i + 1));
        columns_.resize(names_.size());
        names_[i] = name;
        columns_[i] = k;
        return k;
    }

    const jet::Table& table_;
    RecordReader& reader_;
    UserReaders& readers_;
    bool dryRun_;
    Progress progress_;
    InputRecord record_;
    std::size_t rows_ = 0, line_ = 0;
    std::vector<std::string> names_;
    std::vector<int> columns_;
};

struct ImportArgs {
    std::string file, table, input;
    bool json = false, dryRun = false;
};

std::optional<ImportArgs> parseArgs(const std::vector<std::string>& args) {
    ImportArgs a;
    std::vector<std::string> plain;
    int formats = 0;
    for (const auto& arg : args) {
        if (arg == "--csv" || arg == "--json") {
            a.json = arg == "--json";
            ++formats;
        } else if (arg == "--dry-run") {
            a.dryRun = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return std::nullopt;
        } else {
            plain.push_back(arg);
        }
    }
    if (formats != 1 || plain.size() < 2 || plain.size() > 3)
        return std::nullopt;
    a.file = plain[0];
    a.table = plain[1];
    a.input = plain.size() == 3 ? plain[2] : "-";
    return a;
}

// A text as a message quotes it: cut short where it is long, so that one line says it all.
std::string shown(const std::string& text) {
    if (text.size() <= 80)
        return "\"" + text + "\"";
    std::size_t cut = 77;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return "\"" + text.substr(0, cut) + "...\"";
}

int failed(const std::string& message) {
    std::fprintf(stderr, "torvale-db: %s\n", message.c_str());
    return exitFailed;
}

// A refusal: the message, then that nothing was stored.
int refused(std::string message) {
    if (message.empty() || message.back() != '.')
        message += '.';
    return failed(message + " Nothing was imported.");
}

// Reads every record and writes them in one operation; the messages name the input's line.
int importRows(const ImportArgs& a, std::FILE* in, const std::string& inputName,
               UserReaders& readers) {
    std::unique_ptr<RecordReader> reader = a.json ? jsonReader(in) : csvReader(in);
    std::optional<RowSource> source;
    auto clear = [&] {
        if (source)
            source->clearProgress();
    };
    try {
        jet::OpenOptions options;
        // Bytes of changed pages held before they spill into the file; tests make it a few pages.
        if (const char* cache = std::getenv("TORVALE_WRITE_CACHE"); cache && *cache)
            options.writeCache = std::strtoull(cache, nullptr, 10);
        auto db = jet::Database::open(a.file, options);
        for (const auto& notice : db->takeNotices())
            failed(notice.message);
        jet::Table table = db->openTable(a.table);
        source.emplace(table, *reader, readers, a.dryRun);
        const std::size_t written =
            table.insertEach([&](jet::FieldValues& row) { return source->next(row); });
        clear();
        std::printf("imported %zu rows into %s\n", written, a.table.c_str());
        return std::fflush(stdout) == 0 ? exitOk : exitFailed;
    } catch (const DryRunDone&) {
        clear();
        std::printf("%zu rows checked; nothing was written (dry run)\n", source->rows());
        return exitOk;
    } catch (const InputError& e) {
        clear();
        return refused(inputName + " line " + std::to_string(e.line) + ": " + e.what());
    } catch (const FieldError& e) {
        clear();
        std::string where = inputName + " line " + std::to_string(e.line) + ", field '" + e.field;
        where += e.text.empty() ? "'" : "', text " + shown(e.text);
        const int code = refused(where + ": " + e.what);
        if (!e.detail.empty())
            std::fprintf(stderr, "%s\n", e.detail.c_str());
        return code;
    } catch (const jet::Error& e) {
        clear();
        if (source && source->line() > 0)
            return refused(inputName + " line " + std::to_string(source->line()) + ": " + e.what());
        return refused(e.what());
    }
}

} // namespace

int importCommand(const std::vector<std::string>& args, UserReaders& readers) {
    const auto a = parseArgs(args);
    if (!a)
        return usage();
    if (a->input == "-")
        return importRows(*a, stdin, "standard input", readers);
    std::FILE* in = std::fopen(a->input.c_str(), "rb");
    if (!in)
        return refused("cannot read " + a->input);
    const int code = importRows(*a, in, a->input, readers);
    std::fclose(in);
    return code;
}

int importCommand(const std::vector<std::string>& args) {
    ModuleReaders readers;
    return importCommand(args, readers);
}

} // namespace tool
