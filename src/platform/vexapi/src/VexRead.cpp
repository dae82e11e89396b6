/*
 * Reads host data files back. Opening only indexes the archive: entry names are sorted into
 * manifests and raw blocks, and a name of neither form refuses the file with null. Reading a
 * variable then loads its manifest, parses the JSON and walks the nodes recursively, fetching raw
 * blocks through the same index. Sizes and counts taken from the file are compared with each other
 * before the array they describe is created. From there on a violation ends in invalid, which
 * throws Error.
 */
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <textcatalog/MessageIds.hpp>

#include "VexInternal.hpp"

namespace vexapi {
namespace detail {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Deflate expands at most about 1032:1; a size claimed beyond that is a lie.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Dimensions and element counts beyond these cannot be held.
constexpr std::uint64_t kMaxDims = 32;
constexpr std::uint64_t kMaxElements = std::uint64_t(1) << 40;

[[noreturn]] void invalid(const std::string& what) { throw Error(msgid::vexapi::InvalidFile.fullID(), what); }

// Holds an array while it is being built, so that a throw from a nested node destroys it; release
// hands it on once it is complete.
struct ArrayOwner {
    hxArray* a = nullptr;
    ~ArrayOwner() { hxDestroyArray(a); }
    hxArray* release() {
        hxArray* r = a;
        a = nullptr;
        return r;
    }
};

// The whole entry, after checking its stated size against what the archive
// can hold; libzip checks the CRC when the end is read.
std::string readEntry(zip_t* za, zip_uint64_t index, std::uint64_t expected, bool exact) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) invalid("entry unreadable");
    // libzip marks in valid which fields it has filled, so the sizes and method are used only when
    // their bits are set.
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((st.valid & needed) != needed) invalid("entry sizes missing");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) invalid("entry encrypted");
    if (st.comp_method == ZIP_CM_STORE) {
        if (st.size != st.comp_size) invalid("stored entry size");
    } else if (st.comp_method == ZIP_CM_DEFLATE) {
        // The division comes first so that the product below cannot overflow. The 64 bytes are
        // slack for tiny entries: 10 packed bytes may claim up to 10 * 1032 + 64 = 10384.
        if (st.comp_size > std::numeric_limits<std::uint64_t>::max() / kMaxDeflateRatio ||
            st.size > st.comp_size * kMaxDeflateRatio + 64) {
            invalid("deflated entry size");
        }
    } else {
        invalid("compression method");
    }
    // A raw block must have exactly the size its dimensions give, while for a manifest expected is
    // an upper limit. Both are settled before the buffer is allocated.
    if (exact ? st.size != expected : st.size > expected) invalid("entry size");
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) invalid("entry unreadable");
    std::uint64_t done = 0;
    bool ok = true;
    while (ok && done < st.size) {
        // One call may give fewer bytes than asked, hence the loop; zero or a negative count
        // before the stated size means the data is cut short or damaged.
        zip_int64_t n = zip_fread(zf, &out[done], st.size - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::uint64_t>(n);
    }
    char extra;
    // Reading past the end makes libzip check the CRC; more bytes than stated is damage.
    if (ok && zip_fread(zf, &extra, 1) != 0) ok = false;
    // The entry is closed before invalid throws, so the failure path does not leak it.
    zip_fclose(zf);
    if (!ok) invalid("entry data damaged");
    return out;
}

// Demands the exact stored type and converts nothing: the number 1 does not pass as a string or a
// bool.
template <class T>
T as(const Var& v, const char* what) {
    if (v.type() != typeid(T)) invalid(std::string("manifest: ") + what + " of the wrong type");
    return v.extract<T>();
}

Object::Ptr asObject(const Var& v, const char* what) { return as<Object::Ptr>(v, what); }
Array::Ptr asArray(const Var& v, const char* what) { return as<Array::Ptr>(v, what); }

// A key that is present with the value null passes here; it is for the caller to accept or refuse
// the null.
Var member(const Object::Ptr& o, const char* key) {
    if (!o->has(key)) invalid(std::string("manifest: no ") + key);
    return o->get(key);
}

bool asBool(const Var& v, const char* what) { return as<bool>(v, what); }

// Integers as the parser gives them: signed when they fit, else unsigned.
bool integerValue(const Var& v, std::int64_t& s, std::uint64_t& u, bool& isSigned) {
    // Booleans are turned away by name, so true cannot stand for 1 in a dimension or an integer
    // block.
    if (!v.isInteger() || v.isBoolean()) return false;
    isSigned = v.isSigned();
    if (isSigned)
        s = v.convert<Poco::Int64>();
    else
        u = v.convert<Poco::UInt64>();
    return true;
}

