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

// Turns the first count doubles of in into stored elements, replacing out.
// With a descriptor the fixed-point library rounds and saturates. Otherwise
// each value is saturated to the id's range (each limit included) and, for
// integers, truncated toward zero; with round set, integers and string codes
// round half away from zero first. NaN gives 0 in an integer, +inf its
// maximum and -inf its minimum; Double and Single keep NaN and infinities;
// Boolean is 1 for anything but zero. An id with no element of its own
// leaves out untouched. count is capped at in.size().
KIV_EXPORT void convertDoublesToStoredType(std::vector<char>& out, const std::vector<double>& in, builtInDTypeId id,
                                           std::uint64_t count, const sclDataTypeProp* props, bool round);

// The two kernels in one pass over count stored elements: each value is
// widened as convertStoredValuesToDoubles and stored as
// convertDoublesToStoredType would, replacing out. False, with out
// untouched, when either side has no element.
KIV_EXPORT bool convertStoredToStoredType(std::vector<char>& out, const char* bytes, builtInDTypeId from,
                                          const sclDataTypeProp* fromProps, builtInDTypeId to,
                                          const sclDataTypeProp* toProps, std::uint64_t count, bool round);

// The UInt32 and String case of convertDoublesToStoredType.
KIV_EXPORT void convertDoublesToUInt32(std::vector<char>& out, const std::vector<double>& in, std::uint64_t count,
                                       bool round);

}  // namespace kiv
