/*
 * Keeps a list of distinct unit texts in which a text's id is its index, so ids stay valid as
 * entries are appended. Registration decides once whether a text is resolved, and the queries only
 * read that stored result.
 */
#include <intl/convert.hpp>
#include <pnunitsys/UnitTable.hpp>

#include "Database.hpp"

namespace PNUnitSys {

struct UnitTable::Entry {
    std::u16string text;
    bool resolved;
    unsigned systems;  // of the named unit with this text; 0 for others
};

UnitTable::UnitTable() = default;
UnitTable::~UnitTable() = default;

int UnitTable::registerUnit(const std::u16string& unit, bool resolve, bool addIfAbsent) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // A known text keeps its first result: registering it again with resolve set does not
        // parse it again.
        if (entries_[i].text == unit) return static_cast<int>(i);
    }
    if (!addIfAbsent) return kInvalidUnitId;
    bool resolved = false;
    // The Session lives only in this block, so the lock is released before the table lookup.
    if (resolve && !unit.empty()) {
        detail::Database::Session s;
        resolved = s.parse(intl::to_string(unit)) != nullptr;
    }
    unsigned systems = 0;
    const std::string text = intl::to_string(unit);
    for (const auto& n : detail::namedUnits()) {
        if (text == n.text) systems = n.systems;
    }
    // An unresolved text gets mask 0 even when it names a table unit.
    entries_.push_back(Entry{unit, resolved, resolved ? systems : 0u});
    return static_cast<int>(entries_.size() - 1);
}

bool UnitTable::isUnitIdValid(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < entries_.size() && entries_[static_cast<std::size_t>(id)].resolved;
}

bool UnitTable::isUnitUnresolved(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < entries_.size() &&
           !entries_[static_cast<std::size_t>(id)].resolved;
}

bool UnitTable::isUnitCompatibleWithUnitSystems(int id, const std::vector<std::shared_ptr<UnitSystem>>& systems) const {
    if (!isUnitIdValid(id)) return false;
    const unsigned mine = entries_[static_cast<std::size_t>(id)].systems;
    for (const auto& sys : systems) {
        // One shared bit is enough: mask 3 fits either system, mask 1 does not fit mask 2. Null
        // systems are skipped.
        if (sys && (mine & sys->getMask()) != 0) return true;
    }
    return false;
}

}  // namespace PNUnitSys
