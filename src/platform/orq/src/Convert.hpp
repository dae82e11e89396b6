#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <sqlite3.h>

#include <orq/CollectionHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Value.hpp>
#include <orq/detail/ValueRef.hpp>
#include <rowvault/Utf.hpp>

#include "HostArrayCodec.hpp"
#include "Schema.hpp"

// Conversions between the C++ values of callers and the stored form of a
// property. Stored forms: integers (all integer types and references) as
// INTEGER, real64 as REAL (NaN as NULL), string as TEXT (UTF-8), ustring as a
// BLOB of UTF-16 code units, blob as BLOB (NULL: never set), host arrays as a
// BLOB of their serialised form.
namespace orq::detail {

enum class Family : std::uint8_t { Integer, Real, Text, UText, Bytes, HostArray };

inline Family familyOf(const PropertyRecord& p) {
    switch (p.type) {
    case PropertyType::Real64: return Family::Real;
    case PropertyType::String: return Family::Text;
    case PropertyType::UString: return Family::UText;
    case PropertyType::Blob: return Family::Bytes;
    case PropertyType::HostArray: return Family::HostArray;
    default: return Family::Integer;
    }
}

// What a result column selects: the stored value, or only its byte length (a
// blob's size is read without loading its bytes).
enum class ColExpr : std::uint8_t { Value, Length };

ColExpr exprFor(const PropertyRecord& p, CType target);
std::string columnExpr(const std::string& qualifier, const PropertyRecord& p, ColExpr e);

const char* ctypeName(CType t);
// Refuse, before any SQL, a value kind the property cannot give or take.
void checkTarget(const PropertyRecord& p, CType t);
void checkSource(const PropertyRecord& p, CType t);

// The alternative held by a ConstValue, as a typed pointer; NoValue fails.
ValueRef unwrap(const PropertyRecord& p, const ConstValue& v);

// Binds the value at idx in the property's stored form. With copy false the
// statement borrows texts and bytes, so it must be stepped before the source
// changes (writes); condition operands of queries are copied.
void bindValue(sqlite3_stmt* st, int idx, const PropertyRecord& p, ValueRef v, bool copy);
// Binds a condition operand at idx. Numbers bind as the number given, not in
// the property's stored form, so relations compare numerically: a real is not
// truncated and an integer outside the property's range is not wrapped.
// Texts and bytes bind as bindValue binds them (copied).
void bindOperand(sqlite3_stmt* st, int idx, const PropertyRecord& p, ValueRef v);

struct ColumnSource {
    sqlite3_stmt* st;
    int type(int c) const { return sqlite3_column_type(st, c); }
    sqlite3_int64 i64(int c) const { return sqlite3_column_int64(st, c); }
    double dbl(int c) const { return sqlite3_column_double(st, c); }
    const void* blob(int c) const { return sqlite3_column_blob(st, c); }
    const unsigned char* text(int c) const { return sqlite3_column_text(st, c); }
    int bytes(int c) const { return sqlite3_column_bytes(st, c); }
};

template <class To>
To fromDouble(double d) {
    if (std::isnan(d)) return To(0);
    if constexpr (std::is_same_v<To, bool>) {
        return d != 0;
    } else if constexpr (std::is_floating_point_v<To>) {
        return static_cast<To>(d);
    } else {
        // Saturate: an out-of-range double has no defined integer value.
        constexpr double lo = static_cast<double>(std::numeric_limits<To>::lowest());
        constexpr double hi = static_cast<double>(std::numeric_limits<To>::max());
        if (d <= lo) return std::numeric_limits<To>::lowest();
        if (d >= hi) return std::numeric_limits<To>::max();
        return static_cast<To>(d);
    }
}

template <class To>
void storeNumber(void* out, bool isReal, sqlite3_int64 i, double d) {
    if (isReal) {
        *static_cast<To*>(out) = fromDouble<To>(d);
    } else if constexpr (std::is_same_v<To, bool>) {
        *static_cast<To*>(out) = i != 0;
    } else {
        *static_cast<To*>(out) = static_cast<To>(i);
    }
}

template <class Src>
std::string readText(const Src& s, int c, const PropertyRecord& p) {
    if (familyOf(p) == Family::UText) {
        const void* b = s.blob(c);
        int n = s.bytes(c);
        return rowvault::utf::toUtf8(static_cast<const char16_t*>(b), static_cast<std::size_t>(n) / 2);
    }
    const unsigned char* t = s.text(c);
    int n = s.bytes(c);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)) : std::string();
}

template <class Src>
std::u16string readUText(const Src& s, int c, const PropertyRecord& p) {
    if (familyOf(p) == Family::UText) {
        const void* b = s.blob(c);
        int n = s.bytes(c);
        std::u16string out(static_cast<std::size_t>(n) / 2, u'\0');
        if (n > 1) std::memcpy(out.data(), b, out.size() * 2);
        return out;
    }
    const unsigned char* t = s.text(c);
    int n = s.bytes(c);
    return t ? rowvault::utf::toUtf16(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n))
             : std::u16string();
}

