#pragma once

#include <cstdint>
#include <fxp/sclDataTypeProp.hpp>
#include <kivexport/Export.hpp>
#include <vector>

#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

// Turns count stored elements into doubles. With a descriptor (fixed point,
// half) each element becomes its real-world value and the id is not looked
// at; otherwise the built-in element of the id is widened. An id with no
// element of its own (pointer, null, fixed point without a descriptor)
// leaves out untouched. The caller makes sure count elements are there.
KIV_EXPORT void convertStoredValuesToDoubles(std::vector<double>& out, const char* bytes, builtInDTypeId id,
                                             std::uint64_t count, const sclDataTypeProp* props);

}  // namespace kiv
