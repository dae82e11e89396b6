#pragma once
// Host arrays: the values of the host numeric environment, as the library
// builds, reads and hands them back.
//
// Layout. Every array has at least two dimensions; trailing singleton
// dimensions beyond the second are dropped, and fewer than two given
// dimensions are padded with 1 (one dimension {n} gives n-by-1, none gives
// 1-by-1). Elements are stored column-major and indexed from 0. Numeric data
// is zero-filled on creation. Complex data is interleaved: element k is the
// real part followed by the imaginary part, so hxGetElementSize of a complex
// double array is 16 and hxGetData covers both parts as one byte block.
// Characters are UTF-16 code units (hxChar); logicals are one byte each.
//
// Ownership.
// - An array returned by an hxCreate* function or hxDuplicateArray belongs to
//   the caller, who destroys it with hxDestroyArray or gives it away.
// - Placing an array into a cell, a struct field or an object property
//   (hxSetCell, hxSetField, hxSetFieldByNumber, hxSetProperty) hands it over:
//   the container owns it from then on and destroys it with itself. A value
//   that was in the slot before is destroyed, unless it is the same array.
//   Setting a null pointer empties the slot (destroying what was there).
// - An array can be held by one container only; placing an array that is
//   already held raises "hostarray:AlreadyOwned" and changes nothing. When a
//   set call raises, the value stays with the caller.
// - Pointers got from hxGetCell, hxGetCells, hxGetField, hxGetFieldByNumber,
//   hxGetFields and hxGetPropertyShared are borrowed: they live as long as
//   their container holds them and must not be destroyed by the caller.
//   Destroying an array that a container holds aborts the process (it would
//   be freed twice otherwise).
// - The scope (hxSetArrayScope) is a recorded tag only; it never changes who
//   owns an array. harray::to_tessaron marks an array HX_SCOPE_RETURN when it
//   is handed to the host.
//
// Errors. Calls that cannot do what they are asked raise hostarray::Error
// with a message id; readers of optional parts (hxGetField on a missing
// field, hxGetFieldNumber, hxGetIr on a full array ...) answer null or -1 as
// the host does. Arrays are not thread-safe; the class registry is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kivexport/Export.hpp>

#include "hostarray/ClassRegistry.hpp"
#include "hostarray/Error.hpp"

using hxSize = std::size_t;
using hxIndex = std::size_t;  // sparse row indices and column starts: 8 bytes each
using hxChar = char16_t;
using hxLogical = bool;

// Class codes of host arrays. The numbers are part of the contract: they are
// fed into checksums and stored.
enum hxClassID : int {
    HX_UNKNOWN_CLASS = 0,
    HX_CELL_CLASS = 1,
    HX_STRUCT_CLASS = 2,
    HX_LOGICAL_CLASS = 3,
    HX_CHAR_CLASS = 4,
    HX_VOID_CLASS = 5,
    HX_DOUBLE_CLASS = 6,
    HX_SINGLE_CLASS = 7,
    HX_INT8_CLASS = 8,
    HX_UINT8_CLASS = 9,
    HX_INT16_CLASS = 10,
    HX_UINT16_CLASS = 11,
    HX_INT32_CLASS = 12,
    HX_UINT32_CLASS = 13,
    HX_INT64_CLASS = 14,
    HX_UINT64_CLASS = 15,
    HX_FUNCTION_CLASS = 16,
    HX_OPAQUE_CLASS = 17,  // objects of the host class system (opaque payloads)
    HX_OBJECT_CLASS = 18   // class objects stored with fields, like a struct
};

enum hxComplexity : int { HX_REAL = 0, HX_COMPLEX = 1 };

// Scope tags (hxSetArrayScope). Only 0 and 4 carry meaning for the library.
enum : int {
    HX_SCOPE_NONE = 0,    // cleared: the owner destroys it explicitly
    HX_SCOPE_LOCAL = 1,   // local to one call
    HX_SCOPE_RETURN = 4   // handed back to the host as a result
};

struct hxArray_tag;
using hxArray = hxArray_tag;

