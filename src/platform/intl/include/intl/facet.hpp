#pragma once

#include <locale>

#include <kivexport/Export.hpp>

namespace intl {
namespace facet {

// The library's global text locale: the classic "C" rules plus the facets
// that UTF-16 streams need (std::ctype, std::numpunct, std::num_put and
// std::num_get for char16_t), so that
//     std::basic_ostringstream<char16_t> os; os.imbue(get_global_std_locale()); os << 42;
// writes u"42". A stream left with the plain std::locale fails silently.
KIV_EXPORT std::locale get_global_std_locale();

// Replaces the global text locale; the char16_t facets are added to `loc`
// when it lacks them. Meant for the host and for tests.
KIV_EXPORT void set_global_std_locale(const std::locale& loc);

// The given locale with the char16_t facets added where missing.
std::locale with_utf16_facets(const std::locale& loc);

}  // namespace facet
}  // namespace intl
