/*
 * Tests by lstat whether a path holds a regular file of the effective user, and creates or deletes
 * files only on that basis. The creating and deleting functions all go through status():
 * createIfMissing() asks it first and again after a lost race, and the removal helpers ask it
 * right before they unlink. Deleting a database takes its journal first and the database file
 * last. Two string helpers turn free text into parts of a file name.
 */
#include "kivstore/ObjectManager/PersistentFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <intl/convert.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <rowvault/FileUse.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace kiv {
namespace persistentfile {

namespace {

constexpr std::size_t kUserNameBytes = 8;

bool isSafeNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// An absent file counts as success, also when it vanishes between the test and the unlink
// (ENOENT).
bool unlinkIfOwned(const std::u16string& path) {
    switch (status(path)) {
        case Status::Missing:
            return true;
        case Status::Foreign:
            return false;
        case Status::OwnFile:
            break;
    }
    const std::string p = intl::to_string(path);
    return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

void refuse(const std::u16string& path) {
    pndiag::util::diagnostics failure;
    failure.append(textcatalog::BaseMsgID(
        msgid::pndd::DictFuncThrewStdException,
        {"refusing to use " + intl::to_string(path) + ": it is not a regular file of the current user"}));
    throw failure;
}

Status status(const std::u16string& path) {
    const std::string p = intl::to_string(path);
    struct stat st;
    // Any lstat failure reads as Missing, not only an absent file. A link is examined itself, so
    // it ends up as Foreign.
    if (::lstat(p.c_str(), &st) != 0) return Status::Missing;
    return (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ? Status::OwnFile : Status::Foreign;
}

void createIfMissing(const std::u16string& path) {
    if (status(path) == Status::OwnFile) return;
    const std::string p = intl::to_string(path);
    // O_EXCL makes the call fail with EEXIST when anything is already there, a link included, so a
    // descriptor means this call made the file.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // Saved at once, because the calls inside status() may overwrite errno.
    const int error = errno;
    // Someone made it in between: it must pass the same test.
    if (error == EEXIST && status(path) == Status::OwnFile) return;
    throw std::system_error(error, std::generic_category(), "cannot create " + p);
}

bool removeIfOwned(const std::u16string& path) {
    if (status(path) == Status::Foreign) return false;
    // A file that some connection has open stays, and so does its journal.
    return rowvault::removeIfUnused(intl::to_string(path),
                                    [&path] { return removeJournalIfOwned(path) && unlinkIfOwned(path); });
}

std::u16string journalOf(const std::u16string& databasePath) { return databasePath + u"-journal"; }

bool removeJournalIfOwned(const std::u16string& databasePath) { return unlinkIfOwned(journalOf(databasePath)); }

std::string userNamePart() {
    const char* user = std::getenv("USER");
    if (!user) return "unknown";
    std::string name(user);
    // The cut comes before the replacement and counts bytes: "build.server" becomes "build.se",
    // then "build_se".
    if (name.size() > kUserNameBytes) name.resize(kUserNameBytes);
    for (char& c : name) {
        if (!isSafeNameByte(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

std::string fileNameSafe(std::string text) {
    for (char& c : text) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    return text;
}

}  // namespace persistentfile
}  // namespace kiv