// Converts only when the value fits T and otherwise leaves out unchanged: for uint8, 255 passes
// while 256 and -1 do not.
template <class T>
bool toInteger(const Var& v, T& out) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    bool isSigned = false;
    if (!integerValue(v, s, u, isSigned)) return false;
    if (isSigned) {
        if (s < 0 && !std::numeric_limits<T>::is_signed) return false;
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                s > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return false;
            }
        } else {
            // Compared as unsigned, because the largest uint64 would become -1 as a signed number
            // and refuse every value.
            if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        }
        out = static_cast<T>(s);
        return true;
    }
    // Values from 2^63 upwards arrive here; they fit uint64 and are too large for the other types.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(u);
    return true;
}

// A whole number such as 3 may be parsed as an integer, so integers are accepted next to doubles
// and the three marker strings.
double toDouble(const Var& v) {
    if (v.type() == typeid(double)) return v.extract<double>();
    if (v.isString()) {
        const std::string& s = v.extract<std::string>();
        if (s == "$$$NAN$$$") return std::numeric_limits<double>::quiet_NaN();
        if (s == "$$$INFINITY$$$") return std::numeric_limits<double>::infinity();
        if (s == "-$$$INFINITY$$$") return -std::numeric_limits<double>::infinity();
        invalid("manifest: unknown marker");
    }
    std::int64_t s = 0;
    std::uint64_t u = 0;
    bool isSigned = false;
    if (!integerValue(v, s, u, isSigned)) invalid("manifest: a value that is not a number");
    return isSigned ? static_cast<double>(s) : static_cast<double>(u);
}

// The caller must have made room for data->size() elements of T; node ensures this by comparing
// the length with the dimensions first.
template <class T>
void fillIntegers(const Array::Ptr& data, void* out) {
    T* p = static_cast<T*>(out);
    for (std::size_t i = 0; i < data->size(); ++i) {
        if (!toInteger(data->get(static_cast<unsigned>(i)), p[i])) invalid("manifest: integer out of range");
    }
}

// Builds the arrays of one variable. The name is kept so that a node can refer only to raw entries
// of its own variable.
class VariableReader {
public:
    VariableReader(VEXFile& file, const std::string& name) : file_(file), name_(name) {}

    hxArray* node(const Var& v, int depth) {
        // Null stands for an unset cell or field and is accepted before the depth check. The
        // variable itself sits at depth 0, so nodes down to depth 32 are read.
        if (v.isEmpty()) return nullptr;
        if (depth > kMaxDepth) invalid("nested too deeply");
        Object::Ptr o = asObject(v, "array");
        const ClassInfo* info = classInfo(as<std::string>(member(o, "class"), "class"));
        if (!info) invalid("unknown class");
        std::vector<hxSize> dims;
        std::uint64_t n = readDims(o, dims);
        ArrayOwner owner;
        if (info->id == HX_CELL_CLASS) {
            Array::Ptr elements = asArray(member(o, "elements"), "elements");
            // The list must be as long as the dimensions say, so a short manifest cannot claim a
            // huge cell array: dims [2,3] needs 6 elements.
            if (elements->size() != n) invalid("cell element count");
            owner.a = hxCreateCellArray(dims.size(), dims.data());
            for (std::size_t i = 0; i < n; ++i) {
                hxSetCell(owner.a, i, node(elements->get(static_cast<unsigned>(i)), depth + 1));
            }
            return owner.release();
        }
        if (info->id == HX_STRUCT_CLASS) {
            Array::Ptr fields = asArray(member(o, "fields"), "fields");
            std::vector<std::string> names;
            for (std::size_t f = 0; f < fields->size(); ++f) {
                names.push_back(as<std::string>(fields->get(static_cast<unsigned>(f)), "field name"));
                if (!isValidVariableName(names.back())) invalid("field name");
            }
            // A set drops duplicates, so a smaller set means that some field name occurs twice.
            if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) invalid("repeated field");
            Array::Ptr elements = asArray(member(o, "elements"), "elements");
            if (elements->size() != n) invalid("struct element count");
            // Every element is checked before the array is made: its slots
            // number elements times fields, which the file need not hold.
            for (std::size_t i = 0; i < n; ++i) {
                if (asArray(elements->get(static_cast<unsigned>(i)), "struct element")->size() != names.size()) {
                    invalid("struct field count");
                }
            }
            std::vector<const char*> cnames;
            for (const auto& nm : names) cnames.push_back(nm.c_str());
            owner.a = hxCreateStructArray(dims.size(), dims.data(), static_cast<int>(cnames.size()), cnames.data());
            for (std::size_t i = 0; i < n; ++i) {
                // getArray needs no check here: the loop above has shown that each element is a
                // list of the right length.
                Array::Ptr values = elements->getArray(static_cast<unsigned>(i));
                for (std::size_t f = 0; f < names.size(); ++f) {
                    hxSetFieldByNumber(owner.a, i, static_cast<int>(f),
                                       node(values->get(static_cast<unsigned>(f)), depth + 1));
                }
            }
            return owner.release();
        }
        bool complex = info->numeric && asBool(member(o, "complex"), "complex");
        // A complex 2x3 double has n = 6, count = 12 and bytes = 96. Since n is at most 2^40 and
        // an element part at most 8 bytes, neither product overflows.
        std::uint64_t count = n * (complex ? 2 : 1);
        std::uint64_t bytes = count * info->size;
        // Inline data takes precedence; "raw" and "dtype" are looked up only when "data" is
        // absent.
        if (o->has("data")) {
            Array::Ptr data = asArray(o->get("data"), "data");
            if (data->size() != count) invalid("data length differs from the dimensions");
            owner.a = create(*info, dims, complex);
            fillInline(*info, data, hxGetData(owner.a));
            return owner.release();
        }
        std::string entry = as<std::string>(member(o, "raw"), "raw");
        if (as<std::string>(member(o, "dtype"), "dtype") != info->dtype) invalid("dtype differs from the class");
        auto it = file_.raws.find(entry);
        // The entry must start with this variable's name and a dot, so variable "a" cannot use
        // "ab.0.bin".
        if (it == file_.raws.end() || entry.compare(0, name_.size() + 1, name_ + ".") != 0) invalid("no raw entry");
        // The block is read and its CRC checked before the array is created, so damaged data costs
        // no second allocation.
        std::string block = readEntry(file_.zip, it->second, bytes, true);
        owner.a = create(*info, dims, complex);
        // An empty array has nothing to copy, and memcpy requires valid pointers even for zero
        // bytes.
        if (bytes) std::memcpy(hxGetData(owner.a), block.data(), bytes);
        return owner.release();
    }

