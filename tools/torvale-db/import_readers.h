// The user's readers of import on Qt: the windows' own text readers in a locale, for the module
// torvale-db loads when an input holds values not in export's forms, and for in-process callers.
#pragma once

#include "import_values.h"

#include <QLocale>

namespace tool {

// The program's reader in `locale`, then in the C locale, so that a file written elsewhere
// ("12.50" where the user writes "12,50") still reads; the user's error is the one told.
jet::Value readAsTyped(const std::string& text, const jet::Column& column, const QLocale& locale);

class LocaleReaders final : public UserReaders {
public:
    explicit LocaleReaders(QLocale locale) : locale_(std::move(locale)) {}
    jet::Value read(const std::string& text, const jet::Column& column) override {
        return readAsTyped(text, column, locale_);
    }

private:
    QLocale locale_;
};

} // namespace tool
