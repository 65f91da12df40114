// The user's readers of import: a text through the windows' readers, in the user's locale first.
#include "import_readers.h"

#include "storage/field_text.h"

namespace tool {

jet::Value readAsTyped(const std::string& utf8, const jet::Column& column, const QLocale& locale) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    try {
        return storage::valueFromText(text, column, locale);
    } catch (const jet::Error& e) {
        if (e.number() != jet::err::DataTypeMismatch || locale == QLocale::c())
            throw;
        try {
            return storage::valueFromText(text, column, QLocale::c());
        } catch (const jet::Error&) {
            throw e;
        }
    }
}

} // namespace tool
