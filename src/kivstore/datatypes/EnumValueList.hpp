#pragma once

#include <list>
#include <string>
#include <utility>

namespace kiv {

// The (value, label) pairs of an enumeration definition, in the caller's
// order: the order of its checksum and of its value rows.
using EnumValueList = std::list<std::pair<int, std::string>>;

}  // namespace kiv
