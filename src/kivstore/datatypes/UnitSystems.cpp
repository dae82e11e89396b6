/*
 * Keeps the process-wide unit settings and answers questions about units, mostly by asking the
 * PNUnitSys library. Finding a unit for a given system goes from the library's compatibility test
 * to the fixed counterpart map and then to the cached list of convertible units. The map starts
 * empty and is filled by initializeUnitsMap or setUnitSystem, so one of them has to run before
 * counterparts can be found. Settings and cache are each reached through an accessor and locked
 * separately.
 */
#include "kivstore/datatypes/UnitSystems.hpp"

#include <algorithm>
#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <mutex>
#include <pnsv/diagnostics.hpp>
#include <pnunitsys/UnitQueryClient.hpp>
#include <pnunitsys/UnitSystem.hpp>
#include <pnunitsys/UnitTable.hpp>
#include <textcatalog/BaseMsgID.hpp>
#include <unordered_map>

#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

const char* const kDefaultUnitSystem = "Default";

using CounterpartMap = boost::bimap<boost::bimaps::set_of<std::string>, boost::bimaps::set_of<std::string>>;

// The settings are written by the host's thread and read by workers deriving
// display units, so they are read and written under one lock.
struct Settings {
    // Guards unitSystem, overrideUnits and counterparts; the two unit lists are const.
    std::mutex mutex;
    std::string unitSystem = kDefaultUnitSystem;
    std::vector<std::string> overrideUnits;
    // Paired by index with usCustomaryUnits: entry 1 makes "N" and "lbf" counterparts. Both lists
    // need the same length and no repeated text, because the bimap refuses a pair if either side
    // is already present.
    const std::vector<std::string> siUnits = {"m/s",   "N",      "m",       "rad/s", "rad",  "N*m", "Pa",
                                              "m^3/s", "kg/s",   "m^3",     "m^2/s", "K",    "J",   "W",
                                              "J/kg",  "kg/m^3", "rad/s^2", "m^2",   "m/s^2"};
    const std::vector<std::string> usCustomaryUnits = {
        "ft/s", "lbf", "ft",     "rpm",       "rev",        "lbf*ft",   "psi",     "gpm",  "lbm/s", "gal",
        "cSt",  "Fh",  "Btu_IT", "Btu_IT/hr", "Btu_IT/lbm", "lbm/ft^3", "rev/s^2", "in^2", "ft/s^2"};
    // Left is the SI text, right the US customary one.
    CounterpartMap counterparts;
};

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together.
Settings& settings() {
    static Settings s;
    return s;
}

// Held across the library call on a miss, so concurrent first requests are
// answered one after another.
struct ConvertibleCache {
    std::mutex mutex;
    std::unordered_map<std::u16string, std::vector<std::u16string>> entries;
};

ConvertibleCache& convertibleCache() {
    static ConvertibleCache c;
    return c;
}

// The caller must already hold s.mutex, which is not recursive and so cannot be taken again here.
// A map that has entries is left as it is, so repeated calls cost little.
void fillCounterpartsLocked(Settings& s) {
    if (!s.counterparts.empty() || s.siUnits.empty()) return;
    for (std::size_t i = 0; i < s.siUnits.size(); ++i) {
        s.counterparts.insert(CounterpartMap::value_type(s.siUnits[i], s.usCustomaryUnits[i]));
    }
}

// The counterpart of the 8-bit text in the system ("SI" or "English"), or "".
std::string counterpartIn(const std::string& system, const std::string& text) {
    // The search runs on the opposite side of the map: for SI, "ft" is found on the right and
    // gives "m"; for English, "m" on the left gives "ft". A text already in the wanted system is
    // therefore not found.
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (system == strings::SI) {
        const auto it = s.counterparts.right.find(text);
        if (it != s.counterparts.right.end()) return it->second;
    } else if (system == strings::English) {
        const auto it = s.counterparts.left.find(text);
        if (it != s.counterparts.left.end()) return it->second;
    }
    return {};
}

}  // namespace

std::string getUnitSystem() {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.unitSystem;
}

void setUnitSystem(std::string name) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    fillCounterpartsLocked(s);
    s.unitSystem = std::move(name);
}

std::vector<std::string> getOverrideUnits() {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.overrideUnits;
}

void setOverrideUnits(std::vector<std::string> units) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrideUnits = std::move(units);
}

