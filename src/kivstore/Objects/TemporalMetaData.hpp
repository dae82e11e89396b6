#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <kivexport/Export.hpp>

#include "kivstore/datatypes/builtInDTypeId.hpp"

namespace kiv {

// One named series of values that runs alongside a signal's samples, one
// value per time point, packed in point order.
struct TemporalMetaData {
    std::int32_t dataType = builtInDTypeId::Null;
    std::vector<char> data;
};

// The series of a signal by name.
using TemporalMetaDataMap = std::unordered_map<std::string, std::shared_ptr<TemporalMetaData>>;

// Bytes of one value of the type; 0 for a type without a fixed size, whose
// series cannot be counted in points.
KIV_EXPORT std::size_t temporalElementSize(std::int32_t dataType);

}  // namespace kiv
