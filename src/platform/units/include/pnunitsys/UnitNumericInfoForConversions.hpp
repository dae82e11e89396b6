#pragma once

#include <kivexport/Export.hpp>

namespace PNUnitSys {

// The affine map between two units: a value in the first unit times the
// scaling factor plus the offset is the value in the second.
class KIV_EXPORT UnitNumericInfoForConversions {
public:
    UnitNumericInfoForConversions(double scalingFactor, double offset) : scale_(scalingFactor), offset_(offset) {}

    double getScalingFactor() const { return scale_; }
    double getOffset() const { return offset_; }

private:
    double scale_;
    double offset_;
};

}  // namespace PNUnitSys
