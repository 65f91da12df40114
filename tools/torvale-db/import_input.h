// The records of an import's input: CSV as export or a spreadsheet writes it, or JSON lines.
#pragma once

#include "import_values.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tool {

// Input that cannot be read as records; `line` is where the record starts (from 1).
struct InputError : std::runtime_error {
    InputError(std::size_t at, const std::string& what) : std::runtime_error(what), line(at) {}
    std::size_t line;
};

// One record: the line it starts on and its fields by name (a CSV gives every header name).
struct InputRecord {
    std::size_t line = 0;
    std::vector<std::pair<std::string, InputField>> fields;
};

class RecordReader {
public:
    virtual ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    // The next record; false at the end of the input. Throws InputError.
    virtual bool next(InputRecord& record) = 0;
    // The line where a record's field names stand: its own, or the header's.
    virtual std::size_t namesLine(const InputRecord& record) const { return record.line; }
    // How far through the input, 0 to 1; negative where its length is not known.
    double fraction() const;

protected:
    explicit RecordReader(std::FILE* in);
    // The next physical line with its line end; false at the end. The first line loses a UTF-8
    // byte order mark.
    bool readLine(std::string& line);
    std::size_t lineNumber() const { return line_; }

private:
    std::FILE* in_;
    char* buf_ = nullptr; // getline's buffer, kept from line to line
    std::size_t cap_ = 0;
    std::size_t line_ = 0;
    long long size_ = -1, read_ = 0;
};

// CSV: the header names the fields; ';' separates where the header has more of it than ','.
std::unique_ptr<RecordReader> csvReader(std::FILE* in);
// JSON lines: one object a line, its members fields; blank lines are passed by.
std::unique_ptr<RecordReader> jsonReader(std::FILE* in);

} // namespace tool
