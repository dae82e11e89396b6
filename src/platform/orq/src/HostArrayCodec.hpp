#pragma once

#include <cstddef>
#include <string>

struct hxArray_tag;

namespace orq::detail {

// The stored form of a host array, and back (a new array owned by the caller).
void serializeHostArray(const hxArray_tag* array, std::string& out);
hxArray_tag* deserializeHostArray(const void* data, std::size_t size);

}  // namespace orq::detail
