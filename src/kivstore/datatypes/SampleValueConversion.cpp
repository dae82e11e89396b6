// Stored sample elements to and from doubles.

#include "kivstore/datatypes/SampleValueConversion.hpp"

#include <cstddef>
#include <cstring>
#include <fxp/sclScalar.hpp>

namespace kiv {
namespace {

template <class T>
void widen(std::vector<double>& out, const char* bytes, std::uint64_t count) {
    out.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Stored bytes carry no alignment promise.
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

}  // namespace

void convertStoredValuesToDoubles(std::vector<double>& out, const char* bytes, builtInDTypeId id, std::uint64_t count,
                                  const sclDataTypeProp* props) {
    if (props != nullptr) {
        const std::size_t size = sclDataTypeProp_GetSize(props);
        out.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) out[i] = sclScGetRealWorldValue(nullptr, bytes + i * size, props);
        return;
    }
    switch (id) {
        case Double:
            widen<double>(out, bytes, count);
            break;
        case Single:
            widen<float>(out, bytes, count);
            break;
        case Int8:
            widen<std::int8_t>(out, bytes, count);
            break;
        case UInt8:
        case Boolean:
            widen<std::uint8_t>(out, bytes, count);
            break;
        case Int16:
            widen<std::int16_t>(out, bytes, count);
            break;
        case UInt16:
            widen<std::uint16_t>(out, bytes, count);
            break;
        case Int32:
            widen<std::int32_t>(out, bytes, count);
            break;
        case UInt32:
        case String:
            widen<std::uint32_t>(out, bytes, count);
            break;
        case Int64:
            widen<std::int64_t>(out, bytes, count);
            break;
        case UInt64:
            widen<std::uint64_t>(out, bytes, count);
            break;
        default:
            break;
    }
}

}  // namespace kiv
