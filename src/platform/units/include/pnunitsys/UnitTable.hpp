#pragma once

#include <kivexport/Export.hpp>
#include <memory>
#include <pnunitsys/UnitSystem.hpp>
#include <string>
#include <vector>

namespace PNUnitSys {

// A table of unit texts, each registered once and known by an id for the
// life of the table.
class KIV_EXPORT UnitTable {
public:
    static constexpr int kInvalidUnitId = -1;

    UnitTable();
    ~UnitTable();
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;

    // The id of the text, registering it when the table does not hold it yet
    // and addIfAbsent is set (otherwise kInvalidUnitId). With resolve set the
    // database parses the text on registration; a text it cannot parse, or
    // one registered without resolve, is unresolved.
    int registerUnit(const std::u16string& unit, bool resolve, bool addIfAbsent);

    // True for the id of a registered, resolved unit.
    bool isUnitIdValid(int id) const;
    // True when the id is a registered text that could not be resolved.
    bool isUnitUnresolved(int id) const;
    // True when the id is a named unit (see UnitQueryClient) of one of the
    // systems; units outside the named table belong to no system.
    bool isUnitCompatibleWithUnitSystems(int id, const std::vector<std::shared_ptr<UnitSystem>>& systems) const;

private:
    struct Entry;
    std::vector<Entry> entries_;
};

}  // namespace PNUnitSys
