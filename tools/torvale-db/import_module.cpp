// The module of the user's readers that torvale-db loads on an import's first value not in
// export's forms, so that the tool otherwise starts without Qt.
#include "import_module.h"

#include "import_readers.h"

#include <exception>
#include <type_traits>
#include <variant>

namespace {

void putText(TorvaleDbValue* out, const char* data, std::size_t size) {
    out->put(out->sink, data, size);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
torvale_db_read_value_1(const char* text, std::size_t size, const TorvaleDbColumn* column,
                        TorvaleDbValue* out) {
    // Nothing thrown may cross into the program, which was built apart from this module.
    try {
        // The system's locale, as the windows take it, asked once for the whole import.
        static tool::LocaleReaders readers{QLocale::system()};
        const jet::Column c{column->name, static_cast<jet::ColumnType>(column->type), column->size,
                            false, false};
        const jet::Value v = readers.read(std::string(text, size), c);
        out->kind = static_cast<int>(v.index());
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>)
                    out->integer = x;
                else if constexpr (std::is_same_v<T, jet::Currency>)
                    out->integer = x.scaled;
                else if constexpr (std::is_same_v<T, double>)
                    out->real = x;
                else if constexpr (std::is_same_v<T, jet::DateTime>)
                    out->real = x.days;
                else if constexpr (std::is_same_v<T, std::string>)
                    putText(out, x.data(), x.size());
                else if constexpr (std::is_same_v<T, jet::Bytes>)
                    putText(out, reinterpret_cast<const char*>(x.data()), x.size());
            },
            v);
        return 0;
    } catch (const jet::Error& e) {
        putText(out, e.what(), std::char_traits<char>::length(e.what()));
        return e.number() != 0 ? e.number() : -1;
    } catch (const std::exception& e) {
        putText(out, e.what(), std::char_traits<char>::length(e.what()));
        return -1;
    } catch (...) {
        return -1;
    }
}
