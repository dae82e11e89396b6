#pragma once

#include <kivexport/Export.hpp>

// Whether a database file is in use by a live process. An idle SQLite
// connection holds no lock on its file, so every connection of this layer to
// a file holds a shared flock(2) on it while open (on Linux flock does not
// interfere with SQLite's own fcntl locks); whoever wants to delete the file
// first takes the exclusive flock.
namespace rowvault {

// Takes the exclusive flock on an open descriptor of the file without
// waiting; false when a connection (of any process) has the file open. The
// lock lasts until the descriptor is closed.
KIV_EXPORT bool lockIfUnused(int fd);

}  // namespace rowvault
