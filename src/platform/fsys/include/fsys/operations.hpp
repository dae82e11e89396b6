#pragma once

#include <cstdint>
#include <string>

#include <kivexport/Export.hpp>

namespace fsys {

// Paths are UTF-16 (std::u16string) or UTF-8 (std::string); both forms name
// the same files. Failures raise fsys::FsysExceptionBase; a missing file is
// an answer (false / 0), not a failure, where the operation says so.

KIV_EXPORT bool exists(const std::u16string& p);
KIV_EXPORT bool exists(const std::string& p);
KIV_EXPORT bool is_directory(const std::u16string& p);
KIV_EXPORT bool is_directory(const std::string& p);
KIV_EXPORT bool is_regular_file(const std::u16string& p);
KIV_EXPORT bool is_regular_file(const std::string& p);

// Creates one level; false when a directory is already there. A missing
// parent or a file in the way is a failure.
KIV_EXPORT bool create_directory(const std::u16string& p);
KIV_EXPORT bool create_directory(const std::string& p);
// Creates every missing level; false when nothing had to be made.
KIV_EXPORT bool create_directories(const std::u16string& p);
KIV_EXPORT bool create_directories(const std::string& p);

// Removes a file or an empty directory; false when nothing was there.
KIV_EXPORT bool remove(const std::u16string& p);
KIV_EXPORT bool remove(const std::string& p);
// Removes a tree; the number of entries removed (0 when nothing was there).
KIV_EXPORT std::uintmax_t remove_all(const std::u16string& p);
KIV_EXPORT std::uintmax_t remove_all(const std::string& p);

// The system's temporary folder (TMPDIR, else /tmp).
KIV_EXPORT std::u16string temp_directory_name();

// A path in `dir` (the temporary folder when empty) whose last component is
// prefix + random characters (+ "." + extension when the extension is not
// empty; a leading "." of the extension is not doubled) and at which nothing
// exists at the time of the call. Nothing is created.
KIV_EXPORT std::u16string tmpnam(const std::u16string& dir, const std::u16string& prefix,
                      const std::u16string& extension);
KIV_EXPORT std::u16string tmpnam(const std::u16string& dir, const std::u16string& prefix);
KIV_EXPORT std::u16string tmpnam();

enum copy_option {
    fail_if_exists = 0,       // "fsys:TargetExists" when the target exists
    overwrite_if_exists = 1,
};
// Copies a regular file; option is a copy_option.
KIV_EXPORT void copy_file(const std::u16string& from, const std::u16string& to, int option = fail_if_exists);
KIV_EXPORT void copy_file(const std::string& from, const std::string& to, int option = fail_if_exists);

// Size in bytes of a regular file; "fsys:NotFound" when there is none.
KIV_EXPORT std::uintmax_t file_size(const std::u16string& p);
KIV_EXPORT std::uintmax_t file_size(const std::string& p);

void rename(const std::u16string& from, const std::u16string& to);

// The absolute path with every link, "." and ".." resolved; "fsys:NotFound"
// when nothing is there.
KIV_EXPORT std::u16string canonical(const std::u16string& p);

// Bytes an unprivileged process may still write on the file system holding p;
// "fsys:StatusFailed" when it cannot be read.
KIV_EXPORT std::uintmax_t space_available(const std::u16string& p);

}  // namespace fsys
