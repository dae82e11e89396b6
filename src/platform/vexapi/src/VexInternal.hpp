#pragma once

#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexapi/vexapi.hpp"

namespace vexapi {
namespace detail {

// Data blocks up to this size go inline into the manifest.
inline constexpr std::size_t kInlineBytes = 4096;
// Manifests up to this size are stored, not deflated: a header's few bytes
// would not shrink, and each deflated entry costs a compressor's set-up.
inline constexpr std::size_t kStoredManifestBytes = 512;
// Largest manifest written or read: its parsed form takes many times its size.
inline constexpr std::uint64_t kMaxManifestBytes = 16u << 20;

struct ClassInfo {
    hxClassID id;
    const char* name;
    const char* dtype;  // numpy's notation; empty for cells and structs
    std::size_t size;   // bytes of one element (one part of a complex one)
    bool numeric;       // has a complexity
};

// Null for the classes the file does not hold.
const ClassInfo* classInfo(hxClassID id);
const ClassInfo* classInfo(const std::string& name);

// One zip entry to be: a slice of the spool.
struct Entry {
    std::string name;
    std::uint64_t offset;
    std::uint64_t size;
    bool compress;
};

std::string parentFolder(const std::string& path);

}  // namespace detail

struct VEXFile {
    bool writing = false;
    std::string target;  // UTF-8

    // Writing.
    int spoolFd = -1;
    std::string spoolPath;
    std::uint64_t spoolSize = 0;
    bool failed = false;
    std::vector<detail::Entry> entries;
    std::set<std::string> names;

    // Reading.
    zip_t* zip = nullptr;
    std::vector<std::string> order;                 // variable names in file order
    std::map<std::string, zip_uint64_t> manifests;  // variable name -> entry index
    std::map<std::string, zip_uint64_t> raws;       // raw entry name -> entry index

    bool spoolAppend(const void* data, std::size_t size, const std::string& entry, bool compress,
                     std::vector<detail::Entry>& into);
    ~VEXFile();
};

namespace detail {

VEXFile* openForWrite(const std::string& target);
int putVariable(VEXFile& file, const std::string& name, const hxArray* array);
bool commit(VEXFile& file);
void setPutFault(std::function<bool(const std::string&)> fault);

VEXFile* openForRead(const std::string& path);
hxArray* readVariable(VEXFile& file, const std::string& name);

}  // namespace detail
}  // namespace vexapi
