#pragma once

#include <locale>
#include <string>

#include <kivexport/Export.hpp>

namespace intl {

// A named user locale (message language and text rules). The process
// locale (global()) starts as "en_US"; the host may replace it.
class KIV_EXPORT QvLocale {
public:
    explicit QvLocale(std::string name = "en_US");

    static QvLocale global();
    static void global(const QvLocale& loc);

    const std::string& name() const noexcept { return name_; }
    // Text rules for streams of this locale (see intl::facet).
    std::locale std_locale() const;

    bool operator==(const QvLocale& other) const { return name_ == other.name_; }
    bool operator!=(const QvLocale& other) const { return !(*this == other); }

private:
    std::string name_;
};

}  // namespace intl
