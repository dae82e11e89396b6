#include <rowvault/FileUse.hpp>

#include <sys/file.h>

namespace rowvault {

bool lockIfUnused(int fd) { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace rowvault
