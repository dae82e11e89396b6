#pragma once

#include <kivexport/Export.hpp>
#include <pnunitsys/UnitNumericInfoForConversions.hpp>

namespace PNUnitSys {

// The factor UnitQueryClient::getConversionInfo gives for a pair of units.
class KIV_EXPORT ConversionFactor : public UnitNumericInfoForConversions {
public:
    using UnitNumericInfoForConversions::UnitNumericInfoForConversions;
};

}  // namespace PNUnitSys
