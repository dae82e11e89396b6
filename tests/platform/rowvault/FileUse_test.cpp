#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rowvault/Connection.hpp>
#include <rowvault/FileUse.hpp>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace {

// A descriptor of its own on the file, as a deletion takes one.
class Descriptor {
public:
    explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(RowvaultFileUse, FileIsInUseExactlyWhileAConnectionIsOpen) {
    kivtest::TempDir dir;
    const std::string path = dir.file("db.orq");
    rowvault::detail::Connection connection;
    connection.open(path, true, false, 0);
    EXPECT_FALSE(rowvault::lockIfUnused(Descriptor(path).fd()));
    connection.close();
    EXPECT_TRUE(rowvault::lockIfUnused(Descriptor(path).fd()));
}

TEST(RowvaultFileUse, FileBeingDeletedIsNotOpened) {
    kivtest::TempDir dir;
    const std::string path = dir.file("db.orq");
    rowvault::detail::Connection(/* makes the file */).open(path, true, false, 0);
    const Descriptor deletion(path);
    ASSERT_TRUE(rowvault::lockIfUnused(deletion.fd()));
    rowvault::detail::Connection connection;
    EXPECT_EQ(kivtest::raisedId([&] { connection.open(path, false, false, 0); }), "rowvault:rvfile:Locked");
    EXPECT_FALSE(connection.isOpen());
}

}  // namespace
