/*
 * Stores named arrays in a zip archive in two stages. putVariable turns an array into a JSON
 * manifest, sends the data that does not fit there to a spool file as raw blocks, and notes each
 * piece as an Entry with its offset and size. commit then builds the archive in a second temporary
 * file, libzip pulling the entries out of the spool, and renames it over the target. The calls run
 * openForWrite, putVariable for each variable, then commit. They share the VEXFile, whose failed
 * flag, once set, makes both putVariable and commit refuse.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "VexInternal.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw entries hold the element data in memory order");

namespace vexapi {
namespace detail {

namespace {

std::mutex g_faultMutex;
std::function<bool(const std::string&)> g_putFault;

// The callback runs with the mutex held, so it must not call setPutFault itself: the lock is not
// recursive. With no callback installed the answer is false.
bool putFaultFor(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_putFault && g_putFault(name);
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take only part of the buffer, so the loop advances by what was taken. An
        // interrupted call is retried, and a result of zero counts as failure so that the loop
        // cannot spin.
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The bits of -0.0 and of NaNs other than the one the marker stands for do not
// survive a JSON number; such blocks go to raw entries.
bool inlineSafe(double v) {
    if (std::isnan(v)) {
        // NaNs are compared by their bytes because a NaN never compares equal to anything, itself
        // included.
        double canonical = std::numeric_limits<double>::quiet_NaN();
        return std::memcmp(&v, &canonical, sizeof v) == 0;
    }
    return !(v == 0.0 && std::signbit(v));
}

void appendDouble(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "\"$$$NAN$$$\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"$$$INFINITY$$$\"" : "\"-$$$INFINITY$$$\"";
    } else {
        char buf[64];
        // to_chars without a precision gives the shortest text that reads back as the same double,
        // whatever the locale: 0.1 stays 0.1, and 5 comes out as a bare 5 that becomes 5.0 below.
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::string text(buf, r.ptr);
        // A bare digit string would be read back as an integer, which may not hold it.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        out += text;
    }
}

template <class T>
void appendInt(std::string& out, T v) {
    // The longest 64-bit value takes 20 characters, so the buffer cannot overflow. The 8-bit types
    // come out as numbers too, not as characters.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

template <class T>
void appendInts(std::string& out, const void* data, std::size_t count) {
    const T* p = static_cast<const T*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        appendInt(out, p[i]);
    }
}

void appendDims(std::string& out, const hxArray* a) {
    out += "\"dims\":[";
    hxSize nd = hxGetNumberOfDimensions(a);
    const hxSize* dims = hxGetDimensions(a);
    for (hxSize i = 0; i < nd; ++i) {
        if (i) out += ',';
        appendInt(out, static_cast<std::uint64_t>(dims[i]));
    }
    out += ']';
}

// One variable's manifest, its raw blocks written to the spool as met.
class VariableWriter {
public:
    // One writer serves one variable: raws_ numbers that variable's blocks, and the file reference
    // must outlive the writer.
    VariableWriter(VEXFile& file, const std::string& name) : file_(file), name_(name) {}

    bool write(const hxArray* a, std::string& json) { return node(a, 0, json); }
    std::vector<Entry>& rawEntries() { return raws_; }

private:
    // Appends the JSON for one array to out, calling itself for cells and struct fields. On false,
    // out holds a broken fragment and earlier blocks may already be in the spool; putVariable
    // discards both.
    bool node(const hxArray* a, int depth, std::string& out) {
        // An unset cell or field is legal and becomes null. putVariable has already turned away a
        // null array at the top level.
        if (!a) {
            out += "null";
            return true;
        }
        // The top array has depth 0, so kMaxDepth levels of nesting below it are accepted; the
        // bound also limits the recursion.
        if (depth > kMaxDepth || hxIsSparse(a)) return false;
        const ClassInfo* info = classInfo(hxGetClassID(a));
        if (!info) return false;
        out += "{\"class\":\"";
        out += info->name;
        out += "\",";
        appendDims(out, a);
        hxSize n = hxGetNumberOfElements(a);
        if (info->id == HX_CELL_CLASS) {
            out += ",\"elements\":[";
            for (hxSize i = 0; i < n; ++i) {
                if (i) out += ',';
                if (!node(hxGetCell(a, i), depth + 1, out)) return false;
            }
            out += "]}";
            return true;
        }
        if (info->id == HX_STRUCT_CLASS) {
            int nf = hxGetNumberOfFields(a);
            out += ",\"fields\":[";
            for (int f = 0; f < nf; ++f) {
                std::string field = hxGetFieldNameByNumber(a, f);
                // The name goes between quotes without escaping, so one that fails the check
                // refuses the whole variable.
                if (!isValidVariableName(field)) return false;
                if (f) out += ',';
                out += '"' + field + '"';
            }
            out += "],\"elements\":[";
            // Each struct element is an array of values in the order of the fields list, so names
            // are written once. Two elements with fields a and b give [[a1,b1],[a2,b2]].
            for (hxSize i = 0; i < n; ++i) {
                out += i ? ",[" : "[";
                for (int f = 0; f < nf; ++f) {
                    if (f) out += ',';
                    if (!node(hxGetFieldByNumber(a, i, f), depth + 1, out)) return false;
                }
                out += ']';
            }
            out += "]}";
            return true;
        }
        bool complex = hxIsComplex(a);
        if (info->numeric) out += complex ? ",\"complex\":true" : ",\"complex\":false";
        // A complex array counts two numbers per element, taken as one run from the data pointer:
        // 3 complex doubles give a count of 6 and 48 bytes.
        std::size_t count = n * (complex ? 2 : 1);
        std::size_t bytes = count * info->size;
        const void* data = hxGetData(a);
        // Both tests must pass for inline data: a small block holding a single -0.0 still goes to
        // a raw entry.
        if (bytes <= kInlineBytes && inlineable(info->id, data, count)) {
            out += ",\"data\":[";
            appendData(out, info->id, data, count);
            out += "]}";
            return true;
        }
        // The number is the count of blocks so far, across all nesting levels of the variable: x
        // gets x.0.bin, then x.1.bin. It must be taken before spoolAppend, which adds to raws_.
        std::string entry = name_ + "." + std::to_string(raws_.size()) + ".bin";
        if (!file_.spoolAppend(data, bytes, entry, false, raws_)) return false;
        out += ",\"raw\":\"" + entry + "\",\"dtype\":\"" + info->dtype + "\"}";
        return true;
    }

    // Only floating-point values can lose bits in JSON, so the other classes pass without a look
    // at their data.
    static bool inlineable(hxClassID id, const void* data, std::size_t count) {
        if (id == HX_DOUBLE_CLASS) {
            const double* p = static_cast<const double*>(data);
            for (std::size_t i = 0; i < count; ++i) {
                if (!inlineSafe(p[i])) return false;
            }
        } else if (id == HX_SINGLE_CLASS) {
            const float* p = static_cast<const float*>(data);
            for (std::size_t i = 0; i < count; ++i) {
                // The test runs on the widened value because that is what appendData writes.
                if (!inlineSafe(static_cast<double>(p[i]))) return false;
            }
        }
        return true;
    }

    static void appendData(std::string& out, hxClassID id, const void* data, std::size_t count) {
        switch (id) {
            case HX_DOUBLE_CLASS:
            case HX_SINGLE_CLASS:
                for (std::size_t i = 0; i < count; ++i) {
                    if (i) out += ',';
                    // A single is written as its exact double, so reading it back rounds nothing.
                    appendDouble(out, id == HX_DOUBLE_CLASS ? static_cast<const double*>(data)[i]
                                                            : static_cast<double>(static_cast<const float*>(data)[i]));
                }
                break;
            case HX_LOGICAL_CLASS: {
                const unsigned char* p = static_cast<const unsigned char*>(data);
                for (std::size_t i = 0; i < count; ++i) {
                    if (i) out += ',';
                    out += p[i] ? "true" : "false";
                }
                break;
            }
            case HX_CHAR_CLASS:
                // Characters are stored as their 16-bit codes, so no text escaping or encoding is
                // involved: A becomes 65.
                appendInts<std::uint16_t>(out, data, count);
                break;
            case HX_INT8_CLASS:
                appendInts<std::int8_t>(out, data, count);
                break;
            case HX_UINT8_CLASS:
                appendInts<std::uint8_t>(out, data, count);
                break;
            case HX_INT16_CLASS:
                appendInts<std::int16_t>(out, data, count);
                break;
            case HX_UINT16_CLASS:
                appendInts<std::uint16_t>(out, data, count);
                break;
            case HX_INT32_CLASS:
                appendInts<std::int32_t>(out, data, count);
                break;
            case HX_UINT32_CLASS:
                appendInts<std::uint32_t>(out, data, count);
                break;
            case HX_INT64_CLASS:
                appendInts<std::int64_t>(out, data, count);
                break;
            case HX_UINT64_CLASS:
                appendInts<std::uint64_t>(out, data, count);
                break;
            default:
                break;
        }
    }

    VEXFile& file_;
    std::string name_;
    std::vector<Entry> raws_;
};

// Serves one slice of the spool to libzip when the archive is written, so the
// data is never held in memory whole.
struct SpoolSlice {
    int fd;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t pos = 0;
    zip_error_t error;
};

// The callback libzip drives for one entry. The slice belongs to the source once
// zip_source_function succeeds, and the FREE command deletes it.
zip_int64_t spoolSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<SpoolSlice*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // Opening starts again at the beginning, so the same slice can be read more than once.
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // The read is cut at the slice's end so it never runs into the next entry: with length
            // 10 and pos 8, a request for 4 bytes yields 2. At the end n is 0, which libzip takes
            // as end of data.
            std::uint64_t n = std::min<std::uint64_t>(len, s->length - s->pos);
            char* out = static_cast<char*>(data);
            std::uint64_t done = 0;
            while (done < n) {
                // pread takes an explicit offset and leaves the descriptor's own position alone,
                // so slices sharing the spool do not disturb each other. The loop fills all n
                // bytes; running out of file early is an error, since the entry's size was fixed
                // when it was spooled.
                ssize_t r = ::pread(s->fd, out + done, n - done, static_cast<off_t>(s->offset + s->pos + done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    zip_error_set(&s->error, ZIP_ER_READ, errno);
                    return -1;
                }
                done += static_cast<std::uint64_t>(r);
            }
            s->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->length;
            st->mtime = std::time(nullptr);
            // libzip looks only at fields flagged in valid, so the size and time set above need
            // their flags.
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list must name each command handled above and end with -1.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

bool fsyncPath(const std::string& path, bool directory) {
    int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A unique new file in the folder, made exclusively; -1 on failure.
int makeTemporary(const std::string& folder, const std::string& base, const char* suffix, std::string& path) {
    // For folder /d, base a.vex and suffix .spool the pattern is /d/.a.vex.XXXXXX.spool. Staying
    // in the target's folder keeps both on one file system, which the rename in commit needs.
    std::string pattern = folder + "/." + base + ".XXXXXX" + suffix;
    // mkstemps overwrites the six X characters in place, so it needs a writable, terminated copy,
    // and the suffix length to find them.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemps(buf.data(), static_cast<int>(std::strlen(suffix)));
    if (fd >= 0) path.assign(buf.data());
    return fd;
}

const char kEmptyArchive[22] = {'P', 'K', 5, 6};

// The temporary file is made private; the file that replaces the target gets
// the target's permissions, or those a new file would get.
mode_t targetMode(const std::string& target) {
    struct stat st;
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644.
    return 0666 & ~mask;
}

}  // namespace

VEXFile* openForWrite(const std::string& target) {
    std::string folder = parentFolder(target);
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole target is the
    // base. A target ending in a slash leaves an empty base and is refused.
    std::string base = target.substr(target.find_last_of('/') + 1);
    if (base.empty()) return nullptr;
    auto file = std::make_unique<VEXFile>();
    file->writing = true;
    file->target = target;
    file->spoolFd = makeTemporary(folder, base, ".spool", file->spoolPath);
    if (file->spoolFd < 0) return nullptr;
    return file.release();
}

// Adds one variable, returning 0 on success and 1 on refusal. The variable is added whole or not
// at all: names and entries change only after all its data is in the spool.
int putVariable(VEXFile& file, const std::string& name, const hxArray* array) {
    if (!file.writing || file.failed || !array || !isValidVariableName(name) || file.names.count(name)) return 1;
    if (putFaultFor(name)) return 1;
    std::uint64_t start = file.spoolSize;
    VariableWriter writer(file, name);
    std::string json = "{\"format\":\"kivstore-vex\",\"version\":1,\"array\":";
    bool ok = writer.write(array, json);
    json += "}";
    ok = ok && json.size() <= kMaxManifestBytes;
    std::vector<Entry> manifest;
    // The manifest follows its raw blocks in the spool because it is complete only once they have
    // their names. Only a manifest above the size limit is compressed.
    if (ok) ok = file.spoolAppend(json.data(), json.size(), name + ".json", json.size() > kStoredManifestBytes, manifest);
    // ftruncate does not move the write position, so the seek has to follow: if 40 bytes were
    // added after 100, the next write would otherwise start at 140 while spoolSize says 100. An
    // unsupported array leaves the file usable after this, but a failed spool write has already
    // set failed, which stays set.
    if (!ok) {
        // Drop the part of the variable already spooled; a failed truncate
        // spoils the file.
        if (::ftruncate(file.spoolFd, static_cast<off_t>(start)) != 0 ||
            ::lseek(file.spoolFd, static_cast<off_t>(start), SEEK_SET) < 0) {
            file.failed = true;
        }
        file.spoolSize = start;
        return 1;
    }
    file.names.insert(name);
    // The manifest goes into the archive ahead of its blocks, though it lies after them in the
    // spool.
    file.entries.push_back(manifest.front());
    for (Entry& e : writer.rawEntries()) file.entries.push_back(std::move(e));
    return 0;
}

// Builds the archive beside the target and swaps it in at the end, so a failure at an earlier step
// leaves the old target as it was.
bool commit(VEXFile& file) {
    if (file.failed) return false;
    std::string folder = parentFolder(file.target);
    std::string base = file.target.substr(file.target.find_last_of('/') + 1);
    std::string tmp;
    int tfd = makeTemporary(folder, base, ".zip", tmp);
    if (tfd < 0) return false;
    bool ok = true;
    if (file.entries.empty()) {
        // libzip writes no file for an archive without entries.
        ok = writeAll(tfd, kEmptyArchive, sizeof kEmptyArchive);
        ::close(tfd);
    } else {
        ::close(tfd);
        int err = 0;
        // mkstemps has left an empty file under this name; ZIP_TRUNCATE makes libzip ignore what
        // is there and start a new archive.
        zip_t* za = zip_open(tmp.c_str(), ZIP_TRUNCATE, &err);
        ok = za != nullptr;
        for (std::size_t i = 0; ok && i < file.entries.size(); ++i) {
            const Entry& e = file.entries[i];
            auto* slice = new SpoolSlice{file.spoolFd, e.offset, e.size, 0, {}};
            zip_error_init(&slice->error);
            zip_source_t* src = zip_source_function(za, spoolSource, slice);
            // No source was made, so the slice is still owned here and must be freed by hand.
            if (!src) {
                zip_error_fini(&slice->error);
                delete slice;
                ok = false;
                break;
            }
            zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (idx < 0) {
                // Only a successful zip_file_add takes over the source. Freeing it here also
                // deletes the slice through the FREE command.
                zip_source_free(src);
                ok = false;
                break;
            }
            ok = zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                          e.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0;
        }
        if (za) {
            if (ok) {
                // The spool is read during zip_close, so its descriptor must stay open until then.
                // A failed close keeps the archive handle alive, hence the discard.
                ok = zip_close(za) == 0;
                if (!ok) zip_discard(za);
            } else {
                zip_discard(za);
            }
        }
    }
    // The order matters: permissions are set and the contents synced before the rename, so the
    // target name never refers to a file whose data has yet to reach the disk.
    ok = ok && ::chmod(tmp.c_str(), targetMode(file.target)) == 0 && fsyncPath(tmp, false) &&
         ::rename(tmp.c_str(), file.target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. Its result is not returned because the
    // new file is already in place.
    fsyncPath(folder, true);
    return true;
}

void setPutFault(std::function<bool(const std::string&)> fault) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_putFault = std::move(fault);
}

}  // namespace detail

bool VEXFile::spoolAppend(const void* data, std::size_t size, const std::string& entry, bool compress,
                          std::vector<detail::Entry>& into) {
    // An empty block writes nothing but still gets an entry of size 0.
    if (size && !detail::writeAll(spoolFd, data, size)) {
        failed = true;
        return false;
    }
    // spoolSize is the offset of the next block and must match the descriptor's write position, so
    // it grows only after a complete write.
    into.push_back(detail::Entry{entry, spoolSize, size, compress});
    spoolSize += size;
    return true;
}

}  // namespace vexapi