template <class Src>
void fillValue(const Src& s, int c, const PropertyRecord& p, ColExpr e, Value& out) {
    bool null = s.type(c) == SQLITE_NULL;
    switch (p.type) {
    case PropertyType::Int32:
    case PropertyType::Reference: out = static_cast<std::int32_t>(s.i64(c)); return;
    case PropertyType::Int64: out = static_cast<std::int64_t>(s.i64(c)); return;
    case PropertyType::UInt8: out = static_cast<std::uint8_t>(s.i64(c)); return;
    case PropertyType::UInt32: out = static_cast<std::uint32_t>(s.i64(c)); return;
    case PropertyType::UInt64: out = static_cast<std::uint64_t>(s.i64(c)); return;
    case PropertyType::Real64:
        out = null ? std::numeric_limits<double>::quiet_NaN() : s.dbl(c);
        return;
    case PropertyType::String: out = readText(s, c, p); return;
    case PropertyType::UString: out = readUText(s, c, p); return;
    case PropertyType::Blob:
        if (null) {
            out = NoValue();
        } else {
            BlobSize b;
            b.size = static_cast<std::uint32_t>(e == ColExpr::Length ? s.i64(c) : s.bytes(c));
            out = b;
        }
        return;
    case PropertyType::HostArray:
        if (null) {
            out = NoValue();
        } else {
            const void* b = s.blob(c);
            int n = s.bytes(c);
            out = deserializeHostArray(b, static_cast<std::size_t>(n));
        }
        return;
    }
}

// Writes column c, selected as e for property p, into the caller's variable.
template <class Src>
void fill(const Src& s, int c, const PropertyRecord& p, ColExpr e, MutableRef out) {
    const bool real = p.type == PropertyType::Real64;
    switch (out.type) {
    case CType::Bool:
    case CType::Char:
    case CType::Int8:
    case CType::Int16:
    case CType::Int32:
    case CType::Int64:
    case CType::UInt8:
    case CType::UInt16:
    case CType::UInt32:
    case CType::UInt64:
    case CType::Float:
    case CType::Double: {
        bool null = s.type(c) == SQLITE_NULL;
        sqlite3_int64 i = 0;
        double d = 0;
        if (real) {
            d = null ? std::numeric_limits<double>::quiet_NaN() : s.dbl(c);
        } else {
            i = s.i64(c);
        }
        switch (out.type) {
        case CType::Bool: storeNumber<bool>(out.ptr, real, i, d); break;
        case CType::Char: storeNumber<char>(out.ptr, real, i, d); break;
        case CType::Int8: storeNumber<std::int8_t>(out.ptr, real, i, d); break;
        case CType::Int16: storeNumber<std::int16_t>(out.ptr, real, i, d); break;
        case CType::Int32: storeNumber<std::int32_t>(out.ptr, real, i, d); break;
        case CType::Int64: storeNumber<std::int64_t>(out.ptr, real, i, d); break;
        case CType::UInt8: storeNumber<std::uint8_t>(out.ptr, real, i, d); break;
        case CType::UInt16: storeNumber<std::uint16_t>(out.ptr, real, i, d); break;
        case CType::UInt32: storeNumber<std::uint32_t>(out.ptr, real, i, d); break;
        case CType::UInt64: storeNumber<std::uint64_t>(out.ptr, real, i, d); break;
        case CType::Float:
            *static_cast<float*>(out.ptr) = real ? static_cast<float>(d) : static_cast<float>(i);
            break;
        default:
            *static_cast<double*>(out.ptr) = real ? d : static_cast<double>(i);
            break;
        }
        return;
    }
    case CType::Object:
        *static_cast<ObjectHandle*>(out.ptr) =
            ObjectHandle(static_cast<std::int32_t>(s.i64(c)), p.target);
        return;
    case CType::String: *static_cast<std::string*>(out.ptr) = readText(s, c, p); return;
    case CType::UString: *static_cast<std::u16string*>(out.ptr) = readUText(s, c, p); return;
    case CType::BlobSize: {
        BlobSize b;
        if (s.type(c) != SQLITE_NULL) {
            b.size = static_cast<std::uint32_t>(e == ColExpr::Length ? s.i64(c) : s.bytes(c));
        }
        *static_cast<BlobSize*>(out.ptr) = b;
        return;
    }
    case CType::Value: fillValue(s, c, p, e, *static_cast<Value*>(out.ptr)); return;
    case CType::BlobView: {
        // Borrowed: the bytes of the source's current row.
        auto& view = *static_cast<BlobView*>(out.ptr);
        const void* data = s.blob(c);
        view.size = static_cast<std::uint32_t>(s.bytes(c));
        view.data = view.size ? data : nullptr;
        return;
    }
    default: return;  // refused by checkTarget
    }
}

// Copies at most capacity bytes of column c; returns the bytes delivered.
template <class Src>
std::uint32_t fillBuffer(const Src& s, int c, std::uint32_t capacity, void* buffer) {
    const void* data = s.type(c) == SQLITE_TEXT ? static_cast<const void*>(s.text(c)) : s.blob(c);
    auto n = static_cast<std::uint32_t>(s.bytes(c));
    if (n > capacity) n = capacity;
    // The count is what reached the buffer: without one, nothing did.
    if (n == 0 || !buffer || !data) return 0;
    std::memcpy(buffer, data, n);
    return n;
}

}  // namespace orq::detail
