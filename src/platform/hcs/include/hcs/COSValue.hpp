#pragma once

#include <cstdint>
#include <string>

struct hxArray_tag;

namespace hcs {

// One argument or result slot of a host method call: 8 bytes whose meaning
// follows the type name the method's signature declares for that position.
//   class names, "any", vector types: a host array (array)
//   "asciiString": NUL-terminated 8-bit text (ascii); results are hkStrdup copies
//   "unicodeString": a UTF-16 string object (ustr); results are new objects
//   scalar types: the value itself (i32, u32, i64, d, b)
// A zero slot (bits == 0) is an empty one.
union COSValue {
    constexpr COSValue() : bits(0) {}

    std::uint64_t bits;
    void* ptr;
    hxArray_tag* array;
    const char* ascii;
    std::u16string* ustr;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    std::uint64_t u64;
    double d;
    bool b;
};

static_assert(sizeof(COSValue) == 8, "a host value slot is 8 bytes");

}  // namespace hcs