private:
    // Returns the product of the dimensions and appends each one to dims; a zero dimension makes
    // the product zero.
    static std::uint64_t readDims(const Object::Ptr& o, std::vector<hxSize>& dims) {
        Array::Ptr list = asArray(member(o, "dims"), "dims");
        if (list->size() < 2 || list->size() > kMaxDims) invalid("number of dimensions");
        std::uint64_t n = 1;
        for (std::size_t i = 0; i < list->size(); ++i) {
            std::uint64_t d = 0;
            if (!toInteger(list->get(static_cast<unsigned>(i)), d) || d > kMaxElements) invalid("dimension");
            // Dividing avoids overflow in the test: with n = 2^20 and d = 2^21 the limit 2^40 /
            // 2^21 is 2^19, so the array is refused before the multiplication.
            if (d != 0 && n > kMaxElements / d) invalid("too many elements");
            n *= d;
            dims.push_back(static_cast<hxSize>(d));
        }
        return n;
    }

    // Logical and character arrays ignore complex, which node leaves false for classes that are
    // not numeric.
    static hxArray* create(const ClassInfo& info, const std::vector<hxSize>& dims, bool complex) {
        if (info.id == HX_LOGICAL_CLASS) return hxCreateLogicalArray(dims.size(), dims.data());
        if (info.id == HX_CHAR_CLASS) return hxCreateCharArray(dims.size(), dims.data());
        return hxCreateNumericArray(dims.size(), dims.data(), info.id, complex ? HX_COMPLEX : HX_REAL);
    }

    static void fillInline(const ClassInfo& info, const Array::Ptr& data, void* out) {
        switch (info.id) {
            case HX_DOUBLE_CLASS: {
                double* p = static_cast<double*>(out);
                for (std::size_t i = 0; i < data->size(); ++i) p[i] = toDouble(data->get(static_cast<unsigned>(i)));
                break;
            }
            case HX_SINGLE_CLASS: {
                float* p = static_cast<float*>(out);
                for (std::size_t i = 0; i < data->size(); ++i) {
                    double d = toDouble(data->get(static_cast<unsigned>(i)));
                    // A finite value beyond the float range is refused, since converting it would
                    // be undefined; infinities and NaN from the markers pass.
                    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) invalid("single range");
                    p[i] = static_cast<float>(d);
                }
                break;
            }
            case HX_LOGICAL_CLASS: {
                unsigned char* p = static_cast<unsigned char*>(out);
                for (std::size_t i = 0; i < data->size(); ++i) {
                    p[i] = asBool(data->get(static_cast<unsigned>(i)), "logical") ? 1 : 0;
                }
                break;
            }
            case HX_CHAR_CLASS:
                // Characters are plain 16-bit code units, so any value from 0 to 65535 is kept,
                // lone surrogates included.
                fillIntegers<std::uint16_t>(data, out);
                break;
            case HX_INT8_CLASS:
                fillIntegers<std::int8_t>(data, out);
                break;
            case HX_UINT8_CLASS:
                fillIntegers<std::uint8_t>(data, out);
                break;
            case HX_INT16_CLASS:
                fillIntegers<std::int16_t>(data, out);
                break;
            case HX_UINT16_CLASS:
                fillIntegers<std::uint16_t>(data, out);
                break;
            case HX_INT32_CLASS:
                fillIntegers<std::int32_t>(data, out);
                break;
            case HX_UINT32_CLASS:
                fillIntegers<std::uint32_t>(data, out);
                break;
            case HX_INT64_CLASS:
                fillIntegers<std::int64_t>(data, out);
                break;
            case HX_UINT64_CLASS:
                fillIntegers<std::uint64_t>(data, out);
                break;
            default:
                // Cells and structs are built in node and do not come this way.
                invalid("class");
        }
    }

    VEXFile& file_;
    std::string name_;
};

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "<variable>.<k>.bin" with k decimal.
bool isRawEntryName(const std::string& name) {
    // For "x.12.bin" the stem is "x.12", the variable "x" and the number "12". The number may have
    // 1 to 20 digits, which is enough for any unsigned 64-bit value.
    if (!endsWith(name, ".bin")) return false;
    std::string stem = name.substr(0, name.size() - 4);
    std::size_t dot = stem.find('.');
    if (dot == std::string::npos || dot + 1 == stem.size() || dot + 1 + 20 < stem.size()) return false;
    if (!isValidVariableName(stem.substr(0, dot))) return false;
    for (std::size_t i = dot + 1; i < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9') return false;
    }
    return true;
}

}  // namespace

