#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace kiv {

// The number of elements of a host array: the product of its dimensions (0
// for none).
KIV_EXPORT std::uint64_t hostArrayElementCount(const hxArray_tag* array);

}  // namespace kiv