namespace hostarray {
namespace detail {
struct ArrayAccess;
}
}  // namespace hostarray

// One host array. Built only through the hx functions below.
struct KIV_EXPORT hxArray_tag {
public:
    hxArray_tag(const hxArray_tag&) = delete;
    hxArray_tag& operator=(const hxArray_tag&) = delete;

    // Number of fields of a struct or field-holding object; 0 for any other kind.
    std::size_t get_number_of_struct_fields() const;
    // Field names in field order; empty for any other kind.
    std::vector<std::string> get_struct_field_names() const;

private:
    friend struct hostarray::detail::ArrayAccess;
    hxArray_tag() = default;
    ~hxArray_tag();

    hxClassID classId_ = HX_UNKNOWN_CLASS;
    bool complex_ = false;
    bool sparse_ = false;
    int scope_ = HX_SCOPE_NONE;
    hxArray_tag* owner_ = nullptr;  // the container holding this array, if any
    std::vector<hxSize> dims_;
    std::unique_ptr<unsigned char[]> data_;  // never null, even for no elements
    std::size_t dataBytes_ = 0;
    hxSize nzmax_ = 0;
    std::vector<hxIndex> ir_;
    std::vector<hxIndex> jc_;
    // Cells: one slot per element. Structs and field objects: element-major,
    // element i field j at i * fieldNames_.size() + j.
    std::vector<hxArray_tag*> slots_;
    std::vector<std::string> fieldNames_;
    std::string className_;  // class of objects (opaque and field-holding)
    std::vector<std::shared_ptr<void>> payloads_;  // opaque: one per element
    // Opaque: named property values per element, owned.
    std::vector<std::vector<std::pair<std::string, hxArray_tag*>>> properties_;
};

// ---- creation -------------------------------------------------------------
// Numeric class (double .. uint64) or logical (always real).
KIV_EXPORT hxArray* hxCreateNumericArray(hxSize ndim, const hxSize* dims, hxClassID classId, hxComplexity complexity);
KIV_EXPORT hxArray* hxCreateNumericMatrix(hxSize m, hxSize n, hxClassID classId, hxComplexity complexity);
KIV_EXPORT hxArray* hxCreateDoubleMatrix(hxSize m, hxSize n, hxComplexity complexity);
KIV_EXPORT hxArray* hxCreateDoubleScalar(double value);
hxArray* hxCreateLogicalArray(hxSize ndim, const hxSize* dims);
KIV_EXPORT hxArray* hxCreateLogicalMatrix(hxSize m, hxSize n);
KIV_EXPORT hxArray* hxCreateLogicalScalar(bool value);
// Sparse double (or logical) m-by-n with room for nzmax stored elements
// (at least 1); all column starts 0, so no element is stored yet.
KIV_EXPORT hxArray* hxCreateSparse(hxSize m, hxSize n, hxSize nzmax, hxComplexity complexity);
KIV_EXPORT hxArray* hxCreateSparseLogicalMatrix(hxSize m, hxSize n, hxSize nzmax);
// Text: a 1-by-n char row (0-by-0 for the empty text). 8-bit text is read as
// UTF-8; bytes that are not UTF-8 become U+FFFD.
KIV_EXPORT hxArray* hxCreateString(const char* text);
KIV_EXPORT hxArray* hxCreateString(const std::string& text);
KIV_EXPORT hxArray* hxCreateString_UTF16(const hxChar* text);  // NUL-terminated
KIV_EXPORT hxArray* hxCreateString_UTF16(const hxChar* text, hxSize length);
KIV_EXPORT hxArray* hxCreateString_UTF16(const std::u16string& text);
KIV_EXPORT hxArray* hxCreateCharArray(hxSize ndim, const hxSize* dims);
hxArray* hxCreateCellArray(hxSize ndim, const hxSize* dims);
KIV_EXPORT hxArray* hxCreateCellMatrix(hxSize m, hxSize n);
// Field names must be distinct and not empty ("hostarray:InvalidFieldName").
KIV_EXPORT hxArray* hxCreateStructArray(hxSize ndim, const hxSize* dims, int nfields, const char** fieldNames);
KIV_EXPORT hxArray* hxCreateStructMatrix(hxSize m, hxSize n, int nfields, const char** fieldNames);
// Array of host class-system objects of the given class (class code 17),
// every element without payload.
KIV_EXPORT hxArray* hxCreateObjectArray(hxSize ndim, const hxSize* dims, const char* className);
// Deep copy (payloads of objects are shared, not copied); scope cleared,
// held by no container.
KIV_EXPORT hxArray* hxDuplicateArray(const hxArray* array);
// Null is ignored. Aborts when a container holds the array.
KIV_EXPORT void hxDestroyArray(hxArray* array) noexcept;

