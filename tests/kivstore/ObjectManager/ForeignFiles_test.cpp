/*
 * Tests that the persistent repository file stays on disk while a connection holds it open, and
 * goes once the holder has let go. The holder is a forked child in one test and a connection of
 * the test process in the other. Each test runs the same removal twice, first with the file held
 * and then with it free.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <rowvault/Connection.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::KIVInstance;
using kiv::ObjectManager;

// Another process with a connection of the library open on a file (as a
// separate simulation process has), until the test ends it.
class OtherProcess {
public:
    // The child opens the file and reports one byte through the pipe; the parent blocks in read
    // until then, so the file is open when the constructor returns. If opening throws, the child
    // sends 0. If fork fails, read meets the end of the pipe and opened stays 0. Both make the
    // constructor throw.
    explicit OtherProcess(const fs::path& file) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char opened = 0;
            try {
                rowvault::detail::Connection connection;
                connection.open(file.string(), true, false, 0);
                opened = 1;
                (void)!::write(ready[1], &opened, 1);
                // Keeps the connection open until SIGKILL, and keeps the child from returning into
                // the test framework.
                for (;;) ::pause();
            } catch (...) {
            }
            (void)!::write(ready[1], &opened, 1);
            ::_exit(1);
        }
        ::close(ready[1]);
        char opened = 0;
        (void)!::read(ready[0], &opened, 1);
        ::close(ready[0]);
        if (opened != 1) throw std::runtime_error("the other process did not open " + file.string());
    }
    ~OtherProcess() { end(); }

    // Waits for the killed child as well, so its hold on the file is gone before the caller goes
    // on. The reset of pid_ lets the destructor call this again after the test has.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class ForeignFilesTest : public kivtest::RepositoryEnv {
protected:
    static KIVInstance& instance() { return *KIVInstance::getInstance(); }
    static fs::path persistentPath() { return fs::path(intl::to_string(ObjectManager::getPersistentORQlocation())); }
};

TEST_F(ForeignFilesTest, PersistentFileOpenInAnotherProcessSurvivesStartAndShutDown) {
    const fs::path persistent = persistentPath();
    OtherProcess other(persistent);
    ASSERT_TRUE(fs::exists(persistent));

    instance().getObjectManager(std::string(), std::string());
    EXPECT_TRUE(fs::exists(persistent));
    instance().uninit();
    EXPECT_TRUE(fs::exists(persistent));

    // Once no process has it open, shut-down removes it.
    other.end();
    instance().uninit();
    EXPECT_FALSE(fs::exists(persistent));
}

TEST_F(ForeignFilesTest, PersistentFileOpenInThisProcessIsNotDeletedEither) {
    const fs::path persistent = persistentPath();
    rowvault::detail::Connection connection;
    connection.open(persistent.string(), true, false, 0);
    ObjectManager::deletePersistentORQfile();
    EXPECT_TRUE(fs::exists(persistent));
    connection.close();
    ObjectManager::deletePersistentORQfile();
    EXPECT_FALSE(fs::exists(persistent));
}

}  // namespace
