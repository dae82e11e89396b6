/*
 * Carries out file-system work through the error_code forms of std::filesystem and turns failures
 * into FsysExceptionBase, with an operation id and UTF-8 text. The UTF-16 and UTF-8 overloads
 * share templates that convert the path at the call. isMissing separates an absent path, which
 * queries and removals answer with false or 0, from real errors. The only state kept between calls
 * is the random generator behind temporary names.
 */
#include <fsys/operations.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <unistd.h>

#include <fsys/FsysExceptionBase.hpp>
#include <fsys/detail.hpp>

#include "Path.hpp"

namespace fs = std::filesystem;

namespace fsys {

// The base is initialised first, so the message is composed while id and path are still whole;
// only then are they moved into the members.
FsysExceptionBase::FsysExceptionBase(std::string id, std::string path, std::error_code ec)
    : std::runtime_error(id + ": " + path + (ec ? " (" + ec.message() + ")" : std::string())),
      id_(std::move(id)),
      path_(std::move(path)),
      code_(ec) {}

namespace {

// not_a_directory counts as missing because "a.txt/b" cannot exist when a.txt is a file.
bool isMissing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

template <class P>
fs::file_status statusOf(const P& p) {
    std::error_code ec;
    // Links are followed here, unlike in existsImpl: for a dangling link exists() is true, but
    // is_directory() and is_regular_file() are false. The error code can be set for a missing path
    // too, hence the filter below.
    fs::file_status st = fs::status(toPath(p), ec);
    if (ec && !isMissing(ec)) throw FsysExceptionBase("fsys:StatusFailed", toU8(p), ec);
    return st;
}

template <class P>
bool existsImpl(const P& p) {
    // A dangling link is still an entry: removal must be able to see it.
    std::error_code ec;
    fs::file_status st = fs::symlink_status(toPath(p), ec);
    if (ec && !isMissing(ec)) throw FsysExceptionBase("fsys:StatusFailed", toU8(p), ec);
    return fs::exists(st);
}

template <class P>
bool createDirectoryImpl(const P& p) {
    std::error_code ec;
    bool made = fs::create_directory(toPath(p), ec);
    if (ec) throw FsysExceptionBase("fsys:CreateDirectoryFailed", toU8(p), ec);
    // Nothing made and no error means the name was taken. A directory, or a link to one, is
    // accepted; anything else in the way is a failure.
    if (!made && !fs::is_directory(statusOf(p)))
        throw FsysExceptionBase("fsys:CreateDirectoryFailed", toU8(p),
                                std::make_error_code(std::errc::file_exists));
    return made;
}

template <class P>
bool createDirectoriesImpl(const P& p) {
    std::error_code ec;
    // Levels made before a failure stay on disk.
    bool made = fs::create_directories(toPath(p), ec);
    if (ec) throw FsysExceptionBase("fsys:CreateDirectoryFailed", toU8(p), ec);
    return made;
}

template <class P>
bool removeImpl(const P& p) {
    std::error_code ec;
    // A link is removed itself; its target is left alone.
    bool removed = fs::remove(toPath(p), ec);
    if (ec && !isMissing(ec)) throw FsysExceptionBase("fsys:RemoveFailed", toU8(p), ec);
    return removed;
}

template <class P>
std::uintmax_t removeAllImpl(const P& p) {
    std::error_code ec;
    std::uintmax_t n = fs::remove_all(toPath(p), ec);
    if (ec && !isMissing(ec)) throw FsysExceptionBase("fsys:RemoveAllFailed", toU8(p), ec);
    // The library returns -1 on an error. A missing-path error gets past the test above, and
    // without this mapping the caller would see a huge count.
    return n == static_cast<std::uintmax_t>(-1) ? 0 : n;
}

template <class P>
void copyFileImpl(const P& from, const P& to, int option) {
    // The option is a plain int, so a value such as 3 is refused before the disk is touched.
    if (option != fail_if_exists && option != overwrite_if_exists)
        throw FsysExceptionBase("fsys:CopyFailed", toU8(to), std::make_error_code(std::errc::invalid_argument));
    // A directory as source is also reported as not found, since only regular files, or links to
    // them, pass.
    if (!fs::is_regular_file(statusOf(from)))
        throw FsysExceptionBase("fsys:NotFound", toU8(from), std::make_error_code(std::errc::no_such_file_or_directory));
    // existsImpl does not follow links, so a dangling link at the target counts as an existing
    // target.
    if (option == fail_if_exists && existsImpl(to))
        throw FsysExceptionBase("fsys:TargetExists", toU8(to), std::make_error_code(std::errc::file_exists));
    std::error_code ec;
    // With none, the library's copy itself refuses an existing target, which covers one that
    // appears after the test above.
    auto opts = option == overwrite_if_exists ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    fs::copy_file(toPath(from), toPath(to), opts, ec);
    if (ec) {
        // Between the test above and the copy another process may have made
        // the target: report it as such rather than as a generic failure.
        if (ec == std::errc::file_exists)
            throw FsysExceptionBase("fsys:TargetExists", toU8(to), ec);
        throw FsysExceptionBase("fsys:CopyFailed", toU8(from) + " -> " + toU8(to), ec);
    }
}

template <class P>
std::uintmax_t fileSizeImpl(const P& p) {
    // A link is measured by its target; a directory gives "fsys:NotFound".
    if (!fs::is_regular_file(statusOf(p)))
        throw FsysExceptionBase("fsys:NotFound", toU8(p), std::make_error_code(std::errc::no_such_file_or_directory));
    std::error_code ec;
    std::uintmax_t n = fs::file_size(toPath(p), ec);
    if (ec) throw FsysExceptionBase("fsys:StatusFailed", toU8(p), ec);
    return n;
}

// Random characters for temporary names. The generator is seeded once from
// the system's entropy, the clock and the process id, so that two
// processes started at the same moment do not walk the same sequence.
std::u16string randomText(std::size_t length) {
    // Initialisation of function statics is thread-safe, but drawing from the generator is not, so
    // the lock below covers the whole loop.
    static std::mutex mutex;
    static std::mt19937_64 gen = [] {
        std::random_device rd;
        // seed_seq keeps the low 32 bits of each value.
        std::seed_seq seq{static_cast<std::uint64_t>(rd()), static_cast<std::uint64_t>(rd()),
                          static_cast<std::uint64_t>(::getpid()),
                          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seq);
    }();
    static const char16_t alphabet[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
    std::u16string out;
    std::lock_guard<std::mutex> lock(mutex);
    // The alphabet has 36 characters before its terminating zero; a larger modulus could put that
    // zero into a name.
    for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[gen() % 36]);
    return out;
}

}  // namespace

bool exists(const std::u16string& p) { return existsImpl(p); }
bool exists(const std::string& p) { return existsImpl(p); }
bool is_directory(const std::u16string& p) { return fs::is_directory(statusOf(p)); }
bool is_directory(const std::string& p) { return fs::is_directory(statusOf(p)); }
bool is_regular_file(const std::u16string& p) { return fs::is_regular_file(statusOf(p)); }
bool is_regular_file(const std::string& p) { return fs::is_regular_file(statusOf(p)); }

bool create_directory(const std::u16string& p) { return createDirectoryImpl(p); }
bool create_directory(const std::string& p) { return createDirectoryImpl(p); }
bool create_directories(const std::u16string& p) { return createDirectoriesImpl(p); }
bool create_directories(const std::string& p) { return createDirectoriesImpl(p); }

bool remove(const std::u16string& p) { return removeImpl(p); }
bool remove(const std::string& p) { return removeImpl(p); }
std::uintmax_t remove_all(const std::u16string& p) { return removeAllImpl(p); }
std::uintmax_t remove_all(const std::string& p) { return removeAllImpl(p); }

std::u16string temp_directory_name() {
    std::error_code ec;
    // This also fails when the folder found is not an existing directory. There is then no path to
    // report, so the exception carries an empty one.
    fs::path p = fs::temp_directory_path(ec);
    if (ec) throw FsysExceptionBase("fsys:TempDirectoryFailed", "", ec);
    return toU16(p);
}

std::u16string tmpnam(const std::u16string& dir, const std::u16string& prefix, const std::u16string& extension) {
    // The folder is settled once, so every attempt below tries the same place.
    const std::u16string folder = dir.empty() ? temp_directory_name() : dir;
    std::u16string suffix;
    // Both "txt" and ".txt" give the suffix ".txt".
    if (!extension.empty()) suffix = extension[0] == u'.' ? extension : u"." + extension;
    // 36^16 names: a clash is all but impossible, but a name already taken
    // (by a file of another process) is skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::u16string candidate = detail::concatenate_pathname(folder, prefix + randomText(16) + suffix);
        // A missing folder is not noticed here: nothing exists inside it, so the first candidate
        // is returned. An error other than a missing path leaves as "fsys:StatusFailed".
        if (!existsImpl(candidate)) return candidate;
    }
    // Reached only when all 100 candidates were taken.
    throw FsysExceptionBase("fsys:TmpnamFailed", toU8(folder));
}

