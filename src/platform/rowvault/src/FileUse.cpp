#include <rowvault/FileUse.hpp>

#include <cerrno>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Utf.hpp>
#include <rowvault/rvfile.hpp>

namespace rowvault {

namespace {

struct Held {
    int fd;
    int connections;
};

// The files the process's connections have open; the mutex also keeps a
// deletion and a new connection of the process apart.
struct Registry {
    std::mutex mutex;
    std::map<detail::FileKey, Held> files;
};

Registry& registry() {
    static Registry* r = new Registry();  // used by connections closed at exit
    return *r;
}

detail::FileKey keyOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

[[noreturn]] void beingDeleted(const std::string& path) {
    throw pndiag::except::ExceptionWithCauses(rvfile::Locked(path, "the file is being deleted"),
                                              u"the file is being deleted: " + utf::toUtf16(path));
}

}  // namespace

bool removeIfUnused(const std::string& path, const std::function<bool()>& remove) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    struct stat atPath;
    if (::lstat(path.c_str(), &atPath) != 0 || !S_ISREG(atPath.st_mode)) return remove();
    if (r.files.count(keyOf(atPath))) return false;
    // No connection of this process has the file, so closing this descriptor
    // drops no lock of theirs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat held;
    bool removed = false;
    if (::fstat(fd, &held) == 0 && keyOf(held) == keyOf(atPath) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = remove();
    }
    ::close(fd);
    return removed;
}

namespace detail {

FileKey holdFileInUse(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    struct stat atPath;
    if (::stat(path.c_str(), &atPath) != 0) {
        // SQLite has just opened it: a file gone since was deleted meanwhile.
        if (errno == ENOENT) beingDeleted(path);
        return {0, 0};
    }
    if (!S_ISREG(atPath.st_mode)) return {0, 0};
    const FileKey key = keyOf(atPath);
    auto it = r.files.find(key);
    if (it != r.files.end()) {
        ++it->second.connections;
        return key;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {0, 0};
    // Only a deletion takes the exclusive lock. The connection just opened
    // holds no fcntl lock yet, so closing the descriptor here is harmless.
    struct stat held;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || keyOf(held) != key) {
        ::close(fd);
        beingDeleted(path);
    }
    r.files.emplace(key, Held{fd, 1});
    return key;
}

void releaseFileInUse(const FileKey& key) {
    if (key == FileKey{0, 0}) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.files.find(key);
    if (it == r.files.end() || --it->second.connections > 0) return;
    ::close(it->second.fd);
    r.files.erase(it);
}

}  // namespace detail
}  // namespace rowvault