// ---- scope ----------------------------------------------------------------
KIV_EXPORT void hxSetArrayScope(hxArray* array, int scope);
KIV_EXPORT int hxGetArrayScope(const hxArray* array);

// ---- class ----------------------------------------------------------------
KIV_EXPORT hxClassID hxGetClassID(const hxArray* array);
// The class code as a 32-bit integer (the same number as hxGetClassID).
KIV_EXPORT std::int32_t hxGetArrayType(const hxArray* array);
// "double", "logical", "char", "cell", "struct" ...; an object's own class name.
KIV_EXPORT const char* hxGetClassName(const hxArray* array);
// Exact, case-sensitive; "boolean" also names the logical class; any other
// name gives HX_UNKNOWN_CLASS.
KIV_EXPORT hxClassID hxClassIDFromClassName(const char* className);
// The name of a class code ("unknown" for codes without a name).
KIV_EXPORT const char* hxArrayClassIDName(hxClassID classId);
// Whether the array is of the class, or of a class deriving from it (class
// registry). Also answers the groups "numeric", "float" and "integer".
KIV_EXPORT bool hxIsA(const hxArray* array, const char* className);
// Turns a struct into a field-holding object of the class (class code 18).
KIV_EXPORT void hxSetClassName(hxArray* array, const char* className);

KIV_EXPORT bool hxIsNumeric(const hxArray* array);  // double .. uint64; not logical, not char
KIV_EXPORT bool hxIsLogical(const hxArray* array);
KIV_EXPORT bool hxIsChar(const hxArray* array);
KIV_EXPORT bool hxIsCell(const hxArray* array);
KIV_EXPORT bool hxIsStruct(const hxArray* array);  // class struct only
KIV_EXPORT bool hxIsObject(const hxArray* array);  // class code 17 or 18
KIV_EXPORT bool hxIsDouble(const hxArray* array);
KIV_EXPORT bool hxIsComplex(const hxArray* array);
KIV_EXPORT bool hxIsSparse(const hxArray* array);

// ---- size -----------------------------------------------------------------
KIV_EXPORT hxSize hxGetNumberOfDimensions(const hxArray* array);
KIV_EXPORT const hxSize* hxGetDimensions(const hxArray* array);
KIV_EXPORT hxSize hxGetM(const hxArray* array);
KIV_EXPORT hxSize hxGetN(const hxArray* array);  // product of the dimensions after the first
KIV_EXPORT hxSize hxGetNumberOfElements(const hxArray* array);
KIV_EXPORT bool hxIsEmpty(const hxArray* array);
KIV_EXPORT bool hxIsScalar(const hxArray* array);  // exactly one element
// Bytes per element: both parts for complex; pointer size for cell and
// struct; 0 for objects.
KIV_EXPORT hxSize hxGetElementSize(const hxArray* array);