std::u16string tmpnam(const std::u16string& dir, const std::u16string& prefix) { return tmpnam(dir, prefix, u""); }
std::u16string tmpnam() { return tmpnam(u"", u"", u""); }

void copy_file(const std::u16string& from, const std::u16string& to, int option) { copyFileImpl(from, to, option); }
void copy_file(const std::string& from, const std::string& to, int option) { copyFileImpl(from, to, option); }

std::uintmax_t file_size(const std::u16string& p) { return fileSizeImpl(p); }
std::uintmax_t file_size(const std::string& p) { return fileSizeImpl(p); }

void rename(const std::u16string& from, const std::u16string& to) {
    std::error_code ec;
    // An existing target file is replaced without a question, unlike the default of copy_file.
    // Nothing is copied, so a move to another file system fails.
    fs::rename(toPath(from), toPath(to), ec);
    if (ec) throw FsysExceptionBase("fsys:RenameFailed", toU8(from) + " -> " + toU8(to), ec);
}

std::u16string canonical(const std::u16string& p) {
    std::error_code ec;
    fs::path resolved = fs::canonical(toPath(p), ec);
    // A dangling link counts as not found, whereas a loop of links gives "fsys:StatusFailed".
    if (ec) throw FsysExceptionBase(isMissing(ec) ? "fsys:NotFound" : "fsys:StatusFailed", toU8(p), ec);
    return toU16(resolved);
}

std::uintmax_t space_available(const std::u16string& p) {
    std::error_code ec;
    const fs::space_info info = fs::space(toPath(p), ec);
    // isMissing is not consulted, so a missing path also gives "fsys:StatusFailed".
    if (ec) throw FsysExceptionBase("fsys:StatusFailed", toU8(p), ec);
    // The free member may include blocks reserved for privileged processes; available leaves them
    // out.
    return info.available;
}

}  // namespace fsys
