#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <kivexport/Export.hpp>

// Whether a database file is in use by a live process. An idle SQLite
// connection holds no lock on its file, so every connection of this layer to
// a file holds a shared flock(2) on it while open (on Linux flock does not
// interfere with SQLite's own fcntl locks); whoever deletes the file first
// takes the exclusive flock. Closing any descriptor of a file drops every
// fcntl lock the process holds on it, so the process keeps one descriptor per
// file, closed only when no connection of the process has the file open.
namespace rowvault {

// Calls remove while holding the exclusive flock of the regular file at the
// path, when no connection of any process has it open; returns remove's
// answer, or false without calling it when the file is in use. With no
// regular file at the path (a missing file, a link) remove is called at once.
KIV_EXPORT bool removeIfUnused(const std::string& path, const std::function<bool()>& remove);

namespace detail {

// Identifies a file (device, inode); {0, 0} for none.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

// Counts one more connection using the database file at the path (after
// SQLite opened it); gives {0, 0} when there is no file to hold. Throws
// "rowvault:rvfile:Locked" while the file is being deleted.
FileKey holdFileInUse(const std::string& path);
// The connection of holdFileInUse has closed.
void releaseFileInUse(const FileKey& key);

}  // namespace detail
}  // namespace rowvault
