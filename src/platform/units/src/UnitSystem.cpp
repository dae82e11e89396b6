/*
 * Hands out one shared object per unit system, created on the first call and found by exact name;
 * other names give null.
 */
#include <pnunitsys/UnitSystem.hpp>

#include "Database.hpp"

namespace PNUnitSys {

std::shared_ptr<UnitSystem> GetUnitSystem(const std::u16string& name) {
    static const auto si = std::make_shared<UnitSystem>(u"SI", detail::kSI);
    static const auto english = std::make_shared<UnitSystem>(u"English", detail::kEnglish);
    if (name == si->getName()) return si;
    if (name == english->getName()) return english;
    return nullptr;
}

}  // namespace PNUnitSys
