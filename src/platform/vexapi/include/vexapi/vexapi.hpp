#pragma once
// Host data files: named host arrays in one file, written whole and read back
// one variable at a time.
//
// File layout. A zip archive (zip64 beyond 65,535 entries) that opens with
// any zip tool. Each variable <name> is one entry "<name>.json", its manifest,
// plus one raw entry "<name>.<k>.bin" (k = 0, 1, ...) for each large numeric,
// logical or character block of the array tree. Manifests above 512 bytes are
// deflated; smaller ones and raw entries are stored. A manifest is a JSON object
//     {"format": "kivstore-vex", "version": 1, "array": NODE}
// and a NODE is null (an unset cell or field) or an object with
//     "class"    "double" "single" "int8" "uint8" "int16" "uint16" "int32"
//                "uint32" "int64" "uint64" "logical" "char" "cell" "struct"
//     "dims"     list of at least two dimensions (column-major elements)
//     "complex"  numeric classes only: true when complex; data then holds
//                real and imaginary part of each element, interleaved
//     "data"     small blocks inline: doubles and singles as JSON numbers
//                that read back to the same bits, "$$$NAN$$$",
//                "$$$INFINITY$$$" and "-$$$INFINITY$$$" for non-finite values
//                (a block holding -0.0 or a NaN of another bit pattern goes to
//                a raw entry instead); integers exactly; logicals true/false;
//                characters as UTF-16 code units
//     "raw"      instead of "data" for blocks above 4 KiB: the raw entry's
//                name, its bytes the element data in memory order,
//                little-endian, with "dtype" in numpy's notation ("<f8",
//                "|b1" ...; for complex data the dtype of one part)
//     "fields"   structs: the field names, in field order
//     "elements" cells: one NODE per element; structs: per element a list
//                of one NODE per field
// so `unzip`, Python's zipfile and json.tool read it, and a raw entry reads
// with numpy.fromfile(path, dtype). Sparse arrays, functions and objects of
// the host class system are not stored.
//
// Names. Variable and field names are host names: a letter, then letters,
// digits and "_", at most 63 characters.
//
// Writing. "w" streams every put variable into a unique temporary file in the
// target's folder; the target is replaced only by vexClose (fsynced, renamed
// over it). vexDiscard, or a handle dropped any other way, leaves the target as
// it was.
//
// Reading. Every size, dimension, class, nesting depth and name in the file is
// checked before anything is allocated for it; a violation raises
// vexapi::Error "vexapi:InvalidFile", never a crash or an allocation beyond
// what the file can hold.

#include <functional>
#include <hostarray/hx.hpp>
#include <kivexport/Export.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexapi {

struct VEXFile;

// A file that is not a host data file this layer can read ("vexapi:InvalidFile").
class KIV_EXPORT Error : public std::runtime_error {
public:
    Error(std::string id, const std::string& what);
    const std::string& id() const noexcept { return id_; }

private:
    std::string id_;
};

// Deepest nesting of cells and structs that is written or read.
inline constexpr int kMaxDepth = 32;

// Whether the text is a host name.
KIV_EXPORT bool isValidVariableName(const std::string& name);

// Mode "w" (a new file, written at vexClose) or "r"; null when the file cannot
// be opened (for "r": also when it is no zip archive of this layout).
KIV_EXPORT VEXFile* vexOpen(const std::u16string& path, const char* mode);
// Stores a copy of the array under the name (a file opened for writing). 0 on
// success; non-zero for an invalid or repeated name, a kind of array that is
// not stored, or a failed write (then every later put and vexClose fail too).
KIV_EXPORT int vexPutVariable(VEXFile* file, const char* name, const hxArray* array);
// A new array owned by the caller, or null when the file holds no variable of
// that (valid) name. Raises Error for a malformed variable.
KIV_EXPORT hxArray* vexGetVariable(VEXFile* file, const char* name);
// The names of the variables matching the pattern ("*" any run of characters,
// "?" one), in the order they were put.
KIV_EXPORT std::vector<std::string> vexListVariables(VEXFile* file, const std::string& pattern);
// A 1x1 struct with one field per matching variable, in that order, holding its
// value: what a host's "load" with a pattern gives. Raises Error as
// vexGetVariable does.
KIV_EXPORT hxArray* vexLoadMatching(VEXFile* file, const std::string& pattern);
// Ends the file and frees the handle (null is ignored). For "w" this commits:
// the written file replaces the target. 0 on success; on failure the target
// is as it was.
KIV_EXPORT int vexClose(VEXFile* file);
// Frees the handle without committing (null is ignored); temporary files go.
KIV_EXPORT void vexDiscard(VEXFile* file) noexcept;

namespace testing {
// Called with every variable name before it is put; true makes that put fail.
// An empty function (the default) fails none.
KIV_EXPORT void setPutFault(std::function<bool(const std::string& name)> fault);
}  // namespace testing

}  // namespace vexapi
