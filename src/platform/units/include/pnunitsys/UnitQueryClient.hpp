#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <pnunitsys/ConversionFactor.hpp>
#include <string>
#include <vector>

namespace PNUnitSys {

// Answers questions about unit texts. Expressions ("N*m", "m^3/s", "rad/s^2",
// "µs", UTF-16 in, parsed as UTF-8) are judged by the units database, loaded
// once per process; besides its own symbols it knows these aliases:
//     lbm = lb, rev = revolution, Btu_IT = 1055.05585262 J, Fh = degF,
//     gal = 231 in^3 (the US gallon, not the galileo), gpm = gal/min,
//     deg = arc degree.
//
// The named units, in table order (the order of similar units and of
// completions), with the systems each belongs to:
//     m/s ft/s  N lbf  m ft  rad/s rpm  rad rev  N*m lbf*ft  Pa psi
//     m^3/s gpm  kg/s lbm/s  m^3 gal  m^2/s cSt  K Fh  J Btu_IT
//     W Btu_IT/hr  J/kg Btu_IT/lbm  kg/m^3 lbm/ft^3  rad/s^2 rev/s^2
//     m^2 in^2  m/s^2 ft/s^2
//         (pairs of an SI unit, "SI", and its US customary counterpart,
//         "English")
//     km cm mm µm  g kg mg  kN mN MN  kPa MPa hPa  kW MW mW  kJ MJ   "SI"
//     s ms µs ns  min h  deg                                       both
//     degC                                                         "SI"
// Torque (N*m, lbf*ft) and energy (the J family, Btu_IT) are different
// kinds of quantity although the database can convert between them.
//
// Each object is cheap; every call holds the layer's one lock while it talks
// to the database, which is not safe for concurrent use.
class KIV_EXPORT UnitQueryClient {
public:
    UnitQueryClient();
    ~UnitQueryClient();

    // The unit itself, then every named unit convertible with it and of the
    // same kind, in table order. A unit outside the table has no kind and is
    // matched by convertibility alone. Throws UnknownUnit when the unit does
    // not parse.
    std::vector<std::u16string> getSimilarUnits(const std::u16string& unit) const;

    // The factor from one unit to another; identical texts give exactly (1, 0).
    // Throws UnknownUnit, NotConvertible, or NotAffine (a logarithmic unit).
    ConversionFactor getConversionInfo(const std::u16string& from, const std::u16string& to) const;

    // The named units whose text starts with the partial text, in table order.
    std::vector<std::u16string> getAutoCompleteStrings(const std::u16string& partial) const;

    // Throws UnknownUnit when the unit does not parse (the empty text included).
    void checkUnit(const std::u16string& unit) const;

    // How many getSimilarUnits calls this process has made: callers that
    // cache the answers count their misses with it.
    static std::uint64_t similarUnitsRequests();
};

}  // namespace PNUnitSys
