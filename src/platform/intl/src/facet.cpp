#include <intl/facet.hpp>

#include <mutex>
#include <sstream>

namespace intl {
namespace facet {

namespace {

std::mutex& localeMutex() {
    static std::mutex m;
    return m;
}

std::locale& globalLocale() {
    static std::locale loc = with_utf16_facets(std::locale::classic());
    return loc;
}

// std::num_put and std::num_get fill a locale's UTF-16 number-format cache
// at their first use, without a lock: filled here, before the locale is
// handed to any thread, no two threads fill it together.
void fillNumberCaches(const std::locale& loc) {
    std::basic_ostringstream<char16_t> out;
    out.imbue(loc);
    out << 0 << 0.5;
    std::basic_istringstream<char16_t> in(out.str());
    in.imbue(loc);
    int number = 0;
    in >> number;
}

}  // namespace

std::locale with_utf16_facets(const std::locale& loc) {
    std::locale out = loc;
    if (!std::has_facet<std::ctype<char16_t>>(out)) out = std::locale(out, new std::ctype<char16_t>);
    if (!std::has_facet<std::numpunct<char16_t>>(out)) out = std::locale(out, new std::numpunct<char16_t>);
    if (!std::has_facet<std::num_put<char16_t>>(out)) out = std::locale(out, new std::num_put<char16_t>);
    if (!std::has_facet<std::num_get<char16_t>>(out)) out = std::locale(out, new std::num_get<char16_t>);
    fillNumberCaches(out);
    return out;
}

std::locale get_global_std_locale() {
    std::lock_guard<std::mutex> lock(localeMutex());
    return globalLocale();
}

void set_global_std_locale(const std::locale& loc) {
    std::locale merged = with_utf16_facets(loc);
    std::lock_guard<std::mutex> lock(localeMutex());
    globalLocale() = merged;
}

}  // namespace facet
}  // namespace intl