// ---- data -----------------------------------------------------------------
// Numeric, logical and char data (never null for these kinds, even when
// empty); null for other kinds. Sparse: the nzmax stored values.
KIV_EXPORT void* hxGetData(const hxArray* array);
KIV_EXPORT hxChar* hxGetChars(const hxArray* array);        // char arrays only, else null
KIV_EXPORT hxLogical* hxGetLogicals(const hxArray* array);  // logical arrays only, else null
// First element as a double (real part; sparse: element (0,0)). Numeric,
// logical and char only; raises on an empty array.
KIV_EXPORT double hxGetScalar(const hxArray* array);
// First element as a 64-bit integer; integer classes read exactly, others
// truncated toward zero (NaN and out-of-range raise).
KIV_EXPORT std::int64_t hxGetScalarInt(const hxArray* array);
KIV_EXPORT bool hxIsLogicalScalar(const hxArray* array);
KIV_EXPORT bool hxIsLogicalScalarTrue(const hxArray* array);
// The characters as UTF-8 text, column-major. Char arrays only
// ("hostarray:NotChar"); unpaired surrogates become U+FFFD.
KIV_EXPORT std::string hxArrayToStdString(const hxArray* array);
KIV_EXPORT std::u16string hxArrayToStdU16String(const hxArray* array);

// ---- sparse ---------------------------------------------------------------
// Row index per stored value (nzmax entries), column starts (n + 1 entries);
// null for full arrays.
KIV_EXPORT hxIndex* hxGetIr(const hxArray* array);
KIV_EXPORT hxIndex* hxGetJc(const hxArray* array);
// Sparse: room for stored values; full: the number of elements.
KIV_EXPORT hxSize hxGetNzmax(const hxArray* array);
// Sparse: stored values (last column start); full: the number of elements.
KIV_EXPORT hxSize hxGetNumNonZeroEl(const hxArray* array);

// ---- cells ----------------------------------------------------------------
KIV_EXPORT hxArray* hxGetCell(const hxArray* cell, hxIndex index);
KIV_EXPORT void hxSetCell(hxArray* cell, hxIndex index, hxArray* value);
// The element slots in element order (hxGetNumberOfElements entries); null
// entries are unset cells.
KIV_EXPORT hxArray* const* hxGetCells(const hxArray* cell);

// ---- structs (and field-holding objects) ------------------------------------
KIV_EXPORT int hxGetNumberOfFields(const hxArray* array);       // 0 for other kinds
KIV_EXPORT int hxGetFieldNumber(const hxArray* array, const char* name);  // -1 when absent
KIV_EXPORT const char* hxGetFieldNameByNumber(const hxArray* array, int field);
// Adds a field (unset in every element) and returns its number; a name the
// array already has keeps that field and returns its number; an empty name
// gives -1. Raises for arrays that hold no fields.
KIV_EXPORT int hxAddField(hxArray* array, const char* name);
// Removes a field, destroying its values in every element.
KIV_EXPORT void hxRemoveField(hxArray* array, int field);
// Null when the field is absent, unset, or the array holds no fields.
KIV_EXPORT hxArray* hxGetField(const hxArray* array, hxIndex index, const char* name);
KIV_EXPORT hxArray* hxGetFieldByNumber(const hxArray* array, hxIndex index, int field);
// The field must exist ("hostarray:NoSuchField").
KIV_EXPORT void hxSetField(hxArray* array, hxIndex index, const char* name, hxArray* value);
KIV_EXPORT void hxSetFieldByNumber(hxArray* array, hxIndex index, int field, hxArray* value);
// Element-major field values: element i, field j at i * nfields + j.
KIV_EXPORT hxArray* const* hxGetFields(const hxArray* array);

// ---- objects ----------------------------------------------------------------
// Opaque payload of element index of a class-system object array; set by the
// class-system layer, shared with copies.
KIV_EXPORT void hxSetObjectPayload(hxArray* array, hxIndex index, std::shared_ptr<void> payload);
KIV_EXPORT std::shared_ptr<void> hxGetObjectPayload(const hxArray* array, hxIndex index);
// Named property values of an object element (takes ownership of value).
KIV_EXPORT void hxSetProperty(hxArray* array, hxIndex index, const char* name, hxArray* value);
// Borrowed property value, or null when the object has no such property.
// Field-holding objects answer their fields.
KIV_EXPORT const hxArray* hxGetPropertyShared(const hxArray* array, hxIndex index, const char* name);

// Deleter for owning smart pointers of host arrays.
struct THxArrayDeleter {
    void operator()(hxArray* array) const noexcept { destroy(array); }
    static void destroy(hxArray* array) noexcept { hxDestroyArray(array); }
};
