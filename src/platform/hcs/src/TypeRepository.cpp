/*
 * Finds the function that converts a value of one named type to another, mostly native values into
 * host arrays of type "any". A table filled on first use holds the built-in conversions, and
 * addConversion extends or overrides it. Lookup consults the table first and then falls back to a
 * plain copy for registered host classes.
 */
#include <hcs/COSTypeRepository.hpp>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <hcs/COSClass.hpp>
#include <hostarray/harray.hpp>

namespace hcs {

namespace {

using internal::makeInterned;

// The caller gets a new array in either case; a null input becomes a 0-by-0 double.
hxArray_tag* copyOrEmpty(COSValue v) {
    return v.array ? hxDuplicateArray(v.array) : hxCreateDoubleMatrix(0, 0, HX_REAL);
}

// T must have the size of one element of cls, as the bytes are copied unchecked: HX_INT32_CLASS
// goes with a 4-byte value.
template <class T>
hxArray_tag* numericScalar(hxClassID cls, T value) {
    hxArray_tag* a = hxCreateNumericMatrix(1, 1, cls, HX_REAL);
    std::memcpy(hxGetData(a), &value, sizeof value);
    return a;
}

COSValue arrayValue(hxArray_tag* a) {
    COSValue r;
    r.array = a;
    return r;
}

// Keys are compared by address, not by text. That works because interning gives equal texts the
// same pointer, so a key must always be built from interned names.
struct Table {
    std::mutex mutex;
    // Keyed by the interned texts (target, source).
    std::map<std::pair<const char*, const char*>, COSConversion> conversions;

    Table() {
        const COSInternedBase any = makeInterned("any");
        auto add = [&](const char* from, COSConversion c) {
            conversions[{any.c_str(), makeInterned(from).c_str()}] = std::move(c);
        };
        // These types already arrive as host arrays, so a copy is all they need.
        for (const char* copied : {"any", "int32 vector", "uint64 vector", "uint8 vector", "double vector"}) {
            add(copied, [](COSValue v) { return arrayValue(copyOrEmpty(v)); });
        }
        add("double scalar", [](COSValue v) { return arrayValue(hxCreateDoubleScalar(v.d)); });
        add("int32 scalar", [](COSValue v) { return arrayValue(numericScalar(HX_INT32_CLASS, v.i32)); });
        add("uint32 scalar", [](COSValue v) { return arrayValue(numericScalar(HX_UINT32_CLASS, v.u32)); });
        add("int64 scalar", [](COSValue v) { return arrayValue(numericScalar(HX_INT64_CLASS, v.i64)); });
        add("logical scalar", [](COSValue v) { return arrayValue(hxCreateLogicalScalar(v.b)); });
        // A null text converts to an empty string, here and for unicodeString below.
        add("asciiString", [](COSValue v) { return arrayValue(hxCreateString(v.ascii ? v.ascii : "")); });
        add("unicodeString", [](COSValue v) {
            return arrayValue(v.ustr ? hxCreateString_UTF16(*v.ustr) : hxCreateString(""));
        });
    }
};

Table& table() {
    static Table* t = new Table;  // outlives every description torn down at exit
    return *t;
}

}  // namespace

COSDataTypePtr COSTypeRepository::getDataType(COSInternedBase id) { return COSDataTypePtr(id); }

// Returns an empty function if either name is empty or no conversion is known, so test the result
// before calling it.
COSConversion COSTypeRepository::getConversion(COSInternedBase toType, const char* fromTypeID) {
    const COSInternedBase from = makeInterned(fromTypeID);
    if (toType.empty() || from.empty()) return COSConversion();
    {
        // The scope ends the lock before the class lookup below. The function is returned by value
        // and stays usable if the entry is replaced later.
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.conversions.find({toType.c_str(), from.c_str()});
        if (it != t.conversions.end()) return it->second;
    }
    // Values of a host class travel as object arrays; to "any" they are copied.
    if (toType == makeInterned("any") && COSClass::getClass(from)) {
        return [](COSValue v) { return arrayValue(copyOrEmpty(v)); };
    }
    return COSConversion();
}

COSConversion COSTypeRepository::getConversion(COSInternedBase toType, COSDataTypePtr fromType) {
    return getConversion(toType, fromType.getID());
}

// Replaces an existing entry for the same pair, including a built-in one.
void COSTypeRepository::addConversion(COSInternedBase toType, COSInternedBase fromType, COSConversion conversion) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.conversions[{toType.c_str(), fromType.c_str()}] = std::move(conversion);
}

}  // namespace hcs
