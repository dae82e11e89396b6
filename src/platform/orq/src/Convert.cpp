/*
 * Checks whether a C++ type fits a property, chooses the SQL expression that reads it, and binds
 * values and condition operands to SQLite statements. `checkTarget` and `checkSource` decide from
 * the types alone, while the bind functions look at the value and refuse a misfit again through
 * `mismatch`. A `ConstValue` is first resolved by `unwrap` to a typed pointer to what it holds.
 * Writes then go through `bindValue`, which converts to the stored form; operands go through
 * `bindOperand`, which keeps numbers as given and hands other families to `bindValue`. SQLite
 * errors from binding leave through `checkRc`.
 */
#include "Convert.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "Errors.hpp"

#include <rowvault/Connection.hpp>

namespace orq::detail {

// The result must also be passed to `fill`, which reads the column as a number for `Length` and as
// data for `Value`.
ColExpr exprFor(const PropertyRecord& p, CType target) {
    Family f = familyOf(p);
    // Text is left out because SQLite's length() counts characters in TEXT but bytes in a BLOB.
    // For text, `fill` takes the byte count from the column itself.
    if (target == CType::BlobSize && (f == Family::Bytes || f == Family::HostArray || f == Family::UText))
        return ColExpr::Length;
    // A `Value` read from a blob carries only its size, so the bytes need not be loaded.
    if (target == CType::Value && f == Family::Bytes) return ColExpr::Length;
    return ColExpr::Value;
}

// With qualifier "t" and column "c" this gives "t.c" or "length(t.c)"; an empty qualifier drops
// the dot. length() of NULL is NULL, so an unset blob can still be told from an empty one.
std::string columnExpr(const std::string& qualifier, const PropertyRecord& p, ColExpr e) {
    std::string col = qualifier.empty() ? p.column : qualifier + "." + p.column;
    return e == ColExpr::Length ? "length(" + col + ")" : col;
}

const char* ctypeName(CType t) {
    switch (t) {
    case CType::Bool: return "bool";
    case CType::Char: return "char";
    case CType::Int8: return "int8";
    case CType::Int16: return "int16";
    case CType::Int32: return "int32";
    case CType::Int64: return "int64";
    case CType::UInt8: return "uint8";
    case CType::UInt16: return "uint16";
    case CType::UInt32: return "uint32";
    case CType::UInt64: return "uint64";
    case CType::Float: return "float";
    case CType::Double: return "double";
    case CType::String: return "std::string";
    case CType::UString: return "std::u16string";
    case CType::TimePoint: return "time point";
    case CType::UUID: return "UUID";
    case CType::BlobView: return "BlobView";
    case CType::BlobSize: return "BlobSize";
    case CType::Object: return "ObjectHandle";
    case CType::Value: return "Value";
    case CType::ConstValue: return "ConstValue";
    case CType::HostArray: return "host array";
    case CType::Collection: return "CollectionHandle";
    }
    return "?";
}

namespace {

// Object is not counted as a number, so callers that accept a handle's id must name it themselves,
// as the Integer cases do and the Real cases do not.
bool isNumber(CType t) {
    switch (t) {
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
    case CType::Double: return true;
    default: return false;
    }
}

// Must not return: several switch cases in `bindValue` end in this call without a break and would
// otherwise run into the next family.
[[noreturn]] void mismatch(const PropertyRecord& p, CType t) {
    raiseStore("TypeMismatch", {p.name, ctypeName(t)},
               "property " + p.owner->name + "." + p.name + " of type " + p.typeName +
                   " cannot take or give a value of type " + ctypeName(t));
}

// The number a source holds; false when it holds none.
bool numberOf(ValueRef v, bool& isReal, std::int64_t& i, double& d) {
    isReal = false;
    switch (v.type) {
    case CType::Bool: i = *static_cast<const bool*>(v.ptr) ? 1 : 0; return true;
    case CType::Char: i = *static_cast<const char*>(v.ptr); return true;
    case CType::Int8: i = *static_cast<const std::int8_t*>(v.ptr); return true;
    case CType::Int16: i = *static_cast<const std::int16_t*>(v.ptr); return true;
    case CType::Int32: i = *static_cast<const std::int32_t*>(v.ptr); return true;
    case CType::Int64: i = *static_cast<const std::int64_t*>(v.ptr); return true;
    case CType::UInt8: i = *static_cast<const std::uint8_t*>(v.ptr); return true;
    case CType::UInt16: i = *static_cast<const std::uint16_t*>(v.ptr); return true;
    case CType::UInt32: i = *static_cast<const std::uint32_t*>(v.ptr); return true;
    case CType::UInt64:
        // Keeps the 64 bits, so 2^64-1 becomes -1. Callers that need the magnitude must look at
        // `v.type` and cast back.
        i = static_cast<std::int64_t>(*static_cast<const std::uint64_t*>(v.ptr));
        return true;
    case CType::Float:
        isReal = true;
        d = *static_cast<const float*>(v.ptr);
        return true;
    case CType::Double:
        isReal = true;
        d = *static_cast<const double*>(v.ptr);
        return true;
    // A handle counts as the integer id it carries; its class is not looked at here.
    case CType::Object: i = static_cast<const ObjectHandle*>(v.ptr)->getID(); return true;
    default: return false;
    }
}

// Integers wrap to the property's width: 300 for a UInt8 property is stored as 44, and -1 for
// UInt32 as 4294967295. The 64-bit types pass through unchanged.
std::int64_t narrow(PropertyType t, std::int64_t v) {
    switch (t) {
    case PropertyType::Int32:
    case PropertyType::Reference: return static_cast<std::int32_t>(v);
    case PropertyType::UInt8: return static_cast<std::uint8_t>(v);
    case PropertyType::UInt32: return static_cast<std::uint32_t>(v);
    default: return v;
    }
}

// Reals saturate where integers wrap: 300.7 for a UInt8 property gives 255 and -1.5 gives 0. In
// range the fraction is dropped, and NaN gives 0.
std::int64_t realToInteger(PropertyType t, double d) {
    switch (t) {
    case PropertyType::Int32:
    case PropertyType::Reference: return fromDouble<std::int32_t>(d);
    case PropertyType::UInt8: return fromDouble<std::uint8_t>(d);
    case PropertyType::UInt32: return fromDouble<std::uint32_t>(d);
    // Saturates as unsigned first, then keeps the bits: 1e19 is stored as -8446744073709551616,
    // which a read casts back to 10000000000000000000.
    case PropertyType::UInt64: return static_cast<std::int64_t>(fromDouble<std::uint64_t>(d));
    default: return fromDouble<std::int64_t>(d);
    }
}

void checkRc(sqlite3_stmt* st, int rc) {
    if (rc != SQLITE_OK) {
        // A value SQLite refuses (too big, out of memory) is a database
        // failure like any other, with SQLite's own text.
        sqlite3* db = sqlite3_db_handle(st);
        const char* file = sqlite3_db_filename(db, "main");
        rowvault::detail::throwSqliteError(rc, sqlite3_errmsg(db), file ? file : "");
    }
}

// `stable` means the string stays unchanged until the statement has used it, so SQLite may borrow
// it. Pass false for a temporary, which SQLite must copy before this call returns. The length is
// explicit, so the text is not cut at an embedded zero byte.
void bindText8(sqlite3_stmt* st, int idx, const std::string& s, bool stable) {
    checkRc(st, sqlite3_bind_text(st, idx, s.data(), static_cast<int>(s.size()),
                                  stable ? SQLITE_STATIC : SQLITE_TRANSIENT));
}

void bindText16(sqlite3_stmt* st, int idx, const std::u16string& s, bool stable) {
    // An empty string is bound as a zero-length blob, which keeps it distinct from NULL.
    if (s.empty()) {
        checkRc(st, sqlite3_bind_zeroblob(st, idx, 0));
        return;
    }
    // SQLite wants bytes, so the count of code units is doubled: three units bind six bytes.
    checkRc(st, sqlite3_bind_blob(st, idx, s.data(), static_cast<int>(s.size() * 2),
                                  stable ? SQLITE_STATIC : SQLITE_TRANSIENT));
}

}  // namespace

// A multi-valued property can be read only as a collection, and a collection target fits no
// single-valued one. `fill` depends on this check, as it silently ignores target types it does not
// handle.
void checkTarget(const PropertyRecord& p, CType t) {
    if (p.multi) {
        if (t != CType::Collection) mismatch(p, t);
        return;
    }
    if (t == CType::Value) return;
    switch (familyOf(p)) {
    case Family::Integer:
        if (isNumber(t) || t == CType::Object) return;
        break;
    case Family::Real:
        if (isNumber(t)) return;
        break;
    case Family::Text:
    case Family::UText:
        if (t == CType::String || t == CType::UString || t == CType::BlobSize) return;
        break;
    case Family::Bytes:
    case Family::HostArray:
        if (t == CType::BlobSize) return;
        break;
    }
    mismatch(p, t);
}

// Multi-valued properties take no source at all here.
void checkSource(const PropertyRecord& p, CType t) {
    if (p.multi) mismatch(p, t);
    // The type alone does not tell which alternative is held, so that check waits until `unwrap`
    // sees the value.
    if (t == CType::ConstValue) return;
    switch (familyOf(p)) {
    case Family::Integer:
        if (isNumber(t) || t == CType::Object) return;
        break;
    case Family::Real:
        if (isNumber(t)) return;
        break;
    case Family::Text:
        if (t == CType::String || t == CType::UString || t == CType::Char || t == CType::UUID ||
            t == CType::TimePoint)
            return;
        break;
    case Family::UText:
        if (t == CType::String || t == CType::UString || t == CType::Char || t == CType::UUID ||
            t == CType::TimePoint)
            return;
        break;
    case Family::Bytes:
        // A std::string given to a blob property is taken as raw bytes, with no text conversion.
        if (t == CType::BlobView || t == CType::String) return;
        break;
    case Family::HostArray:
        if (t == CType::HostArray) return;
        break;
    }
    mismatch(p, t);
}

// The result points into `v`, so `v` must stay alive and unchanged while it is used. Each case
// must ask boost::get for exactly the alternative its kind names, since the pointer form yields
// null for another one. A new kind needs its own case, or `r` keeps its default of Int32 with a
// null pointer.
ValueRef unwrap(const PropertyRecord& p, const ConstValue& v) {
    ValueRef r;
    switch (v.kind()) {
    case ValueKind::None:
        raiseStore("TypeMismatch", {p.name, "NoValue"},
                   "property " + p.owner->name + "." + p.name + " cannot take an empty value");
    case ValueKind::Bool: r = {CType::Bool, boost::get<bool>(&v)}; break;
    case ValueKind::Char: r = {CType::Char, boost::get<char>(&v)}; break;
    case ValueKind::Int8: r = {CType::Int8, boost::get<std::int8_t>(&v)}; break;
    case ValueKind::Int16: r = {CType::Int16, boost::get<std::int16_t>(&v)}; break;
    case ValueKind::Int32: r = {CType::Int32, boost::get<std::int32_t>(&v)}; break;
    case ValueKind::Int64: r = {CType::Int64, boost::get<std::int64_t>(&v)}; break;
    case ValueKind::UInt8: r = {CType::UInt8, boost::get<std::uint8_t>(&v)}; break;
    case ValueKind::UInt16: r = {CType::UInt16, boost::get<std::uint16_t>(&v)}; break;
    case ValueKind::UInt32: r = {CType::UInt32, boost::get<std::uint32_t>(&v)}; break;
    case ValueKind::UInt64: r = {CType::UInt64, boost::get<std::uint64_t>(&v)}; break;
    case ValueKind::Float: r = {CType::Float, boost::get<float>(&v)}; break;
    case ValueKind::Double: r = {CType::Double, boost::get<double>(&v)}; break;
    case ValueKind::String: r = {CType::String, boost::get<std::string>(&v)}; break;
    case ValueKind::UString: r = {CType::UString, boost::get<std::u16string>(&v)}; break;
    case ValueKind::TimePoint: r = {CType::TimePoint, boost::get<TimePoint>(&v)}; break;
    case ValueKind::UUID: r = {CType::UUID, boost::get<UUID>(&v)}; break;
    // The alternative is itself a pointer, so this is a pointer to a pointer; `bindValue`
    // dereferences it once to reach the array.
    case ValueKind::HostArray: r = {CType::HostArray, boost::get<const hxArray_tag*>(&v)}; break;
    case ValueKind::Blob: r = {CType::BlobView, boost::get<BlobView>(&v)}; break;
    }
    // This second check sees the concrete type, so it catches what `checkSource` let through for
    // `ConstValue`.
    checkSource(p, r.type);
    return r;
}

// `copy` matters only for sources already in the stored form. Converted values are temporaries and
// are copied by SQLite either way.
void bindValue(sqlite3_stmt* st, int idx, const PropertyRecord& p, ValueRef v, bool copy) {
    const bool stable = !copy;
    // From here on `v.type` is concrete, so the switches below need no `ConstValue` case.
    if (v.type == CType::ConstValue) v = unwrap(p, *static_cast<const ConstValue*>(v.ptr));
    switch (familyOf(p)) {
    case Family::Integer: {
        bool isReal = false;
        std::int64_t i = 0;
        double d = 0;
        if (!numberOf(v, isReal, i, d)) mismatch(p, v.type);
        // The property's type, not the source's, decides the stored width, so the value read back
        // is one the property can hold.
        std::int64_t stored = isReal ? realToInteger(p.type, d) : narrow(p.type, i);
        checkRc(st, sqlite3_bind_int64(st, idx, stored));
        return;
    }
    case Family::Real: {
        bool isReal = false;
        std::int64_t i = 0;
        double d = 0;
        // `numberOf` accepts a handle as its id, so a real property has to refuse it separately.
        if (!numberOf(v, isReal, i, d) || v.type == CType::Object) mismatch(p, v.type);
        // A uint64 arrives as int64 bits and is cast back first; otherwise 2^63 would be stored as
        // -2^63.
        if (!isReal) d = v.type == CType::UInt64 ? static_cast<double>(static_cast<std::uint64_t>(i))
                                                 : static_cast<double>(i);
        // SQLite stores NaN as NULL; reads turn NULL back into NaN.
        if (std::isnan(d)) {
            checkRc(st, sqlite3_bind_null(st, idx));
        } else {
            checkRc(st, sqlite3_bind_double(st, idx, d));
        }
        return;
    }
    case Family::Text:
        switch (v.type) {
        case CType::String: bindText8(st, idx, *static_cast<const std::string*>(v.ptr), stable); return;
        case CType::UString:
            // The converted string lives only until the end of this statement, hence false
            // whatever `stable` says.
            bindText8(st, idx, rowvault::utf::toUtf8(*static_cast<const std::u16string*>(v.ptr)), false);
            return;
        case CType::Char: bindText8(st, idx, std::string(1, *static_cast<const char*>(v.ptr)), false); return;
        case CType::UUID:
            bindText8(st, idx, boost::uuids::to_string(*static_cast<const UUID*>(v.ptr)), false);
            return;
        case CType::TimePoint:
            bindText8(st, idx,
                      boost::posix_time::to_iso_extended_string(*static_cast<const TimePoint*>(v.ptr)),
                      false);
            return;
        default: mismatch(p, v.type);
        }
    case Family::UText:
        switch (v.type) {
        case CType::UString: bindText16(st, idx, *static_cast<const std::u16string*>(v.ptr), stable); return;
        case CType::String:
            bindText16(st, idx, rowvault::utf::toUtf16(*static_cast<const std::string*>(v.ptr)), false);
            return;
        case CType::Char:
            bindText16(st, idx,
                       std::u16string(1, static_cast<char16_t>(
                                             static_cast<unsigned char>(*static_cast<const char*>(v.ptr)))),
                       false);
            return;
        case CType::UUID:
            bindText16(st, idx,
                       rowvault::utf::toUtf16(boost::uuids::to_string(*static_cast<const UUID*>(v.ptr))),
                       false);
            return;
        case CType::TimePoint:
            bindText16(st, idx,
                       rowvault::utf::toUtf16(boost::posix_time::to_iso_extended_string(
                           *static_cast<const TimePoint*>(v.ptr))),
                       false);
            return;
        default: mismatch(p, v.type);
        }
    case Family::Bytes:
        if (v.type == CType::BlobView) {
            const auto& b = *static_cast<const BlobView*>(v.ptr);
            // Binding a null pointer would store NULL, which means never set, so an empty view is
            // bound as an empty blob.
            if (b.size == 0 || !b.data) {
                checkRc(st, sqlite3_bind_zeroblob(st, idx, 0));
            } else {
                checkRc(st, sqlite3_bind_blob(st, idx, b.data, static_cast<int>(b.size),
                                              stable ? SQLITE_STATIC : SQLITE_TRANSIENT));
            }
            return;
        }
        if (v.type == CType::String) {
            const auto& s = *static_cast<const std::string*>(v.ptr);
            checkRc(st, sqlite3_bind_blob(st, idx, s.data(), static_cast<int>(s.size()),
                                          stable ? SQLITE_STATIC : SQLITE_TRANSIENT));
            return;
        }
        mismatch(p, v.type);
    case Family::HostArray:
        if (v.type == CType::HostArray) {
            const hxArray_tag* a = *static_cast<const hxArray_tag* const*>(v.ptr);
            // A null array is stored as NULL, and `fillValue` turns that back into `NoValue`.
            if (!a) {
                checkRc(st, sqlite3_bind_null(st, idx));
                return;
            }
            std::string bytes;
            serializeHostArray(a, bytes);
            // `bytes` is local to this block, so SQLite must copy it even when the caller asked to
            // borrow.
            checkRc(st, sqlite3_bind_blob(st, idx, bytes.data(), static_cast<int>(bytes.size()),
                                          SQLITE_TRANSIENT));
            return;
        }
        mismatch(p, v.type);
    }
}

// With a UInt8 property and operand 300, `bindValue` would bind 44 and match stored 44s. This
// binds 300, which equals no stored value and is greater than all of them.
void bindOperand(sqlite3_stmt* st, int idx, const PropertyRecord& p, ValueRef v) {
    if (v.type == CType::ConstValue) v = unwrap(p, *static_cast<const ConstValue*>(v.ptr));
    const Family f = familyOf(p);
    if (f != Family::Integer && f != Family::Real) {
        // Passes true so that the statement does not depend on the caller's text or bytes while
        // its rows are stepped.
        bindValue(st, idx, p, v, true);
        return;
    }
    bool isReal = false;
    std::int64_t i = 0;
    double d = 0;
    if (!numberOf(v, isReal, i, d) || (f == Family::Real && v.type == CType::Object)) mismatch(p, v.type);
    // A uint64 property holds the 64 bits of its value as an int64, so a
    // uint64 operand binds as those bits and a real in [2^63, 2^64) as the
    // int64 with the same bits. (A negative operand meets the bits of values
    // at or above 2^63, as the stored form cannot tell them apart.)
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    const bool bits = p.type == PropertyType::UInt64;
    if (isReal) {
        // NaN equals nothing; a NULL operand matches no stored value either.
        if (std::isnan(d)) {
            checkRc(st, sqlite3_bind_null(st, idx));
            return;
        }
        // For example 2^63 becomes -2^63, the int64 with the same bits. The subtraction is exact
        // for doubles in this range. Reals from 2^64 up stay as they are and so exceed every
        // stored value.
        if (bits && d >= kTwo63 && d < kTwo64) d -= kTwo64;
        checkRc(st, sqlite3_bind_double(st, idx, d));
        return;
    }
    // Only properties other than uint64 come here. Bound as an int64, an operand of 2^63 would
    // turn into -2^63 and sort below their values.
    if (v.type == CType::UInt64 && !bits && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(INT64_MAX)) {
        // Above every int64; as a real it still compares above all of them.
        checkRc(st, sqlite3_bind_double(st, idx, static_cast<double>(static_cast<std::uint64_t>(i))));
        return;
    }
    // Also serves real properties, since SQLite compares INTEGER and REAL by numeric value. For a
    // uint64 property, `i` already has the stored bit form.
    checkRc(st, sqlite3_bind_int64(st, idx, i));
}

}  // namespace orq::detail
