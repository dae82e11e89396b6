// A signal's value range in its display unit.

#include <cstdint>

#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/NotAvailable.hpp"

namespace kiv {

// The range stays as it is when the signal has no unit or shows its own
// unit (no display unit stored means the unit itself); a conversion between
// two different units raises OperationNotAvailable.
void Signal::SignalImpl::scaleYAxesForDisplayUnits(SignalDataRange& /*range*/) const {
    const std::int32_t units = row().getPropertyInt32(strings::UnitsChecksum);
    if (units == 0) return;
    const std::int32_t display = row().getPropertyInt32(strings::DisplayUnitsChecksum);
    if (display == 0 || display == units) return;
    raiseNotAvailable("Signal::scaleYAxesForDisplayUnits");
}

}  // namespace kiv
