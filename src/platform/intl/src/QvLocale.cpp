/*
 * Holds the process locale behind a mutex and hands it out by value, so callers keep a stable copy
 * when the host replaces it.
 */
#include <intl/QvLocale.hpp>

#include <mutex>

#include <intl/facet.hpp>

namespace intl {

namespace {

std::mutex& globalMutex() {
    static std::mutex m;
    return m;
}

QvLocale& globalLocale() {
    static QvLocale loc;
    return loc;
}

}  // namespace

QvLocale::QvLocale(std::string name) : name_(std::move(name)) {}

QvLocale QvLocale::global() {
    std::lock_guard<std::mutex> lock(globalMutex());
    // The copy is made before the lock is released.
    return globalLocale();
}

void QvLocale::global(const QvLocale& loc) {
    std::lock_guard<std::mutex> lock(globalMutex());
    globalLocale() = loc;
}

std::locale QvLocale::std_locale() const { return facet::get_global_std_locale(); }

}  // namespace intl
