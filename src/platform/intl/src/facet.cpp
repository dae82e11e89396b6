#include <intl/facet.hpp>

#include <mutex>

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

}  // namespace

std::locale with_utf16_facets(const std::locale& loc) {
    std::locale out = loc;
    if (!std::has_facet<std::ctype<char16_t>>(out)) out = std::locale(out, new std::ctype<char16_t>);
    if (!std::has_facet<std::numpunct<char16_t>>(out)) out = std::locale(out, new std::numpunct<char16_t>);
    if (!std::has_facet<std::num_put<char16_t>>(out)) out = std::locale(out, new std::num_put<char16_t>);
    if (!std::has_facet<std::num_get<char16_t>>(out)) out = std::locale(out, new std::num_get<char16_t>);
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