void initializeUnitsMap() {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    fillCounterpartsLocked(s);
}

std::vector<std::u16string> getConvertibleUnits(const std::u16string& unit) {
    if (unit.empty()) return {};
    ConvertibleCache& c = convertibleCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto it = c.entries.find(unit);
    if (it != c.entries.end()) return it->second;
    std::vector<std::u16string> similar;
    try {
        similar = PNUnitSys::UnitQueryClient().getSimilarUnits(unit);
    } catch (...) {
        // A unit the library rejects is still convertible with itself.
        similar.clear();
    }
    // This fallback is cached like any other answer, so a rejected unit is not asked about again.
    if (similar.empty()) similar.push_back(unit);
    // The result is copied out before the lock is released, so callers hold no reference into the
    // cache.
    return c.entries.emplace(unit, std::move(similar)).first->second;
}

// An empty unit has no convertible units, so the answer is false even when other is empty too.
bool areUnitsCommensurate(const std::u16string& unit, const std::u16string& other) {
    const std::vector<std::u16string> units = getConvertibleUnits(unit);
    return std::find(units.begin(), units.end(), other) != units.end();
}

void getScaleFactorFromUnits(const std::u16string& from, const std::u16string& to, double& scale, double& offset) {
    const PNUnitSys::ConversionFactor f = PNUnitSys::UnitQueryClient().getConversionInfo(from, to);
    scale = f.getScalingFactor();
    offset = f.getOffset();
}

void throwIfUnitUnresolvedOrInvalid(const std::u16string& unit) {
    PNUnitSys::UnitTable table;
    const int id = table.registerUnit(unit, true, true);
    if (table.isUnitUnresolved(id)) {
        pnsvThrowIExceptionFromDiagnostic(
            pnsvCreateDiagnostic(textcatalog::BaseMsgID(msgid::kiv::UnresolvedUnit, {unit}), std::u16string()));
    }
}

std::u16string getUnitInUnitSystem(const std::u16string& unit, const std::string& system) {
    // counterpartIn knows only the names SI and English, so without this mapping USCustomary would
    // find nothing in the map.
    const std::string& name = system == strings::USCustomary ? strings::English : system;
    PNUnitSys::UnitTable table;
    // An invalid unit counts as fitting, which is why it is returned unchanged by the first test
    // below.
    const auto fits = [&](const std::u16string& u, const std::vector<std::shared_ptr<PNUnitSys::UnitSystem>>& in) {
        const int id = table.registerUnit(u, true, true);
        return !table.isUnitIdValid(id) || table.isUnitCompatibleWithUnitSystems(id, in);
    };
    std::vector<std::shared_ptr<PNUnitSys::UnitSystem>> systems;
    if (auto sys = PNUnitSys::GetUnitSystem(intl::to_ustring(name))) systems.push_back(std::move(sys));
    if (fits(unit, systems)) return unit;

    // The map is asked before the library's list, so "m" in English becomes "ft" and not whichever
    // compatible unit comes first. Its answer is returned without another test.
    const std::string counterpart = counterpartIn(name, intl::to_string(unit));
    if (!counterpart.empty()) return intl::to_ustring(counterpart);
    for (const std::u16string& candidate : getConvertibleUnits(unit)) {
        if (fits(candidate, systems)) return candidate;
    }
    // With no counterpart and no fitting candidate, the unit stays as it was.
    return unit;
}

// getUnitSystem returns a copy and lets go of the settings lock, which counterpartIn takes again
// later. Holding it across the call would lock the same mutex twice.
std::u16string getUnitInCurrentUnitSystem(const std::u16string& unit) {
    return getUnitInUnitSystem(unit, getUnitSystem());
}

std::vector<std::u16string> getUnitsAutoCompleteList(const std::string& partial) {
    return PNUnitSys::UnitQueryClient().getAutoCompleteStrings(intl::to_ustring(partial));
}

// For a signal in m displayed in ft, a value of 2 comes out as 2 * scale + offset, about 6.56.
void getUnitConversionInfo(Signal& signal, double& scale, double& offset) {
    const std::u16string unit = signal.getUnits();
    const std::u16string display = signal.getDisplayUnits();
    getScaleFactorFromUnits(unit, display, scale, offset);
}

}  // namespace kiv
