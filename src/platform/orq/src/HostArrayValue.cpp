/*
 * Converts host arrays to and from two other shapes: a byte string for storage, and the variant
 * values used by properties. For storage, put and get are mirror images that recurse through cells
 * and struct fields, so a change to what one writes must be made in the other. For values,
 * hostArrayToValue turns simple scalars and character rows into plain values and passes other
 * arrays on as arrays, while ToHost builds an array from each alternative of a Value. Damaged or
 * unsupported arrays end in raise.
 */
#include <orq/HostArrayValue.hpp>

#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <hostarray/hx.hpp>
#include <rowvault/Utf.hpp>

#include "Errors.hpp"
#include "HostArrayCodec.hpp"

namespace orq {

namespace detail {

namespace {

// Has no terminating zero, so each use must give the length 4.
const char kMagic[4] = {'H', 'X', 'A', '1'};

// Copies the eight bytes as they lie in memory; Reader::u64 copies them back the same way, so both
// sides must share a byte order.
void putU64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
void putU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

[[noreturn]] void unsupported(const char* what) {
    raise(msgid::orqstore::Unsupported, {what}, std::string("a host array of this kind cannot be stored: ") + what);
}

// Writes a presence byte, class, complex flag, dimension count and dimensions, then the contents.
// A real 1x1 double with 8-byte data takes 3 + 8 + 16 bytes of header, 8 for the byte count and 8
// of data: 43, or 47 with the leading tag. A null array is the single byte 0, which lets unset
// cells and fields survive the round trip.
void put(std::string& out, const hxArray_tag* a) {
    if (!a) {
        putU8(out, 0);
        return;
    }
    hxClassID id = hxGetClassID(a);
    // Refused before anything is written for this array, because the format has only dense
    // contents. For a nested array the bytes of its parents are already in out, so out is not
    // usable after the throw.
    if (hxIsSparse(a)) unsupported("sparse");
    if (id == HX_FUNCTION_CLASS || id == HX_OPAQUE_CLASS || id == HX_OBJECT_CLASS || id == HX_UNKNOWN_CLASS ||
        id == HX_VOID_CLASS) {
        unsupported(hxArrayClassIDName(id));
    }
    putU8(out, 1);
    putU8(out, static_cast<std::uint8_t>(id));
    putU8(out, hxIsComplex(a) ? 1 : 0);
    hxSize nd = hxGetNumberOfDimensions(a);
    const hxSize* dims = hxGetDimensions(a);
    putU64(out, nd);
    for (hxSize i = 0; i < nd; ++i) putU64(out, dims[i]);
    hxSize n = hxGetNumberOfElements(a);
    if (id == HX_CELL_CLASS) {
        for (hxSize i = 0; i < n; ++i) put(out, hxGetCell(a, i));
    } else if (id == HX_STRUCT_CLASS) {
        int nf = hxGetNumberOfFields(a);
        putU64(out, static_cast<std::uint64_t>(nf));
        // Field names are written once, ahead of the elements, since get needs them all to create
        // the struct array before it can fill it.
        for (int f = 0; f < nf; ++f) {
            std::string name = hxGetFieldNameByNumber(a, f);
            putU64(out, name.size());
            out += name;
        }
        // Elements form the outer loop and fields the inner one; get fills them in the same order,
        // and no index is stored to recover from a mismatch.
        for (hxSize i = 0; i < n; ++i) {
            for (int f = 0; f < nf; ++f) put(out, hxGetFieldByNumber(a, i, f));
        }
    } else {
        std::uint64_t bytes = n * hxGetElementSize(a);
        putU64(out, bytes);
        out.append(static_cast<const char*>(hxGetData(a)), bytes);
    }
}

// A cursor over the stored bytes. It keeps p at or before end by calling need before each advance;
// code that moves p itself must do the same.
struct Reader {
    const unsigned char* p;
    const unsigned char* end;
    std::uint64_t u64() {
        need(8);
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        p += 8;
        return v;
    }
    std::uint8_t u8() {
        need(1);
        return *p++;
    }
    void need(std::uint64_t n) {
        // Compares with what is left instead of computing p + n, which could overflow for a huge
        // stored length.
        if (static_cast<std::uint64_t>(end - p) < n) {
            raise(msgid::orqstore::Unsupported, {"host array"}, "a stored host array is damaged");
        }
    }
};

// Owns the array under construction, so a throw from a nested get or a failed check destroys it.
// release empties the guard and passes ownership to the caller.
struct ArrayGuard {
    hxArray_tag* a;
    ~ArrayGuard() {
        if (a) hxDestroyArray(a);
    }
    hxArray_tag* release() {
        hxArray_tag* r = a;
        a = nullptr;
        return r;
    }
};

// Rebuilds one array from the position of r and leaves r just behind it, which is what lets nested
// calls read siblings one after another. Returns null for a presence byte of 0.
hxArray_tag* get(Reader& r) {
    if (r.u8() == 0) return nullptr;
    auto id = static_cast<hxClassID>(r.u8());
    bool complex = r.u8() != 0;
    std::uint64_t nd = r.u64();
    // Bounds the count before it sizes a vector, so a damaged count can't ask for a huge
    // allocation; the field count below is bounded for the same reason.
    if (nd > 64) raise(msgid::orqstore::Unsupported, {"host array"}, "a stored host array is damaged");
    std::vector<hxSize> dims(nd);
    for (auto& d : dims) d = r.u64();
    ArrayGuard g{nullptr};
    if (id == HX_CELL_CLASS) {
        g.a = hxCreateCellArray(nd, dims.data());
        hxSize n = hxGetNumberOfElements(g.a);
        for (hxSize i = 0; i < n; ++i) hxSetCell(g.a, i, get(r));
    } else if (id == HX_STRUCT_CLASS) {
        std::uint64_t nf = r.u64();
        if (nf > 100000) raise(msgid::orqstore::Unsupported, {"host array"}, "a stored host array is damaged");
        std::vector<std::string> names(nf);
        for (auto& nm : names) {
            std::uint64_t len = r.u64();
            // Must come before the assign, which reads len bytes from r.p directly.
            r.need(len);
            nm.assign(reinterpret_cast<const char*>(r.p), len);
            r.p += len;
        }
        std::vector<const char*> cnames;
        // The pointers refer into names, which is no longer changed and lives until after the
        // struct array is created.
        for (auto& nm : names) cnames.push_back(nm.c_str());
        g.a = hxCreateStructArray(nd, dims.data(), static_cast<int>(nf), cnames.data());
        hxSize n = hxGetNumberOfElements(g.a);
        for (hxSize i = 0; i < n; ++i) {
            for (std::uint64_t f = 0; f < nf; ++f) hxSetFieldByNumber(g.a, i, static_cast<int>(f), get(r));
        }
    } else {
        if (id == HX_LOGICAL_CLASS) {
            g.a = hxCreateLogicalArray(nd, dims.data());
        } else if (id == HX_CHAR_CLASS) {
            g.a = hxCreateCharArray(nd, dims.data());
        } else {
            g.a = hxCreateNumericArray(nd, dims.data(), id, complex ? HX_COMPLEX : HX_REAL);
        }
        std::uint64_t bytes = r.u64();
        // The stored byte count must equal the room in the new array, since the memcpy writes that
        // many bytes into it. A 2x3 array of 8-byte elements expects 48.
        std::uint64_t expect = hxGetNumberOfElements(g.a) * hxGetElementSize(g.a);
        if (bytes != expect) raise(msgid::orqstore::Unsupported, {"host array"}, "a stored host array is damaged");
        r.need(bytes);
        // An array with no elements has nothing to copy, and its data pointer is not used.
        if (bytes) std::memcpy(hxGetData(g.a), r.p, bytes);
        r.p += bytes;
    }
    return g.release();
}

}  // namespace

// Replaces what out held before, then appends the array behind the tag.
void serializeHostArray(const hxArray_tag* array, std::string& out) {
    out.assign(kMagic, 4);
    put(out, array);
}

hxArray_tag* deserializeHostArray(const void* data, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    if (size < 4 || std::memcmp(b, kMagic, 4) != 0) {
        raise(msgid::orqstore::Unsupported, {"host array"}, "a stored host array is damaged");
    }
    // Starts behind the four tag bytes; the size test above guarantees that b + 4 is not past the
    // end.
    Reader r{b + 4, b + size};
    return get(r);
}

}  // namespace detail

namespace {

// Copies the value's bytes unchanged, so T must have the size of an element of class id. An int64
// of 9007199254740993 stays exact, where a detour through double would round it.
template <class T>
hxArray_tag* numericScalar(hxClassID id, T v) {
    hxArray_tag* a = hxCreateNumericMatrix(1, 1, id, HX_REAL);
    std::memcpy(hxGetData(a), &v, sizeof v);
    return a;
}

// The reverse copy: reads sizeof(T) bytes, so the caller must have matched T to the array's class
// and made sure there is an element.
template <class T>
ConstValue scalarOf(const hxArray_tag* a) {
    T v;
    std::memcpy(&v, hxGetData(a), sizeof v);
    return ConstValue(v);
}

// One overload per alternative of Value. Most build a new array, but the hxArray_tag* overload
// returns the pointer it was given, so the result can be the very array the value holds.
struct ToHost : boost::static_visitor<hxArray_tag*> {
    hxArray_tag* operator()(const NoValue&) const { return hxCreateDoubleMatrix(0, 0, HX_REAL); }
    hxArray_tag* operator()(bool v) const { return hxCreateLogicalScalar(v); }
    hxArray_tag* operator()(char v) const {
        // Goes through unsigned char first: a char of 0xE9 becomes U+00E9, where a signed char
        // would be sign-extended to 0xFFE9.
        char16_t s[2] = {static_cast<char16_t>(static_cast<unsigned char>(v)), 0};
        return hxCreateString_UTF16(s, 1);
    }
    hxArray_tag* operator()(std::int8_t v) const { return numericScalar(HX_INT8_CLASS, v); }
    hxArray_tag* operator()(std::int16_t v) const { return numericScalar(HX_INT16_CLASS, v); }
    hxArray_tag* operator()(std::int32_t v) const { return numericScalar(HX_INT32_CLASS, v); }
    hxArray_tag* operator()(std::int64_t v) const { return numericScalar(HX_INT64_CLASS, v); }
    hxArray_tag* operator()(std::uint8_t v) const { return numericScalar(HX_UINT8_CLASS, v); }
    hxArray_tag* operator()(std::uint16_t v) const { return numericScalar(HX_UINT16_CLASS, v); }
    hxArray_tag* operator()(std::uint32_t v) const { return numericScalar(HX_UINT32_CLASS, v); }
    hxArray_tag* operator()(std::uint64_t v) const { return numericScalar(HX_UINT64_CLASS, v); }
    hxArray_tag* operator()(float v) const { return numericScalar(HX_SINGLE_CLASS, v); }
    hxArray_tag* operator()(double v) const { return hxCreateDoubleScalar(v); }
    hxArray_tag* operator()(const std::string& v) const {
        return hxCreateString_UTF16(rowvault::utf::toUtf16(v));
    }
    hxArray_tag* operator()(const std::u16string& v) const { return hxCreateString_UTF16(v); }
    // Times and UUIDs become text, so hostArrayToValue gives them back as strings and not as their
    // former types.
    hxArray_tag* operator()(const TimePoint& v) const {
        return hxCreateString_UTF16(rowvault::utf::toUtf16(boost::posix_time::to_iso_extended_string(v)));
    }
    hxArray_tag* operator()(const UUID& v) const {
        return hxCreateString_UTF16(rowvault::utf::toUtf16(boost::uuids::to_string(v)));
    }
    hxArray_tag* operator()(hxArray_tag* a) const {
        // A null array becomes the same 0x0 double that stands for NoValue.
        return a ? a : hxCreateDoubleMatrix(0, 0, HX_REAL);
    }
    hxArray_tag* operator()(const BlobSize&) const { return hxCreateDoubleMatrix(0, 0, HX_REAL); }
};

}  // namespace

// Picks the simplest value that holds the array's contents. A null array gives an empty value, a
// real dense scalar its C++ type, and anything else the array itself.
ConstValue hostArrayToValue(const hxArray_tag* a) {
    if (!a) return ConstValue();
    hxClassID id = hxGetClassID(a);
    // Tested before the scalar case, so a 1x1 char becomes a one-character string. A 1x5 or 0x0
    // char is a string too, while a 2x5 char matrix has no single row and stays an array.
    if (id == HX_CHAR_CLASS && (hxGetM(a) == 1 || hxIsEmpty(a)) && hxGetNumberOfDimensions(a) == 2) {
        return ConstValue(hxArrayToStdU16String(a));
    }
    // Must come before the switch, whose cases read exactly one real element from the data.
    if (!hxIsScalar(a) || hxIsComplex(a) || hxIsSparse(a)) return ConstValue(a);
    switch (id) {
    case HX_LOGICAL_CLASS: return ConstValue(static_cast<bool>(hxGetLogicals(a)[0]));
    case HX_DOUBLE_CLASS: return scalarOf<double>(a);
    case HX_SINGLE_CLASS: return scalarOf<float>(a);
    case HX_INT8_CLASS: return scalarOf<std::int8_t>(a);
    case HX_UINT8_CLASS: return scalarOf<std::uint8_t>(a);
    case HX_INT16_CLASS: return scalarOf<std::int16_t>(a);
    case HX_UINT16_CLASS: return scalarOf<std::uint16_t>(a);
    case HX_INT32_CLASS: return scalarOf<std::int32_t>(a);
    case HX_UINT32_CLASS: return scalarOf<std::uint32_t>(a);
    case HX_INT64_CLASS: return scalarOf<std::int64_t>(a);
    case HX_UINT64_CLASS: return scalarOf<std::uint64_t>(a);
    // Scalars of the remaining classes, such as a 1x1 cell or struct, have no plain value type and
    // stay arrays.
    default: return ConstValue(a);
    }
}

hxArray_tag* valueToHostArray(const Value& value) { return boost::apply_visitor(ToHost(), value); }

}  // namespace orq
