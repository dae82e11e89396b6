#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <rowvault/Connection.hpp>
#include <rowvault/FileUse.hpp>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

// Whether another process sees a lock on SQLite's lock bytes of the file
// (asked of the system in a child, which holds no SQLite state).
bool lockedForOthers(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000000;
        probe.l_len = 512;
        const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::_exit(locked ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Deletes the file as the library's deletions do; true when it went.
bool removeUnlessInUse(const std::string& path) {
    return rowvault::removeIfUnused(path, [&path] { return fs::remove(path); });
}

TEST(RowvaultFileUse, FileIsInUseWhileAnyConnectionHasItOpen) {
    kivtest::TempDir dir;
    const std::string path = dir.file("db.orq");
    rowvault::detail::Connection first;
    rowvault::detail::Connection second;
    first.open(path, true, false, 0);
    second.open(path, false, false, 0);
    EXPECT_FALSE(removeUnlessInUse(path));
    first.close();
    EXPECT_FALSE(removeUnlessInUse(path));
    second.close();
    EXPECT_TRUE(removeUnlessInUse(path));
    EXPECT_FALSE(fs::exists(path));
}

// Closing a descriptor drops the process's fcntl locks on the file: one
// connection closing must leave another one's transaction locked.
TEST(RowvaultFileUse, ClosingOneConnectionKeepsTheLocksOfAnother) {
    kivtest::TempDir dir;
    const std::string path = dir.file("db.orq");
    rowvault::detail::Connection writer;
    writer.open(path, true, false, 0);
    writer.execute("CREATE TABLE t(x)", false);
    writer.execute("BEGIN EXCLUSIVE", false);
    ASSERT_TRUE(lockedForOthers(path));
    rowvault::detail::Connection().open(path, false, false, 0);
    EXPECT_TRUE(lockedForOthers(path));
    writer.execute("ROLLBACK", false);
}

TEST(RowvaultFileUse, FileBeingDeletedIsNotOpened) {
    kivtest::TempDir dir;
    const std::string path = dir.file("db.orq");
    rowvault::detail::Connection().open(path, true, false, 0);
    const int deletion = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(deletion, LOCK_EX | LOCK_NB), 0);
    rowvault::detail::Connection connection;
    EXPECT_EQ(kivtest::raisedId([&] { connection.open(path, false, false, 0); }), "rowvault:rvfile:Locked");
    EXPECT_FALSE(connection.isOpen());
    ::close(deletion);
}

}  // namespace
