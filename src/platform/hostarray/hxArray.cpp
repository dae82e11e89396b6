/*
 * Implements the hx array functions over trees of hxArray nodes, whose private state is reached
 * through ArrayAccess. Numeric, logical and char arrays keep their elements in one byte block,
 * cells and structs keep child pointers in slots, and opaque arrays keep a payload and named
 * properties per element. A container owns its children: placeInSlot hands a value over, the
 * child's owner points back, and the destructor frees the tree. Arguments are checked by small
 * helpers such as need and checkIndex, which throw Error before state is changed.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "ArrayAccess.hpp"
#include "Utf.hpp"
#include "hostarray/hx.hpp"

#include <textcatalog/MessageIds.hpp>

using hostarray::Error;
using A = hostarray::detail::ArrayAccess;

namespace {

// Indexed by class id, so the order must match the values of hxClassID. Entry 0 also serves as the
// name for ids outside the table.
const char* const kClassNames[] = {"unknown", "cell",   "struct", "logical", "char",   "void",
                                   "double",  "single", "int8",   "uint8",   "int16",  "uint16",
                                   "int32",   "uint32", "int64",  "uint64",  "function_handle",
                                   "opaque",  "object"};
constexpr int kClassCount = static_cast<int>(sizeof(kClassNames) / sizeof(kClassNames[0]));

// Returns its argument so that a caller can check and use the array in one expression; fn is the
// public function named in the message.
const hxArray* need(const hxArray* a, const char* fn) {
    if (!a) throw Error(msgid::hostarray::NullArray.fullID(), std::string(fn) + ": no array given");
    return a;
}

// Both range tests depend on the enum order seen in kClassNames: double, single, then int8 to
// uint64 without gaps.
bool isNumericClass(hxClassID c) { return c >= HX_DOUBLE_CLASS && c <= HX_UINT64_CLASS; }
bool isIntegerClass(hxClassID c) { return c >= HX_INT8_CLASS && c <= HX_UINT64_CLASS; }
bool hasBytes(hxClassID c) { return isNumericClass(c) || c == HX_LOGICAL_CLASS || c == HX_CHAR_CLASS; }
bool holdsFields(hxClassID c) { return c == HX_STRUCT_CLASS || c == HX_OBJECT_CLASS; }

// Size of one real value; complex arrays take twice as much. Char is 2 because text is kept as
// UTF-16 units, and 0 marks classes without a byte block.
std::size_t realSize(hxClassID c) {
    switch (c) {
        case HX_DOUBLE_CLASS: case HX_INT64_CLASS: case HX_UINT64_CLASS: return 8;
        case HX_SINGLE_CLASS: case HX_INT32_CLASS: case HX_UINT32_CLASS: return 4;
        case HX_INT16_CLASS: case HX_UINT16_CLASS: case HX_CHAR_CLASS: return 2;
        case HX_INT8_CLASS: case HX_UINT8_CLASS: case HX_LOGICAL_CLASS: return 1;
        default: return 0;
    }
}

// Tests for overflow by division before multiplying. A zero factor cannot overflow and must be
// kept out of the division.
std::size_t checkedMul(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        throw Error(msgid::hostarray::TooLarge.fullID(), "array size exceeds the address space");
    return a * b;
}

// Brings dimensions into one canonical form: at least two, and no trailing ones after the second.
// {3} becomes {3, 1}, {2, 4, 1, 1} becomes {2, 4}, and no dimensions at all give {1, 1}, a scalar.
std::vector<hxSize> normalDims(hxSize ndim, const hxSize* dims) {
    if (ndim > 0 && !dims) throw Error(msgid::hostarray::InvalidDimensions.fullID(), "dimensions missing");
    std::vector<hxSize> v(dims, dims + ndim);
    while (v.size() < 2) v.push_back(1);
    while (v.size() > 2 && v.back() == 1) v.pop_back();
    return v;
}

// A zero dimension makes the product 0, but an overflow reached before that dimension still
// throws.
std::size_t product(const std::vector<hxSize>& dims) {
    std::size_t n = 1;
    for (hxSize d : dims) n = checkedMul(n, d);
    return n;
}

void allocBytes(hxArray* a, std::size_t bytes) {
    // One byte at least, so that data pointers are never null (memcpy and
    // friends are called with them even for no elements).
    A::data(a).reset(new unsigned char[bytes ? bytes : 1]());
    // Records the requested size, not the one spare byte, because copyTree copies this many bytes.
    A::dataBytes(a) = bytes;
}

// A new array of the class and dimensions whose element storage is sized
// for the kind; the caller fills in the rest.
hxArray* makeFull(hxClassID c, std::vector<hxSize> dims, bool complex) {
    // Taken before dims is moved from; a shape that overflows throws here, before the array
    // exists.
    std::size_t n = product(dims);
    // The unique_ptr frees the array if one of the allocations below throws.
    std::unique_ptr<hxArray, THxArrayDeleter> a(A::make(c));
    A::dims(a.get()) = std::move(dims);
    A::complex(a.get()) = complex;
    if (hasBytes(c)) {
        // A complex element needs two reals: a 2 by 3 complex double array takes 6 * 16 = 96
        // bytes.
        allocBytes(a.get(), checkedMul(n, realSize(c) * (complex ? 2 : 1)));
    } else if (c == HX_CELL_CLASS) {
        A::slots(a.get()).assign(n, nullptr);
    } else if (c == HX_OPAQUE_CLASS) {
        // Payloads and properties run in parallel, one entry of each per element.
        A::payloads(a.get()).resize(n);
        A::properties(a.get()).resize(n);
    }
    return a.release();
}

// For a sparse array this is the size of the whole m by n grid, not the number of stored entries.
hxSize numel(const hxArray* a) { return product(A::dims(a)); }

// Indices count from zero, so an empty array rejects every index.
void checkIndex(const hxArray* a, hxIndex index, const char* fn) {
    if (index >= numel(a))
        throw Error(msgid::hostarray::IndexOutOfRange.fullID(), std::string(fn) + ": element " + std::to_string(index) +
                                                                    " of " + std::to_string(numel(a)));
}

// Puts value into a container slot, handing it over; what the slot held
// before is destroyed.
void placeInSlot(hxArray* container, hxArray*& slot, hxArray* value) {
    // Storing the value that is already there must do nothing; without this test the owner check
    // below would throw for it.
    if (value == slot) return;
    if (value) {
        // An array has at most one owner. A child held in two places would be freed twice.
        if (A::owner(value)) throw Error(msgid::hostarray::AlreadyOwned.fullID(), "the array is already held by a container");
        // Walking up the owners also catches indirect cycles. If outer holds inner, putting outer
        // into inner meets outer one step up, and the call throws.
        for (const hxArray* c = container; c; c = A::owner(c))
            if (c == value) throw Error(msgid::hostarray::AlreadyOwned.fullID(), "an array cannot hold itself");
        A::owner(value) = container;
    }
    // The checks are done by now, so a rejected value leaves both the slot and the owners as they
    // were.
    hxArray* old = slot;
    slot = value;
    if (old) {
        // Cleared first so that the old value is freed as an unowned root.
        A::owner(old) = nullptr;
        A::free(old);
    }
}

// Makes a deep copy: children in slots and properties are copied recursively and belong to their
// new parent. Payloads are the exception, since copying the shared pointers leaves both trees
// referring to the same payload objects. The scope is not carried over.
hxArray* copyTree(const hxArray* src, hxArray* owner) {
    std::unique_ptr<hxArray, THxArrayDeleter> a(A::make(A::classId(src)));
    hxArray* d = a.get();
    A::complex(d) = A::complex(src);
    A::sparse(d) = A::sparse(src);
    A::dims(d) = A::dims(src);
    // Containers have no byte block, and their data stays null in the copy too.
    if (A::data(src)) {
        allocBytes(d, A::dataBytes(src));
        std::memcpy(A::data(d).get(), A::data(src).get(), A::dataBytes(src));
    }
    A::nzmax(d) = A::nzmax(src);
    A::ir(d) = A::ir(src);
    A::jc(d) = A::jc(src);
    A::fieldNames(d) = A::fieldNames(src);
    A::className(d) = A::className(src);
    A::payloads(d) = A::payloads(src);
    // Filled with nulls first, so that a throw during the recursion leaves a partial tree the
    // destructor can walk.
    A::slots(d).assign(A::slots(src).size(), nullptr);
    for (std::size_t i = 0; i < A::slots(src).size(); ++i)
        if (A::slots(src)[i]) A::slots(d)[i] = copyTree(A::slots(src)[i], d);
    A::properties(d).resize(A::properties(src).size());
    for (std::size_t i = 0; i < A::properties(src).size(); ++i)
        for (const auto& p : A::properties(src)[i])
            A::properties(d)[i].emplace_back(p.first, p.second ? copyTree(p.second, d) : nullptr);
    // Set last: until here the copy is an unowned root, which the guard can destroy if copying a
    // child throws.
    A::owner(d) = owner;
    return a.release();
}

// Uses memcpy so that p need not be aligned for the type. 64-bit integers beyond 2^53 may be
// rounded, so hxGetScalarInt reads those two classes itself.
double readDouble(hxClassID c, const unsigned char* p) {
    switch (c) {
        case HX_DOUBLE_CLASS: { double v; std::memcpy(&v, p, 8); return v; }
        case HX_SINGLE_CLASS: { float v; std::memcpy(&v, p, 4); return v; }
        case HX_INT8_CLASS: { std::int8_t v; std::memcpy(&v, p, 1); return v; }
        case HX_UINT8_CLASS: case HX_LOGICAL_CLASS: return *p;
        case HX_INT16_CLASS: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
        case HX_UINT16_CLASS: case HX_CHAR_CLASS: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
        case HX_INT32_CLASS: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
        case HX_UINT32_CLASS: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
        case HX_INT64_CLASS: { std::int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
        case HX_UINT64_CLASS: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
        default: return 0.0;
    }
}

// Address of the first element's bytes, or null when a sparse array stores
// nothing at (0,0).
const unsigned char* firstElement(const hxArray* a, const char* fn) {
    hxClassID c = A::classId(a);
    if (!hasBytes(c)) throw Error(msgid::hostarray::NotNumeric.fullID(), std::string(fn) + ": the array holds no numbers");
    if (numel(a) == 0) throw Error(msgid::hostarray::EmptyArray.fullID(), std::string(fn) + ": the array has no elements");
    if (A::sparse(a)) {
        // jc[1] is the number of entries stored in column 0, and with ascending row indices ir[0]
        // is the first row among them. The test for an empty array above ensures that there is a
        // column, so jc[1] exists.
        bool stored = A::jc(a)[1] > 0 && A::ir(a)[0] == 0;
        return stored ? A::data(a).get() : nullptr;
    }
    return A::data(a).get();
}

// Checks the names before the struct is allocated. The names a, b, a throw at the third, because
// insert reports that it is already present. The returned pointers still belong to the caller.
std::vector<const char*> fieldPointers(int nfields, const char** names) {
    if (nfields < 0 || (nfields > 0 && !names)) throw Error(msgid::hostarray::InvalidFieldName.fullID(), "field names missing");
    std::vector<const char*> v(names, names + nfields);
    std::set<std::string> seen;
    for (const char* n : v) {
        if (!n || !*n) throw Error(msgid::hostarray::InvalidFieldName.fullID(), "a field name is empty");
        if (!seen.insert(n).second) throw Error(msgid::hostarray::InvalidFieldName.fullID(), std::string("duplicate field ") + n);
    }
    return v;
}

// Text becomes a row: three units give 1 by 3, while empty text gives 0 by 0, not 1 by 0. No
// terminator is stored, so the length is known from the dimensions alone.
hxArray* makeChars(const std::u16string& text) {
    std::vector<hxSize> dims = text.empty() ? std::vector<hxSize>{0, 0} : std::vector<hxSize>{1, text.size()};
    hxArray* a = makeFull(HX_CHAR_CLASS, std::move(dims), false);
    if (!text.empty()) std::memcpy(A::data(a).get(), text.data(), text.size() * sizeof(char16_t));
    return a;
}

// Builds a compressed-column array without entries: the n + 1 column starts in jc are 0, while ir
// and the data have room for nzmax entries. The caller fills them through hxGetIr, hxGetJc and
// hxGetData.
hxArray* makeSparse(hxClassID c, hxSize m, hxSize n, hxSize nzmax, bool complex) {
    // A request for no room is raised to one entry, and hxGetNzmax then reports 1.
    if (nzmax == 0) nzmax = 1;
    std::unique_ptr<hxArray, THxArrayDeleter> a(A::make(c));
    // Sparse arrays have exactly two dimensions, so normalDims is not needed.
    A::dims(a.get()) = {m, n};
    A::complex(a.get()) = complex;
    A::sparse(a.get()) = true;
    A::nzmax(a.get()) = nzmax;
    allocBytes(a.get(), checkedMul(nzmax, realSize(c) * (complex ? 2 : 1)));
    A::ir(a.get()).assign(nzmax, 0);
    A::jc(a.get()).assign(checkedMul(n, 1) + 1, 0);
    return a.release();
}

}  // namespace

// ---- the array itself -------------------------------------------------------

hxArray_tag::~hxArray_tag() {
    // Deleting a child runs this destructor again, so the whole tree below the array goes.
    // Payloads are released by their shared pointers.
    for (hxArray_tag* s : slots_)
        if (s) {
            // The child's owner is this array, which is already being destroyed, so the link is
            // cut before the delete.
            s->owner_ = nullptr;
            delete s;
        }
    for (auto& element : properties_)
        for (auto& p : element)
            if (p.second) {
                p.second->owner_ = nullptr;
                delete p.second;
            }
}

// Arrays that hold no fields report 0 here and an empty list below, without throwing.
std::size_t hxArray_tag::get_number_of_struct_fields() const {
    return holdsFields(classId_) ? fieldNames_.size() : 0;
}

std::vector<std::string> hxArray_tag::get_struct_field_names() const {
    return holdsFields(classId_) ? fieldNames_ : std::vector<std::string>{};
}

// ---- creation -------------------------------------------------------------

hxArray* hxCreateNumericArray(hxSize ndim, const hxSize* dims, hxClassID classId, hxComplexity complexity) {
    bool complex = complexity == HX_COMPLEX;
    // Logicals are let in although isNumericClass excludes them, provided they are real. Char,
    // cell and struct classes are turned away.
    if (classId == HX_LOGICAL_CLASS) {
        if (complex) throw Error(msgid::hostarray::InvalidComplexity.fullID(), "logical arrays are real");
    } else if (!isNumericClass(classId)) {
        throw Error(msgid::hostarray::InvalidClass.fullID(),
                    std::string("not a numeric class: ") + hxArrayClassIDName(classId));
    }
    return makeFull(classId, normalDims(ndim, dims), complex);
}

hxArray* hxCreateNumericMatrix(hxSize m, hxSize n, hxClassID classId, hxComplexity complexity) {
    const hxSize dims[] = {m, n};
    return hxCreateNumericArray(2, dims, classId, complexity);
}

hxArray* hxCreateDoubleMatrix(hxSize m, hxSize n, hxComplexity complexity) {
    return hxCreateNumericMatrix(m, n, HX_DOUBLE_CLASS, complexity);
}

hxArray* hxCreateDoubleScalar(double value) {
    hxArray* a = hxCreateDoubleMatrix(1, 1, HX_REAL);
    std::memcpy(A::data(a).get(), &value, sizeof value);
    return a;
}

hxArray* hxCreateLogicalArray(hxSize ndim, const hxSize* dims) {
    return makeFull(HX_LOGICAL_CLASS, normalDims(ndim, dims), false);
}

hxArray* hxCreateLogicalMatrix(hxSize m, hxSize n) {
    const hxSize dims[] = {m, n};
    return hxCreateLogicalArray(2, dims);
}

hxArray* hxCreateLogicalScalar(bool value) {
    hxArray* a = hxCreateLogicalMatrix(1, 1);
    A::data(a)[0] = value ? 1 : 0;
    return a;
}

hxArray* hxCreateSparse(hxSize m, hxSize n, hxSize nzmax, hxComplexity complexity) {
    return makeSparse(HX_DOUBLE_CLASS, m, n, nzmax, complexity == HX_COMPLEX);
}

hxArray* hxCreateSparseLogicalMatrix(hxSize m, hxSize n, hxSize nzmax) {
    return makeSparse(HX_LOGICAL_CLASS, m, n, nzmax, false);
}

// Expects UTF-8 and stops at the first zero byte; the std::string overload keeps embedded zeros.
hxArray* hxCreateString(const char* text) {
    if (!text) throw Error(msgid::hostarray::NullText.fullID(), "hxCreateString: no text given");
    return makeChars(hostarray::detail::utf8ToUtf16(text, std::strlen(text)));
}

hxArray* hxCreateString(const std::string& text) {
    return makeChars(hostarray::detail::utf8ToUtf16(text.data(), text.size()));
}

// Stops at the first zero unit; text that contains such units needs the overload with a length.
hxArray* hxCreateString_UTF16(const hxChar* text) {
    if (!text) throw Error(msgid::hostarray::NullText.fullID(), "hxCreateString_UTF16: no text given");
    return makeChars(std::u16string(text));
}

hxArray* hxCreateString_UTF16(const hxChar* text, hxSize length) {
    // Null is accepted together with length 0 and gives the 0 by 0 empty text.
    if (!text && length > 0) throw Error(msgid::hostarray::NullText.fullID(), "hxCreateString_UTF16: no text given");
    return makeChars(length ? std::u16string(text, length) : std::u16string());
}

hxArray* hxCreateString_UTF16(const std::u16string& text) { return makeChars(text); }

hxArray* hxCreateCharArray(hxSize ndim, const hxSize* dims) {
    return makeFull(HX_CHAR_CLASS, normalDims(ndim, dims), false);
}

hxArray* hxCreateCellArray(hxSize ndim, const hxSize* dims) {
    return makeFull(HX_CELL_CLASS, normalDims(ndim, dims), false);
}

hxArray* hxCreateCellMatrix(hxSize m, hxSize n) {
    const hxSize dims[] = {m, n};
    return hxCreateCellArray(2, dims);
}

hxArray* hxCreateStructArray(hxSize ndim, const hxSize* dims, int nfields, const char** fieldNames) {
    std::vector<const char*> names = fieldPointers(nfields, fieldNames);
    std::vector<hxSize> d = normalDims(ndim, dims);
    // One slot per element and field: a 2 by 3 struct with 4 fields has 24.
    std::size_t slots = checkedMul(product(d), names.size());
    // makeFull gives a struct no slots, because it does not know the number of fields; they are
    // added below, null until set.
    hxArray* a = makeFull(HX_STRUCT_CLASS, std::move(d), false);
    A::fieldNames(a).assign(names.begin(), names.end());
    A::slots(a).assign(slots, nullptr);
    return a;
}

hxArray* hxCreateStructMatrix(hxSize m, hxSize n, int nfields, const char** fieldNames) {
    const hxSize dims[] = {m, n};
    return hxCreateStructArray(2, dims, nfields, fieldNames);
}

// Makes opaque arrays, whose elements carry payloads and properties. The other object kind,
// HX_OBJECT_CLASS, comes from hxSetClassName and keeps struct fields instead.
hxArray* hxCreateObjectArray(hxSize ndim, const hxSize* dims, const char* className) {
    if (!className || !*className) throw Error(msgid::hostarray::InvalidClassName.fullID(), "an object needs a class name");
    hxArray* a = makeFull(HX_OPAQUE_CLASS, normalDims(ndim, dims), false);
    A::className(a) = className;
    return a;
}

// The null owner makes the copy a root even when the source sits in a container, so the caller
// must destroy it or hand it over.
hxArray* hxDuplicateArray(const hxArray* array) {
    return copyTree(need(array, "hxDuplicateArray"), nullptr);
}

// Null is ignored. To get rid of an array that a container holds, overwrite its slot, for example
// with hxSetCell or hxSetField, which frees the old value.
void hxDestroyArray(hxArray* array) noexcept {
    if (!array) return;
    if (A::owner(array)) {
        // The container would free it again later.
        std::fputs("hxDestroyArray: the array is held by a container and cannot be destroyed alone\n", stderr);
        std::abort();
    }
    A::free(array);
}

// ---- scope ----------------------------------------------------------------

void hxSetArrayScope(hxArray* array, int scope) { A::scope(need(array, "hxSetArrayScope")) = scope; }

int hxGetArrayScope(const hxArray* array) { return A::scope(need(array, "hxGetArrayScope")); }

// ---- class ----------------------------------------------------------------

hxClassID hxGetClassID(const hxArray* array) { return A::classId(need(array, "hxGetClassID")); }

std::int32_t hxGetArrayType(const hxArray* array) {
    return static_cast<std::int32_t>(A::classId(need(array, "hxGetArrayType")));
}

// For opaque and object arrays the pointer leads into the array's own name, so it is valid only
// while the array lives and keeps that name. Other names come from the static table.
const char* hxGetClassName(const hxArray* array) {
    need(array, "hxGetClassName");
    hxClassID c = A::classId(array);
    if (c == HX_OPAQUE_CLASS || c == HX_OBJECT_CLASS) return A::className(array).c_str();
    return hxArrayClassIDName(c);
}

// The search is case-sensitive and skips entry 0, the unknown class, which is also the answer for
// null and unmatched names.
hxClassID hxClassIDFromClassName(const char* className) {
    if (!className) return HX_UNKNOWN_CLASS;
    for (int i = 1; i < kClassCount; ++i)
        if (std::strcmp(kClassNames[i], className) == 0) return static_cast<hxClassID>(i);
    // The data-type tables name logical values "boolean"; arrays made for
    // that name must come back as logicals, not fail as an unknown class.
    if (std::strcmp(className, "boolean") == 0) return HX_LOGICAL_CLASS;
    return HX_UNKNOWN_CLASS;
}

const char* hxArrayClassIDName(hxClassID classId) {
    int i = static_cast<int>(classId);
    return i >= 0 && i < kClassCount ? kClassNames[i] : kClassNames[0];
}

// The three group names are answered from the class id, and other names go to the class registry,
// so that derived classes can match. Logical and char arrays do not count as numeric, although
// both store bytes.
bool hxIsA(const hxArray* array, const char* className) {
    need(array, "hxIsA");
    if (!className) return false;
    hxClassID c = A::classId(array);
    std::string wanted(className);
    if (wanted == "numeric") return isNumericClass(c);
    if (wanted == "float") return c == HX_DOUBLE_CLASS || c == HX_SINGLE_CLASS;
    if (wanted == "integer") return isIntegerClass(c);
    return hostarray::ClassRegistry::instance().derivesFrom(hxGetClassName(array), wanted);
}

void hxSetClassName(hxArray* array, const char* className) {
    need(array, "hxSetClassName");
    if (!className || !*className) throw Error(msgid::hostarray::InvalidClassName.fullID(), "an object needs a class name");
    hxClassID c = A::classId(array);
    // A struct turns into an object by a change of id and name alone, keeping its fields and
    // slots. Afterwards hxIsStruct is false, but the field functions still work because
    // holdsFields covers both classes.
    if (holdsFields(c)) {
        A::classId(array) = HX_OBJECT_CLASS;
    } else if (c != HX_OPAQUE_CLASS) {
        throw Error(msgid::hostarray::NotStruct.fullID(), "only structs and objects take a class name");
    }
    A::className(array) = className;
}

// These tests throw for a null array instead of answering false.
bool hxIsNumeric(const hxArray* array) { return isNumericClass(hxGetClassID(array)); }
bool hxIsLogical(const hxArray* array) { return hxGetClassID(array) == HX_LOGICAL_CLASS; }
bool hxIsChar(const hxArray* array) { return hxGetClassID(array) == HX_CHAR_CLASS; }
bool hxIsCell(const hxArray* array) { return hxGetClassID(array) == HX_CELL_CLASS; }
bool hxIsStruct(const hxArray* array) { return hxGetClassID(array) == HX_STRUCT_CLASS; }
// Both object kinds count, so a true result does not tell whether the array has fields or
// properties.
bool hxIsObject(const hxArray* array) {
    hxClassID c = hxGetClassID(array);
    return c == HX_OPAQUE_CLASS || c == HX_OBJECT_CLASS;
}
bool hxIsDouble(const hxArray* array) { return hxGetClassID(array) == HX_DOUBLE_CLASS; }
bool hxIsComplex(const hxArray* array) { return A::complex(need(array, "hxIsComplex")); }
bool hxIsSparse(const hxArray* array) { return A::sparse(need(array, "hxIsSparse")); }

// ---- size -----------------------------------------------------------------

hxSize hxGetNumberOfDimensions(const hxArray* array) {
    return A::dims(need(array, "hxGetNumberOfDimensions")).size();
}

// Points into the array, with hxGetNumberOfDimensions entries; the caller must not free it.
const hxSize* hxGetDimensions(const hxArray* array) { return A::dims(need(array, "hxGetDimensions")).data(); }

hxSize hxGetM(const hxArray* array) { return A::dims(need(array, "hxGetM"))[0]; }

// Folds the dimensions after the first into one: 2 by 3 by 4 gives 12, so that M times N is the
// number of elements.
hxSize hxGetN(const hxArray* array) {
    const auto& d = A::dims(need(array, "hxGetN"));
    return product(std::vector<hxSize>(d.begin() + 1, d.end()));
}

hxSize hxGetNumberOfElements(const hxArray* array) { return numel(need(array, "hxGetNumberOfElements")); }

bool hxIsEmpty(const hxArray* array) { return hxGetNumberOfElements(array) == 0; }

bool hxIsScalar(const hxArray* array) { return hxGetNumberOfElements(array) == 1; }

// For cells and structs this is the size of one slot, however many fields an element has. Opaque
// arrays give 0.
hxSize hxGetElementSize(const hxArray* array) {
    hxClassID c = hxGetClassID(array);
    if (hasBytes(c)) return realSize(c) * (A::complex(array) ? 2 : 1);
    if (c == HX_CELL_CLASS || holdsFields(c)) return sizeof(hxArray*);
    return 0;
}

// ---- data -----------------------------------------------------------------

void* hxGetData(const hxArray* array) { return A::data(need(array, "hxGetData")).get(); }

// Another class gives null. The units are not terminated, so the length must come from
// hxGetNumberOfElements.
hxChar* hxGetChars(const hxArray* array) {
    return hxIsChar(array) ? reinterpret_cast<hxChar*>(A::data(array).get()) : nullptr;
}

hxLogical* hxGetLogicals(const hxArray* array) {
    return hxIsLogical(array) ? reinterpret_cast<hxLogical*>(A::data(array).get()) : nullptr;
}

// Larger arrays are not rejected; their first element is read. A sparse array with nothing stored
// at (0,0) gives 0.0.
double hxGetScalar(const hxArray* array) {
    const unsigned char* p = firstElement(need(array, "hxGetScalar"), "hxGetScalar");
    return p ? readDouble(A::classId(array), p) : 0.0;
}

// 64-bit integers are read directly, because 2^53 + 1 would come back from a double as 2^53. Other
// classes go through readDouble, and the final cast drops fractions towards zero: 2.9 gives 2 and
// -2.9 gives -2.
std::int64_t hxGetScalarInt(const hxArray* array) {
    const unsigned char* p = firstElement(need(array, "hxGetScalarInt"), "hxGetScalarInt");
    if (!p) return 0;
    hxClassID c = A::classId(array);
    if (c == HX_INT64_CLASS) {
        std::int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    if (c == HX_UINT64_CLASS) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        // Compared as unsigned: 2^63 - 1 still fits, 2^63 throws.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw Error(msgid::hostarray::OutOfRange.fullID(), "hxGetScalarInt: value exceeds the int64 range");
        return static_cast<std::int64_t>(v);
    }
    // The classes left here convert to double exactly. The range test keeps the cast below
    // defined: -2^63 passes, while NaN and the infinities throw.
    double d = readDouble(c, p);
    // 2^63 is exact in a double; anything at or above it does not fit.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        throw Error(msgid::hostarray::OutOfRange.fullID(), "hxGetScalarInt: value is not a 64-bit integer");
    return static_cast<std::int64_t>(d);
}

bool hxIsLogicalScalar(const hxArray* array) { return hxIsLogical(array) && numel(array) == 1; }

// Reading through hxGetScalar makes a sparse 1 by 1 logical work too, where nothing stored means
// false.
bool hxIsLogicalScalarTrue(const hxArray* array) { return hxIsLogicalScalar(array) && hxGetScalar(array) != 0.0; }

std::u16string hxArrayToStdU16String(const hxArray* array) {
    if (!hxIsChar(need(array, "hxArrayToStdU16String")))
        throw Error(msgid::hostarray::NotChar.fullID(), std::string("not a char array: ") + hxGetClassName(array));
    // Takes the elements in storage order, zero units included, so a char matrix comes out as one
    // string.
    return std::u16string(hxGetChars(array), numel(array));
}

std::string hxArrayToStdString(const hxArray* array) {
    if (!hxIsChar(need(array, "hxArrayToStdString")))
        throw Error(msgid::hostarray::NotChar.fullID(), std::string("not a char array: ") + hxGetClassName(array));
    // Unpaired surrogates turn into U+FFFD here; hxArrayToStdU16String keeps the units unchanged.
    return hostarray::detail::utf16ToUtf8(hxGetChars(array), numel(array));
}

// ---- sparse ---------------------------------------------------------------

hxIndex* hxGetIr(const hxArray* array) { return hxIsSparse(array) ? A::ir(array).data() : nullptr; }

// Entries of column j run from jc[j] up to but excluding jc[j + 1]. Starts of 0, 2, 2, 3 mean two
// entries in column 0, none in column 1 and one in column 2.
hxIndex* hxGetJc(const hxArray* array) { return hxIsSparse(array) ? A::jc(array).data() : nullptr; }

hxSize hxGetNzmax(const hxArray* array) { return hxIsSparse(array) ? A::nzmax(array) : numel(array); }

// The last column start is the count of stored entries, explicit zeros included. A full array
// reports its element count, whatever the values are.
hxSize hxGetNumNonZeroEl(const hxArray* array) {
    return hxIsSparse(array) ? A::jc(array).back() : numel(array);
}

// ---- cells ----------------------------------------------------------------

namespace {
// Without the class test, an index within the element count could still run past slots, which
// numeric arrays leave empty.
const hxArray* needCell(const hxArray* cell, const char* fn) {
    if (!hxIsCell(need(cell, fn))) throw Error(msgid::hostarray::NotCell.fullID(), std::string(fn) + ": not a cell array");
    return cell;
}
}  // namespace

// The result stays owned by the cell and is null if the slot was never filled. Use
// hxDuplicateArray for a copy that outlives the cell.
hxArray* hxGetCell(const hxArray* cell, hxIndex index) {
    checkIndex(needCell(cell, "hxGetCell"), index, "hxGetCell");
    return A::slots(cell)[index];
}

// On success the cell owns value, and the array held there before is destroyed, so pointers to it
// become stale. If the call throws, value still belongs to the caller. A null value empties the
// slot.
void hxSetCell(hxArray* cell, hxIndex index, hxArray* value) {
    checkIndex(needCell(cell, "hxSetCell"), index, "hxSetCell");
    placeInSlot(cell, A::slots(cell)[index], value);
}

hxArray* const* hxGetCells(const hxArray* cell) {
    return hxIsCell(need(cell, "hxGetCells")) ? A::slots(cell).data() : nullptr;
}

// ---- structs ----------------------------------------------------------------

namespace {
const hxArray* needFields(const hxArray* a, const char* fn) {
    if (!holdsFields(A::classId(need(a, fn))))
        throw Error(msgid::hostarray::NotStruct.fullID(), std::string(fn) + ": the array holds no fields");
    return a;
}

// The fields of one element lie side by side: with 3 fields, field 1 of element 2 is slot 2 * 3 +
// 1 = 7. The reference points into the slot vector, which hxAddField and hxRemoveField replace, so
// it must not be kept across them.
hxArray*& fieldSlot(const hxArray* a, hxIndex index, int field, const char* fn) {
    checkIndex(a, index, fn);
    int nf = static_cast<int>(A::fieldNames(a).size());
    if (field < 0 || field >= nf) throw Error(msgid::hostarray::NoSuchField.fullID(), std::string(fn) + ": no field " + std::to_string(field));
    return A::slots(a)[index * nf + field];
}
}  // namespace

int hxGetNumberOfFields(const hxArray* array) {
    return static_cast<int>(need(array, "hxGetNumberOfFields")->get_number_of_struct_fields());
}

// A null or unknown name and an array without fields give -1, which callers test for.
int hxGetFieldNumber(const hxArray* array, const char* name) {
    need(array, "hxGetFieldNumber");
    if (!name || !holdsFields(A::classId(array))) return -1;
    const auto& names = A::fieldNames(array);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// The pointer leads into the stored name, and adding or removing a field can invalidate it.
const char* hxGetFieldNameByNumber(const hxArray* array, int field) {
    need(array, "hxGetFieldNameByNumber");
    if (!holdsFields(A::classId(array)) || field < 0 || field >= static_cast<int>(A::fieldNames(array).size()))
        return nullptr;
    return A::fieldNames(array)[field].c_str();
}

// Adding a name that exists returns its number and changes nothing; an empty or null name gives
// -1.
int hxAddField(hxArray* array, const char* name) {
    needFields(array, "hxAddField");
    if (!name || !*name) return -1;
    int existing = hxGetFieldNumber(array, name);
    if (existing >= 0) return existing;
    std::size_t nf = A::fieldNames(array).size();
    std::size_t n = numel(array);
    // Another field widens the stride of each element, so the slots must be laid out anew: going
    // from 2 to 3 fields moves field 0 of element 1 from slot 2 to slot 3. The new field starts
    // out null.
    std::vector<hxArray*> slots(checkedMul(n, nf + 1), nullptr);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < nf; ++j) slots[i * (nf + 1) + j] = A::slots(array)[i * nf + j];
    // push_back may throw but the swap does not, so in this order names and slots cannot get out
    // of step.
    A::fieldNames(array).push_back(name);
    A::slots(array).swap(slots);
    return static_cast<int>(nf);
}

void hxRemoveField(hxArray* array, int field) {
    needFields(array, "hxRemoveField");
    std::size_t nf = A::fieldNames(array).size();
    if (field < 0 || static_cast<std::size_t>(field) >= nf)
        throw Error(msgid::hostarray::NoSuchField.fullID(), "hxRemoveField: no field " + std::to_string(field));
    std::size_t n = numel(array);
    // Frees the field's values while the old layout still applies. This leaves nulls behind, so
    // the array stays consistent if the reserve below throws.
    for (std::size_t i = 0; i < n; ++i) placeInSlot(array, A::slots(array)[i * nf + field], nullptr);
    std::vector<hxArray*> slots;
    // The range check above implies at least one field, so nf - 1 cannot wrap around.
    slots.reserve(n * (nf - 1));
    // Keeps the surviving pointers in order: removing field 1 of 3 from two elements keeps the old
    // slots 0, 2, 3 and 5. Their owner does not change.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < nf; ++j)
            if (j != static_cast<std::size_t>(field)) slots.push_back(A::slots(array)[i * nf + j]);
    A::fieldNames(array).erase(A::fieldNames(array).begin() + field);
    A::slots(array).swap(slots);
}

// Null means either that there is no such field or that it was never set. The index is checked
// only when the field exists.
hxArray* hxGetField(const hxArray* array, hxIndex index, const char* name) {
    int field = hxGetFieldNumber(array, name);
    return field < 0 ? nullptr : fieldSlot(array, index, field, "hxGetField");
}

// A field number out of range gives null here, whereas hxSetFieldByNumber throws for it.
hxArray* hxGetFieldByNumber(const hxArray* array, hxIndex index, int field) {
    need(array, "hxGetFieldByNumber");
    if (!holdsFields(A::classId(array)) || field < 0 || field >= static_cast<int>(A::fieldNames(array).size()))
        return nullptr;
    return fieldSlot(array, index, field, "hxGetFieldByNumber");
}

// Does not create fields: an unknown name throws, so hxAddField must come first. Ownership of
// value passes as in hxSetCell.
void hxSetField(hxArray* array, hxIndex index, const char* name, hxArray* value) {
    needFields(array, "hxSetField");
    int field = hxGetFieldNumber(array, name);
    if (field < 0) throw Error(msgid::hostarray::NoSuchField.fullID(), std::string("hxSetField: no field ") + (name ? name : "(null)"));
    placeInSlot(array, fieldSlot(array, index, field, "hxSetField"), value);
}

void hxSetFieldByNumber(hxArray* array, hxIndex index, int field, hxArray* value) {
    needFields(array, "hxSetFieldByNumber");
    placeInSlot(array, fieldSlot(array, index, field, "hxSetFieldByNumber"), value);
}

hxArray* const* hxGetFields(const hxArray* array) {
    return holdsFields(A::classId(need(array, "hxGetFields"))) ? A::slots(array).data() : nullptr;
}

// ---- objects ----------------------------------------------------------------

namespace {
// HX_OBJECT_CLASS is turned away as well, because its values live in fields and it has no payload
// entries to index.
const hxArray* needOpaque(const hxArray* a, hxIndex index, const char* fn) {
    if (A::classId(need(a, fn)) != HX_OPAQUE_CLASS)
        throw Error(msgid::hostarray::NotObject.fullID(), std::string(fn) + ": not a class-system object array");
    checkIndex(a, index, fn);
    return a;
}
}  // namespace

// Duplicates made earlier hold their own shared pointer, so they keep the former payload.
void hxSetObjectPayload(hxArray* array, hxIndex index, std::shared_ptr<void> payload) {
    needOpaque(array, index, "hxSetObjectPayload");
    A::payloads(array)[index] = std::move(payload);
}

std::shared_ptr<void> hxGetObjectPayload(const hxArray* array, hxIndex index) {
    needOpaque(array, index, "hxGetObjectPayload");
    return A::payloads(array)[index];
}

// Setting an existing property destroys its former value, and a new name is appended. A null value
// keeps the name with nothing in it.
void hxSetProperty(hxArray* array, hxIndex index, const char* name, hxArray* value) {
    needOpaque(array, index, "hxSetProperty");
    if (!name || !*name) throw Error(msgid::hostarray::InvalidPropertyName.fullID(), "hxSetProperty: empty property name");
    auto& props = A::properties(array)[index];
    for (auto& p : props)
        if (p.first == name) {
            placeInSlot(array, p.second, value);
            return;
        }
    // The entry comes first because placeInSlot needs a slot to write to.
    props.emplace_back(name, nullptr);
    try {
        placeInSlot(array, props.back().second, value);
    } catch (...) {
        // placeInSlot throws if value already has an owner or would contain itself. Dropping the
        // entry keeps a failed call from leaving an empty property behind.
        props.pop_back();
        throw;
    }
}

// Reads fields for HX_OBJECT_CLASS and properties for opaque arrays; other classes and unknown
// names give null. The result stays owned by the array, so the caller must not destroy it.
const hxArray* hxGetPropertyShared(const hxArray* array, hxIndex index, const char* name) {
    need(array, "hxGetPropertyShared");
    if (!name) return nullptr;
    hxClassID c = A::classId(array);
    if (c == HX_OBJECT_CLASS) return hxGetField(array, index, name);
    if (c != HX_OPAQUE_CLASS) return nullptr;
    checkIndex(array, index, "hxGetPropertyShared");
    for (const auto& p : A::properties(array)[index])
        if (p.first == name) return p.second;
    return nullptr;
}