VEXFile* openForRead(const std::string& path) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's directory with its entry headers and fail
    // on a mismatch.
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return nullptr;
    auto file = std::make_unique<VEXFile>();
    // The handle owns the archive from here, so each early return below closes it through the
    // destructor.
    file->zip = za;
    file->target = path;
    zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) return nullptr;
    for (zip_int64_t i = 0; i < count; ++i) {
        // The name is taken as raw bytes, without libzip's guess at its encoding.
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) return nullptr;
        std::string name(raw);
        if (endsWith(name, ".json") && isValidVariableName(name.substr(0, name.size() - 5))) {
            std::string var = name.substr(0, name.size() - 5);
            // A second entry of the same name would make the lookup ambiguous, so it refuses the
            // file. Manifest contents are not read yet: a bad one shows only when its variable is
            // read.
            if (!file->manifests.emplace(var, static_cast<zip_uint64_t>(i)).second) return nullptr;
            file->order.push_back(var);
        } else if (isRawEntryName(name)) {
            if (!file->raws.emplace(name, static_cast<zip_uint64_t>(i)).second) return nullptr;
        } else {
            return nullptr;
        }
    }
    return file.release();
}

hxArray* readVariable(VEXFile& file, const std::string& name) {
    auto it = file.manifests.find(name);
    // An absent variable gives null, while one that is present but malformed raises Error.
    if (it == file.manifests.end()) return nullptr;
    std::string text = readEntry(file.zip, it->second, kMaxManifestBytes, false);
    try {
        Poco::JSON::Parser parser;
        // Three JSON levels per level of cells and structs, and the envelope.
        parser.setDepth(3 * (kMaxDepth + 2));
        // The limit set above is 3 * (32 + 2) = 102 levels, which stops hostile nesting inside the
        // parser, before node can count depth.
        Var root = parser.parse(text);
        Object::Ptr envelope = asObject(root, "manifest");
        if (as<std::string>(member(envelope, "format"), "format") != "kivstore-vex") invalid("format");
        std::int64_t version = 0;
        if (!toInteger(member(envelope, "version"), version) || version != 1) invalid("version");
        Var top = member(envelope, "array");
        // Null is fine for a cell or field but not for the variable itself, so a null result from
        // this function means only that the name is absent.
        if (top.isEmpty()) invalid("no array");
        VariableReader reader(file, name);
        return reader.node(top, 0);
    } catch (const Poco::Exception& e) {
        // Parser and array library failures become the same Error as the checks above; an Error
        // thrown by invalid inside the block passes these handlers unchanged.
        invalid(std::string("manifest: ") + e.displayText());
    } catch (const hostarray::Error& e) {
        invalid(std::string("array: ") + e.what());
    }
}

}  // namespace detail
}  // namespace vexapi
