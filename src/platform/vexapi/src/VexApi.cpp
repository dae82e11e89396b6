/*
 * Forms the outer layer of the host data file interface: it checks handles, names and modes, then
 * passes the work to the writing and reading code in detail. Putting and closing turn exceptions
 * into a non-zero result, while the getters let Error through. A handle goes from vexOpen to
 * exactly one vexClose or vexDiscard, and its destructor releases whatever it still holds. The
 * class table and name checks here are shared with the reader.
 */
#include <unistd.h>

#include <cstring>
#include <intl/Utf.hpp>
#include <memory>
#include <utility>

#include "VexInternal.hpp"

namespace vexapi {

// The base is initialised before id_, so id is still whole when the message is built and is moved
// from only afterwards.
Error::Error(std::string id, const std::string& what) : std::runtime_error(id + ": " + what), id_(std::move(id)) {}

namespace detail {

namespace {

const ClassInfo kClasses[] = {
    {HX_CELL_CLASS, "cell", "", 0, false},          {HX_STRUCT_CLASS, "struct", "", 0, false},
    {HX_LOGICAL_CLASS, "logical", "|b1", 1, false}, {HX_CHAR_CLASS, "char", "<u2", 2, false},
    {HX_DOUBLE_CLASS, "double", "<f8", 8, true},    {HX_SINGLE_CLASS, "single", "<f4", 4, true},
    {HX_INT8_CLASS, "int8", "|i1", 1, true},        {HX_UINT8_CLASS, "uint8", "|u1", 1, true},
    {HX_INT16_CLASS, "int16", "<i2", 2, true},      {HX_UINT16_CLASS, "uint16", "<u2", 2, true},
    {HX_INT32_CLASS, "int32", "<i4", 4, true},      {HX_UINT32_CLASS, "uint32", "<u4", 4, true},
    {HX_INT64_CLASS, "int64", "<i8", 8, true},      {HX_UINT64_CLASS, "uint64", "<u8", 8, true},
};

bool globMatch(const char* p, const char* s) {
    // Iterative, backtracking to the last "*" only: linear in practice and no recursion.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '?' || (*p && *p != '*' && *p == *s)) {
            ++p;
            ++s;
        } else if (*p == '*') {
            star = p++;
            resume = s;
        } else if (star) {
            // Lets the star take one more character and tries again: "*ab" on "aab" fails at the
            // second a, restarts there and matches.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

bool utf8Path(const std::u16string& path, std::string& out) {
    // A NUL inside the path would end it early in the C calls that take it, so such a path is
    // refused, as are an empty one and a lone surrogate.
    return !path.empty() && intl::utf::encodeUtf8(path.data(), path.size(), out, intl::utf::LoneSurrogate::Fail) &&
           out.find('\0') == std::string::npos;
}

}  // namespace

const ClassInfo* classInfo(hxClassID id) {
    for (const ClassInfo& c : kClasses) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

const ClassInfo* classInfo(const std::string& name) {
    for (const ClassInfo& c : kClasses) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

std::string parentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/" and "/d/a" gives "/d".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace detail

VEXFile::~VEXFile() {
    // zip_discard closes the archive without writing changes to it, so destroying a handle never
    // commits.
    if (zip) zip_discard(zip);
    if (spoolFd >= 0) {
        ::close(spoolFd);
        ::unlink(spoolPath.c_str());
    }
}

// The dot is not allowed, which lets entry names such as "x.json" and "x.0.bin" be split at their
// first dot without doubt.
bool isValidVariableName(const std::string& name) {
    if (name.empty() || name.size() > 63) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

VEXFile* vexOpen(const std::u16string& path, const char* mode) {
    std::string p;
    // The mode is compared whole, so a text such as "rb" gives null.
    if (!mode || !detail::utf8Path(path, p)) return nullptr;
    try {
        if (std::strcmp(mode, "w") == 0) return detail::openForWrite(p);
        if (std::strcmp(mode, "r") == 0) return detail::openForRead(p);
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

int vexPutVariable(VEXFile* file, const char* name, const hxArray* array) {
    if (!file || !name) return 1;
    try {
        return detail::putVariable(*file, name, array);
    } catch (const std::exception&) {
        return 1;
    }
}

hxArray* vexGetVariable(VEXFile* file, const char* name) {
    // A handle opened for writing gives null too, because its archive index is not filled.
    if (!file || file->writing || !name || !isValidVariableName(name)) return nullptr;
    return detail::readVariable(*file, name);
}

std::vector<std::string> vexListVariables(VEXFile* file, const std::string& pattern) {
    std::vector<std::string> out;
    if (!file || file->writing) return out;
    for (const std::string& name : file->order) {
        if (detail::globMatch(pattern.c_str(), name.c_str())) out.push_back(name);
    }
    return out;
}

hxArray* vexLoadMatching(VEXFile* file, const std::string& pattern) {
    std::vector<std::string> names = vexListVariables(file, pattern);
    // These pointers refer into names, which must stay unchanged until the struct is created.
    std::vector<const char*> cnames;
    for (const auto& n : names) cnames.push_back(n.c_str());
    // Owned from the start, so a malformed variable that raises Error halfway does not leak the
    // struct. With no match the struct has no fields.
    std::unique_ptr<hxArray, THxArrayDeleter> result(
        hxCreateStructMatrix(1, 1, static_cast<int>(cnames.size()), cnames.data()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        hxSetFieldByNumber(result.get(), 0, static_cast<int>(i), detail::readVariable(*file, names[i]));
    }
    return result.release();
}

int vexClose(VEXFile* file) {
    if (!file) return 0;
    // Takes the handle before anything can fail, so it is freed on every path, including a failed
    // commit.
    std::unique_ptr<VEXFile> owned(file);
    if (!file->writing) return 0;
    try {
        return detail::commit(*file) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

void vexDiscard(VEXFile* file) noexcept { delete file; }

namespace testing {
void setPutFault(std::function<bool(const std::string& name)> fault) { detail::setPutFault(std::move(fault)); }
}  // namespace testing

}  // namespace vexapi
