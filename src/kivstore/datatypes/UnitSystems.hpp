#pragma once

#include <kivexport/Export.hpp>
#include <string>
#include <vector>

namespace kiv {

class Signal;

// The process-wide unit settings that decide a signal's default display unit
// (the current unit system and the override units), the SI / US customary
// counterparts, and the cached answers of the units library. The settings and
// the counterpart map share one lock, the cache has its own; the units library
// is never called while the settings lock is held.

// The name of the current unit system: "Default" until set.
KIV_EXPORT std::string getUnitSystem();
// Fills the counterpart map, then stores the name as given ("SI", "English",
// "USCustomary", "Default", or any other, which no counterpart serves).
KIV_EXPORT void setUnitSystem(std::string name);
KIV_EXPORT std::vector<std::string> getOverrideUnits();
KIV_EXPORT void setOverrideUnits(std::vector<std::string> units);
// Fills the counterpart map from the SI and US customary lists, once.
KIV_EXPORT void initializeUnitsMap();

// The units convertible with the unit, the unit first; [unit] when the library
// knows none, empty for the empty text. Answers are cached for the process.
KIV_EXPORT std::vector<std::u16string> getConvertibleUnits(const std::u16string& unit);
// True when other is among the convertible units of unit (exact texts).
KIV_EXPORT bool areUnitsCommensurate(const std::u16string& unit, const std::u16string& other);
// A value in from times scale plus offset is the value in to. Failures of the
// library reach the caller, and scale and offset are then not written.
KIV_EXPORT void getScaleFactorFromUnits(const std::u16string& from, const std::u16string& to, double& scale,
                                        double& offset);
// Throws "KIV:kiv:UnresolvedUnit" when the library cannot resolve the unit.
KIV_EXPORT void throwIfUnitUnresolvedOrInvalid(const std::u16string& unit);
// The unit's counterpart in the system: the unit itself when it is not valid
// or already belongs to the system, else its counterpart in the map, else the
// first convertible unit of the system.
KIV_EXPORT std::u16string getUnitInUnitSystem(const std::u16string& unit, const std::string& system);
KIV_EXPORT std::u16string getUnitInCurrentUnitSystem(const std::u16string& unit);
// The library's completions of a partial unit text.
KIV_EXPORT std::vector<std::u16string> getUnitsAutoCompleteList(const std::string& partial);
// The factor from the signal's unit to its display unit. The two texts are
// read first, each in its own query, so that no repository lock is held while
// the units library answers.
KIV_EXPORT void getUnitConversionInfo(Signal& signal, double& scale, double& offset);

}  // namespace kiv
